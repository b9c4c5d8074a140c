// Linked into a copy of the program whose heap runs out on demand: the
// program's own malloc call named by RAZENI_SELZE_ALOKACE (1 for the first
// array, 2 for the second) answers nullptr. The link wraps malloc
// (-Wl,--wrap=malloc) in the program's objects only, so the C library's own
// allocations, the streams' buffers among them, are left alone.
#include <cstddef>
#include <cstdlib>

// The names are the linker's, reserved as they are.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void* __real_malloc(std::size_t velikost);

namespace {
long pocet_alokaci = 0;
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void* __wrap_malloc(std::size_t velikost)
{
    const char* p_selze = std::getenv("RAZENI_SELZE_ALOKACE");
    if (p_selze != nullptr && std::strtol(p_selze, nullptr, 10) == ++pocet_alokaci) {
        return nullptr;
    }
    return __real_malloc(velikost);
}
