// Drives the built program through pipes, a terminal and files, and checks
// standard output, standard error and the exit status.
//
// Usage: dialogue_test [--windows] PROGRAM [ARGUMENTS...]
// With --windows the program is a Windows build (run under Wine, say): its
// lines end in CR LF and its generator is the Windows C library's.
#include "proces.h"
#include "tabulka.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

std::vector<std::string> program;
bool windows = false;

std::string radek(const std::string& text)
{
    return text + (windows ? "\r\n" : "\n");
}

const char* const vyzva_pocet = "Zadej pocet prvku:";
const char* const vyzva_meze = "Zadej dolni a horni mez:";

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
            stav = stav * 214013U + 2531011U;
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

// A completed run: how often each prompt was written, and the answers taken.
struct ocekavani {
    std::size_t dotazu_na_pocet = 1;
    std::size_t dotazu_na_meze = 1;
    std::int32_t n;
    std::int32_t d;
    std::int32_t h;
};

std::string vyzvy(std::size_t dotazu_na_pocet, std::size_t dotazu_na_meze)
{
    return opakuj(vyzva_pocet, dotazu_na_pocet) + opakuj(vyzva_meze, dotazu_na_meze);
}

// Under Wine the program reads a finer clock than the test's time(), which
// may be a moment behind it, so there a run may fall a second either side.
std::time_t vule_hodin()
{
    return windows ? 1 : 0;
}

// All that a run started in second t writes to standard output.
std::string cely_vystup(const ocekavani& o, std::time_t t)
{
    const auto hodnoty = ocekavane_hodnoty(t, o.n, o.d, o.h);
    auto serazene = hodnoty;
    std::sort(serazene.begin(), serazene.end(), std::greater<>());
    return vyzvy(o.dotazu_na_pocet, o.dotazu_na_meze) +
           ocekavana_tabulka(hodnoty, serazene, radek(""));
}

// Whether vystup is the first delka bytes (npos: all) of what a run started
// in a second from pred to po writes.
bool je_zacatek_behu(const std::string& vystup, const ocekavani& o, std::size_t delka,
                     std::time_t pred, std::time_t po)
{
    for (std::time_t s = pred - vule_hodin(); s <= po + vule_hodin(); ++s) {
        if (vystup == cely_vystup(o, s).substr(0, delka)) {
            return true;
        }
    }
    return false;
}

// What is wrong with standard error, in words, or "" when it holds just the
// closing notice that starts with zacatek, followed by the C library's reason
// for chyba unless it is 0.
std::string co_je_s_oznamenim(const std::string& chyby, const std::string& zacatek, int chyba)
{
    const std::string je = "standard error holds \"" + chyby + "\", not ";
    if (chyba == 0 || !windows) {
        const std::string ma_byt =
            zacatek + radek(chyba == 0 ? "" : std::string(": ") + std::strerror(chyba));
        return chyby == ma_byt ? "" : je + '"' + ma_byt + '"';
    }
    // The Windows C library words its reasons in its own way.
    const std::string duvod = chyby.substr(std::min(chyby.size(), zacatek.size() + 2));
    if (chyby.compare(0, zacatek.size() + 2, zacatek + ": ") != 0 ||
        duvod.size() <= radek("").size() ||
        duvod.find_first_of("\r\n") != duvod.size() - radek("").size()) {
        return je + "one line \"" + zacatek + ": <a reason>\"";
    }
    return "";
}

void over_oznameni(const std::string& chyby, const std::string& zacatek, int chyba)
{
    const std::string chyba_oznameni = co_je_s_oznamenim(chyby, zacatek, chyba);
    EXPECT_TRUE(chyba_oznameni.empty()) << chyba_oznameni;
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
        if (r != ocekavany_radek(x, y)) {
            return ::testing::AssertionFailure() << "row \"" << r << R"(" is not "%5d\t%5d")";
        }
        t.vlevo.push_back(x);
        t.vpravo.push_back(y);
        od = konec + eol.size();
    }
    return ::testing::AssertionSuccess();
}

// Checks a completed run: the prompts, the header, n rows with the left column
// as the generator made it in the run's second, the right one sorted.
void over_beh(const vysledek& v, const ocekavani& o, std::time_t pred, std::time_t po)
{
    ASSERT_FALSE(v.vyprsel) << "the program hung";
    ASSERT_EQ(v.nedosla_vyzva, "")
        << "the program waited for input, but this prompt had not come; the output ends with \""
        << v.vystup.substr(v.vystup.size() - std::min<std::size_t>(v.vystup.size(), 200)) << '"';
    EXPECT_EQ(v.status, 0) << v.chyby;
    const std::string zacatek =
        vyzvy(o.dotazu_na_pocet, o.dotazu_na_meze) + radek("Neserazene Serazene");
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
    for (std::time_t s = pred - vule_hodin(); s <= po + vule_hodin() && !shoda; ++s) {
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

// Runs the program. A run under Wine that ends with a status other than 0
// and nothing written at all, which the program itself never does, is a
// Wine that failed to start it; seen once on a freshly booted prefix, it is
// tried once more, with a note.
vysledek spust_program(const beh& b)
{
    vysledek v = spust(b);
    // Seen once under load, in a debhelper build: Wine's loader failed its
    // own assertion at exit, status 127, after the program had written all.
    const bool wine_spadl = v.chyby.find("Inconsistency detected by ld.so") != std::string::npos;
    if (windows && !v.vyprsel &&
        (wine_spadl || (v.status != 0 && v.vystup.empty() && v.chyby.empty()))) {
        std::fprintf(stderr,
                     "note: Wine ended with status %d, having failed itself; "
                     "running it once more\n",
                     v.status);
        v = spust(b);
    }
    return v;
}

std::string oznameni_slova(const std::string& slovo)
{
    return radek("razeni: \"" + slovo +
                 "\" neni cele cislo od -2147483648 do 2147483647, zadej odpoved znovu");
}

std::string oznameni_slov(const std::vector<std::string>& slova)
{
    std::string text;
    for (const auto& slovo : slova) {
        text += oznameni_slova(slovo);
    }
    return text;
}

vysledek spust_s_vstupem(const std::string& vstup)
{
    return spust_program({.prikaz = program, .odkud = z_roury{vstup}});
}

struct uspesny_pripad {
    const char* nazev;
    std::string vstup = {};
    ocekavani o;
    std::vector<std::string> odmitnuta_slova; // each named on standard error, in order
};

constexpr std::int32_t nejmensi = INT32_MIN;
constexpr std::int32_t nejvetsi = INT32_MAX;

std::vector<uspesny_pripad> uspesne_pripady()
{
    return {
        {"typical", "5\n1 10\n", {.n = 5, .d = 1, .h = 10}, {}},
        {"counts_out_of_range_ask_again",
         "0\n-3\n501\n1\n0 1\n",
         {.dotazu_na_pocet = 4, .n = 1, .d = 0, .h = 1},
         {}},
        {"largest_count", "500\n-10 -1\n", {.n = 500, .d = -10, .h = -1}, {}},
        {"bad_bounds_ask_only_for_bounds",
         "3\n5 5\n10 1\n-10 -1\n",
         {.dotazu_na_meze = 3, .n = 3, .d = -10, .h = -1},
         {}},
        {"one_line_answers_both", "5 1 10\n", {.n = 5, .d = 1, .h = 10}, {}},
        {"bounds_on_two_lines", "4\n1\n10\n", {.n = 4, .d = 1, .h = 10}, {}},
        {"refused_count_then_rest_of_line",
         "0 5\n1 10\n",
         {.dotazu_na_pocet = 2, .n = 5, .d = 1, .h = 10},
         {}},
        {"plus_sign", "+7\n1 10\n", {.n = 7, .d = 1, .h = 10}, {}},
        {"signs_and_leading_zeros", "+0005\n-0 +01\n", {.n = 5, .d = 0, .h = 1}, {}},
        {"every_kind_of_white_space", "\t\v\f\r\n5\r\n1\t10", {.n = 5, .d = 1, .h = 10}, {}},
        {"full_32_bit_span",
         "500\n-2147483648 2147483647\n",
         {.n = 500, .d = nejmensi, .h = nejvetsi},
         {}},
        {"lowest_bounds",
         "9\n-2147483648 -2147483647\n",
         {.n = 9, .d = nejmensi, .h = nejmensi + 1},
         {}},
        {"highest_bounds",
         "9\n2147483646 2147483647\n",
         {.n = 9, .d = nejvetsi - 1, .h = nejvetsi},
         {}},
        {"wide_values", "50\n-99999 999999\n", {.n = 50, .d = -99999, .h = 999999}, {}},
        {"a_million_leading_zeros",
         std::string(1000000, '0') + "5\n1 10\n",
         {.n = 5, .d = 1, .h = 10},
         {}},
        {"signed_words_with_a_million_leading_zeros",
         "+" + std::string(1000000, '0') + "5\n-" + std::string(1000000, '0') + "1 +" +
             std::string(1000000, '0') + "9\n",
         {.n = 5, .d = -1, .h = 9},
         {}},
        {"word_instead_of_count",
         "abc\n5\n1 10\n",
         {.dotazu_na_pocet = 2, .n = 5, .d = 1, .h = 10},
         {"abc"}},
        {"every_kind_of_bad_word",
         "5abc 3.5 0x10 1,10 - + -+5 5- 99999999999 2147483648 -2147483649 4294967301 "
         "-21474836480 5\n1 10\n",
         {.dotazu_na_pocet = 14, .n = 5, .d = 1, .h = 10},
         {"5abc", "3.5", "0x10", "1,10", "-", "+", "-+5", "5-", "99999999999", "2147483648",
          "-2147483649", "4294967301", "-21474836480"}},
        {"bad_upper_bound_drops_lower",
         "5\n1 abc\n2 10\n",
         {.dotazu_na_meze = 2, .n = 5, .d = 2, .h = 10},
         {"abc"}},
        {"bad_lower_bound", "5\nx 1 10\n", {.dotazu_na_meze = 2, .n = 5, .d = 1, .h = 10}, {"x"}},
        {"control_characters_not_echoed",
         "a\x1b[31mb\n5\n1 10\n",
         {.dotazu_na_pocet = 2, .n = 5, .d = 1, .h = 10},
         {"a?[31mb"}},
        // The bytes on either side of the printable range; 0x20 ends a word.
        {"edges_of_printable_ascii",
         "\x1f!~\x7f\n5\n1 10\n",
         {.dotazu_na_pocet = 2, .n = 5, .d = 1, .h = 10},
         {"?!~?"}},
        {"utf8_letter_one_mark_a_byte",
         "p\xc5\x99i\n5\n1 10\n",
         {.dotazu_na_pocet = 2, .n = 5, .d = 1, .h = 10},
         {"p??i"}},
        {"words_of_40_and_41_characters",
         std::string(39, 'a') + "b " + std::string(40, 'c') + "d\n5\n1 10\n",
         {.dotazu_na_pocet = 3, .n = 5, .d = 1, .h = 10},
         {std::string(39, 'a') + "b", std::string(40, 'c') + "..."}},
        {"long_word_shortened",
         std::string(1000000, '9') + "\n5\n1 10\n",
         {.dotazu_na_pocet = 2, .n = 5, .d = 1, .h = 10},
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

    EXPECT_EQ(v.chyby, oznameni_slov(p.odmitnuta_slova));
}

INSTANTIATE_TEST_SUITE_P(Dialogue, UspesnyBeh, ::testing::ValuesIn(uspesne_pripady()),
                         [](const auto& info) { return std::string(info.param.nazev); });

// A run that cannot finish: the input ends or fails, or the output cannot be
// written. Each gives one closing notice on standard error, after the notices
// of any refused words, and exit status 1.
struct selhani {
    const char* nazev;
    vstup odkud = z_roury{};
    vystup kam = do_roury{};
    int zavreni_selze = 0;           // an errno that the close of standard output gets
    std::size_t dotazu_na_pocet = 0; // the prompts written before the failure
    std::size_t dotazu_na_meze = 0;
    std::vector<std::string> odmitnuta_slova = {};
    const char* oznameni = "";             // the closing notice, without "razeni: "
    int chyba = 0;                         // the errno whose reason follows it; 0 for none
    const char* jen_posix = nullptr;       // why the case is not run against a Windows build
    std::optional<ocekavani> tabulka = {}; // the run that was cut off in its table
};

void PrintTo(const selhani& p, std::ostream* p_os)
{
    *p_os << p.nazev;
}

const char* const vyzva_nelze = "vyzvu nelze zapsat na vystup";
const char* const konec_vstupu = "vstup skoncil driv, nez prisla odpoved";
const char* const chyba_cteni = "chyba pri cteni vstupu";
const char* const vystup_nelze = "tabulku nelze zapsat na vystup";
// What Wine does here is told in doc/developing.md ("Wine is not Windows").
const char* const zavreni_na_linuxu =
    "under Wine the close of standard output never reaches descriptor 1, "
    "which is the only close that the test can make fail";

// Everything went out, and only the close of standard output fails, as on a
// file system that reports its errors there (NFS, a full quota).
selhani zavreni_selze(const char* p_nazev, int chyba)
{
    return {.nazev = p_nazev,
            .odkud = z_roury{"5\n1 10\n"},
            .zavreni_selze = chyba,
            .oznameni = vystup_nelze,
            .chyba = chyba,
            .jen_posix = zavreni_na_linuxu,
            .tabulka = ocekavani{.n = 5, .d = 1, .h = 10}};
}

std::vector<selhani> selhani_pripady()
{
    return {
        {.nazev = "output_is_full",
         .odkud = z_roury{"5\n1 10\n"},
         .kam = do_dev_full{},
         .oznameni = vyzva_nelze,
         .chyba = ENOSPC},
        {.nazev = "first_prompt_cut_off",
         .odkud = z_roury{"5\n1 10\n"},
         .kam = do_souboru{10},
         .dotazu_na_pocet = 1,
         .oznameni = vyzva_nelze,
         .chyba = EFBIG},
        {.nazev = "second_prompt_cut_off",
         .odkud = z_roury{"5\n1 10\n"},
         .kam = do_souboru{30},
         .dotazu_na_pocet = 1,
         .dotazu_na_meze = 1,
         .oznameni = vyzva_nelze,
         .chyba = EFBIG},
        {.nazev = "table_cut_off",
         .odkud = z_roury{"500\n1 10\n"},
         .kam = do_souboru{1000},
         .oznameni = vystup_nelze,
         .chyba = EFBIG,
         .tabulka = ocekavani{.n = 500, .d = 1, .h = 10}},
        // 340 rows of 12 bytes are one block, which overfills the C library's
        // 4096-byte buffer: the write that fails is the last one, and it
        // leaves nothing for the close to fail on. Only the stream's error
        // flag tells.
        {.nazev = "table_cut_off_in_its_last_write",
         .odkud = z_roury{"340\n1 10\n"},
         .kam = do_souboru{1000},
         .oznameni = vystup_nelze,
         .chyba = EFBIG,
         .tabulka = ocekavani{.n = 340, .d = 1, .h = 10}},
        // The whole table waits in the C library's buffer: only the close fails.
        {.nazev = "table_cut_off_at_the_close",
         .odkud = z_roury{"5\n1 10\n"},
         .kam = do_souboru{100},
         .oznameni = vystup_nelze,
         .chyba = EFBIG,
         .tabulka = ocekavani{.n = 5, .d = 1, .h = 10}},
        {.nazev = "input_closed",
         .odkud = zavreny_vstup{},
         .dotazu_na_pocet = 1,
         .oznameni = chyba_cteni,
         .chyba = EBADF},
        {.nazev = "terminal_hangs_up_in_a_word",
         .odkud = z_terminalu{"5"},
         .dotazu_na_pocet = 1,
         .oznameni = chyba_cteni,
         .chyba = EIO,
         .jen_posix = "Windows has no terminal that hangs up; under Wine the hang-up "
                      "reads as the end of the input"},
        {.nazev = "input_is_a_folder",
         .odkud = ze_slozky{"/"},
         .dotazu_na_pocet = 1,
         .oznameni = chyba_cteni,
         .chyba = EISDIR},
        {.nazev = "input_empty", .dotazu_na_pocet = 1, .oznameni = konec_vstupu},
        {.nazev = "input_only_white_space",
         .odkud = z_roury{" \n\t\n"},
         .dotazu_na_pocet = 1,
         .oznameni = konec_vstupu},
        {.nazev = "input_ends_after_refused_counts",
         .odkud = z_roury{"0\n0\n"},
         .dotazu_na_pocet = 3,
         .oznameni = konec_vstupu},
        {.nazev = "input_ends_after_a_bad_word",
         .odkud = z_roury{"abc"},
         .dotazu_na_pocet = 2,
         .odmitnuta_slova = {"abc"},
         .oznameni = konec_vstupu},
        {.nazev = "input_ends_before_the_bounds",
         .odkud = z_roury{"5"},
         .dotazu_na_pocet = 1,
         .dotazu_na_meze = 1,
         .oznameni = konec_vstupu},
        {.nazev = "input_ends_after_one_bound",
         .odkud = z_roury{"5\n1\n"},
         .dotazu_na_pocet = 1,
         .dotazu_na_meze = 1,
         .oznameni = konec_vstupu},
        {.nazev = "input_ends_after_refused_bounds",
         .odkud = z_roury{"5\n3 3\n"},
         .dotazu_na_pocet = 1,
         .dotazu_na_meze = 2,
         .oznameni = konec_vstupu},
        zavreni_selze("close_fails_with_eio", EIO),
        zavreni_selze("close_fails_with_enospc", ENOSPC),
        zavreni_selze("close_fails_with_edquot", EDQUOT),
    };
}

class Selhani : public ::testing::TestWithParam<selhani> {};

TEST_P(Selhani, EndsWithOneNoticeThatNamesTheReason)
{
    const auto& p = GetParam();
    if (windows && p.jen_posix != nullptr) {
        GTEST_SKIP() << p.jen_posix;
    }
    const std::time_t pred = std::time(nullptr);
    const vysledek v = spust_program(
        {.prikaz = program, .odkud = p.odkud, .kam = p.kam, .zavreni_selze = p.zavreni_selze});
    const std::time_t po = std::time(nullptr);
    ASSERT_FALSE(v.vyprsel) << "the program hung";
    EXPECT_EQ(v.status, 1);

    // A file that may not grow past its limit holds the output up to it.
    const auto* p_soubor = std::get_if<do_souboru>(&p.kam);
    const std::size_t delka =
        p_soubor != nullptr ? static_cast<std::size_t>(p_soubor->limit) : std::string::npos;
    if (p.tabulka) {
        EXPECT_TRUE(je_zacatek_behu(v.vystup, *p.tabulka, delka, pred, po))
            << "the output is not the start of the run's own: " << v.vystup;
    } else {
        EXPECT_EQ(v.vystup, vyzvy(p.dotazu_na_pocet, p.dotazu_na_meze).substr(0, delka));
    }
    over_oznameni(v.chyby, oznameni_slov(p.odmitnuta_slova) + "razeni: " + p.oznameni, p.chyba);
}

INSTANTIATE_TEST_SUITE_P(Dialogue, Selhani, ::testing::ValuesIn(selhani_pripady()),
                         [](const auto& info) { return std::string(info.param.nazev); });

// Wherever standard output stops taking bytes, the run fails and says so:
// a file-size limit at offsets across a whole run, and a one-page pipe whose
// reader leaves with more than the pipe holds still to come. Each run ends
// with status 1 and its one notice, having written the start of its own
// output. The offsets go around every line end of the prompts and the
// header, where the notice changes, every multiple of 512 bytes, where
// buffers end, and in steps of 61 bytes through the table. A cut at the
// very end, which loses nothing, is the run that succeeds.
TEST(Dialogue, OutputCutAnywhereIsAFailure)
{
    const ocekavani o{.n = 500, .d = 1, .h = 10};
    const std::size_t prvni_vyzva = radek(vyzva_pocet).size();
    const std::size_t vyzvy_delka = vyzvy(1, 1).size();
    const std::size_t hlavicka = vyzvy_delka + radek("Neserazene Serazene").size();
    const std::size_t celkem = cely_vystup(o, 0).size();

    std::vector<std::size_t> limity;
    for (const std::size_t konec : {std::size_t{0}, prvni_vyzva, vyzvy_delka, hlavicka}) {
        limity.insert(limity.end(), {konec, konec + 1});
        if (konec > 0) {
            limity.push_back(konec - 1);
        }
    }
    for (std::size_t k = 512; k < celkem; k += 512) {
        limity.insert(limity.end(), {k - 1, k, k + 1});
    }
    for (std::size_t k = hlavicka; k < celkem; k += 61) {
        limity.push_back(k);
    }
    limity.insert(limity.end(), {celkem - 1, celkem});
    std::sort(limity.begin(), limity.end());
    limity.erase(std::unique(limity.begin(), limity.end()), limity.end());

    struct rez {
        vystup kam;
        std::size_t zapsano; // what reaches the file or the reader
        std::string popis;
    };
    std::vector<rez> rezy;
    rezy.reserve(limity.size());
    for (const std::size_t limit : limity) {
        rezy.push_back({do_souboru{static_cast<long>(limit)}, limit,
                        "a file-size limit of " + std::to_string(limit) + " bytes"});
    }
    // A reader that left within the prompts might go before or after the
    // second one is written, a race that decides the notice; so it leaves
    // in the table at the earliest.
    for (std::size_t precte = vyzvy_delka; precte + 4096 < celkem; precte += 199) {
        rezy.push_back({do_opustene_roury{precte}, precte,
                        "a reader that leaves after " + std::to_string(precte) + " bytes"});
    }
    rezy.push_back({do_opustene_roury{celkem}, celkem, "a reader that takes it all"});

    // A failure names the first cut that went wrong and how many did.
    std::string prvni;
    int spatne = 0;
    for (const rez& r : rezy) {
        const std::time_t pred = std::time(nullptr);
        const vysledek v = spust_program(
            {.prikaz = program, .odkud = z_roury{"500 1 10\n"}, .kam = r.kam, .bez_sigpipe = true});
        const std::time_t po = std::time(nullptr);
        const bool v_tabulce = r.zapsano >= vyzvy_delka;
        const int chyba = std::holds_alternative<do_souboru>(r.kam) ? EFBIG : EPIPE;
        std::string co;
        if (v.vyprsel) {
            co = "the program hung";
        } else if (!je_zacatek_behu(v.vystup, o, r.zapsano, pred, po)) {
            co = "the output is not the first " + std::to_string(r.zapsano) +
                 " bytes of the run's own";
        } else if (r.zapsano == celkem) {
            co = v.status != 0     ? "the whole run ended with status " + std::to_string(v.status)
                 : v.chyby.empty() ? ""
                                   : "the whole run said \"" + v.chyby + '"';
        } else if (v.status != 1) {
            co = "it ended with status " + std::to_string(v.status) + ", not 1";
        } else {
            co = co_je_s_oznamenim(
                v.chyby, std::string("razeni: ") + (v_tabulce ? vystup_nelze : vyzva_nelze), chyba);
        }
        if (!co.empty() && spatne++ == 0) {
            prvni = "with " + r.popis + ", " + co;
        }
    }
    EXPECT_EQ(spatne, 0) << prvni << "; " << spatne << " of " << rezy.size() << " cuts went wrong";
}

// Programs that share one standard error must not interleave their notices,
// so each notice leaves the program in a single write.
TEST(Dialogue, EachNoticeIsOneWrite)
{
    const std::vector<std::string> slova = {"abc", std::string(41, 'x'), "a\x1b[2Jb", "-"};
    std::string vstup;
    for (const auto& slovo : slova) {
        vstup += slovo + " ";
    }
    const vysledek v =
        spust_program({.prikaz = program, .odkud = z_roury{vstup}, .chyby_po_zapisech = true});
    ASSERT_FALSE(v.vyprsel) << "the program hung";
    std::vector<std::string> ocekavane = {oznameni_slova("abc"),
                                          oznameni_slova(std::string(40, 'x') + "..."),
                                          oznameni_slova("a?[2Jb"), oznameni_slova("-"),
                                          radek(std::string("razeni: ") + konec_vstupu)};
    EXPECT_EQ(v.zapisy_chyb, ocekavane);
}

// A notice that cannot reach standard error shows in the status: the run
// that had one to give ends 1, though its table went out whole, and a run
// with nothing to say ends 0 as ever.
struct bez_chyboveho_vystupu {
    const char* nazev;
    std::string vstup;
    ocekavani o;
    int status;
};

void PrintTo(const bez_chyboveho_vystupu& p, std::ostream* p_os)
{
    *p_os << p.nazev;
}

class ChybovyVystupPlny : public ::testing::TestWithParam<bez_chyboveho_vystupu> {};

TEST_P(ChybovyVystupPlny, ALostNoticeFailsTheRun)
{
    const auto& p = GetParam();
    const std::time_t pred = std::time(nullptr);
    const vysledek v =
        spust_program({.prikaz = program, .odkud = z_roury{p.vstup}, .chyby_do_dev_full = true});
    const std::time_t po = std::time(nullptr);
    ASSERT_FALSE(v.vyprsel) << "the program hung";
    EXPECT_EQ(v.status, p.status);
    EXPECT_TRUE(je_zacatek_behu(v.vystup, p.o, std::string::npos, pred, po))
        << "the output is not the run's own: " << v.vystup;
}

INSTANTIATE_TEST_SUITE_P(
    Dialogue, ChybovyVystupPlny,
    ::testing::Values(
        bez_chyboveho_vystupu{
            "a_refused_word", "x\n5\n1 10\n", {.dotazu_na_pocet = 2, .n = 5, .d = 1, .h = 10}, 1},
        bez_chyboveho_vystupu{
            "a_refused_bound", "5\n1 x 1 10\n", {.dotazu_na_meze = 2, .n = 5, .d = 1, .h = 10}, 1},
        bez_chyboveho_vystupu{"nothing_to_say", "5\n1 10\n", {.n = 5, .d = 1, .h = 10}, 0}),
    [](const auto& info) { return std::string(info.param.nazev); });

// The program takes no options: whatever its arguments, the dialogue, the
// table and the status are those of a run without them, and no argument is
// taken for an answer.
struct argumenty {
    const char* nazev;
    std::vector<std::string> slova;
};

void PrintTo(const argumenty& a, std::ostream* p_os)
{
    *p_os << a.nazev;
}

class Argumenty : public ::testing::TestWithParam<argumenty> {};

TEST_P(Argumenty, AreIgnored)
{
    beh b{.prikaz = program, .odkud = z_roury{"5\n1 10\n"}};
    b.prikaz.insert(b.prikaz.end(), GetParam().slova.begin(), GetParam().slova.end());
    const std::time_t pred = std::time(nullptr);
    const vysledek v = spust_program(b);
    over_beh(v, {.n = 5, .d = 1, .h = 10}, pred, std::time(nullptr));
    EXPECT_EQ(v.chyby, "");
}

INSTANTIATE_TEST_SUITE_P(Dialogue, Argumenty,
                         ::testing::Values(argumenty{"help", {"--help"}}, argumenty{"dash", {"-"}},
                                           argumenty{"a_file_name", {"README.md"}},
                                           argumenty{"answers", {"3", "-5", "5"}}),
                         [](const auto& info) { return std::string(info.param.nazev); });

// A conversation: each answer is sent only once its prompt has arrived, and
// standard input stays open to the end, so a program that waited for more
// input, or kept a prompt in its buffer, would hang.
struct rozhovor_pripad {
    const char* nazev;
    std::vector<std::pair<std::string, std::string>> kroky; // prompt, answer
    ocekavani o;
};

void PrintTo(const rozhovor_pripad& r, std::ostream* p_os)
{
    *p_os << r.nazev;
}

class Rozhovor : public ::testing::TestWithParam<rozhovor_pripad> {};

TEST_P(Rozhovor, TheTableFollowsTheLastAnswerWithoutWaitingForMore)
{
    const auto& r = GetParam();
    rozhovor kroky{};
    for (const auto& [vyzva, odpoved] : r.kroky) {
        kroky.kroky.push_back({radek(vyzva), odpoved});
    }
    const std::time_t pred = std::time(nullptr);
    const vysledek v = spust_program({.prikaz = program, .odkud = kroky});
    over_beh(v, r.o, pred, std::time(nullptr));
    EXPECT_EQ(v.chyby, "");
}

INSTANTIATE_TEST_SUITE_P(
    Dialogue, Rozhovor,
    ::testing::Values(
        rozhovor_pripad{"each_prompt_in_turn",
                        {{vyzva_pocet, "0\n"}, {vyzva_pocet, "3\n"}, {vyzva_meze, "1 10\n"}},
                        {.dotazu_na_pocet = 2, .n = 3, .d = 1, .h = 10}},
        rozhovor_pripad{
            "one_line_answers_both", {{vyzva_pocet, "5 1 10\n"}}, {.n = 5, .d = 1, .h = 10}},
        rozhovor_pripad{"refused_count_then_rest_of_line",
                        {{vyzva_pocet, "0 5\n"}, {vyzva_meze, "1 10\n"}},
                        {.dotazu_na_pocet = 2, .n = 5, .d = 1, .h = 10}}),
    [](const auto& info) { return std::string(info.param.nazev); });

// Nothing after the last answer is taken from the input. Read from a file,
// what the C library had read ahead is handed back at exit, so a command run
// after the program on the same open file starts right after that answer.
struct zbytek_souboru {
    const char* nazev;
    std::string vstup;
    ocekavani o;
    std::string zbytek;
};

void PrintTo(const zbytek_souboru& z, std::ostream* p_os)
{
    *p_os << z.nazev;
}

class ZbytekSouboru : public ::testing::TestWithParam<zbytek_souboru> {};

TEST_P(ZbytekSouboru, IsLeftForTheNextCommand)
{
    const auto& z = GetParam();
    if (windows) {
        GTEST_SKIP() << "the Windows C library keeps what it has read ahead: run under Wine, "
                        "the file is left at its end, or 4096 bytes in for the longest";
    }
    const std::time_t pred = std::time(nullptr);
    const vysledek v = spust_program({.prikaz = program, .odkud = ze_souboru{z.vstup}});
    over_beh(v, z.o, pred, std::time(nullptr));
    EXPECT_EQ(v.chyby, "");
    EXPECT_EQ(v.zbytek_vstupu, z.zbytek);
}

INSTANTIATE_TEST_SUITE_P(
    Dialogue, ZbytekSouboru,
    ::testing::Values(
        zbytek_souboru{"rest_of_the_line", "5 1 10 zbytek", {.n = 5, .d = 1, .h = 10}, " zbytek"},
        zbytek_souboru{"further_lines",
                       "0\n5\n1\n10\nzbytek\ndalsi\n",
                       {.dotazu_na_pocet = 2, .n = 5, .d = 1, .h = 10},
                       "\nzbytek\ndalsi\n"},
        zbytek_souboru{"more_than_a_buffer",
                       std::string("5 1 10\n").append(100000, 'x'),
                       {.n = 5, .d = 1, .h = 10},
                       std::string("\n").append(100000, 'x')}),
    [](const auto& info) { return std::string(info.param.nazev); });

TEST(Dialogue, AMillionRefusedAnswersKeepMemoryFlat)
{
    const std::size_t odmitnuti = 1000000;
    std::string vstup = {};
    for (std::size_t k = 0; k < odmitnuti; ++k) {
        vstup += "0\n";
    }
    const std::time_t pred = std::time(nullptr);
    const vysledek v = spust_s_vstupem(vstup + "5\n1 10\n");
    over_beh(v, {.dotazu_na_pocet = odmitnuti + 1, .n = 5, .d = 1, .h = 10}, pred,
             std::time(nullptr));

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
    over_beh(v, {.n = 500, .d = 0, .h = 100000}, pred, std::time(nullptr));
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
    const std::time_t pred = std::time(nullptr);
    const vysledek v = spust_program({.prikaz = program,
                                      .odkud = z_roury{"500\n-2147483648 2147483647\n"},
                                      .kam = do_pomale_roury{}});
    over_beh(v, {.n = 500, .d = nejmensi, .h = nejvetsi}, pred, std::time(nullptr));
}

// A run the harness cannot set up fails the test with the harness's own
// reason, and is never taken for something the program did.
TEST(Harness, ReportsItsOwnSetUpFailures)
{
    const auto zprava = [](const beh& b) {
        try {
            spust(b);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(zprava({.prikaz = {"/nonexistent/razeni"}}),
              "test harness: the child could not start the program (status 125): "
              "exec /nonexistent/razeni: No such file or directory");
    EXPECT_EQ(zprava({.prikaz = program, .odkud = ze_slozky{"/nonexistent"}}),
              "test harness: open /nonexistent: No such file or directory");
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
    if (program.empty() && !::testing::GTEST_FLAG(list_tests)) {
        std::fprintf(stderr, "usage: dialogue_test [--windows] PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
