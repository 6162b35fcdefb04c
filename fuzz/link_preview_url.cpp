// Clip texts are anything a user copied: the URL admission, the URI splitter and the address rule
// must hold their contracts for any input, and an admitted URL must be admitted again as it stands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/clip/secret_detector.h"
#include "core/web/link_preview_policy.h"
#include "core/web/uri.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    const std::string text(reinterpret_cast<const char*>(data), size);

    (void)LinkPreviewPolicy::isPublicAddress(text);
    if (const auto parts = Uri::split(text)) {
        if (parts->query && text.find('?') == std::string::npos) std::abort();
        if (parts->fragment && text.find('#') == std::string::npos) std::abort();
    }

    const auto url = LinkPreviewPolicy::permittedURL(text);
    if (!url) return 0;
    if (url->rfind("https://", 0) != 0) std::abort();
    if (url->find_first_of("?# \t\r\n") != std::string::npos) std::abort();
    // Admitted again as it stands, unless lower-casing the host made a credential of it.
    if (LinkPreviewPolicy::permittedURL(*url) != url && !SecretDetector::detect(*url)) std::abort();
    const auto parts = Uri::split(*url);
    if (!parts || parts->host.empty() || parts->host.find('.') == std::string::npos) std::abort();
    return 0;
}
