// Any bytes must come back unchanged through our encoder and decoder, with the output limit at exactly
// their size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "lzfse/lzfse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    const Bytes plain(data, data + size);
    if (lzfse::decode(lzfse::encode(plain), size) != plain) std::abort();
    return 0;
}
