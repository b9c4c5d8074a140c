// Linked into a copy of the program whose heap runs out: the allocation named
// by RAZENI_SELZE_ALOKACE (1 for the first array, 2 for the second) fails.
#include <cstdlib>
#include <new>

namespace {
int pocet_alokaci = 0;
}

void* operator new[](std::size_t velikost, const std::nothrow_t& /*unused*/) noexcept
{
    const char* p_selze = std::getenv("RAZENI_SELZE_ALOKACE");
    if (p_selze != nullptr && std::atoi(p_selze) == ++pocet_alokaci) {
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
