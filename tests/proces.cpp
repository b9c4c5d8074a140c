// Linux's: pipe sizes (F_SETPIPE_SZ), /dev/full and the process state in
// /proc serve the runs that need them.
#include "proces.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// The harness's own failure: what it could not do, and the system's reason.
[[noreturn]] void selhalo(const std::string& co)
{
    throw std::runtime_error("test harness: " + co + ": " + std::strerror(errno));
}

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

// The descriptors of one run. Those ending in _potomka become the program's
// 0, 1 and 2 (-1: that stream is closed); the rest are the test's ends.
struct proudy {
    int vstup_potomka = -1;
    int vystup_potomka = -1;
    int chyby_potomka = -1;
    int do_vstupu = -1;      // a pipe or a conversation: what is sent goes in here
    int terminal = -1;       // the terminal's master side
    int soubor_vstupu = -1;  // the input file, read again after the run for its rest
    int z_vystupu = -1;      // a pipe the output is read from, or
    int soubor_vystupu = -1; // the output file, read after the run
    int z_chyb = -1;
    long limit = -1; // RLIMIT_FSIZE of the program, -1 for none

    proudy() = default;
    // Each descriptor is closed once, here.
    proudy(const proudy&) = delete;
    proudy& operator=(const proudy&) = delete;
    proudy(proudy&&) = delete;
    proudy& operator=(proudy&&) = delete;
    ~proudy()
    {
        for (int* p_fd : {&vstup_potomka, &vystup_potomka, &chyby_potomka, &do_vstupu, &terminal,
                          &soubor_vstupu, &z_vystupu, &soubor_vystupu, &z_chyb}) {
            zavri(*p_fd);
        }
    }
};

void otevri_rouru(int& cteni, int& zapis)
{
    int konce[2];
    if (pipe2(konce, O_CLOEXEC) != 0) {
        selhalo("pipe");
    }
    cteni = konce[0];
    zapis = konce[1];
}

// A temporary file, already unlinked, open for reading and writing.
int docasny_soubor(const char* p_ucel)
{
    char sablona[] = "/tmp/razeni-test-XXXXXX";
    const int fd = mkostemp(sablona, O_CLOEXEC);
    if (fd < 0 || unlink(sablona) != 0) {
        selhalo(std::string(p_ucel) + " file");
    }
    return fd;
}

int otevri(const char* p_cesta, int rezim)
{
    const int fd = open(p_cesta, rezim | O_CLOEXEC);
    if (fd < 0) {
        selhalo(std::string("open ") + p_cesta);
    }
    return fd;
}

// A terminal in raw mode, so that what is typed is read at once, not line by
// line: the master side for the test, the slave side for the program.
void otevri_terminal(proudy& p)
{
    p.terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.terminal < 0 || grantpt(p.terminal) != 0 || unlockpt(p.terminal) != 0) {
        selhalo("posix_openpt");
    }
    p.vstup_potomka = otevri(ptsname(p.terminal), O_RDWR | O_NOCTTY);
    termios t{};
    if (tcgetattr(p.vstup_potomka, &t) != 0) {
        selhalo("tcgetattr");
    }
    cfmakeraw(&t);
    if (tcsetattr(p.vstup_potomka, TCSANOW, &t) != 0) {
        selhalo("tcsetattr");
    }
}

void zapis_cele(int fd, const std::string& text, const char* p_kam)
{
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        selhalo(std::string("write to the ") + p_kam);
    }
}

// Each kind of input as the program gets it.
struct priprav_vstup {
    proudy& p;
    void operator()(const z_roury& /*unused*/) const
    {
        otevri_rouru(p.vstup_potomka, p.do_vstupu);
    }
    void operator()(const rozhovor& /*unused*/) const
    {
        otevri_rouru(p.vstup_potomka, p.do_vstupu);
    }
    void operator()(const ze_souboru& s) const
    {
        p.soubor_vstupu = docasny_soubor("input");
        zapis_cele(p.soubor_vstupu, s.text, "input file");
        // The program gets a descriptor of its own on the same open file, so
        // that the offset it leaves is the one the test reads from.
        p.vstup_potomka = fcntl(p.soubor_vstupu, F_DUPFD_CLOEXEC, 0);
        if (p.vstup_potomka < 0 || lseek(p.soubor_vstupu, 0, SEEK_SET) != 0) {
            selhalo("input file");
        }
    }
    void operator()(const ze_slozky& s) const
    {
        p.vstup_potomka = otevri(s.cesta.c_str(), O_RDONLY);
    }
    void operator()(const z_terminalu& /*unused*/) const
    {
        otevri_terminal(p);
    }
    void operator()(const zavreny_vstup& /*unused*/) const
    {
    }
};

// An output pipe of one page, the least Linux gives a pipe: it fills after
// 4096 bytes, as a slow or vanishing reader is to be felt.
void otevri_malou_rouru(proudy& p)
{
    otevri_rouru(p.z_vystupu, p.vystup_potomka);
    if (fcntl(p.z_vystupu, F_SETPIPE_SZ, 4096) < 0) {
        selhalo("F_SETPIPE_SZ");
    }
}

// Each kind of output as the program gets it.
struct priprav_vystup {
    proudy& p;
    void operator()(const do_roury& /*unused*/) const
    {
        otevri_rouru(p.z_vystupu, p.vystup_potomka);
    }
    void operator()(const do_pomale_roury& /*unused*/) const
    {
        otevri_malou_rouru(p);
    }
    void operator()(const do_opustene_roury& /*unused*/) const
    {
        otevri_malou_rouru(p);
    }
    void operator()(const do_dev_full& /*unused*/) const
    {
        p.vystup_potomka = otevri("/dev/full", O_WRONLY);
    }
    void operator()(const do_souboru& s) const
    {
        p.soubor_vystupu = docasny_soubor("output");
        p.vystup_potomka = fcntl(p.soubor_vystupu, F_DUPFD_CLOEXEC, 0);
        if (p.vystup_potomka < 0) {
            selhalo("output file");
        }
        p.limit = s.limit;
    }
};

// Step 1: the program's three streams and the test's ends of them.
void priprav_proudy(const beh& b, proudy& p)
{
    std::visit(priprav_vstup{p}, b.odkud);
    std::visit(priprav_vystup{p}, b.kam);
    // A packet socket keeps the boundaries of the writes that go through it.
    if (b.chyby_do_dev_full) {
        p.chyby_potomka = otevri("/dev/full", O_WRONLY);
    } else if (b.chyby_po_zapisech) {
        int konce[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, konce) != 0) {
            selhalo("socketpair");
        }
        p.z_chyb = konce[0];
        p.chyby_potomka = konce[1];
    } else {
        otevri_rouru(p.z_chyb, p.chyby_potomka);
    }
}

// In the child: a set-up step that failed is told to the test through the
// report pipe, and the child ends with a status of the harness's own.
constexpr int status_pripravy = 125;

[[noreturn]] void ohlas_potomka(int hlaseni, const char* p_co)
{
    char text[256];
    const int delka = std::snprintf(text, sizeof text, "%s: %s", p_co, std::strerror(errno));
    if (delka > 0) {
        const ssize_t zapsano =
            write(hlaseni, text, std::min(static_cast<std::size_t>(delka), sizeof text - 1));
        static_cast<void>(zapsano);
    }
    _exit(status_pripravy);
}

// Makes every close of descriptor 1 fail with chyba, in this process and
// the program it becomes: a seccomp filter, which needs no privilege once
// no_new_privs is set, and which reaches a static program too.
bool zkaz_zavreni_vystupu(int chyba)
{
    // The first word of the syscall's first argument, the descriptor.
    constexpr auto prvni_argument = static_cast<std::uint32_t>(offsetof(seccomp_data, args));
    sock_filter filtr[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, prvni_argument),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 1, 0, 1),
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(chyba) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filtr)), filtr};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

[[noreturn]] void spust_v_potomkovi(const beh& b, const proudy& p, int hlaseni)
{
    const int cile[3] = {p.vstup_potomka, p.vystup_potomka, p.chyby_potomka};
    for (int k = 0; k < 3; ++k) {
        if (cile[k] < 0) {
            close(k);
        } else if (dup2(cile[k], k) != k) {
            ohlas_potomka(hlaseni, "dup2");
        }
    }
    if (p.limit >= 0) {
        // Past the limit a write fails with EFBIG instead of killing the program.
        const rlimit limit{static_cast<rlim_t>(p.limit), static_cast<rlim_t>(p.limit)};
        if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ohlas_potomka(hlaseni, "file-size limit");
        }
    }
    // SIGPIPE is as the run says, whatever the test has set for itself.
    if (std::signal(SIGPIPE, b.bez_sigpipe ? SIG_IGN : SIG_DFL) == SIG_ERR) {
        ohlas_potomka(hlaseni, "SIGPIPE");
    }
    // Nothing else of the test's reaches the program: its own descriptors
    // close on exec, and these are any that GoogleTest or the C library left
    // open, of which a test process has a few dozen at most.
    for (int fd = 3; fd < 256; ++fd) {
        if (fd != hlaseni) {
            close(fd);
        }
    }
    std::vector<char*> argv;
    for (const auto& slovo : b.prikaz) {
        // execvp takes char* const[] and writes through none of them.
        argv.push_back(const_cast<char*>(slovo.c_str())); // NOLINT: see above
    }
    argv.push_back(nullptr);
    const std::string exec_selhal = "exec " + b.prikaz.at(0);
    // The last steps before the exec, as each limits the child itself: with
    // the data limit set, the child may not even build argv.
    if (b.limit_dat >= 0) {
        const rlimit limit{static_cast<rlim_t>(b.limit_dat), static_cast<rlim_t>(b.limit_dat)};
        if (setrlimit(RLIMIT_DATA, &limit) != 0) {
            ohlas_potomka(hlaseni, "data limit");
        }
    }
    if (b.zavreni_selze != 0 && !zkaz_zavreni_vystupu(b.zavreni_selze)) {
        ohlas_potomka(hlaseni, "seccomp filter");
    }
    execvp(argv[0], argv.data());
    ohlas_potomka(hlaseni, exec_selhal.c_str());
}

// Whether the process is asleep, which is where a program blocked in a read is.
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
// A program that has not read it all within 10 s will not; the line then
// goes anyway, and the run's own time limit tells whether the program hangs.
void zavesi_po_cteni(pid_t pid, proudy& p, const std::string& text)
{
    zapis_cele(p.terminal, text, "terminal");
    const auto konec = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int neprecteno = 1;
    while (std::chrono::steady_clock::now() < konec &&
           (ioctl(p.vstup_potomka, FIONREAD, &neprecteno) != 0 || neprecteno != 0 || !spi(pid))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    zavri(p.terminal);
}

// A conversation is given up once the program has read all that was sent,
// sleeps, and has written nothing for this long while a prompt is awaited.
// A prompt follows its answer within microseconds, and well within a second
// under valgrind or Wine on a loaded machine; a program that sleeps this long
// at that point waits for input that will not come.
constexpr auto ticho_rozhovoru = std::chrono::seconds(5);

// A slow reader takes 97 bytes each millisecond: the program's writes keep
// meeting a full pipe, and 97, a prime, lines up with no block of theirs.
constexpr std::size_t pomale_cteni = 97;
constexpr auto pomala_pauza = std::chrono::milliseconds(1);

// What step 2 keeps between its rounds.
struct vymena {
    const rozhovor* p_rozhovor = nullptr;
    std::size_t dalsi_krok = 0;
    std::size_t od = 0; // a step's prompt must arrive after the previous step's
    std::string k_odeslani;
    bool pomalu = false;
    std::size_t precte = std::string::npos; // the output the reader takes before it leaves
    std::chrono::steady_clock::time_point naposled_prislo = std::chrono::steady_clock::now();
};

// Step 2a: what is sent, and how the output is read.
vymena zacni_vymenu(const beh& b, pid_t pid, proudy& p)
{
    vymena s;
    s.p_rozhovor = std::get_if<rozhovor>(&b.odkud);
    if (const auto* p_text = std::get_if<z_roury>(&b.odkud)) {
        s.k_odeslani = p_text->text;
    } else if (const auto* p_terminal = std::get_if<z_terminalu>(&b.odkud)) {
        zavesi_po_cteni(pid, p, p_terminal->napsano);
    }
    if (s.p_rozhovor == nullptr && s.k_odeslani.empty()) {
        zavri(p.do_vstupu);
    }
    // A blocking write of a long input would wait for the program while the
    // program waits for us to read its output.
    if (p.do_vstupu >= 0 && fcntl(p.do_vstupu, F_SETFL, O_NONBLOCK) != 0) {
        selhalo("O_NONBLOCK");
    }
    s.pomalu = std::holds_alternative<do_pomale_roury>(b.kam);
    if (const auto* p_opustena = std::get_if<do_opustene_roury>(&b.kam)) {
        s.precte = p_opustena->precte;
        if (s.precte == 0) {
            zavri(p.z_vystupu);
        }
    }
    return s;
}

// Step 2b: in a conversation, once the next prompt has arrived, its answer is
// queued.
void odpovez(vymena& s, const std::string& vystup)
{
    if (s.p_rozhovor == nullptr || s.dalsi_krok == s.p_rozhovor->kroky.size()) {
        return;
    }
    const krok& k = s.p_rozhovor->kroky[s.dalsi_krok];
    if (vystup.size() >= s.od + k.vyzva.size() && konci_na(vystup, k.vyzva)) {
        s.k_odeslani += k.odpoved;
        s.od = vystup.size();
        ++s.dalsi_krok;
    }
}

// Step 2c: sends what the input pipe takes now. A plain input is closed once
// it is all sent; a conversation's stays open to the end.
void posli(vymena& s, proudy& p)
{
    const ssize_t k = write(p.do_vstupu, s.k_odeslani.data(), s.k_odeslani.size());
    if (k > 0) {
        s.k_odeslani.erase(0, static_cast<std::size_t>(k));
    } else if (k < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    } else {
        s.k_odeslani.clear(); // the program closed its input: nothing more goes in
    }
    if (s.k_odeslani.empty() && s.p_rozhovor == nullptr) {
        zavri(p.do_vstupu);
    }
}

// Step 2d: reads what has come on standard output or standard error, and
// closes the test's end at the end of the stream, or when the reader leaves.
void prijmi(vymena& s, const beh& b, proudy& p, bool z_vystupu, vysledek& v)
{
    int& fd = z_vystupu ? p.z_vystupu : p.z_chyb;
    std::string& kam = z_vystupu ? v.vystup : v.chyby;
    char blok[65536];
    std::size_t kolik = sizeof blok;
    if (z_vystupu && s.pomalu) {
        std::this_thread::sleep_for(pomala_pauza);
        kolik = pomale_cteni;
    }
    if (z_vystupu && s.precte != std::string::npos) {
        kolik = std::min(kolik, s.precte - v.vystup.size());
    }
    const ssize_t n = read(fd, blok, kolik);
    if (n > 0) {
        kam.append(blok, static_cast<std::size_t>(n));
        if (!z_vystupu && b.chyby_po_zapisech) {
            v.zapisy_chyb.emplace_back(blok, static_cast<std::size_t>(n));
        }
        s.naposled_prislo = std::chrono::steady_clock::now();
    } else if (n == 0 || errno != EINTR) {
        zavri(fd);
    }
    if (z_vystupu && v.vystup.size() == s.precte) {
        zavri(fd); // the reader leaves
    }
}

// Step 2e: whether a conversation waits in vain: its next prompt has not
// come, and the program sleeps with all that was sent read and nothing
// written for ticho_rozhovoru.
bool rozhovor_uvazl(const vymena& s, pid_t pid, const proudy& p)
{
    if (s.p_rozhovor == nullptr || s.dalsi_krok == s.p_rozhovor->kroky.size() ||
        !s.k_odeslani.empty() ||
        std::chrono::steady_clock::now() - s.naposled_prislo < ticho_rozhovoru) {
        return false;
    }
    int neprecteno = 1;
    return ioctl(p.do_vstupu, FIONREAD, &neprecteno) == 0 && neprecteno == 0 && spi(pid);
}

// Step 2: feeds standard input as the run describes it and reads standard
// output and standard error until the program closes both, the time is up,
// or a conversation waits in vain.
void vymen(const beh& b, pid_t pid, proudy& p, vysledek& v)
{
    vymena s = zacni_vymenu(b, pid, p);
    const auto konec = std::chrono::steady_clock::now() + std::chrono::seconds(b.casovy_limit_s);
    // poll wakes at least this often, so that a conversation that waits in
    // vain is seen soon after ticho_rozhovoru.
    constexpr auto nejdele = std::chrono::milliseconds(100);
    while (p.z_vystupu >= 0 || p.z_chyb >= 0) {
        odpovez(s, v.vystup);
        if (rozhovor_uvazl(s, pid, p)) {
            kill(pid, SIGKILL);
            v.nedosla_vyzva = s.p_rozhovor->kroky[s.dalsi_krok].vyzva;
            return;
        }
        const auto zbyva = std::chrono::duration_cast<std::chrono::milliseconds>(
            konec - std::chrono::steady_clock::now());
        if (zbyva.count() <= 0) {
            kill(pid, SIGKILL);
            v.vyprsel = true;
            return;
        }
        pollfd fds[3] = {{p.z_vystupu, POLLIN, 0}, {p.z_chyb, POLLIN, 0}, {-1, POLLOUT, 0}};
        if (p.do_vstupu >= 0 && !s.k_odeslani.empty()) {
            fds[2].fd = p.do_vstupu;
        }
        if (poll(fds, 3, static_cast<int>(std::min(zbyva, nejdele).count())) < 0 &&
            errno != EINTR) {
            selhalo("poll");
        }
        if (fds[2].revents != 0) {
            posli(s, p);
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].revents != 0) {
                prijmi(s, b, p, k == 0, v);
            }
        }
    }
}

// Everything from the file's present offset to its end.
std::string precti_zbytek(int fd)
{
    std::string text;
    char blok[4096];
    ssize_t n = 0;
    while ((n = read(fd, blok, sizeof blok)) > 0) {
        text.append(blok, static_cast<std::size_t>(n));
    }
    if (n < 0) {
        selhalo("read back a file");
    }
    return text;
}

// Step 3: how the program ended, and what it left in the files.
void sesbirej(pid_t pid, proudy& p, vysledek& v)
{
    int status = 0;
    rusage spotreba{};
    while (wait4(pid, &status, 0, &spotreba) < 0) {
        if (errno != EINTR) {
            selhalo("wait4");
        }
    }
    v.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    v.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // glibc puts the field in a union with a padding word of its own.
    v.max_rss_kb = spotreba.ru_maxrss; // NOLINT(cppcoreguidelines-pro-type-union-access)
    // The file's offset is shared with the program: it is where the program left it.
    if (p.soubor_vstupu >= 0) {
        v.zbytek_vstupu = precti_zbytek(p.soubor_vstupu);
    }
    if (p.soubor_vystupu >= 0) {
        if (lseek(p.soubor_vystupu, 0, SEEK_SET) != 0) {
            selhalo("output file");
        }
        v.vystup = precti_zbytek(p.soubor_vystupu);
    }
}

// After the fork: what the child reported of its set-up, empty once its exec
// has closed the report pipe.
std::string precti_hlaseni(int hlaseni)
{
    std::string text;
    char blok[256];
    ssize_t n = 0;
    while ((n = read(hlaseni, blok, sizeof blok)) != 0) {
        if (n > 0) {
            text.append(blok, static_cast<std::size_t>(n));
        } else if (errno != EINTR) {
            selhalo("read the child's report");
        }
    }
    return text;
}

} // namespace

vysledek spust(const beh& b)
{
    if (b.prikaz.empty()) {
        throw std::invalid_argument("test harness: no program to run");
    }
    proudy p;
    priprav_proudy(b, p);
    int hlaseni = -1;
    int hlaseni_potomka = -1;
    otevri_rouru(hlaseni, hlaseni_potomka);
    // Writing to a program that has already stopped reading must not kill
    // the test. The disposition is the whole test's, so it is set once.
    static const bool bez_sigpipe = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    if (!bez_sigpipe) {
        selhalo("SIGPIPE");
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        selhalo("fork");
    }
    if (pid == 0) {
        spust_v_potomkovi(b, p, hlaseni_potomka);
    }
    close(hlaseni_potomka);
    // The test keeps the terminal's slave side, to see when the program has read it all.
    if (!std::holds_alternative<z_terminalu>(b.odkud)) {
        zavri(p.vstup_potomka);
    }
    zavri(p.vystup_potomka);
    zavri(p.chyby_potomka);
    const std::string hlaseni_potomka_text = precti_hlaseni(hlaseni);
    close(hlaseni);
    vysledek v;
    if (!hlaseni_potomka_text.empty()) {
        sesbirej(pid, p, v);
        throw std::runtime_error("test harness: the child could not start the program (status " +
                                 std::to_string(v.status) + "): " + hlaseni_potomka_text);
    }
    try {
        vymen(b, pid, p, v);
    } catch (...) {
        // The harness gave up on the run: the program goes with it.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        throw;
    }
    sesbirej(pid, p, v);
    return v;
}
