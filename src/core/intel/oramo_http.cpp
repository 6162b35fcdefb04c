/*
 * Sends the one POST to the judgment service and hands the answer to validation. endpoint checks
 * the host setting against a strict host[:port] form and builds the URL. evaluate checks the key
 * and the body size, fills an HttpRequest with a bearer header and timeouts, sends it through the
 * caller's client, turns an oversized body into an integrity error, and passes the body to
 * OramoJudgment::validate. A Wiper on the stack clears the key and the header values on every way
 * out.
 */
#include "core/intel/oramo_http.h"

#include <strings.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/util/error.h"
#include "core/util/regex.h"
#include "core/util/text.h"

namespace quorvel::OramoHTTP {
namespace {

void wipe(std::string& text) {
    // explicit_bzero is used because an ordinary memset before clear may be removed by the
    // optimiser.
    if (!text.empty()) ::explicit_bzero(text.data(), text.size());
    text.clear();
}

// Wipes what held the key, however the call ends.
struct Wiper {
    // Declared right after the request, so its destructor runs before the request is destroyed, on
    // return and on any throw.
    std::string& key;
    HttpRequest& request;
    ~Wiper() {
        wipe(key);
        for (auto& [name, value] : request.headers) wipe(value);
        request.headers.clear();
    }
};

bool hasControlCharacter(std::string_view text) {
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    while (i < length) {
        UChar32 c = 0;
        // A malformed UTF-8 sequence yields a negative code point and counts as a control
        // character, so a key with invalid UTF-8 is refused.
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || u_charType(c) == U_CONTROL_CHAR) return true;
    }
    return false;
}

bool acceptableKey(std::string_view key) {
    return !key.empty() && !Text::exceedsCharacters(key, maxKeyCharacters) && !hasControlCharacter(key);
}

}  // namespace

std::optional<std::string> endpoint(std::string_view hostSetting) {
    static const Regex form(
        "^(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*"
        "|\\[[0-9A-Fa-f:.]{2,45}\\])(?::([0-9]{1,5}))?$");
    // The length cap is 260 bytes. The form accepts dot-separated labels of 1 to 63 characters, or
    // a bracketed address of 2 to 45 characters, each with an optional port of up to five digits.
    if (hostSetting.empty() || hostSetting.size() > 260 || !form.search(hostSetting)) return std::nullopt;
    // The form allows a port only after the host, so the port is what follows its last part.
    std::size_t portStart = std::string_view::npos;
    if (hostSetting.front() == '[') {
        const std::size_t close = hostSetting.find(']');
        // For a bracketed address the port starts two bytes past the closing bracket, skipping
        // "]:".
        if (close + 1 < hostSetting.size()) portStart = close + 2;
    } else if (const std::size_t colon = hostSetting.find(':'); colon != std::string_view::npos) {
        portStart = colon + 1;
    }
    if (portStart != std::string_view::npos) {
        // At most five digits reach stoi, so it cannot overflow. "host:0" and "host:70000" are
        // refused.
        const int number = std::stoi(std::string(hostSetting.substr(portStart)));
        if (number < 1 || number > 65535) return std::nullopt;
    }
    return "https://" + std::string(hostSetting) + std::string(path);
}

OramoResult evaluate(HttpClient& client, std::string_view hostSetting, const OramoInput& input, std::string apiKey,
                     std::optional<CancellationToken> cancellation) {
    HttpRequest request;
    // The wiper is built before anything can throw, so even an early refusal wipes the key.
    Wiper wiper{apiKey, request};

    // The body is encoded before the key checks, and its exact size is tested against
    // maxRequestBytes.
    const std::string body = input.encoded();
    if (!acceptableKey(apiKey)) throw PasteError::integrity();
    if (body.size() > OramoJudgment::maxRequestBytes) throw PasteError::integrity();
    const std::optional<std::string> url = endpoint(hostSetting);
    if (!url) throw PasteError::storage(std::string(unavailable));

    request.method = "POST";
    request.url = *url;
    request.body.assign(body.begin(), body.end());
    request.headers.emplace_back("Content-Type", "application/json");
    // This header holds a copy of the key, which is why the wiper also wipes header values.
    request.headers.emplace_back("Authorization", "Bearer " + apiKey);
    // The same 25-second limit applies to connecting, idle time and the whole exchange.
    request.connectTimeout = timeout;
    request.idleTimeout = timeout;
    request.totalTimeout = timeout;
    request.maxBodyBytes = OramoJudgment::maxResponseBytes;
    // With truncation off, a body over maxBodyBytes comes back as a bodyTooLarge error, which is
    // mapped to integrity below. A truncated flag is still checked after sending.
    request.truncateBody = false;
    request.cancellation = std::move(cancellation);

    HttpResponse response;
    try {
        response = client.send(request);
    } catch (const HttpError& error) {
        if (error.kind() == HttpError::Kind::bodyTooLarge) throw PasteError::integrity();
        // Every other transport error, cancellation included, is rethrown unchanged.
        throw;
    }
    if (response.status != 200) throw PasteError::storage(std::string(unavailable));
    if (response.truncated) throw PasteError::integrity();
    return OramoJudgment::validate(response.body, input);
}

}  // namespace quorvel::OramoHTTP
