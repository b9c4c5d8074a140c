// Feeds arbitrary bytes to the two questions as their standard input and
// checks what they wrote and accepted against a second, plain reading of the
// same bytes.
#include "dialogue.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// A finding is told on standard output: the fuzzer runs with standard error
// closed (-close_fd_mask=2), so that the notices of the questions do not flood
// its log, and keeps only its own and the sanitizers' reports there.
void check(bool holds, const char* what)
{
    if (!holds) {
        std::printf("dialogue_fuzz: %s\n", what);
        std::fflush(stdout);
        std::abort();
    }
}

// The words of the input, split at the six white-space characters.
std::vector<std::string> words_of(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> words;
    std::string word;
    for (std::size_t k = 0; k <= size; ++k) {
        const char c = k < size ? static_cast<char>(data[k]) : ' ';
        if (std::strchr(" \t\n\r\v\f", c) != nullptr && c != '\0') {
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

// A word's value when it is a decimal integer within 32 bits.
std::optional<std::int32_t> value_of(std::string word)
{
    bool negative = false;
    if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
        negative = word[0] == '-';
        word.erase(0, 1);
    }
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    word.erase(0, word.find_first_not_of('0'));
    if (word.size() > 10) {
        return std::nullopt;
    }
    const long long x = (negative ? -1 : 1) * (word.empty() ? 0 : std::stoll(word));
    if (x < INT32_MIN || x > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(x);
}

struct expected {
    std::string prompts;
    std::optional<std::int32_t> n;
    std::optional<std::int32_t> d;
    std::optional<std::int32_t> h;
};

expected read_plainly(const std::vector<std::string>& s)
{
    expected o;
    std::size_t k = 0;
    while (!o.n) {
        o.prompts += "Zadej pocet prvku:\n";
        if (k == s.size()) {
            return o;
        }
        const auto x = value_of(s[k++]);
        if (x && *x >= 1 && *x <= 500) {
            o.n = x;
        }
    }
    while (!o.h) {
        o.prompts += "Zadej dolni a horni mez:\n";
        if (k == s.size()) {
            return o;
        }
        const auto d = value_of(s[k++]);
        if (!d) {
            continue;
        }
        if (k == s.size()) {
            return o;
        }
        const auto h = value_of(s[k++]);
        if (h && *d < *h) {
            o.d = d;
            o.h = h;
        }
    }
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // fmemopen refuses an empty buffer, so an empty input is a file of one
    // byte of which nothing is offered.
    std::vector<std::uint8_t> copy(data, data + size);
    copy.push_back(0);
    std::FILE* in = size > 0 ? fmemopen(copy.data(), size, "rb") : std::fopen("/dev/null", "rb");
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* out = open_memstream(&text, &length);
    check(in != nullptr && out != nullptr, "cannot open the streams");

    std::int32_t n = 0;
    std::int32_t d = 0;
    std::int32_t h = 0;
    const bool has_count = zeptej_se_na_pocet(in, out, n);
    const bool has_bounds = has_count && zeptej_se_na_meze(in, out, d, h);
    std::fclose(in);
    std::fclose(out);
    const std::string prompts(text, length);
    std::free(text); // NOLINT(cppcoreguidelines-no-malloc): open_memstream's block

    const expected o = read_plainly(words_of(data, size));
    check(prompts == o.prompts, "the prompts differ from the plain reading");
    check(has_count == o.n.has_value(), "count accepted differently");
    check(!has_count || (n >= 1 && n <= 500 && n == *o.n), "wrong count");
    check(has_bounds == o.h.has_value(), "bounds accepted differently");
    check(!has_bounds || (d < h && d == *o.d && h == *o.h), "wrong bounds");
    return 0;
}
