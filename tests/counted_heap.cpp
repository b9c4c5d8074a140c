// Linked into a copy of the program whose heap is watched: the program's
// own calls of malloc and free go through here (-Wl,--wrap=malloc,--wrap=free
// wraps them in the program's objects only, so the C library's own
// allocations, the streams' buffers among them, are left alone).
// - RAZENI_FAIL_ALLOCATION=K: the program's K-th malloc answers nullptr,
//   as a heap with no room would, which a real limit cannot choose.
// - RAZENI_KEEP_BLOCK=K: the free of the K-th block is left out, and
// - RAZENI_SHORT_BLOCK=K: the K-th block is obtained 4 bytes short, each to
//   show that the checks below see such a fault.
// Behind each block lie guard bytes, checked when it is released: a write
// past its end is named, whatever the count. At exit, every block that the
// program obtained and did not release is named. Either names the array
// that main obtains the block for.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The names are the linker's, reserved as they are.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void* __real_malloc(std::size_t size);
extern "C" void __real_free(void* block);
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {

// main obtains two arrays, the first for p_a and the second for p_b; more
// would be a fault of their own.
constexpr int most_blocks = 8;
constexpr std::size_t guard_bytes = 64;
constexpr unsigned char guard = 0xA5;
void* blocks[most_blocks] = {};
std::size_t sizes[most_blocks] = {};
int allocations = 0;

long number_in(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? 0 : std::strtol(value, nullptr, 10);
}

const char* array_of(int k)
{
    return k == 0 ? "the first array (p_a)" : k == 1 ? "the second array (p_b)" : "a further block";
}

bool guard_holds(int k)
{
    const auto* p_behind = static_cast<const unsigned char*>(blocks[k]) + sizes[k];
    for (std::size_t b = 0; b < guard_bytes; ++b) {
        if (p_behind[b] != guard) {
            return false;
        }
    }
    return true;
}

struct check_at_exit {
    check_at_exit() = default;
    check_at_exit(const check_at_exit&) = delete;
    check_at_exit& operator=(const check_at_exit&) = delete;
    check_at_exit(check_at_exit&&) = delete;
    check_at_exit& operator=(check_at_exit&&) = delete;
    ~check_at_exit()
    {
        for (int k = 0; k < most_blocks; ++k) {
            if (blocks[k] != nullptr) {
                std::fprintf(stderr, "heap check: the block of %s was never released by uvolni\n",
                             array_of(k));
                // Released here, so that valgrind and LeakSanitizer, which
                // look after this, say nothing of their own about it.
                __real_free(blocks[k]);
            }
        }
    }
};
const check_at_exit check;

} // namespace

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void* __wrap_malloc(std::size_t size)
{
    const int k = allocations++;
    if (number_in("RAZENI_FAIL_ALLOCATION") == k + 1) {
        return nullptr;
    }
    if (number_in("RAZENI_SHORT_BLOCK") == k + 1 && size >= 4) {
        size -= 4;
    }
    auto* block = static_cast<unsigned char*>(__real_malloc(size + guard_bytes));
    if (block == nullptr) {
        return nullptr;
    }
    std::memset(block + size, guard, guard_bytes);
    if (k < most_blocks) {
        blocks[k] = block;
        sizes[k] = size;
    } else {
        std::fprintf(stderr, "heap check: the program obtained more than %d blocks\n", most_blocks);
    }
    return block;
}

extern "C" void __wrap_free(void* block)
{
    if (block == nullptr) {
        return;
    }
    for (int k = 0; k < most_blocks; ++k) {
        if (blocks[k] == block) {
            if (!guard_holds(k)) {
                std::fprintf(stderr,
                             "heap check: something wrote past the end of the block of %s, "
                             "%zu bytes: does vyroba_1D_pole ask for n integers, and does every "
                             "loop stop before n?\n",
                             array_of(k), sizes[k]);
            }
            if (number_in("RAZENI_KEEP_BLOCK") != k + 1) {
                blocks[k] = nullptr;
                __real_free(block);
            }
            return;
        }
    }
    std::fprintf(stderr, "heap check: a block was released twice or never obtained\n");
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
