// razeni: asks for a count and two bounds, fills an array with pseudo-random
// values between the bounds, sorts a copy from the largest to the smallest and
// prints both side by side.
#include "array_routines.h"
#include "dialogue.h"
#include "notices.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace {

// Closes standard output, which is the only way to learn that all of it went
// out. False when it did not; chyba then holds the errno of the failure.
// The flush is made and checked here, not left to fclose: some C libraries'
// fclose (Windows' msvcrt as Wine has it) report the stream's state from
// before their own flush, and so never a failure of it.
bool zavri_vystup(int& chyba)
{
    // When tisk stopped at a write that failed, errno is still its reason.
    if (std::ferror(stdout) || std::fflush(stdout) != 0) {
        chyba = errno;
        return false;
    }
    if (std::fclose(stdout) != 0) {
        chyba = errno;
        return false;
    }
    return true;
}

// The run: the two questions, the arrays and the table; its exit status.
int proved_beh()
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
        ohlas("pro pole neni dost pameti");
        uvolni(p_a);
        uvolni(p_b);
        return 1;
    }
    generuj(p_a, n, d, h);
    serad(p_a, p_b, n);
    tisk(p_a, p_b, n);
    int chyba = 0;
    const bool zapsano = zavri_vystup(chyba);
    uvolni(p_a);
    uvolni(p_b);

    // A table that did not reach its destination whole is a failed run.
    if (!zapsano) {
        ohlas("tabulku nelze zapsat na vystup", chyba);
        return 1;
    }
    return 0;
}

} // namespace

int main()
{
    const int status = proved_beh();
    // A notice that never reached standard error is a failure too, though
    // there is nowhere left to say so.
    if (!ohlasy_dosly()) {
        return 1;
    }
    return status;
}
