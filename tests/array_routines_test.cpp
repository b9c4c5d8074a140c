#include "array_routines.h"
#include "tabulka.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using pole = std::vector<std::int32_t>;

pole serazena_kopie(const pole& x)
{
    pole y(x.size());
    serad(x.data(), y.data(), static_cast<std::int32_t>(x.size()));
    return y;
}

TEST(Serad, PlacesEachNewElementAmongTheSortedOnesPassByPass)
{
    // Passes 0..i touch only slots 0..i, so sorting the first i+1 elements
    // shows the array as it stands after pass i.
    const pole x = {3, 1, 4, 1, 5};
    const std::vector<pole> po_pruchodu = {{3}, {3, 1}, {4, 3, 1}, {4, 3, 1, 1}, {5, 4, 3, 1, 1}};
    for (std::size_t i = 0; i < x.size(); ++i) {
        pole y(i + 1);
        serad(x.data(), y.data(), static_cast<std::int32_t>(i + 1));
        EXPECT_EQ(y, po_pruchodu[i]) << "after pass " << i;
    }
    EXPECT_EQ(x, (pole{3, 1, 4, 1, 5})) << "the source was changed";
}

pole nahodne(std::mt19937& g, std::size_t n, std::int32_t d, std::int32_t h)
{
    std::uniform_int_distribution<std::int32_t> rozdeleni(d, h);
    pole x(n);
    for (auto& prvek : x) {
        prvek = rozdeleni(g);
    }
    return x;
}

TEST(Serad, OrdersLikeAnIndependentSortAndLeavesTheSource)
{
    std::vector<pole> pripady = {
        {42},
        {7, 7, 7, 7},
        {9, 5, 5, 2, -1},
        {1, 2, 3, 4, 5, 6},
        {-1, -10, -3, -10, 0},
        {INT32_MIN, INT32_MAX, 0, INT32_MIN, INT32_MAX, -1},
    };
    std::mt19937 g(12345);
    for (const std::size_t n : {2U, 3U, 10U, 99U, 500U}) {
        pripady.push_back(nahodne(g, n, INT32_MIN, INT32_MAX));
        pripady.push_back(nahodne(g, n, 0, 3)); // many duplicates
        pole rostouci = nahodne(g, n, -1000, 1000);
        std::sort(rostouci.begin(), rostouci.end());
        pripady.push_back(rostouci);
        std::reverse(rostouci.begin(), rostouci.end());
        pripady.push_back(rostouci);
    }
    for (const auto& x : pripady) {
        const pole puvodni = x;
        pole ocekavane = x;
        std::sort(ocekavane.begin(), ocekavane.end(), std::greater<>());
        EXPECT_EQ(serazena_kopie(x), ocekavane) << "n = " << x.size();
        EXPECT_EQ(x, puvodni);
    }
}

struct meze {
    std::int32_t d;
    std::int32_t h;
};

void PrintTo(const meze& m, std::ostream* p_os)
{
    *p_os << m.d << " to " << m.h;
}

class Generuj : public ::testing::TestWithParam<meze> {};

TEST_P(Generuj, KeepsEveryValueWithinTheBounds)
{
    const auto [d, h] = GetParam();
    pole x(500);
    generuj(x.data(), 500, d, h);
    for (const std::int32_t prvek : x) {
        ASSERT_TRUE(prvek >= d && prvek <= h) << prvek << " outside " << d << " to " << h;
    }
}

TEST_P(Generuj, DrawsInOrderFromAGeneratorSeededWithTheClock)
{
    const auto [d, h] = GetParam();
    const std::int64_t rozpeti = std::int64_t{h} - d + 1;
    // Retried until the fill starts and ends in one clock second, so that the
    // seed is known.
    for (int pokus = 0; pokus < 10; ++pokus) {
        pole x(100);
        const std::time_t pred = std::time(nullptr);
        generuj(x.data(), 100, d, h);
        if (std::time(nullptr) != pred) {
            continue;
        }
        std::srand(static_cast<unsigned>(pred));
        for (std::size_t i = 0; i < x.size(); ++i) {
            ASSERT_EQ(x[i], d + std::rand() % rozpeti) << "element " << i;
        }
        return;
    }
    FAIL() << "no fill fitted in one clock second";
}

INSTANTIATE_TEST_SUITE_P(Bounds, Generuj,
                         ::testing::Values(meze{1, 10}, meze{0, 1}, meze{-10, -1}, meze{5, 6},
                                           meze{0, 100000}, meze{INT32_MIN, INT32_MAX},
                                           meze{INT32_MIN, 0}, meze{-1, INT32_MAX},
                                           meze{INT32_MAX - 1, INT32_MAX},
                                           meze{INT32_MIN, INT32_MIN + 1}));

TEST(Generuj, TwoFillsInTheSameSecondAreEqual)
{
    for (int pokus = 0; pokus < 10; ++pokus) {
        pole prvni(500);
        pole druhe(500);
        const std::time_t pred = std::time(nullptr);
        generuj(prvni.data(), 500, -1000, 1000);
        std::srand(1); // state left by anyone else must not matter
        std::rand();
        generuj(druhe.data(), 500, -1000, 1000);
        if (std::time(nullptr) == pred) {
            EXPECT_EQ(prvni, druhe);
            return;
        }
    }
    FAIL() << "no pair of fills fitted in one clock second";
}

std::string vytiskni(const pole& x, const pole& y)
{
    std::FILE* p_f = std::tmpfile();
    EXPECT_NE(p_f, nullptr);
    tisk(x.data(), y.data(), static_cast<std::int32_t>(x.size()), p_f);
    std::string text;
    std::rewind(p_f);
    char blok[4096];
    std::size_t n = 0;
    while ((n = std::fread(blok, 1, sizeof blok, p_f)) > 0) {
        text.append(blok, n);
    }
    std::fclose(p_f);
    return text;
}

TEST(Tisk, WritesTheHeaderAndAlignedRows)
{
    const pole x = {7, -1234, 12345, -12345, 123456, INT32_MIN, 0};
    const pole y = {INT32_MAX, 99999, -1, 0, 5, 12, -7};
    EXPECT_EQ(vytiskni(x, y), "Neserazene Serazene\n"
                              "    7\t2147483647\n"
                              "-1234\t99999\n"
                              "12345\t   -1\n"
                              "-12345\t    0\n"
                              "123456\t    5\n"
                              "-2147483648\t   12\n"
                              "    0\t   -7\n");
}

TEST(Tisk, OneElementShowsItTwice)
{
    EXPECT_EQ(vytiskni({-3}, {-3}), "Neserazene Serazene\n   -3\t   -3\n");
}

TEST(Tisk, MatchesPrintfOverManyWideRows)
{
    // Wide rows fill the output buffer several times over.
    std::mt19937 g(7);
    const pole x = nahodne(g, 500, INT32_MIN, INT32_MAX);
    const pole y = nahodne(g, 500, -100, 100);
    EXPECT_EQ(vytiskni(x, y), ocekavana_tabulka(x, y));
}

#if defined(__GLIBC__)
// A stream whose write number selhat fails for want of room, and every later
// one for another reason, as a disk may fail. Its buffer is a file's, 4096
// bytes, so that the program's own writes and the stream's flushes interleave
// as they do on standard output.
struct zapisy {
    int selhat;
    int pokusu = 0;
    std::string prijato = {};
};

ssize_t zapis_do(void* p_zapisy, const char* p_text, std::size_t delka)
{
    auto& z = *static_cast<zapisy*>(p_zapisy);
    ++z.pokusu;
    if (z.pokusu >= z.selhat) {
        errno = z.pokusu == z.selhat ? ENOSPC : EIO;
        return -1;
    }
    z.prijato.append(p_text, delka);
    return static_cast<ssize_t>(delka);
}

TEST(Tisk, StopsAtTheFirstWriteThatFailsAndKeepsItsReason)
{
    // Wide rows make about 11,000 bytes. Fully buffered, as to a file, two
    // writes leave while tisk runs and the rest at the close; line buffered,
    // as to a terminal, the header leaves on its own first.
    std::mt19937 g(3);
    const pole x = nahodne(g, 500, INT32_MIN, INT32_MAX);
    const pole y = nahodne(g, 500, INT32_MIN, INT32_MAX);
    const std::string cela = ocekavana_tabulka(x, y);
    struct pripad {
        int rezim;
        int selhat;
    };
    for (const auto [rezim, selhat] : {pripad{_IOFBF, 1}, pripad{_IOFBF, 2}, pripad{_IOLBF, 1},
                                       pripad{_IOLBF, 2}, pripad{_IOLBF, 3}}) {
        zapisy z{.selhat = selhat};
        std::FILE* p_f = fopencookie(&z, "w", {nullptr, zapis_do, nullptr, nullptr});
        ASSERT_NE(p_f, nullptr);
        std::vector<char> vyrovnavaci_pamet(4096);
        ASSERT_EQ(std::setvbuf(p_f, vyrovnavaci_pamet.data(), rezim, vyrovnavaci_pamet.size()), 0);
        errno = 0;
        tisk(x.data(), y.data(), 500, p_f);
        const int chyba = errno;
        const std::string co = (rezim == _IOFBF ? "fully" : "line") +
                               std::string(" buffered, write ") + std::to_string(selhat);
        EXPECT_TRUE(std::ferror(p_f)) << co;
        EXPECT_EQ(z.pokusu, selhat) << co << ": tisk wrote on after the write failed";
        EXPECT_EQ(chyba, ENOSPC) << co << " failed for want of room";
        EXPECT_EQ(z.prijato, cela.substr(0, z.prijato.size())) << co;
        std::fclose(p_f);
    }
}
#endif

// A value that "%5d" writes in exactly w characters, w from 5 to 11: -10^(w-2).
std::int32_t sirokych(std::size_t w)
{
    std::int32_t x = -1;
    for (std::size_t k = 2; k < w; ++k) {
        x *= 10;
    }
    return x;
}

TEST(Tisk, AWidestRowFitsAfterEveryFillOfTheRowBlock)
{
    // The rows are gathered in a block that is written out when it could not
    // take another row. For every number of bytes the block can hold when a
    // row is begun, rows of chosen widths bring it there and a row of the
    // widest kind (two 11-character numbers) follows. A row written past the
    // block is reported by the sanitized build; without the sanitizer it
    // spoils the output or the stack.
    std::vector<std::size_t> chybne; // the fill levels after which rows went wrong
    for (std::size_t naplneni = 0; naplneni <= 4096; ++naplneni) {
        std::vector<std::size_t> sirky; // widths of the rows before the widest one
        std::size_t zbyva = naplneni;
        while (zbyva > 48) {
            sirky.push_back(24);
            zbyva -= 24;
        }
        if (zbyva >= 24) {
            sirky.push_back(zbyva / 2);
            sirky.push_back(zbyva - zbyva / 2);
        } else if (zbyva >= 12) {
            sirky.push_back(zbyva);
        } else if (zbyva != 0) {
            continue; // no row is shorter than 12 bytes
        }
        pole x;
        pole y;
        for (const std::size_t s : sirky) {
            // A row is both fields, a tab and a line break.
            const std::size_t vlevo = std::min<std::size_t>(s - 2 - 5, 11);
            x.push_back(sirokych(vlevo));
            y.push_back(sirokych(s - 2 - vlevo));
        }
        for (int k = 0; k < 3; ++k) {
            x.push_back(INT32_MIN);
            y.push_back(INT32_MIN);
        }
        if (vytiskni(x, y) != ocekavana_tabulka(x, y)) {
            chybne.push_back(naplneni);
        }
    }
    EXPECT_EQ(chybne, std::vector<std::size_t>{});
}

} // namespace
