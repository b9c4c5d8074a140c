// Runs a program as a user or a script would: standard input from one place,
// standard output to another, and what it wrote and how it ended collected.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

// Where standard input comes from: one of these.
struct z_roury {
    std::string text; // sent at once through a pipe, which is closed after it
};
struct krok {
    std::string vyzva;   // wait until this text arrives, after the previous step's
    std::string odpoved; // then send this
};
struct rozhovor {
    std::vector<krok> kroky; // through a pipe that stays open to the end
};
struct ze_souboru {
    std::string text; // a file holding this; what the program leaves of it is kept
};
struct ze_slozky {
    std::string cesta;
};
struct z_terminalu {
    std::string napsano; // typed on a terminal, which hangs up once it has been read
};
struct zavreny_vstup {}; // closed, as by <&-
using vstup = std::variant<z_roury, rozhovor, ze_souboru, ze_slozky, z_terminalu, zavreny_vstup>;

// Where standard output goes: one of these.
struct do_roury {};        // a pipe, read as fast as it fills
struct do_pomale_roury {}; // a one-page pipe, read a little at a time
struct do_opustene_roury {
    std::size_t precte; // a one-page pipe whose reader leaves after this many bytes
};
struct do_dev_full {}; // /dev/full
struct do_souboru {
    long limit; // a file that may not grow past this many bytes
};
using vystup = std::variant<do_roury, do_pomale_roury, do_opustene_roury, do_dev_full, do_souboru>;

struct beh {
    std::vector<std::string> prikaz;
    vstup odkud = z_roury{};
    vystup kam = do_roury{};
    bool chyby_po_zapisech = false; // keep standard error write by write, in zapisy_chyb
    bool bez_sigpipe = false;       // SIGPIPE ignored, as after a shell's trap '' PIPE
    bool chyby_do_dev_full = false; // standard error to /dev/full, where no notice fits
    long limit_dat = -1;            // RLIMIT_DATA of the program in bytes, -1 for none
    int zavreni_selze = 0;          // an errno that the program's close of standard output gets
    // A program still running then is killed: a hang. The slowest run, a
    // million refused answers under valgrind, took 13 s on a loaded machine.
    int casovy_limit_s = 120;
};

struct vysledek {
    std::string vystup;
    std::string chyby;
    std::vector<std::string> zapisy_chyb; // with chyby_po_zapisech: what each write held
    std::string zbytek_vstupu;            // ze_souboru: the file from where the program left it
    int status = -1;      // exit status, or -1 when the program did not exit normally
    int signal = 0;       // the signal that ended the program, 0 for none
    bool vyprsel = false; // killed after the time limit
    // Set when a conversation was given up: the program waited for input
    // while the prompt named here had not come. The output is what did.
    std::string nedosla_vyzva;
    long max_rss_kb = 0; // peak resident memory of the program
};

// Throws std::runtime_error when the run cannot be set up as described
// (a pipe, a file, the terminal, or the child's own redirections and exec):
// a broken fixture is never taken for the program's behaviour.
vysledek spust(const beh& b);
