#include "allocation_ceiling.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
thread_local std::size_t ceiling = SIZE_MAX;
}

// The executable's replacement of the ordinary allocation functions; the array and no-throw forms of the
// standard library call these.
void* operator new(std::size_t size) {
    if (size > ceiling) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace quorvel::lzfse::testing {

AllocationCeiling::AllocationCeiling(std::size_t bytes) : previous_(ceiling) { ceiling = bytes; }
AllocationCeiling::~AllocationCeiling() { ceiling = previous_; }

}  // namespace quorvel::lzfse::testing
