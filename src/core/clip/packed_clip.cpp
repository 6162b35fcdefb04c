/*
 * Builds and reads PackedClip records. make sizes one allocation for the fixed record, an array of
 * PackedText for the credential field names, and every text's bytes. It then copies the texts in
 * after the array and stores each text as an offset from its own field. The SharedClip that make
 * returns holds the first reference, and release frees the whole block when the last reference
 * goes. metadata and assignTo copy a record back into a ClipMetadata, and the equality operators
 * compare the same fields.
 */
#include "core/clip/packed_clip.h"

#include <cstring>
#include <limits>
#include <new>
#include <ostream>

#include "core/util/error.h"

namespace quorvel {

std::ostream& operator<<(std::ostream& out, const PackedText& text) { return out << text.view(); }

std::ostream& operator<<(std::ostream& out, const PackedOptionalText& text) {
    // An absent text prints "(none)", which keeps it apart from a present empty text.
    return text ? out << *text : out << "(none)";
}

std::optional<std::vector<std::string>> PackedTextList::value() const {
    if (!present_) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i) out.emplace_back((*this)[i]);
    return out;
}

bool operator==(const PackedTextList& a, const PackedTextList& b) noexcept {
    // Presence and count are compared first, so two absent lists are equal and an absent list
    // never equals a present empty one.
    if (a.present_ != b.present_ || a.count_ != b.count_) return false;
    for (std::size_t i = 0; i < a.count_; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

bool operator==(const PackedTextList& a, const std::optional<std::vector<std::string>>& b) noexcept {
    if (a.present_ != b.has_value()) return false;
    if (!b) return true;
    if (a.count_ != b->size()) return false;
    for (std::size_t i = 0; i < a.count_; ++i)
        if (a[i] != (*b)[i]) return false;
    return true;
}

SharedClip PackedClip::make(const ClipMetadata& metadata, const Stamp& stamp) {
    const std::size_t fields = metadata.credentialFields ? metadata.credentialFields->size() : 0;
    // Example: field names "a" and "bc", with id "x" and every other text empty, need
    // sizeof(PackedClip) + 2 × sizeof(PackedText) + 4 bytes.
    std::size_t bytes = sizeof(PackedClip) + fields * sizeof(PackedText);
    auto add = [&bytes](std::string_view text) { bytes += text.size(); };
    add(metadata.id);
    add(metadata.title);
    add(metadata.text);
    add(metadata.kind);
    add(metadata.source);
    add(metadata.sourceBundle);
    if (metadata.boardID) add(*metadata.boardID);
    if (metadata.credentialFields)
        for (const auto& field : *metadata.credentialFields) add(field);
    // Offsets, sizes and the field count are 32 bits; each is below the record's size.
    if (bytes > std::numeric_limits<std::uint32_t>::max()) {
        throw PasteError::storage("項目のデータが大きすぎます");
    }

    char* memory = static_cast<char*>(::operator new(bytes));
    auto* clip = new (memory) PackedClip();
    auto* fieldArray = reinterpret_cast<PackedText*>(memory + sizeof(PackedClip));
    for (std::size_t i = 0; i < fields; ++i) new (fieldArray + i) PackedText();
    char* next = memory + sizeof(PackedClip) + fields * sizeof(PackedText);
    auto place = [&next](PackedText& field, std::string_view text) {
        if (!text.empty()) std::memcpy(next, text.data(), text.size());
        // The offset is measured from the field's own address, which is how PackedText::view finds
        // its bytes; an empty text still gets an offset, with size 0.
        field.offset_ = static_cast<std::uint32_t>(next - reinterpret_cast<char*>(&field));
        field.size_ = static_cast<std::uint32_t>(text.size());
        next += text.size();
    };
    clip->isSecret = metadata.isSecret;
    clip->missingPayload = metadata.missingPayload;
    clip->timestamp = metadata.timestamp;
    clip->boardOrder = metadata.boardOrder;
    place(clip->id, metadata.id);
    place(clip->title, metadata.title);
    place(clip->text, metadata.text);
    place(clip->kind, metadata.kind);
    place(clip->source, metadata.source);
    place(clip->sourceBundle, metadata.sourceBundle);
    clip->boardID.present_ = metadata.boardID.has_value();
    // An absent board still places an empty text, so its offset is set; only present_ tells an
    // absent board from an empty one.
    place(clip->boardID.text_, metadata.boardID ? std::string_view(*metadata.boardID) : std::string_view());
    clip->credentialFields.present_ = metadata.credentialFields.has_value();
    clip->credentialFields.count_ = static_cast<std::uint32_t>(fields);
    // The list's offset runs from the list member to the field array placed right after the fixed
    // part.
    clip->credentialFields.offset_ = static_cast<std::uint32_t>(reinterpret_cast<char*>(fieldArray) -
                                                               reinterpret_cast<char*>(&clip->credentialFields));
    for (std::size_t i = 0; i < fields; ++i) place(fieldArray[i], (*metadata.credentialFields)[i]);
    clip->stamp_ = stamp;
    // refs_ starts at 0 and the adopting SharedClip constructor retains once, so the returned
    // handle holds the only reference.
    return SharedClip(clip);
}

void PackedClip::release() const noexcept {
    // fetch_sub returns the previous count, so 1 means this was the last reference; acq_rel orders
    // the other holders' reads before the block is freed.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // Every member is trivially destructible; the texts go with the one allocation.
    ::operator delete(const_cast<void*>(static_cast<const void*>(this)));
}

ClipMetadata PackedClip::metadata() const {
    ClipMetadata out{.id = {}, .timestamp = 0};
    assignTo(out);
    return out;
}

void PackedClip::assignTo(ClipMetadata& out) const {
    out.id.assign(id.view());
    out.title.assign(title.view());
    out.text.assign(text.view());
    out.kind.assign(kind.view());
    out.source.assign(source.view());
    out.sourceBundle.assign(sourceBundle.view());
    out.timestamp = timestamp;
    out.boardID = boardID.value();
    out.boardOrder = boardOrder;
    out.isSecret = isSecret;
    out.missingPayload = missingPayload;
    out.credentialFields = credentialFields.value();
}

std::string PackedClip::secretAlias() const { return ClipMetadata::secretAliasOf(id); }

namespace {

template <typename A, typename B>
bool sameFields(const A& a, const B& b) noexcept {
    // Stamp and mark are not compared, so records decoded from different blobs can still compare
    // equal.
    return a.id == b.id && a.title == b.title && a.text == b.text && a.kind == b.kind && a.source == b.source &&
           a.sourceBundle == b.sourceBundle && a.timestamp == b.timestamp && a.boardID == b.boardID &&
           a.boardOrder == b.boardOrder && a.isSecret == b.isSecret && a.missingPayload == b.missingPayload &&
           a.credentialFields == b.credentialFields;
}

}  // namespace

bool operator==(const PackedClip& a, const PackedClip& b) noexcept { return sameFields(a, b); }

bool operator==(const PackedClip& a, const ClipMetadata& b) noexcept { return sameFields(a, b); }

}  // namespace quorvel
