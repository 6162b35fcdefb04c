// The spelling key and its process-wide memo.
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/names/name_dictionary.h"
#include "core/names/name_text.h"
#include "core/util/text.h"

namespace quorvel {
namespace {

// Two generations of at most half the limit each: when the young one fills it becomes the old one and
// the former old one is dropped, so recent keys survive and the total stays within the limit.
class KeyMemo {
public:
    static constexpr std::size_t limit = 200000;

    std::optional<std::string> find(std::string_view text) {
        std::lock_guard lock(mutex_);
        if (auto it = young_.find(text); it != young_.end()) return it->second;
        if (auto it = old_.find(text); it != old_.end()) {
            std::string key = it->second;
            insertLocked(std::string(text), key);
            return key;
        }
        return std::nullopt;
    }

    void insert(std::string_view text, const std::string& key) {
        std::lock_guard lock(mutex_);
        insertLocked(std::string(text), key);
    }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using Map = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;

    void insertLocked(std::string text, const std::string& key) {
        if (young_.size() >= limit / 2) {
            old_ = std::move(young_);
            young_ = Map();
        }
        young_.insert_or_assign(std::move(text), key);
    }

    std::mutex mutex_;
    Map young_;
    Map old_;
};

KeyMemo& keyCache() {
    static KeyMemo* memo = new KeyMemo();  // lives for the whole process
    return *memo;
}

icu::UnicodeString widthFolded(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    icu::UnicodeString out;
    for (std::int32_t i = 0; i < source.length();) {
        UChar32 c = source.char32At(i);
        i += U16_LENGTH(c);
        icu::UnicodeString decomposition;
        if (c >= 0xFF00 && c <= 0xFFEF && U_SUCCESS(status) && nfkd->getDecomposition(c, decomposition)) out.append(decomposition);
        else out.append(c);
    }
    return out;
}

// The kana transform is not thread-safe, so each thread has its own. It only touches kana, marks and
// ASCII (which it leaves as is), so texts without the rest skip it.
struct KanaTransform {
    std::unique_ptr<icu::Transliterator> transliterator;
    icu::UnicodeSet touched;
};

KanaTransform* kanaTransform() {
    thread_local std::unique_ptr<KanaTransform> transform = []() -> std::unique_ptr<KanaTransform> {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        std::unique_ptr<icu::Transliterator> t(
            icu::Transliterator::createInstance("Hiragana-Katakana", UTRANS_FORWARD, parseError, status));
        if (U_FAILURE(status) || !t) return nullptr;
        auto made = std::make_unique<KanaTransform>();
        if (const icu::UnicodeFilter* filter = t->getFilter()) {
            if (auto* set = dynamic_cast<const icu::UnicodeSet*>(filter)) made->touched = *set;
        }
        if (made->touched.isEmpty()) made->touched.complement();  // unknown filter: always transform
        made->touched.remove(0, 0x7F);
        made->transliterator = std::move(t);
        return made;
    }();
    return transform.get();
}

std::optional<std::string> computeKey(std::string_view text) {
    icu::UnicodeString folded = widthFolded(Text::trim(text));
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    KanaTransform* kana = kanaTransform();
    if (kana == nullptr) return std::nullopt;
    if (!kana->touched.containsNone(folded)) kana->transliterator->transliterate(folded);
    std::string out;
    folded.toUTF8String(out);
    return Text::nfc(out);
}

}  // namespace

std::string NameDictionary::key(std::string_view text) {
    if (auto hit = keyCache().find(text)) return *hit;
    std::optional<std::string> key = computeKey(text);
    if (!key) return std::string(text);  // no kana transform: the text itself, as the platform does
    keyCache().insert(text, *key);
    return *key;
}

}  // namespace quorvel
