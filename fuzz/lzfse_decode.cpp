// LZFSE streams come out of the database and from peers: the decoder must refuse anything malformed with
// lzfse::Error, never crash, read or write out of bounds, or grow past its limit. Whatever it accepts must
// survive our own encoder's round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "lzfse/lzfse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    constexpr std::size_t kLimit = std::size_t{1} << 24;
    Bytes plain;
    try {
        plain = lzfse::decode({data, size}, kLimit);
    } catch (const lzfse::Error&) {
        return 0;
    }
    if (plain.size() > kLimit) std::abort();
    if (lzfse::decode(lzfse::encode(plain)) != plain) std::abort();
    return 0;
}
