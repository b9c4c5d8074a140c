// The two questions of the dialogue.
//
// Each question writes its prompt to p_vystup, reads the answer from p_vstup
// and starts again until an answer passes its test. Answers are decimal
// integers within 32 bits, separated by white space; any other word is named
// in a notice on standard error and the question starts again. Whatever
// follows an accepted answer stays unread.
//
// A question returns false, after a notice on standard error, when it cannot
// be answered: the input ended or failed, or the prompt could not be written.
#pragma once

#include <cstdint>
#include <cstdio>

// Asks for the number of elements until it lies in 1 to 500.
bool zeptej_se_na_pocet(std::FILE* p_vstup, std::FILE* p_vystup, std::int32_t& n);

// Asks for the lower and the upper bound until d < h.
bool zeptej_se_na_meze(std::FILE* p_vstup, std::FILE* p_vystup, std::int32_t& d, std::int32_t& h);
