#include "dialogue.h"

#include "notices.h"

#include <cerrno>
#include <limits>

namespace {

// What the next word of the input turned out to be: an integer, another
// word, or no word at all (the input ended or failed).
enum class slovo { cislo, jine, zadne };

bool je_mezera(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The start of a word, kept for its notice: at most ukazka_max characters,
// so that any word fits one line and no count grows with the word.
constexpr int ukazka_max = 40;

struct ukazka {
    char znaky[ukazka_max] = {};
    int delka = 0;
    bool zkraceno = false;
};

void pridej(ukazka& u, int c)
{
    if (u.delka < ukazka_max) {
        u.znaky[u.delka++] = static_cast<char>(c);
    } else {
        u.zkraceno = true;
    }
}

// Names a refused word. Only printable ASCII is echoed, so that no control
// character from the input reaches the terminal.
void ohlas_jine(const ukazka& u)
{
    char ukazane[ukazka_max + 1];
    for (int k = 0; k < u.delka; ++k) {
        const auto znak = static_cast<unsigned char>(u.znaky[k]);
        ukazane[k] = znak >= 0x20 && znak < 0x7f ? static_cast<char>(znak) : '?';
    }
    ukazane[u.delka] = '\0';
    char text[ukazka_max + 100];
    std::snprintf(text, sizeof text, "\"%s%s\" neni cele cislo od %d do %d, zadej odpoved znovu",
                  ukazane, u.zkraceno ? "..." : "", std::numeric_limits<std::int32_t>::min(),
                  std::numeric_limits<std::int32_t>::max());
    ohlas(text);
}

// Called right after the read that found no character, while errno still
// tells why that read failed.
void ohlas_konec(std::FILE* p_vstup)
{
    const int chyba = errno;
    if (std::ferror(p_vstup)) {
        ohlas("chyba pri cteni vstupu", chyba);
    } else {
        ohlas("vstup skoncil driv, nez prisla odpoved");
    }
}

// Skips white space; returns the first other character, or EOF.
int preskoc_mezery(std::FILE* p_vstup)
{
    int c = std::getc(p_vstup);
    while (je_mezera(c)) {
        c = std::getc(p_vstup);
    }
    return c;
}

// Reads the next word: a whole decimal integer within 32 bits is stored in x,
// any other word is refused with a notice. In five steps: skip white space;
// take a sign; read up to the next white space, keeping the word's start for
// a notice and its magnitude only while it can still fit, so that a word of
// any length takes the same memory; put back the character that ended it,
// so that nothing past an answer is taken and the next question reads from
// there; and judge the word.
slovo precti_cislo(std::FILE* p_vstup, std::int32_t& x)
{
    int c = preskoc_mezery(p_vstup);
    if (c == EOF) {
        ohlas_konec(p_vstup);
        return slovo::zadne;
    }

    ukazka u;
    const bool zaporne = c == '-';
    if (c == '+' || c == '-') {
        pridej(u, c);
        c = std::getc(p_vstup);
    }
    bool jen_cislice = true;
    bool ma_cislici = false;
    // Past 2^32 the word is refused whatever follows, so the sum stops there.
    constexpr std::int64_t za_rozsahem = std::int64_t{1} << 32;
    std::int64_t velikost = 0;
    for (; c != EOF && !je_mezera(c); c = std::getc(p_vstup)) {
        pridej(u, c);
        if (c < '0' || c > '9') {
            jen_cislice = false;
        } else {
            ma_cislici = true;
            if (velikost < za_rozsahem) {
                velikost = velikost * 10 + (c - '0');
            }
        }
    }
    if (c != EOF) {
        std::ungetc(c, p_vstup);
    } else if (std::ferror(p_vstup)) {
        ohlas_konec(p_vstup);
        return slovo::zadne;
    }

    const std::int64_t hodnota = zaporne ? -velikost : velikost;
    if (!jen_cislice || !ma_cislici || hodnota < std::numeric_limits<std::int32_t>::min() ||
        hodnota > std::numeric_limits<std::int32_t>::max()) {
        ohlas_jine(u);
        return slovo::jine;
    }
    x = static_cast<std::int32_t>(hodnota);
    return slovo::cislo;
}

// Writes a prompt as a whole line and makes sure it has left the program
// before the answer is awaited.
bool napis_vyzvu(std::FILE* p_vystup, const char* p_vyzva)
{
    if (std::fputs(p_vyzva, p_vystup) < 0 || std::fflush(p_vystup) != 0) {
        ohlas("vyzvu nelze zapsat na vystup", errno);
        return false;
    }
    return true;
}

} // namespace

bool zeptej_se_na_pocet(std::FILE* p_vstup, std::FILE* p_vystup, std::int32_t& n)
{
    for (;;) {
        if (!napis_vyzvu(p_vystup, "Zadej pocet prvku:\n")) {
            return false;
        }
        const slovo odpoved = precti_cislo(p_vstup, n);
        if (odpoved == slovo::zadne) {
            return false;
        }
        if (odpoved == slovo::cislo && n >= 1 && n <= 500) {
            return true;
        }
    }
}

bool zeptej_se_na_meze(std::FILE* p_vstup, std::FILE* p_vystup, std::int32_t& d, std::int32_t& h)
{
    for (;;) {
        if (!napis_vyzvu(p_vystup, "Zadej dolni a horni mez:\n")) {
            return false;
        }
        slovo odpoved = precti_cislo(p_vstup, d);
        if (odpoved == slovo::cislo) {
            odpoved = precti_cislo(p_vstup, h);
        }
        if (odpoved == slovo::zadne) {
            return false;
        }
        if (odpoved == slovo::cislo && d < h) {
            return true;
        }
    }
}
