// The program as built, under real limits on its data segment: wherever the
// limit lets it write its first prompt, it either prints the whole table and
// ends 0, or says that the arrays have no room and ends 1. Nothing else:
// no abort, no signal, no table cut short.
//
// In a program linked against the shared runtime, some limit lets it start
// but leaves no room for the arrays. A static program's C library starts
// with more room in its heap than the arrays take, so there the limits that
// let it start all give the table; --static says that the program is one.
//
// Usage: limit_test [--static] PROGRAM
#include "proces.h"
#include "tabulka.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace {

std::string program;
bool staticky = false;

const char* const vyzvy = "Zadej pocet prvku:\nZadej dolni a horni mez:\n";
const char* const oznameni = "razeni: pro pole neni dost pameti\n";

// Whether the text after the prompts is a table of 500 values from 1 to 10
// beside the same values sorted, in the program's format.
bool je_cela_tabulka(const std::string& text)
{
    std::vector<std::int32_t> vlevo;
    const std::size_t hlavicka = std::string("Neserazene Serazene\n").size();
    for (std::size_t od = hlavicka; od < text.size();) {
        const std::size_t konec = text.find('\n', od);
        if (konec == std::string::npos) {
            return false;
        }
        // The row's left number, after the spaces that right-align it.
        const std::size_t cislo = std::min(text.find_first_not_of(' ', od), konec);
        std::int32_t x = 0;
        if (std::from_chars(text.data() + cislo, text.data() + konec, x).ec != std::errc{}) {
            return false;
        }
        vlevo.push_back(x);
        od = konec + 1;
    }
    auto serazene = vlevo;
    std::sort(serazene.begin(), serazene.end(), std::greater<>());
    return vlevo.size() == 500 && serazene.front() <= 10 && serazene.back() >= 1 &&
           text == ocekavana_tabulka(vlevo, serazene);
}

// From 32 KiB, where no build starts, to 1 MiB, where every build runs, in
// steps of 4 KiB, the size of a page.
TEST(DataLimit, EachLimitGivesTheTableOrTheNotice)
{
    int tabulek = 0;
    int oznameni_pameti = 0;
    for (long kib = 32; kib <= 1024; kib += 4) {
        SCOPED_TRACE("a data limit of " + std::to_string(kib) + " KiB");
        const vysledek v =
            spust({.prikaz = {program}, .odkud = z_roury{"500 1 10\n"}, .limit_dat = kib * 1024});
        ASSERT_FALSE(v.vyprsel) << "the program hung";
        if (v.vystup.empty()) {
            // Too little for the program to start: it ends before it can say
            // anything, which the manual describes.
            EXPECT_NE(v.status, 0) << v.chyby;
            continue;
        }
        const std::string zacatek = vyzvy;
        ASSERT_EQ(v.vystup.substr(0, zacatek.size()), zacatek);
        if (v.status == 0) {
            EXPECT_TRUE(je_cela_tabulka(v.vystup.substr(zacatek.size()))) << v.vystup;
            EXPECT_EQ(v.chyby, "");
            ++tabulek;
        } else {
            EXPECT_EQ(v.status, 1) << "signal " << v.signal << ": " << v.chyby;
            EXPECT_EQ(v.vystup, vyzvy);
            EXPECT_EQ(v.chyby, oznameni);
            ++oznameni_pameti;
        }
    }
    // The outcomes lie inside the sweep, or it tested too little.
    EXPECT_GT(tabulek, 0) << "no limit let the program print its table";
    if (!staticky) {
        EXPECT_GT(oznameni_pameti, 0)
            << "no limit let the program start without room for its arrays";
    }
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    int k = 1;
    if (k < argc && std::string(argv[k]) == "--static") {
        staticky = true;
        ++k;
    }
    if (k + 1 == argc) {
        program = argv[k];
    } else if (!::testing::GTEST_FLAG(list_tests)) {
        std::fprintf(stderr, "usage: limit_test [--static] PROGRAM\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
