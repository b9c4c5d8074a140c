#include "array_routines.h"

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

using values = std::vector<std::int32_t>;

// The header and one row "%5d\t%5d\n" for each pair, as printf writes them.
std::string expected_table(const values& x, const values& y)
{
    std::string text = "Neserazene Serazene\n";
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        char row[32];
        std::snprintf(row, sizeof row, "%5d\t%5d\n", x[i], y[i]);
        text += row;
    }
    return text;
}

values sorted_copy(const values& x)
{
    values y(x.size());
    serad(x.data(), y.data(), static_cast<std::int32_t>(x.size()));
    return y;
}

TEST(Serad, PlacesEachNewElementAmongTheSortedOnesPassByPass)
{
    // Passes 0..i touch only slots 0..i, so sorting the first i+1 elements
    // shows the array as it stands after pass i.
    const values x = {3, 1, 4, 1, 5};
    const std::vector<values> after_pass = {{3}, {3, 1}, {4, 3, 1}, {4, 3, 1, 1}, {5, 4, 3, 1, 1}};
    for (std::size_t i = 0; i < x.size(); ++i) {
        values y(i + 1);
        serad(x.data(), y.data(), static_cast<std::int32_t>(i + 1));
        EXPECT_EQ(y, after_pass[i]) << "after pass " << i;
    }
    EXPECT_EQ(x, (values{3, 1, 4, 1, 5})) << "the source was changed";
}

values random_values(std::mt19937& g, std::size_t n, std::int32_t d, std::int32_t h)
{
    std::uniform_int_distribution<std::int32_t> distribution(d, h);
    values x(n);
    for (auto& value : x) {
        value = distribution(g);
    }
    return x;
}

TEST(Serad, OrdersLikeAnIndependentSortAndLeavesTheSource)
{
    std::vector<values> cases = {
        {42},
        {7, 7, 7, 7},
        {9, 5, 5, 2, -1},
        {1, 2, 3, 4, 5, 6},
        {-1, -10, -3, -10, 0},
        {INT32_MIN, INT32_MAX, 0, INT32_MIN, INT32_MAX, -1},
    };
    std::mt19937 g(12345);
    for (const std::size_t n : {2U, 3U, 10U, 99U, 500U}) {
        cases.push_back(random_values(g, n, INT32_MIN, INT32_MAX));
        cases.push_back(random_values(g, n, 0, 3)); // many duplicates
        values ascending = random_values(g, n, -1000, 1000);
        std::sort(ascending.begin(), ascending.end());
        cases.push_back(ascending);
        std::reverse(ascending.begin(), ascending.end());
        cases.push_back(ascending);
    }
    for (const auto& x : cases) {
        const values original = x;
        values expected = x;
        std::sort(expected.begin(), expected.end(), std::greater<>());
        EXPECT_EQ(sorted_copy(x), expected) << "n = " << x.size();
        EXPECT_EQ(x, original);
    }
}

struct bounds {
    std::int32_t d;
    std::int32_t h;
};

void PrintTo(const bounds& b, std::ostream* os)
{
    *os << b.d << " to " << b.h;
}

class Generuj : public ::testing::TestWithParam<bounds> {};

TEST_P(Generuj, KeepsEveryValueWithinTheBounds)
{
    const auto [d, h] = GetParam();
    values x(500);
    generuj(x.data(), 500, d, h);
    for (const std::int32_t value : x) {
        ASSERT_TRUE(value >= d && value <= h) << value << " outside " << d << " to " << h;
    }
}

TEST_P(Generuj, DrawsInOrderFromAGeneratorSeededWithTheClock)
{
    const auto [d, h] = GetParam();
    const std::int64_t span = std::int64_t{h} - d + 1;
    // Retried until the fill starts and ends in one clock second, so that the
    // seed is known.
    for (int attempt = 0; attempt < 10; ++attempt) {
        values x(100);
        const std::time_t before = std::time(nullptr);
        generuj(x.data(), 100, d, h);
        if (std::time(nullptr) != before) {
            continue;
        }
        std::srand(static_cast<unsigned>(before));
        for (std::size_t i = 0; i < x.size(); ++i) {
            ASSERT_EQ(x[i], d + std::rand() % span) << "element " << i;
        }
        return;
    }
    FAIL() << "no fill fitted in one clock second";
}

INSTANTIATE_TEST_SUITE_P(Bounds, Generuj,
                         ::testing::Values(bounds{1, 10}, bounds{0, 1}, bounds{-10, -1},
                                           bounds{5, 6}, bounds{0, 100000},
                                           bounds{INT32_MIN, INT32_MAX}, bounds{INT32_MIN, 0},
                                           bounds{-1, INT32_MAX}, bounds{INT32_MAX - 1, INT32_MAX},
                                           bounds{INT32_MIN, INT32_MIN + 1}));

TEST(Generuj, TwoFillsInTheSameSecondAreEqual)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        values first(500);
        values second(500);
        const std::time_t before = std::time(nullptr);
        generuj(first.data(), 500, -1000, 1000);
        std::srand(1); // state left by anyone else must not matter
        std::rand();
        generuj(second.data(), 500, -1000, 1000);
        if (std::time(nullptr) == before) {
            EXPECT_EQ(first, second);
            return;
        }
    }
    FAIL() << "no pair of fills fitted in one clock second";
}

std::string printed(const values& x, const values& y)
{
    std::FILE* p_f = std::tmpfile();
    EXPECT_NE(p_f, nullptr);
    tisk(x.data(), y.data(), static_cast<std::int32_t>(x.size()), p_f);
    std::string text;
    std::rewind(p_f);
    char block[4096];
    std::size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, p_f)) > 0) {
        text.append(block, n);
    }
    std::fclose(p_f);
    return text;
}

TEST(Tisk, WritesTheHeaderAndAlignedRows)
{
    const values x = {7, -1234, 12345, -12345, 123456, INT32_MIN, 0};
    const values y = {INT32_MAX, 99999, -1, 0, 5, 12, -7};
    EXPECT_EQ(printed(x, y), "Neserazene Serazene\n"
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
    EXPECT_EQ(printed({-3}, {-3}), "Neserazene Serazene\n   -3\t   -3\n");
}

TEST(Tisk, MatchesPrintfOverManyWideRows)
{
    // Wide rows fill the output buffer several times over.
    std::mt19937 g(7);
    const values x = random_values(g, 500, INT32_MIN, INT32_MAX);
    const values y = random_values(g, 500, -100, 100);
    EXPECT_EQ(printed(x, y), expected_table(x, y));
}

#if defined(__GLIBC__)
// A stream whose write number fail_at fails for want of room, and every later
// one for another reason, as a disk may fail. Its buffer is a file's, 4096
// bytes, so that the program's own writes and the stream's flushes interleave
// as they do on standard output.
struct writes {
    int fail_at;
    int attempts = 0;
    std::string received = {};
};

ssize_t write_to(void* p_writes, const char* p_bytes, std::size_t length)
{
    auto& z = *static_cast<writes*>(p_writes);
    ++z.attempts;
    if (z.attempts >= z.fail_at) {
        errno = z.attempts == z.fail_at ? ENOSPC : EIO;
        return -1;
    }
    z.received.append(p_bytes, length);
    return static_cast<ssize_t>(length);
}

TEST(Tisk, StopsAtTheFirstWriteThatFailsAndKeepsItsReason)
{
    // Wide rows make about 11,000 bytes. Fully buffered, as to a file, two
    // writes leave while tisk runs and the rest at the close; line buffered,
    // as to a terminal, the header leaves on its own first.
    std::mt19937 g(3);
    const values x = random_values(g, 500, INT32_MIN, INT32_MAX);
    const values y = random_values(g, 500, INT32_MIN, INT32_MAX);
    const std::string whole = expected_table(x, y);
    struct failing_write {
        int mode;
        int fail_at;
    };
    for (const auto [mode, fail_at] :
         {failing_write{_IOFBF, 1}, failing_write{_IOFBF, 2}, failing_write{_IOLBF, 1},
          failing_write{_IOLBF, 2}, failing_write{_IOLBF, 3}}) {
        writes z{.fail_at = fail_at};
        std::FILE* p_f = fopencookie(&z, "w", {nullptr, write_to, nullptr, nullptr});
        ASSERT_NE(p_f, nullptr);
        std::vector<char> buffer(4096);
        ASSERT_EQ(std::setvbuf(p_f, buffer.data(), mode, buffer.size()), 0);
        errno = 0;
        tisk(x.data(), y.data(), 500, p_f);
        const int error = errno;
        const std::string what = (mode == _IOFBF ? "fully" : "line") +
                                 std::string(" buffered, write ") + std::to_string(fail_at);
        EXPECT_TRUE(std::ferror(p_f)) << what;
        EXPECT_EQ(z.attempts, fail_at) << what << ": tisk wrote on after the write failed";
        EXPECT_EQ(error, ENOSPC) << what << " failed for want of room";
        EXPECT_EQ(z.received, whole.substr(0, z.received.size())) << what;
        std::fclose(p_f);
    }
}
#endif

// A value that "%5d" writes in exactly w characters, w from 5 to 11: -10^(w-2).
std::int32_t of_width(std::size_t w)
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
    std::vector<std::size_t> wrong; // the fill levels after which rows went wrong
    for (std::size_t fill = 0; fill <= 4096; ++fill) {
        std::vector<std::size_t> widths; // widths of the rows before the widest one
        std::size_t room = fill;
        while (room > 48) {
            widths.push_back(24);
            room -= 24;
        }
        if (room >= 24) {
            widths.push_back(room / 2);
            widths.push_back(room - room / 2);
        } else if (room >= 12) {
            widths.push_back(room);
        } else if (room != 0) {
            continue; // no row is shorter than 12 bytes
        }
        values x;
        values y;
        for (const std::size_t s : widths) {
            // A row is both fields, a tab and a line break.
            const std::size_t left_width = std::min<std::size_t>(s - 2 - 5, 11);
            x.push_back(of_width(left_width));
            y.push_back(of_width(s - 2 - left_width));
        }
        for (int k = 0; k < 3; ++k) {
            x.push_back(INT32_MIN);
            y.push_back(INT32_MIN);
        }
        if (printed(x, y) != expected_table(x, y)) {
            wrong.push_back(fill);
        }
    }
    EXPECT_EQ(wrong, std::vector<std::size_t>{});
}

} // namespace
