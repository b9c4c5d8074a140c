// Drives the built program through pipes and checks standard output, standard
// error and the exit status.
//
// Usage: dialogue_test [--windows] PROGRAM [ARGUMENTS...]
// With --windows the program is a Windows build (run under Wine, say): its
// lines end in CR LF and its generator is the Windows C library's.
#include "proces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::string> program;
bool windows = false;

std::string radek(const std::string& text)
{
    return text + (windows ? "\r\n" : "\n");
}

const std::string vyzva_pocet = "Zadej pocet prvku:";
const std::string vyzva_meze = "Zadej dolni a horni mez:";

std::string opakuj(const std::string& text, std::size_t kolikrat)
{
    std::string vysledek;
    for (std::size_t k = 0; k < kolikrat; ++k) {
        vysledek += radek(text);
    }
    return vysledek;
}

// The draws a run started in second t makes, as the C library in use gives them.
std::vector<std::int32_t> ocekavane_hodnoty(std::time_t t, std::int32_t n, std::int32_t d,
                                            std::int32_t h)
{
    std::vector<std::int32_t> hodnoty;
    const std::int64_t rozpeti = std::int64_t{h} - d + 1;
    if (windows) {
        // The Windows C library's rand: a linear congruential generator, RAND_MAX 32767.
        auto stav = static_cast<std::uint32_t>(t);
        for (std::int32_t i = 0; i < n; ++i) {
            stav = stav * 214013u + 2531011u;
            hodnoty.push_back(static_cast<std::int32_t>(d + ((stav >> 16) & 0x7fff) % rozpeti));
        }
    } else {
        std::srand(static_cast<unsigned>(t));
        for (std::int32_t i = 0; i < n; ++i) {
            hodnoty.push_back(static_cast<std::int32_t>(d + std::rand() % rozpeti));
        }
    }
    return hodnoty;
}

struct tabulka {
    std::vector<std::int32_t> vlevo;
    std::vector<std::int32_t> vpravo;
};

// Splits the table rows and checks that each is exactly "%5d\t%5d" and a line end.
::testing::AssertionResult precti_tabulku(const std::string& text, tabulka& t)
{
    const std::string eol = windows ? "\r\n" : "\n";
    std::size_t od = 0;
    while (od < text.size()) {
        const std::size_t konec = text.find(eol, od);
        if (konec == std::string::npos) {
            return ::testing::AssertionFailure() << "unterminated row: " << text.substr(od);
        }
        const std::string r = text.substr(od, konec - od);
        std::int32_t x = 0;
        std::int32_t y = 0;
        const char* p = r.data();
        const char* p_konec = r.data() + r.size();
        while (p < p_konec && *p == ' ') {
            ++p;
        }
        p = std::from_chars(p, p_konec, x).ptr;
        while (p < p_konec && (*p == ' ' || *p == '\t')) {
            ++p;
        }
        std::from_chars(p, p_konec, y);
        char spravne[64];
        std::snprintf(spravne, sizeof spravne, "%5d\t%5d", x, y);
        if (r != spravne) {
            return ::testing::AssertionFailure() << "row \"" << r << "\" is not \"%5d\\t%5d\"";
        }
        t.vlevo.push_back(x);
        t.vpravo.push_back(y);
        od = konec + eol.size();
    }
    return ::testing::AssertionSuccess();
}

struct ocekavani {
    std::size_t dotazu_na_pocet;
    std::size_t dotazu_na_meze;
    std::int32_t n;
    std::int32_t d;
    std::int32_t h;
};

// Checks a completed run: the prompts, the header, n rows with the left column
// as the generator made it in the run's second, the right one sorted.
void over_beh(const vysledek& v, const ocekavani& o, std::time_t pred, std::time_t po)
{
    ASSERT_FALSE(v.vyprsel) << "the program hung";
    EXPECT_EQ(v.status, 0) << v.chyby;
    const std::string zacatek = opakuj(vyzva_pocet, o.dotazu_na_pocet) +
                                opakuj(vyzva_meze, o.dotazu_na_meze) + radek("Neserazene Serazene");
    ASSERT_EQ(v.vystup.substr(0, zacatek.size()), zacatek);
    tabulka t;
    ASSERT_TRUE(precti_tabulku(v.vystup.substr(zacatek.size()), t));
    ASSERT_EQ(t.vlevo.size(), static_cast<std::size_t>(o.n));
    for (const std::int32_t x : t.vlevo) {
        ASSERT_TRUE(x >= o.d && x <= o.h) << x << " outside " << o.d << " to " << o.h;
    }
    auto serazene = t.vlevo;
    std::sort(serazene.begin(), serazene.end(), std::greater<>());
    EXPECT_EQ(t.vpravo, serazene) << "the right column is not the left one sorted";
    bool shoda = false;
    // Under Wine the program reads a finer clock than the test's time(), which
    // may be a moment behind it, so there the run may fall a second either side.
    const std::time_t vule = windows ? 1 : 0;
    for (std::time_t s = pred - vule; s <= po + vule && !shoda; ++s) {
        shoda = t.vlevo == ocekavane_hodnoty(s, o.n, o.d, o.h);
    }
    if (!shoda) {
        std::string blizko = "none";
        for (std::time_t s = pred - 60; s <= po + 60; ++s) {
            if (t.vlevo == ocekavane_hodnoty(s, o.n, o.d, o.h)) {
                blizko = std::to_string(s - pred) + " s from the start";
            }
        }
        ADD_FAILURE() << "the left column is not the generator's output for the run's second; "
                      << "the nearest second that gives it: " << blizko;
    }
}

vysledek spust_s_vstupem(const std::string& vstup)
{
    beh b;
    b.prikaz = program;
    b.vstup = vstup;
    return spust(b);
}

struct uspesny_pripad {
    const char* nazev;
    std::string vstup;
    ocekavani o;
    std::vector<std::string> odmitnuta_slova; // each named on standard error, in order
};

constexpr std::int32_t nejmensi = INT32_MIN;
constexpr std::int32_t nejvetsi = INT32_MAX;

std::vector<uspesny_pripad> uspesne_pripady()
{
    return {
        {"typical", "5\n1 10\n", {1, 1, 5, 1, 10}, {}},
        {"counts_out_of_range_ask_again", "0\n-3\n501\n1\n0 1\n", {4, 1, 1, 0, 1}, {}},
        {"largest_count", "500\n-10 -1\n", {1, 1, 500, -10, -1}, {}},
        {"bad_bounds_ask_only_for_bounds", "3\n5 5\n10 1\n-10 -1\n", {1, 3, 3, -10, -1}, {}},
        {"one_line_answers_both", "5 1 10\n", {1, 1, 5, 1, 10}, {}},
        {"bounds_on_two_lines", "4\n1\n10\n", {1, 1, 4, 1, 10}, {}},
        {"refused_count_then_rest_of_line", "0 5\n1 10\n", {2, 1, 5, 1, 10}, {}},
        {"plus_sign", "+7\n1 10\n", {1, 1, 7, 1, 10}, {}},
        {"signs_and_leading_zeros", "+0005\n-0 +01\n", {1, 1, 5, 0, 1}, {}},
        {"every_kind_of_white_space", "\t\v\f\r\n5\r\n1\t10", {1, 1, 5, 1, 10}, {}},
        {"full_32_bit_span", "500\n-2147483648 2147483647\n", {1, 1, 500, nejmensi, nejvetsi}, {}},
        {"lowest_bounds", "9\n-2147483648 -2147483647\n", {1, 1, 9, nejmensi, nejmensi + 1}, {}},
        {"highest_bounds", "9\n2147483646 2147483647\n", {1, 1, 9, nejvetsi - 1, nejvetsi}, {}},
        {"wide_values", "50\n-99999 999999\n", {1, 1, 50, -99999, 999999}, {}},
        {"a_million_leading_zeros", std::string(1000000, '0') + "5\n1 10\n", {1, 1, 5, 1, 10}, {}},
        {"word_instead_of_count", "abc\n5\n1 10\n", {2, 1, 5, 1, 10}, {"abc"}},
        {"every_kind_of_bad_word",
         "5abc 3.5 0x10 1,10 - + 99999999999 2147483648 -2147483649 5\n1 10\n",
         {10, 1, 5, 1, 10},
         {"5abc", "3.5", "0x10", "1,10", "-", "+", "99999999999", "2147483648", "-2147483649"}},
        {"bad_upper_bound_drops_lower", "5\n1 abc\n2 10\n", {1, 2, 5, 2, 10}, {"abc"}},
        {"bad_lower_bound", "5\nx 1 10\n", {1, 2, 5, 1, 10}, {"x"}},
        {"control_characters_not_echoed", "a\x1b[31mb\n5\n1 10\n", {2, 1, 5, 1, 10}, {"a?[31mb"}},
        {"long_word_shortened",
         std::string(1000000, '9') + "\n5\n1 10\n",
         {2, 1, 5, 1, 10},
         {std::string(40, '9') + "..."}},
    };
}

void PrintTo(const uspesny_pripad& p, std::ostream* p_os)
{
    *p_os << p.nazev;
}

class UspesnyBeh : public ::testing::TestWithParam<uspesny_pripad> {};

TEST_P(UspesnyBeh, PrintsTheTableAndNamesEveryRefusedWord)
{
    const auto& p = GetParam();
    const std::time_t pred = std::time(nullptr);
    const vysledek v = spust_s_vstupem(p.vstup);
    const std::time_t po = std::time(nullptr);
    over_beh(v, p.o, pred, po);

    std::string ocekavane_chyby;
    for (const auto& slovo : p.odmitnuta_slova) {
        ocekavane_chyby += "razeni: \"" + slovo +
                           "\" neni cele cislo od -2147483648 do 2147483647, zadej odpoved znovu" +
                           (windows ? "\r\n" : "\n");
    }
    EXPECT_EQ(v.chyby, ocekavane_chyby);
}

INSTANTIATE_TEST_SUITE_P(Dialogue, UspesnyBeh, ::testing::ValuesIn(uspesne_pripady()),
                         [](const auto& info) { return std::string(info.param.nazev); });

struct neuspesny_pripad {
    const char* nazev;
    std::string vstup;
    std::size_t dotazu_na_pocet; // the prompts written before the input ran out
    std::size_t dotazu_na_meze;
    std::size_t radku_chyb;
};

void PrintTo(const neuspesny_pripad& p, std::ostream* p_os)
{
    *p_os << p.nazev;
}

class KonecVstupu : public ::testing::TestWithParam<neuspesny_pripad> {};

TEST_P(KonecVstupu, FailsWithANoticeAndNoTable)
{
    const auto& p = GetParam();
    const vysledek v = spust_s_vstupem(p.vstup);
    ASSERT_FALSE(v.vyprsel) << "the program hung";
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.vystup,
              opakuj(vyzva_pocet, p.dotazu_na_pocet) + opakuj(vyzva_meze, p.dotazu_na_meze));
    EXPECT_EQ(std::count(v.chyby.begin(), v.chyby.end(), '\n'), p.radku_chyb) << v.chyby;
    EXPECT_NE(v.chyby.find("razeni: vstup skoncil"), std::string::npos) << v.chyby;
}

INSTANTIATE_TEST_SUITE_P(
    Dialogue, KonecVstupu,
    ::testing::Values(neuspesny_pripad{"nothing", "", 1, 0, 1},
                      neuspesny_pripad{"only_white_space", " \n\t\n", 1, 0, 1},
                      neuspesny_pripad{"only_refused_counts", "0\n0\n", 3, 0, 1},
                      neuspesny_pripad{"only_a_bad_word", "abc", 2, 0, 2},
                      neuspesny_pripad{"no_bounds", "5", 1, 1, 1},
                      neuspesny_pripad{"one_bound", "5\n1\n", 1, 1, 1},
                      neuspesny_pripad{"only_refused_bounds", "5\n3 3\n", 1, 2, 1}),
    [](const auto& info) { return std::string(info.param.nazev); });

// A conversation: each answer is sent only once its prompt has arrived, and
// standard input stays open to the end, so a program that waited for more
// input, or kept a prompt in its buffer, would hang.
struct rozhovor {
    const char* nazev;
    std::vector<std::pair<std::string, std::string>> kroky; // prompt, answer
    ocekavani o;
};

void PrintTo(const rozhovor& r, std::ostream* p_os)
{
    *p_os << r.nazev;
}

class Rozhovor : public ::testing::TestWithParam<rozhovor> {};

TEST_P(Rozhovor, TheTableFollowsTheLastAnswerWithoutWaitingForMore)
{
    const auto& r = GetParam();
    beh b;
    b.prikaz = program;
    for (const auto& [vyzva, odpoved] : r.kroky) {
        b.kroky.push_back({radek(vyzva), odpoved});
    }
    const std::time_t pred = std::time(nullptr);
    const vysledek v = spust(b);
    over_beh(v, r.o, pred, std::time(nullptr));
    EXPECT_EQ(v.chyby, "");
}

INSTANTIATE_TEST_SUITE_P(
    Dialogue, Rozhovor,
    ::testing::Values(rozhovor{"each_prompt_in_turn",
                               {{vyzva_pocet, "0\n"}, {vyzva_pocet, "3\n"}, {vyzva_meze, "1 10\n"}},
                               {2, 1, 3, 1, 10}},
                      rozhovor{
                          "one_line_answers_both", {{vyzva_pocet, "5 1 10\n"}}, {1, 1, 5, 1, 10}},
                      rozhovor{"refused_count_then_rest_of_line",
                               {{vyzva_pocet, "0 5\n"}, {vyzva_meze, "1 10\n"}},
                               {2, 1, 5, 1, 10}}),
    [](const auto& info) { return std::string(info.param.nazev); });

TEST(Dialogue, ClosedStandardInputFailsWithoutHanging)
{
    beh b;
    b.prikaz = program;
    b.bez_vstupu = true;
    const vysledek v = spust(b);
    ASSERT_FALSE(v.vyprsel) << "the program hung";
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.vystup, radek(vyzva_pocet));
    EXPECT_NE(v.chyby.find("razeni: "), std::string::npos);
}

TEST(Dialogue, FullStandardOutputFailsWithANotice)
{
    beh b;
    b.prikaz = program;
    b.vstup = "5\n1 10\n";
    b.vystup_do_plneho = true;
    const vysledek v = spust(b);
    ASSERT_FALSE(v.vyprsel) << "the program hung";
    EXPECT_EQ(v.status, 1);
    EXPECT_NE(v.chyby.find("razeni: "), std::string::npos);
}

TEST(Dialogue, TableCutShortFailsWithANotice)
{
    // The prompts fit in the file, the table does not.
    beh b;
    b.prikaz = program;
    b.vstup = "500\n1 10\n";
    b.limit_souboru = 1000;
    const vysledek v = spust(b);
    ASSERT_FALSE(v.vyprsel) << "the program hung";
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.vystup.size(), 1000u);
    EXPECT_EQ(v.chyby, radek("razeni: tabulku nelze zapsat na vystup"));
}

TEST(Dialogue, AMillionRefusedAnswersKeepMemoryFlat)
{
    const std::size_t odmitnuti = 1000000;
    std::string vstup;
    for (std::size_t k = 0; k < odmitnuti; ++k) {
        vstup += "0\n";
    }
    const std::time_t pred = std::time(nullptr);
    const vysledek v = spust_s_vstupem(vstup + "5\n1 10\n");
    over_beh(v, {odmitnuti + 1, 1, 5, 1, 10}, pred, std::time(nullptr));

    const vysledek kratky = spust_s_vstupem("0\n5\n1 10\n");
    EXPECT_LT(v.max_rss_kb, kratky.max_rss_kb + 1024)
        << "peak memory grew from " << kratky.max_rss_kb << " KB to " << v.max_rss_kb << " KB";
}

TEST(Dialogue, ValuesStopAtTheLowerBoundPlusRandMax)
{
    // Windows' RAND_MAX is 32767, so a span of 100001 is never covered there;
    // the GNU C library's RAND_MAX is 2147483647, and 500 draws reach past 32767.
    const std::time_t pred = std::time(nullptr);
    const vysledek v = spust_s_vstupem("500\n0 100000\n");
    over_beh(v, {1, 1, 500, 0, 100000}, pred, std::time(nullptr));
    const std::string hlavicka =
        radek(vyzva_pocet) + radek(vyzva_meze) + radek("Neserazene Serazene");
    tabulka t;
    ASSERT_TRUE(precti_tabulku(v.vystup.substr(hlavicka.size()), t));
    ASSERT_FALSE(t.vpravo.empty());
    if (windows) {
        EXPECT_LE(t.vpravo.front(), 32767);
    } else {
        EXPECT_GT(t.vpravo.front(), 32767);
    }
}

TEST(Dialogue, SlowReaderGetsTheWholeTable)
{
    beh b;
    b.prikaz = program;
    b.vstup = "500\n-2147483648 2147483647\n";
    b.pomaly_ctenar = true;
    const std::time_t pred = std::time(nullptr);
    const vysledek v = spust(b);
    over_beh(v, {1, 1, 500, nejmensi, nejvetsi}, pred, std::time(nullptr));
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    int k = 1;
    if (k < argc && std::string(argv[k]) == "--windows") {
        windows = true;
        ++k;
    }
    for (; k < argc; ++k) {
        program.emplace_back(argv[k]);
    }
    if (program.empty() && !GTEST_FLAG_GET(list_tests)) {
        std::fprintf(stderr, "usage: dialogue_test [--windows] PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
