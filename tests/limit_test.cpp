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
#include <vector>

namespace {

std::string program;
bool staticky = false;

const char* const vyzvy = "Zadej pocet prvku:\nZadej dolni a horni mez:\n";
const char* const oznameni = "razeni: pro pole neni dost pameti\n";

// What is wrong with the text after the prompts, in words, or "" when it is
// a table of 500 values from 1 to 10 beside the same values sorted from the
// largest, in the program's format.
std::string co_je_s_tabulkou(const std::string& text)
{
    const std::string hlavicka = "Neserazene Serazene\n";
    if (text.compare(0, hlavicka.size(), hlavicka) != 0) {
        return "the header is missing";
    }
    std::vector<std::int32_t> vlevo;
    std::vector<std::int32_t> vpravo;
    for (std::size_t od = hlavicka.size(); od < text.size();) {
        const std::size_t konec = text.find('\n', od);
        if (konec == std::string::npos) {
            return "the table ends inside row " + std::to_string(vlevo.size() + 1);
        }
        // Each number after the spaces and the tab that right-align it.
        std::int32_t x = 0;
        std::int32_t y = 0;
        const char* p = text.data() + std::min(text.find_first_not_of(' ', od), konec);
        p = std::from_chars(p, text.data() + konec, x).ptr;
        while (p < text.data() + konec && (*p == ' ' || *p == '\t')) {
            ++p;
        }
        std::from_chars(p, text.data() + konec, y);
        vlevo.push_back(x);
        vpravo.push_back(y);
        od = konec + 1;
    }
    if (text != ocekavana_tabulka(vlevo, vpravo)) {
        return R"(a row is not two numbers in the format "%5d\t%5d")";
    }
    if (vlevo.size() != 500) {
        return "the table has " + std::to_string(vlevo.size()) + " rows, not 500";
    }
    if (std::any_of(vlevo.begin(), vlevo.end(), [](std::int32_t x) { return x < 1 || x > 10; })) {
        return "a value of the left column lies outside the bounds 1 and 10";
    }
    auto serazene = vlevo;
    std::sort(serazene.begin(), serazene.end(), std::greater<>());
    if (vpravo != serazene) {
        return "the right column is not the left one sorted from the largest";
    }
    return "";
}

// What is wrong with a run under a data limit, in words, or "" when it
// printed the whole table and ended 0, said that the arrays have no room and
// ended 1, or could not start at all.
std::string co_je_s_behem(const vysledek& v)
{
    if (v.vyprsel) {
        return "the program hung";
    }
    if (v.vystup.empty()) {
        // Too little for the program to start: it ends before it can say
        // anything, which the manual describes.
        return v.status != 0 ? "" : "it printed nothing and ended with status 0";
    }
    if (v.vystup.compare(0, std::string(vyzvy).size(), vyzvy) != 0) {
        return "the prompts did not come as asked";
    }
    if (v.status == 0) {
        const std::string tabulka = co_je_s_tabulkou(v.vystup.substr(std::string(vyzvy).size()));
        return !tabulka.empty()  ? tabulka
               : v.chyby.empty() ? ""
                                 : "it printed the table and ended 0, but said \"" + v.chyby + '"';
    }
    if (v.status == 1 && v.vystup == vyzvy && v.chyby == oznameni) {
        return "";
    }
    return "it ended with status " + std::to_string(v.status) + " (signal " +
           std::to_string(v.signal) + "), neither with the table nor with just the notice, " +
           "saying \"" + v.chyby.substr(0, 200) + '"';
}

// From 32 KiB, where no build starts, to 1 MiB, where every build runs, in
// steps of 4 KiB, the size of a page. A failure names the first limit that
// went wrong and how many did.
TEST(DataLimit, EachLimitGivesTheTableOrTheNotice)
{
    int limitu = 0;
    int spatne = 0;
    int tabulek = 0;
    int oznameni_pameti = 0;
    std::string prvni;
    for (long kib = 32; kib <= 1024; kib += 4) {
        const vysledek v =
            spust({.prikaz = {program}, .odkud = z_roury{"500 1 10\n"}, .limit_dat = kib * 1024});
        ++limitu;
        const std::string chyba = co_je_s_behem(v);
        if (!chyba.empty()) {
            if (prvni.empty()) {
                prvni = "at a data limit of " + std::to_string(kib) + " KiB, " + chyba;
            }
            ++spatne;
        } else if (v.status == 0 && !v.vystup.empty()) {
            ++tabulek;
        } else if (v.status == 1 && !v.vystup.empty()) {
            ++oznameni_pameti;
        }
    }
    ASSERT_EQ(spatne, 0) << prvni << "; " << spatne << " of " << limitu << " limits went wrong";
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
