// The program whose heap has no room for an array: it says so and fails,
// having released what it did obtain (valgrind checks that part).
//
// Usage: memory_test PROGRAM [ARGUMENTS...], where PROGRAM is built with
// bez_pameti.cpp.
#include "proces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> program;

class NedostatekPameti : public ::testing::TestWithParam<const char*> {};

TEST_P(NedostatekPameti, FailsWithANoticeAndNoTable)
{
    beh b{.prikaz = {"env", std::string("RAZENI_SELZE_ALOKACE=") + GetParam()},
          .odkud = z_roury{"5\n1 10\n"}};
    b.prikaz.insert(b.prikaz.end(), program.begin(), program.end());
    const vysledek v = spust(b);
    ASSERT_FALSE(v.vyprsel) << "the program hung";
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.vystup, "Zadej pocet prvku:\nZadej dolni a horni mez:\n");
    EXPECT_EQ(v.chyby, "razeni: pro pole neni dost pameti\n");
}

INSTANTIATE_TEST_SUITE_P(Arrays, NedostatekPameti, ::testing::Values("1", "2"));

TEST(NedostatekPameti, TheFixtureRunsNormallyWhenNothingFails)
{
    const vysledek v = spust({.prikaz = program, .odkud = z_roury{"5\n1 10\n"}});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.chyby, "");
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    program.assign(argv + 1, argv + argc);
    if (program.empty() && !::testing::GTEST_FLAG(list_tests)) {
        return 2;
    }
    return RUN_ALL_TESTS();
}
