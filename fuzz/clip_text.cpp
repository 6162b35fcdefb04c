// Copied text and payload JSON come from other applications and peers: the detector, the label
// rule, the credential extractor and the payload's derived values must hold their contracts for any
// input and never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "core/clip/clip_payload.h"
#include "core/clip/credential_fields.h"
#include "core/clip/secret_detector.h"
#include "core/clip/secret_label.h"
#include "core/util/error.h"
#include "core/util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    const std::string text(reinterpret_cast<const char*>(data), size);

    (void)SecretDetector::detect(text);
    const std::string label = SecretLabel::safe(text, "fallback");
    if (label != "fallback" && (label.empty() || label.find('\n') != std::string::npos)) std::abort();

    const auto fields = CredentialExtractor::fields(text);
    if (fields.empty() != Text::trim(text).empty()) std::abort();
    std::set<std::string> names;
    for (const auto& field : fields) {
        if (field.value.empty() && field.name != "text") std::abort();
        if (field.name != "text" && !names.insert(field.name).second) std::abort();
    }
    try {
        (void)CredentialExtractor::select(text, std::nullopt);
    } catch (const PasteError&) {
    }

    try {
        const auto payload = ClipPayload::fromJson(Json::parse(text));
        (void)payload.text();
        (void)payload.kind();
        if (payload.digest().size() != 64 || payload.syncDigest().size() != 64) std::abort();
        (void)SecretDetector::detect(payload, text);
    } catch (const Json::Error&) {
    }
    return 0;
}
