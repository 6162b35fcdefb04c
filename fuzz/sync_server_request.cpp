// The sync host's reading of a request frame from the network: the 4-byte header, then the body
// screened and decoded into a request. Any bytes must be refused or decoded without a crash, the screen
// must pass whatever decodes with the fields the decoder reads, and what decodes must survive a round
// trip through its own JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/host/request_decoder.h"
#include "core/host/request_screen.h"
#include "core/sync/sync_security.h"
#include "core/util/error.h"
#include "core/util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    const std::span<const std::uint8_t> input(data, size);
    if (size >= 4) {
        try {
            const std::uint32_t length = SyncSecurity::length(input.first(4));
            if (length < 1 || length > SyncSecurity::maxFrameBytes) std::abort();
        } catch (const PasteError&) {
        }
    }
    RequestScreen screen;
    // In two pieces, as the network may cut it.
    const std::size_t cut = size / 3;
    const bool fed = screen.feed(input.first(cut)) && screen.feed(input.subspan(cut));
    const std::optional<RequestCredentials> credentials = fed ? screen.finish() : std::nullopt;
    const std::optional<SyncRequest> request = RequestDecoder::decode(input);
    if (!request) return 0;
    if (!credentials || credentials->version != request->version) std::abort();
    if (credentials->requestID && *credentials->requestID != request->requestID) std::abort();
    if (!credentials->overLong && (credentials->peerID != request->peerID || credentials->token != request->token)) std::abort();
    const std::string text = request->toJson().dump();
    const auto again = RequestDecoder::decode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!again || *again != *request) std::abort();
    return 0;
}
