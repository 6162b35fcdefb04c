// Frame headers and bodies arrive from the network: length() must refuse every bad header without
// reading past it, and frame() must agree with length() on every body it accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/sync/sync_security.h"
#include "core/util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    const std::span<const std::uint8_t> input(data, size);
    try {
        const std::uint32_t n = SyncSecurity::length(input);
        if (size != 4 || n == 0 || n > SyncSecurity::maxFrameBytes) std::abort();
    } catch (const PasteError& e) {
        if (e.kind() != PasteError::Kind::integrity) std::abort();
    }
    if (size > 0) {
        const Bytes framed = SyncSecurity::frame(input);
        if (SyncSecurity::length(std::span(framed).first(4)) != size) std::abort();
    }
    return 0;
}
