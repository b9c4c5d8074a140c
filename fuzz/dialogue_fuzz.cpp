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
void over(bool podminka, const char* p_co)
{
    if (!podminka) {
        std::printf("dialogue_fuzz: %s\n", p_co);
        std::fflush(stdout);
        std::abort();
    }
}

// The words of the input, split at the six white-space characters.
std::vector<std::string> slova(const std::uint8_t* p_data, std::size_t velikost)
{
    std::vector<std::string> vysledek;
    std::string slovo;
    for (std::size_t k = 0; k <= velikost; ++k) {
        const char c = k < velikost ? static_cast<char>(p_data[k]) : ' ';
        if (std::strchr(" \t\n\r\v\f", c) != nullptr && c != '\0') {
            if (!slovo.empty()) {
                vysledek.push_back(slovo);
            }
            slovo.clear();
        } else {
            slovo += c;
        }
    }
    return vysledek;
}

// A word's value when it is a decimal integer within 32 bits.
std::optional<std::int32_t> hodnota(std::string slovo)
{
    bool zaporne = false;
    if (!slovo.empty() && (slovo[0] == '+' || slovo[0] == '-')) {
        zaporne = slovo[0] == '-';
        slovo.erase(0, 1);
    }
    if (slovo.empty() || slovo.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    slovo.erase(0, slovo.find_first_not_of('0'));
    if (slovo.size() > 10) {
        return std::nullopt;
    }
    const long long x = (zaporne ? -1 : 1) * (slovo.empty() ? 0 : std::stoll(slovo));
    if (x < INT32_MIN || x > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(x);
}

struct ocekavani {
    std::string vystup;
    std::optional<std::int32_t> n;
    std::optional<std::int32_t> d;
    std::optional<std::int32_t> h;
};

ocekavani precti_jinak(const std::vector<std::string>& s)
{
    ocekavani o;
    std::size_t k = 0;
    while (!o.n) {
        o.vystup += "Zadej pocet prvku:\n";
        if (k == s.size()) {
            return o;
        }
        const auto x = hodnota(s[k++]);
        if (x && *x >= 1 && *x <= 500) {
            o.n = x;
        }
    }
    while (!o.h) {
        o.vystup += "Zadej dolni a horni mez:\n";
        if (k == s.size()) {
            return o;
        }
        const auto d = hodnota(s[k++]);
        if (!d) {
            continue;
        }
        if (k == s.size()) {
            return o;
        }
        const auto h = hodnota(s[k++]);
        if (h && *d < *h) {
            o.d = d;
            o.h = h;
        }
    }
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* p_data, std::size_t velikost)
{
    // fmemopen refuses an empty buffer, so an empty input is a file of one
    // byte of which nothing is offered.
    std::vector<std::uint8_t> kopie(p_data, p_data + velikost);
    kopie.push_back(0);
    std::FILE* p_vstup =
        velikost > 0 ? fmemopen(kopie.data(), velikost, "rb") : std::fopen("/dev/null", "rb");
    char* p_text = nullptr;
    std::size_t delka = 0;
    std::FILE* p_vystup = open_memstream(&p_text, &delka);
    over(p_vstup != nullptr && p_vystup != nullptr, "cannot open the streams");

    std::int32_t n = 0;
    std::int32_t d = 0;
    std::int32_t h = 0;
    const bool ma_pocet = zeptej_se_na_pocet(p_vstup, p_vystup, n);
    const bool ma_meze = ma_pocet && zeptej_se_na_meze(p_vstup, p_vystup, d, h);
    std::fclose(p_vstup);
    std::fclose(p_vystup);
    const std::string vystup(p_text, delka);
    std::free(p_text); // NOLINT(cppcoreguidelines-no-malloc): open_memstream's block

    const ocekavani o = precti_jinak(slova(p_data, velikost));
    over(vystup == o.vystup, "the prompts differ from the plain reading");
    over(ma_pocet == o.n.has_value(), "count accepted differently");
    over(!ma_pocet || (n >= 1 && n <= 500 && n == *o.n), "wrong count");
    over(ma_meze == o.h.has_value(), "bounds accepted differently");
    over(!ma_meze || (d < h && d == *o.d && h == *o.h), "wrong bounds");
    return 0;
}
