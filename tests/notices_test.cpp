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
std::vector<std::string> zapisy_ohlasu(const char* p_text, int chyba)
{
    int konce[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, konce) != 0) {
        throw std::runtime_error("socketpair");
    }
    std::fflush(stderr);
    const int puvodni = dup(2);
    dup2(konce[1], 2);
    close(konce[1]);
    ohlas(p_text, chyba);
    dup2(puvodni, 2);
    close(puvodni);
    std::vector<std::string> zapisy;
    char blok[4096];
    ssize_t n = 0;
    while ((n = recv(konce[0], blok, sizeof blok, MSG_DONTWAIT)) > 0) {
        zapisy.emplace_back(blok, static_cast<std::size_t>(n));
    }
    close(konce[0]);
    return zapisy;
}

struct pripad {
    const char* nazev;
    std::string text;
    int chyba;
    std::string radek;
};

void PrintTo(const pripad& p, std::ostream* p_os)
{
    *p_os << p.nazev;
}

class Ohlas : public ::testing::TestWithParam<pripad> {};

TEST_P(Ohlas, IsOneLineInOneWrite)
{
    const auto& p = GetParam();
    EXPECT_EQ(zapisy_ohlasu(p.text.c_str(), p.chyba), std::vector<std::string>{p.radek});
}

// A notice longer than its 512-byte line is cut to 511 bytes that still end
// the line; the program's own notices come nowhere near that.
INSTANTIATE_TEST_SUITE_P(Notices, Ohlas,
                         ::testing::Values(pripad{"plain", "abc", 0, "razeni: abc\n"},
                                           pripad{"with_a_reason", "abc", ENOSPC,
                                                  std::string("razeni: abc: ") +
                                                      std::strerror(ENOSPC) + "\n"},
                                           pripad{"cut_to_its_line", std::string(600, 'x'), 0,
                                                  "razeni: " + std::string(502, 'x') + "\n"},
                                           pripad{"one_byte_past_its_line", std::string(503, 'x'),
                                                  0, "razeni: " + std::string(502, 'x') + "\n"},
                                           pripad{"filling_its_line", std::string(502, 'x'), 0,
                                                  "razeni: " + std::string(502, 'x') + "\n"}),
                         [](const auto& info) { return std::string(info.param.nazev); });

TEST(OhlasyDosly, TellsWhetherEveryNoticeReachedStandardError)
{
    EXPECT_TRUE(ohlasy_dosly());
    std::fflush(stderr);
    const int puvodni = dup(2);
    const int plny = open("/dev/full", O_WRONLY);
    ASSERT_GE(plny, 0);
    dup2(plny, 2);
    close(plny);
    ohlas("abc");
    const bool dosly = ohlasy_dosly();
    dup2(puvodni, 2);
    close(puvodni);
    // The error indicator stays set; the test's own stderr goes on.
    std::clearerr(stderr);
    EXPECT_FALSE(dosly);
    EXPECT_TRUE(ohlasy_dosly());
}

} // namespace
