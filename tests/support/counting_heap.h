#pragma once
// Counts the bytes a process holds through the global allocation functions, and their peak, and can
// refuse large blocks as an address-space limit would. QUORVEL_COUNT_HEAP() replaces those
// functions: write it once, in one source file of an executable.
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace quorvel::testing::heap {

inline std::atomic<std::size_t> now{0};
inline std::atomic<std::size_t> peak{0};
// Blocks of at least this many bytes are refused with std::bad_alloc.
inline std::atomic<std::size_t> refusedFrom{static_cast<std::size_t>(-1)};

inline void* counted(std::size_t size) {
    if (size >= refusedFrom.load(std::memory_order_relaxed)) throw std::bad_alloc();
    void* block = std::malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    const std::size_t usable = malloc_usable_size(block);
    const std::size_t total = now.fetch_add(usable, std::memory_order_relaxed) + usable;
    std::size_t seen = peak.load(std::memory_order_relaxed);
    while (total > seen && !peak.compare_exchange_weak(seen, total, std::memory_order_relaxed)) {
    }
    return block;
}

inline void uncounted(void* block) noexcept {
    if (!block) return;
    now.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
    std::free(block);
}

// Starts a new peak from what is held now; answers that level.
inline std::size_t resetPeak() {
    const std::size_t level = now.load();
    peak.store(level);
    return level;
}

// Refuses blocks of `bytes` or more while it lives.
class Refusal {
public:
    explicit Refusal(std::size_t bytes) { refusedFrom.store(bytes); }
    ~Refusal() { refusedFrom.store(static_cast<std::size_t>(-1)); }
    Refusal(const Refusal&) = delete;
    Refusal& operator=(const Refusal&) = delete;
};

}  // namespace quorvel::testing::heap

#define QUORVEL_COUNT_HEAP()                                                                                   \
    void* operator new(std::size_t size) { return quorvel::testing::heap::counted(size); }                     \
    void* operator new[](std::size_t size) { return quorvel::testing::heap::counted(size); }                   \
    void operator delete(void* block) noexcept { quorvel::testing::heap::uncounted(block); }                   \
    void operator delete[](void* block) noexcept { quorvel::testing::heap::uncounted(block); }                 \
    void operator delete(void* block, std::size_t) noexcept { quorvel::testing::heap::uncounted(block); }      \
    void operator delete[](void* block, std::size_t) noexcept { quorvel::testing::heap::uncounted(block); }
