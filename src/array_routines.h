// Integer arrays: obtain, fill, sort, print, release.
//
// An array is a heap block of n integers reached through a pointer to its
// first element; the count always travels beside the pointer.
#pragma once

#include <cstdint>
#include <cstdio>

// Obtains an uninitialised block for n integers; nullptr when the heap has no room.
std::int32_t* vyroba_1D_pole(std::int32_t n);

// Seeds the generator from the clock, then fills p_x[0..n-1] with values in [d, h].
// Requires d < h.
void generuj(std::int32_t* p_x, std::int32_t n, std::int32_t d, std::int32_t h);

// Copies p_x into p_y and sorts p_y from the largest value to the smallest.
void serad(const std::int32_t* p_x, std::int32_t* p_y, std::int32_t n);

// Writes the header and n rows "%5d\t%5d\n": p_x on the left, p_y on the right.
// Stops at the first write that fails; the stream's error indicator then tells
// the caller, and errno why.
void tisk(const std::int32_t* p_x, const std::int32_t* p_y, std::int32_t n,
          std::FILE* p_vystup = stdout);

// Returns a block from vyroba_1D_pole to the heap; nullptr is allowed.
void uvolni(std::int32_t* p_x);
