// zeptej_se_na_pocet and zeptej_se_na_meze through C streams: the answers
// come from a temporary file, the prompts go to another, and standard error,
// where the notices go, is a temporary file for the length of the call.
#include "dialogue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// What a question did: whether it was answered, the values it took, the
// prompts and notices it wrote, and what it left of the input.
struct asked {
    bool answered = false;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::string prompts;
    std::string notices;
    std::string rest;
};

// Reads from the stream's present position, so a caller that wants the whole file rewinds first.
// The character is held as an int so that a byte 0xFF is not taken for EOF.
std::string rest_of(std::FILE* p_f)
{
    std::string text;
    for (int c = std::getc(p_f); c != EOF; c = std::getc(p_f)) {
        text += static_cast<char>(c);
    }
    return text;
}

// The stream comes back at its start, ready to be read: the rewind also makes the switch from
// writing to reading that C asks for between the two. The caller closes it.
std::FILE* holding(const std::string& text)
{
    std::FILE* p_f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), p_f);
    std::rewind(p_f);
    return p_f;
}

// Asks for the bounds when bounds is set, else for the count.
asked ask(const std::string& input, bool bounds)
{
    std::FILE* p_in = holding(input);
    std::FILE* p_out = std::tmpfile();
    std::FILE* p_err = std::tmpfile();
    asked a;
    // Flushed before the switch, so that text already buffered goes to the real standard error and
    // not among the notices.
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(fileno(p_err), 2);
    a.answered =
        bounds ? zeptej_se_na_meze(p_in, p_out, a.x, a.y) : zeptej_se_na_pocet(p_in, p_out, a.x);
    // Flushed again while descriptor 2 is still the temporary file, or a buffered notice would
    // come out on the restored one.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    // Read through the same stream that the question used, so characters it had buffered or pushed
    // back still count as left over.
    a.rest = rest_of(p_in);
    for (auto [p_f, p_text] : {std::pair{p_out, &a.prompts}, std::pair{p_err, &a.notices}}) {
        // Descriptor 2 was a duplicate of p_err's and shares its offset, which the notices left at
        // their end.
        std::rewind(p_f);
        *p_text = rest_of(p_f);
        std::fclose(p_f);
    }
    std::fclose(p_in);
    return a;
}

std::string times(int count, const std::string& line)
{
    std::string text;
    for (int k = 0; k < count; ++k) {
        text += line;
    }
    return text;
}

std::string refused(const std::string& word)
{
    return "razeni: \"" + word +
           "\" neni cele cislo od -2147483648 do 2147483647, zadej "
           "odpoved znovu\n";
}

constexpr const char* ended = "razeni: vstup skoncil driv, nez prisla odpoved\n";

// With answered false, x and y are not compared, so their zeros in such a case are only fillers.
struct question_case {
    const char* name;
    std::string input;
    bool answered;
    std::int32_t x; // the count, or the lower bound
    std::int32_t y; // the upper bound
    int prompts;    // how often the prompt came
    std::string notices;
    std::string rest;
};

// GoogleTest finds this by the argument's type and shows the case's name in a failure instead of
// its raw bytes.
void PrintTo(const question_case& c, std::ostream* os)
{
    *os << c.name;
}

void expect_asked(const question_case& c, bool bounds, const char* prompt)
{
    const asked a = ask(c.input, bounds);
    EXPECT_EQ(a.answered, c.answered);
    if (c.answered) {
        EXPECT_EQ(a.x, c.x);
        // The count question is never handed a.y, which therefore keeps its initial 0.
        EXPECT_EQ(a.y, bounds ? c.y : 0);
    }
    EXPECT_EQ(a.prompts, times(c.prompts, prompt));
    EXPECT_EQ(a.notices, c.notices);
    EXPECT_EQ(a.rest, c.rest);
}

class ZeptejSeNaPocet : public ::testing::TestWithParam<question_case> {};
class ZeptejSeNaMeze : public ::testing::TestWithParam<question_case> {};

TEST_P(ZeptejSeNaPocet, AsksUntilTheCountLiesIn1To500)
{
    expect_asked(GetParam(), false, "Zadej pocet prvku:\n");
}

TEST_P(ZeptejSeNaMeze, AsksUntilTheLowerBoundIsBelowTheUpper)
{
    expect_asked(GetParam(), true, "Zadej dolni a horni mez:\n");
}

const auto name_of = [](const auto& info) { return std::string(info.param.name); };

// In "-3 501 7" both refused numbers bring the prompt again without a notice, hence three prompts.
// 4294967301 is 2^32 + 5: cut to 32 bits it would pass as 5, the very answer that follows, so the
// second prompt and the notice tell the two apart.
INSTANTIATE_TEST_SUITE_P(
    Answers, ZeptejSeNaPocet,
    ::testing::Values(
        question_case{"one", "1\n", true, 1, 0, 1, "", "\n"},
        question_case{"five_hundred", "500", true, 500, 0, 1, "", ""},
        question_case{"zero_asks_again", "0 5", true, 5, 0, 2, "", ""},
        question_case{"out_of_range_asks_again", "-3 501 7\n", true, 7, 0, 3, "", "\n"},
        question_case{"plus_sign", "+7 x", true, 7, 0, 1, "", " x"},
        question_case{"a_word_is_named", "abc 5", true, 5, 0, 2, refused("abc"), ""},
        question_case{"past_32_bits", "4294967301 5", true, 5, 0, 2, refused("4294967301"), ""},
        question_case{"input_ends", "", false, 0, 0, 1, ended, ""},
        question_case{"input_ends_after_a_refusal", "0", false, 0, 0, 2, ended, ""}),
    name_of);

// In "1 abc 2 10" a kept lower bound would pair 1 with 2 and leave " 10" unread; the expected 2
// and 10 show that both bounds are asked for afresh.
INSTANTIATE_TEST_SUITE_P(
    Answers, ZeptejSeNaMeze,
    ::testing::Values(
        question_case{"lower_then_upper", "1 10\n", true, 1, 10, 1, "", "\n"},
        question_case{"equal_bounds_ask_again", "5 5 1 10", true, 1, 10, 2, "", ""},
        question_case{"bounds_never_swapped", "10 1 -10 -1", true, -10, -1, 2, "", ""},
        question_case{"on_two_lines", "1\n10\n", true, 1, 10, 1, "", "\n"},
        question_case{"widest", "-2147483648 2147483647", true, INT32_MIN, INT32_MAX, 1, "", ""},
        question_case{"bad_upper_drops_lower", "1 abc 2 10", true, 2, 10, 2, refused("abc"), ""},
        question_case{"rest_stays", "1 10 zbytek", true, 1, 10, 1, "", " zbytek"},
        question_case{"input_ends_after_one_bound", "1", false, 0, 0, 1, ended, ""}),
    name_of);

} // namespace
