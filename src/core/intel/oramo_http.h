#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/intel/oramo_judgment.h"
#include "core/platform/http_client.h"
#include "core/util/cancellation.h"

// The one exchange with the outside judgment service: an HTTPS POST with the bearer key, refused
// redirects, and the answer validated against the request. Blocks its thread; never call it on the
// GUI thread.
namespace quorvel::OramoHTTP {

inline constexpr std::string_view path = "/v1/plinthos";
inline constexpr std::size_t maxKeyCharacters = 4096;
inline constexpr std::chrono::seconds timeout{25};
inline constexpr std::string_view unavailable =
    "Oramoの応答を取得できませんでした。キー、利用上限、ネットワークを確認してください。";

// "https://" + host + path, for a setting that holds a host name or address and at most a port:
// no scheme, user, path, query or blank. Nothing for anything else.
std::optional<std::string> endpoint(std::string_view hostSetting);

// Sends `input` with `apiKey` and answers the validated result. The key is wiped, together with the
// request's header buffers, before the call returns.
//
// Refusals before anything is sent: PasteError::integrity for an empty key, one longer than 4096
// characters or holding a control character, and for a body over the request limit; the storage text
// `unavailable` for a host setting that endpoint() refuses. Afterwards: HttpError unchanged for a
// transport failure (cancellation included); `unavailable` for any status but 200 (redirects are
// never followed); PasteError::integrity for an answer over 2 MiB or one that fails validation.
OramoResult evaluate(HttpClient& client, std::string_view hostSetting, const OramoInput& input, std::string apiKey,
                     std::optional<CancellationToken> cancellation = std::nullopt);

}  // namespace quorvel::OramoHTTP
