// Linked into a copy of the program whose heap runs out: the allocation named
// by RAZENI_SELZE_ALOKACE (1 for the first array, 2 for the second) fails.
// Only the nothrow operator new[], which the program uses, is replaced; the
// library's own operator new[] takes its blocks from malloc too, so one
// operator delete[] returns both. A replacement operator cannot itself use
// new, so the blocks come from malloc.
#include <cstdlib>
#include <new>

namespace {
long pocet_alokaci = 0;
}

// NOLINTBEGIN(cppcoreguidelines-no-malloc,cert-dcl54-cpp,misc-new-delete-overloads)
void* operator new[](std::size_t velikost, const std::nothrow_t& /*unused*/) noexcept
{
    const char* p_selze = std::getenv("RAZENI_SELZE_ALOKACE");
    if (p_selze != nullptr && std::strtol(p_selze, nullptr, 10) == ++pocet_alokaci) {
        return nullptr;
    }
    return std::malloc(velikost);
}

void operator delete[](void* p_blok) noexcept
{
    std::free(p_blok);
}

void operator delete[](void* p_blok, std::size_t /*unused*/) noexcept
{
    std::free(p_blok);
}
// NOLINTEND(cppcoreguidelines-no-malloc,cert-dcl54-cpp,misc-new-delete-overloads)
