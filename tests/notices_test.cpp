// ohlas and ohlasy_dosly against standard error made a pipe or /dev/full for
// the length of a call.
#include "notices.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// What one notice wrote to standard error, write by write: descriptor 2 is a
// packet socket for the call, which keeps the writes apart.
std::vector<std::string> writes_of_notice(const char* text, int error)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends) != 0) {
        throw std::runtime_error("socketpair");
    }
    std::fflush(stderr);
    const int original = dup(2);
    dup2(ends[1], 2);
    close(ends[1]);
    ohlas(text, error);
    dup2(original, 2);
    close(original);
    std::vector<std::string> writes;
    char block[4096];
    ssize_t n = 0;
    while ((n = recv(ends[0], block, sizeof block, MSG_DONTWAIT)) > 0) {
        writes.emplace_back(block, static_cast<std::size_t>(n));
    }
    close(ends[0]);
    return writes;
}

struct notice_case {
    const char* name;
    std::string text;
    int error;
    std::string line;
};

void PrintTo(const notice_case& p, std::ostream* os)
{
    *os << p.name;
}

class Ohlas : public ::testing::TestWithParam<notice_case> {};

TEST_P(Ohlas, IsOneLineInOneWrite)
{
    const auto& p = GetParam();
    EXPECT_EQ(writes_of_notice(p.text.c_str(), p.error), std::vector<std::string>{p.line});
}

// A notice longer than its 512-byte line is cut to 511 bytes that still end
// the line; the program's own notices come nowhere near that.
INSTANTIATE_TEST_SUITE_P(
    Notices, Ohlas,
    ::testing::Values(notice_case{"plain", "abc", 0, "razeni: abc\n"},
                      notice_case{"with_a_reason", "abc", ENOSPC,
                                  std::string("razeni: abc: ") + std::strerror(ENOSPC) + "\n"},
                      notice_case{"cut_to_its_line", std::string(600, 'x'), 0,
                                  "razeni: " + std::string(502, 'x') + "\n"},
                      notice_case{"one_byte_past_its_line", std::string(503, 'x'), 0,
                                  "razeni: " + std::string(502, 'x') + "\n"},
                      notice_case{"filling_its_line", std::string(502, 'x'), 0,
                                  "razeni: " + std::string(502, 'x') + "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OhlasyDosly, TellsWhetherEveryNoticeReachedStandardError)
{
    EXPECT_TRUE(ohlasy_dosly());
    std::fflush(stderr);
    const int original = dup(2);
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    dup2(full, 2);
    close(full);
    ohlas("abc");
    const bool arrived = ohlasy_dosly();
    dup2(original, 2);
    close(original);
    // The error indicator stays set; the test's own stderr goes on.
    std::clearerr(stderr);
    EXPECT_FALSE(arrived);
    EXPECT_TRUE(ohlasy_dosly());
}

} // namespace
