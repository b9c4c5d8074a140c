// Runs a program as a user or a script would: through real pipes.
#pragma once

#include <string>
#include <vector>

struct krok {
    std::string vyzva;   // wait until this text arrives, after the previous step's
    std::string odpoved; // then send this to standard input
};

struct beh {
    std::vector<std::string> prikaz;
    std::string vstup;             // sent at once; standard input is closed after it
    std::vector<krok> kroky;       // a conversation instead: input stays open to the end
    bool bez_vstupu = false;       // start with standard input closed, like <&-
    std::string vstup_ze_souboru;  // standard input is this file (or folder) instead
    bool vstup_v_souboru = false;  // vstup comes from a file; what is left of it is kept
    bool terminal = false;         // vstup comes from a terminal, which then hangs up
    bool vystup_do_plneho = false; // standard output is /dev/full
    long limit_souboru = -1;       // standard output is a file that may not grow past this size
    bool pomaly_ctenar = false;    // read the output slowly through a small pipe
    bool po_zapisech = false;      // keep standard error write by write, in zapisy_chyb
    int casovy_limit_s = 120;      // a program still running then is killed: a hang
};

struct vysledek {
    std::string vystup;
    std::string chyby;
    std::vector<std::string> zapisy_chyb; // with po_zapisech: what each write to stderr held
    std::string zbytek_vstupu;            // with vstup_v_souboru: the file from where it was left
    int status = -1;      // exit status, or -1 when the program did not exit normally
    bool vyprsel = false; // killed after the time limit
    long max_rss_kb = 0;  // peak resident memory of the program
};

vysledek spust(const beh& b);
