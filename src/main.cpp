// razeni: asks for a count and two bounds, fills an array with pseudo-random
// values between the bounds, sorts a copy from the largest to the smallest and
// prints both side by side.
#include "array_routines.h"
#include "dialogue.h"

#include <cstdint>
#include <cstdio>

int main()
{
    std::int32_t n = 0;
    std::int32_t d = 0;
    std::int32_t h = 0;
    if (!zeptej_se_na_pocet(stdin, stdout, n) || !zeptej_se_na_meze(stdin, stdout, d, h)) {
        return 1;
    }

    std::int32_t* p_a = vyroba_1D_pole(n);
    std::int32_t* p_b = vyroba_1D_pole(n);
    if (p_a == nullptr || p_b == nullptr) {
        std::fputs("razeni: pro pole neni dost pameti\n", stderr);
        uvolni(p_a);
        uvolni(p_b);
        return 1;
    }
    generuj(p_a, n, d, h);
    serad(p_a, p_b, n);
    tisk(p_a, p_b, n);
    uvolni(p_a);
    uvolni(p_b);

    // A table that did not reach its destination whole is a failed run.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("razeni: tabulku nelze zapsat na vystup\n", stderr);
        return 1;
    }
    return 0;
}
