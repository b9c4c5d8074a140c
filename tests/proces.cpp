#include "proces.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

void zavri(int& fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

bool konci_na(const std::string& text, const std::string& konec)
{
    return text.size() >= konec.size() &&
           text.compare(text.size() - konec.size(), konec.size(), konec) == 0;
}

[[noreturn]] void zhavaruj(const char* p_co)
{
    std::perror(p_co);
    std::abort();
}

// A temporary file holding text, open for reading from its start.
int soubor_s_textem(const std::string& text)
{
    char sablona[] = "/tmp/razeni-vstup-XXXXXX";
    const int fd = mkstemp(sablona);
    if (fd < 0 || unlink(sablona) != 0 ||
        write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        lseek(fd, 0, SEEK_SET) != 0) {
        zhavaruj("input file");
    }
    return fd;
}

// A terminal in raw mode, so that what is typed is read at once, not line by
// line: the master side for the test, the slave side for the program.
void otevri_terminal(int& hlavni, int& podrizeny)
{
    hlavni = posix_openpt(O_RDWR | O_NOCTTY);
    if (hlavni < 0 || grantpt(hlavni) != 0 || unlockpt(hlavni) != 0) {
        zhavaruj("posix_openpt");
    }
    podrizeny = open(ptsname(hlavni), O_RDWR | O_NOCTTY);
    termios t{};
    if (podrizeny < 0 || tcgetattr(podrizeny, &t) != 0) {
        zhavaruj("terminal");
    }
    cfmakeraw(&t);
    if (tcsetattr(podrizeny, TCSANOW, &t) != 0) {
        zhavaruj("tcsetattr");
    }
}

// Whether the process is asleep, which is where a program blocked in a read
// is. Linux tells it in /proc; elsewhere this never holds and the wait below
// ends at its limit.
bool spi(pid_t pid)
{
    const std::string cesta = "/proc/" + std::to_string(pid) + "/stat";
    std::FILE* p_f = std::fopen(cesta.c_str(), "r");
    if (p_f == nullptr) {
        return false;
    }
    char stav = '?';
    // The state follows the command name in parentheses.
    const bool precteno = std::fscanf(p_f, "%*d (%*[^)]) %c", &stav) == 1;
    std::fclose(p_f);
    return precteno && stav == 'S';
}

// Types text on the terminal, waits until the program has read all of it and
// is waiting for more, then hangs up. Only a read that is waiting when the line
// goes fails with EIO; a read begun after it would see the end of the input.
void zavri_terminal_po_cteni(pid_t pid, int hlavni, int podrizeny, const std::string& text)
{
    if (write(hlavni, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        zhavaruj("terminal");
    }
    const auto konec = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int neprecteno = 1;
    while (std::chrono::steady_clock::now() < konec &&
           (ioctl(podrizeny, FIONREAD, &neprecteno) != 0 || neprecteno != 0 || !spi(pid))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(hlavni);
}

[[noreturn]] void spust_v_potomkovi(const beh& b, int vstup, int vystup, int chyby,
                                    const std::string& soubor)
{
    if (b.bez_vstupu) {
        close(0);
    } else if (!b.vstup_ze_souboru.empty()) {
        const int fd = open(b.vstup_ze_souboru.c_str(), O_RDONLY);
        dup2(fd, 0);
    } else {
        dup2(vstup, 0);
    }
    if (b.vystup_do_plneho) {
        const int plny = open("/dev/full", O_WRONLY);
        dup2(plny, 1);
    } else if (b.limit_souboru >= 0) {
        const int fd = open(soubor.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        // Past the limit a write fails with EFBIG instead of killing the program.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(b.limit_souboru),
                           static_cast<rlim_t>(b.limit_souboru)};
        setrlimit(RLIMIT_FSIZE, &limit);
    } else {
        dup2(vystup, 1);
    }
    dup2(chyby, 2);
    for (int fd = 3; fd < 256; ++fd) {
        close(fd);
    }
    std::vector<char*> argv;
    for (const auto& slovo : b.prikaz) {
        argv.push_back(const_cast<char*>(slovo.c_str()));
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

} // namespace

vysledek spust(const beh& b)
{
    int vstup[2];
    int vystup[2];
    int chyby[2];
    // A packet socket keeps the boundaries of the writes that go through it.
    if (pipe(vstup) != 0 || pipe(vystup) != 0 ||
        (b.po_zapisech ? socketpair(AF_UNIX, SOCK_SEQPACKET, 0, chyby) : pipe(chyby)) != 0) {
        zhavaruj("pipe");
    }
    // The program gets the file or the terminal in place of the pipe.
    int terminal = -1;
    if (b.vstup_v_souboru) {
        close(vstup[0]);
        vstup[0] = soubor_s_textem(b.vstup);
    } else if (b.terminal) {
        close(vstup[0]);
        otevri_terminal(terminal, vstup[0]);
    }
    if (b.pomaly_ctenar) {
        fcntl(vystup[0], F_SETPIPE_SZ, 4096);
    }
    char sablona[] = "/tmp/razeni-vystup-XXXXXX";
    std::string soubor;
    if (b.limit_souboru >= 0) {
        const int fd = mkstemp(sablona);
        close(fd);
        soubor = sablona;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        spust_v_potomkovi(b, vstup[0], vystup[1], chyby[1], soubor);
    }
    if (!b.vstup_v_souboru && !b.terminal) {
        zavri(vstup[0]);
    }
    close(vystup[1]);
    close(chyby[1]);
    int do_vstupu = vstup[1];
    if (b.vstup_v_souboru) {
        zavri(do_vstupu);
    } else if (b.terminal) {
        zavri_terminal_po_cteni(pid, terminal, vstup[0], b.vstup);
        zavri(do_vstupu);
    }
    // A blocking write of a long input would wait for the program while the
    // program waits for us to read its output.
    if (do_vstupu >= 0) {
        fcntl(do_vstupu, F_SETFL, O_NONBLOCK);
    }
    int z_vystupu = vystup[0];
    int z_chyb = chyby[0];
    // Writing to a program that has already stopped reading must not kill the test.
    std::signal(SIGPIPE, SIG_IGN);

    vysledek v;
    std::string k_odeslani = b.kroky.empty() && do_vstupu >= 0 ? b.vstup : std::string();
    std::size_t dalsi_krok = 0;
    std::size_t od = 0; // a step's prompt must arrive after the previous step's
    if (b.bez_vstupu || (b.kroky.empty() && k_odeslani.empty())) {
        zavri(do_vstupu);
    }
    const auto konec = std::chrono::steady_clock::now() + std::chrono::seconds(b.casovy_limit_s);
    while (z_vystupu >= 0 || z_chyb >= 0) {
        if (dalsi_krok < b.kroky.size() &&
            v.vystup.size() >= od + b.kroky[dalsi_krok].vyzva.size() &&
            konci_na(v.vystup, b.kroky[dalsi_krok].vyzva)) {
            k_odeslani += b.kroky[dalsi_krok++].odpoved;
            od = v.vystup.size();
        }
        pollfd fds[3] = {{z_vystupu, POLLIN, 0}, {z_chyb, POLLIN, 0}, {-1, POLLOUT, 0}};
        if (do_vstupu >= 0 && !k_odeslani.empty()) {
            fds[2].fd = do_vstupu;
        }
        const auto zbyva = std::chrono::duration_cast<std::chrono::milliseconds>(
            konec - std::chrono::steady_clock::now());
        if (zbyva.count() <= 0) {
            kill(pid, SIGKILL);
            v.vyprsel = true;
            break;
        }
        if (poll(fds, 3, static_cast<int>(zbyva.count())) < 0 && errno != EINTR) {
            zhavaruj("poll");
        }
        if (fds[2].revents != 0) {
            const ssize_t k = write(do_vstupu, k_odeslani.data(), k_odeslani.size());
            if (k > 0) {
                k_odeslani.erase(0, static_cast<std::size_t>(k));
            } else if (k < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            } else {
                k_odeslani.clear(); // the program closed its input: nothing more goes in
            }
            if (k_odeslani.empty() && b.kroky.empty()) {
                zavri(do_vstupu);
            }
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].revents == 0) {
                continue;
            }
            if (k == 0 && b.pomaly_ctenar) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            char blok[65536];
            const std::size_t kolik = (k == 0 && b.pomaly_ctenar) ? 97 : sizeof blok;
            const ssize_t n = read(fds[k].fd, blok, kolik);
            int& fd = k == 0 ? z_vystupu : z_chyb;
            if (n > 0) {
                (k == 0 ? v.vystup : v.chyby).append(blok, static_cast<std::size_t>(n));
                if (k == 1 && b.po_zapisech) {
                    v.zapisy_chyb.emplace_back(blok, static_cast<std::size_t>(n));
                }
            } else if (n == 0 || errno != EINTR) {
                zavri(fd);
            }
        }
    }
    zavri(do_vstupu);
    zavri(z_vystupu);
    zavri(z_chyb);

    int status = 0;
    rusage spotreba{};
    while (wait4(pid, &status, 0, &spotreba) < 0 && errno == EINTR) {
    }
    v.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    v.max_rss_kb = spotreba.ru_maxrss;
    if (b.vstup_v_souboru) {
        // The file's offset is shared with the program: it is where the program left it.
        char blok[4096];
        ssize_t n = 0;
        while ((n = read(vstup[0], blok, sizeof blok)) > 0) {
            v.zbytek_vstupu.append(blok, static_cast<std::size_t>(n));
        }
    }
    zavri(vstup[0]);
    if (!soubor.empty()) {
        if (std::FILE* p_f = std::fopen(soubor.c_str(), "rb")) {
            char blok[4096];
            std::size_t n = 0;
            while ((n = std::fread(blok, 1, sizeof blok, p_f)) > 0) {
                v.vystup.append(blok, n);
            }
            std::fclose(p_f);
        }
        std::remove(soubor.c_str());
    }
    return v;
}
