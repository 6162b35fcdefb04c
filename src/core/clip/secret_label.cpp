#include "core/clip/secret_label.h"

#include "core/clip/secret_detector.h"
#include "core/util/regex.h"
#include "core/util/text.h"

namespace quorvel::SecretLabel {

std::string safe(std::string_view title, std::string_view fallback) {
    static const Regex keyLikeRun(R"([A-Za-z0-9_./+\-]{20,})");
    const std::string trimmed = Text::trim(title);
    const bool unsafe = trimmed.empty() || Text::exceedsCharacters(trimmed, 100) ||
                        trimmed.find_first_of("\n=@") != std::string::npos ||
                        SecretDetector::detect(trimmed).has_value() || keyLikeRun.search(trimmed);
    return unsafe ? std::string(fallback) : trimmed;
}

}  // namespace quorvel::SecretLabel
