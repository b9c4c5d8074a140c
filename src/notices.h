// Every diagnostic of the program goes through ohlas: one line on standard
// error that starts with "razeni: ", written with a single call, so that the
// notices of programs sharing one standard error never interleave.
#pragma once

// Writes "razeni: TEXT" and a line break. When chyba is an errno value other
// than 0, the C library's reason for it follows: "razeni: TEXT: REASON".
void ohlas(const char* p_text, int chyba = 0);

// Whether every notice so far reached standard error: false once a write of
// one failed, or when what is left of them cannot be flushed now.
bool ohlasy_dosly();
