#pragma once
#include <malloc.h>

#include <cstddef>

namespace quorvel::bench {

// The bytes the process holds through malloc, every arena and mapped block counted.
inline std::size_t heapInUse() {
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace quorvel::bench
