#include "array_routines.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>

std::int32_t* vyroba_1D_pole(std::int32_t n)
{
    // malloc, not new (std::nothrow): libstdc++ makes the nothrow new from the
    // throwing one, and the bad_alloc it catches needs memory of its own, so
    // with the heap nearly gone it ends the program instead of answering
    // nullptr. malloc just answers.
    const auto bajtu = static_cast<std::size_t>(n) * sizeof(std::int32_t);
    return static_cast<std::int32_t*>(std::malloc(bajtu));
}

void generuj(std::int32_t* p_x, std::int32_t n, std::int32_t d, std::int32_t h)
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // h - d + 1 overflows 32 bits for the widest bounds, so the span is 64-bit.
    const std::int64_t rozpeti = std::int64_t{h} - d + 1;
    for (std::int32_t i = 0; i < n; ++i) {
        p_x[i] = static_cast<std::int32_t>(d + std::rand() % rozpeti);
    }
}

void serad(const std::int32_t* p_x, std::int32_t* p_y, std::int32_t n)
{
    // The copy first; p_x is not touched after it.
    for (std::int32_t i = 0; i < n; ++i) {
        p_y[i] = p_x[i];
    }
    // Before pass i, slots 0 to i-1 hold the earlier values from the largest
    // down. The pass carries m, slot i's value, along them: where a slot
    // holds less than m, the two change places and m goes on with the
    // smaller value. m ends as the smallest of slots 0 to i and goes into
    // slot i, which the pass never reads, so it is written once, at the end;
    // m then stays in a register.
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t m = p_y[i];
        for (std::int32_t j = 0; j < i; ++j) {
            if (p_y[j] < m) {
                const std::int32_t vytlaceny = p_y[j];
                p_y[j] = m;
                m = vytlaceny;
            }
        }
        p_y[i] = m;
    }
}

namespace {

// The longest row: two 11-character numbers, a tab and a line break.
constexpr std::size_t nejdelsi_radek = 11 + 1 + 11 + 1;

// Writes x as "%5d" does: right-aligned in at least five characters.
char* zapis_pole(char* p_z, std::int32_t x)
{
    char cislice[11];
    const char* p_konec = std::to_chars(cislice, cislice + sizeof cislice, x).ptr;
    const auto delka = static_cast<std::size_t>(p_konec - cislice);
    for (std::size_t k = delka; k < 5; ++k) {
        *p_z++ = ' ';
    }
    std::memcpy(p_z, cislice, delka);
    return p_z + delka;
}

} // namespace

void tisk(const std::int32_t* p_x, const std::int32_t* p_y, std::int32_t n, std::FILE* p_vystup)
{
    // The first write that fails ends the listing, so that no row is written
    // after a lost one and errno still holds that write's reason. The error
    // indicator tells it: a write into the stream's buffer may report success
    // while the flush it caused failed.
    std::fputs("Neserazene Serazene\n", p_vystup);
    if (std::ferror(p_vystup)) {
        return;
    }
    // Rows are formatted here with to_chars into a block, which is written
    // when it has no room for another row and after the last one. One
    // fprintf("%5d\t%5d\n") a row parses its format for every row and goes
    // through the C library's general formatting, which takes five times
    // the instructions (doc/developing.md, Performance). The bytes are the
    // same.
    char blok[4096];
    char* p_z = blok;
    for (std::int32_t i = 0; i < n; ++i) {
        p_z = zapis_pole(p_z, p_x[i]);
        *p_z++ = '\t';
        p_z = zapis_pole(p_z, p_y[i]);
        *p_z++ = '\n';
        if (static_cast<std::size_t>(blok + sizeof blok - p_z) < nejdelsi_radek || i == n - 1) {
            std::fwrite(blok, 1, static_cast<std::size_t>(p_z - blok), p_vystup);
            if (std::ferror(p_vystup)) {
                return;
            }
            p_z = blok;
        }
    }
}

void uvolni(std::int32_t* p_x) // NOLINT(readability-non-const-parameter): released, not read
{
    std::free(p_x);
}
