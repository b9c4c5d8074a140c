#include "notices.h"

#include <cstdio>
#include <cstring>

void ohlas(const char* p_text, int chyba)
{
    // No notice comes near this size: a refused word's, the longest text, has
    // no reason and is about 120 bytes, and a reason is the C library's text
    // for an errno, a few words. As that text is the library's and not ours,
    // a notice that would not fit is cut short below instead of being lost.
    char radek[512];
    const int delka = chyba == 0 ? std::snprintf(radek, sizeof radek, "razeni: %s\n", p_text)
                                 : std::snprintf(radek, sizeof radek, "razeni: %s: %s\n", p_text,
                                                 std::strerror(chyba));
    if (delka < 0) {
        return;
    }
    auto kolik = static_cast<std::size_t>(delka);
    if (kolik >= sizeof radek) {
        // A notice cut short still ends its line.
        kolik = sizeof radek - 1;
        radek[kolik - 1] = '\n';
    }
    std::fwrite(radek, 1, kolik, stderr);
    // The Windows C library buffers standard error unless it is a console;
    // the notice must leave now, whole, not with the next one or at exit.
    std::fflush(stderr);
}

bool ohlasy_dosly()
{
    // The error indicator remembers a failed write until the end.
    return std::fflush(stderr) == 0 && !std::ferror(stderr);
}
