#pragma once
#include <array>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clip/clip_metadata.h"

namespace quorvel {

class PackedClip;

// A text inside a PackedClip: its bytes lie in the same allocation, at an offset from the field
// itself, so a field costs 8 bytes and no allocation of its own. Lives only inside a record.
class PackedText {
public:
    PackedText(const PackedText&) = delete;
    PackedText& operator=(const PackedText&) = delete;

    std::string_view view() const noexcept { return {reinterpret_cast<const char*>(this) + offset_, size_}; }
    operator std::string_view() const noexcept { return view(); }
    const char* data() const noexcept { return reinterpret_cast<const char*>(this) + offset_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::string str() const { return std::string(view()); }

    friend bool operator==(const PackedText& a, const PackedText& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const PackedText& a, std::string_view b) noexcept { return a.view() == b; }
    friend auto operator<=>(const PackedText& a, std::string_view b) noexcept { return a.view() <=> b; }
    friend std::ostream& operator<<(std::ostream& out, const PackedText& text);

private:
    friend class PackedClip;
    friend class PackedOptionalText;
    PackedText() = default;
    std::uint32_t offset_ = 0;
    std::uint32_t size_ = 0;
};

// An optional text inside a PackedClip, read like std::optional<std::string>.
class PackedOptionalText {
public:
    PackedOptionalText(const PackedOptionalText&) = delete;
    PackedOptionalText& operator=(const PackedOptionalText&) = delete;

    bool has_value() const noexcept { return present_; }
    explicit operator bool() const noexcept { return present_; }
    // The text; empty when absent.
    std::string_view operator*() const noexcept { return text_.view(); }
    std::optional<std::string> value() const { return present_ ? std::optional<std::string>(text_.str()) : std::nullopt; }

    friend bool operator==(const PackedOptionalText& a, const PackedOptionalText& b) noexcept {
        return a.present_ == b.present_ && a.text_ == b.text_;
    }
    friend bool operator==(const PackedOptionalText& a, const std::optional<std::string>& b) noexcept {
        return a.present_ == b.has_value() && (!b || a.text_ == *b);
    }
    friend bool operator==(const PackedOptionalText& a, const std::string& b) noexcept {
        return a.present_ && a.text_ == b;
    }
    friend bool operator==(const PackedOptionalText& a, std::string_view b) noexcept { return a.present_ && a.text_ == b; }
    friend bool operator==(const PackedOptionalText& a, std::nullopt_t) noexcept { return !a.present_; }
    friend std::ostream& operator<<(std::ostream& out, const PackedOptionalText& text);

private:
    friend class PackedClip;
    PackedOptionalText() = default;
    PackedText text_;
    bool present_ = false;
};

// An optional list of texts inside a PackedClip (a protected clip's credential field names).
class PackedTextList {
public:
    PackedTextList(const PackedTextList&) = delete;
    PackedTextList& operator=(const PackedTextList&) = delete;

    bool has_value() const noexcept { return present_; }
    explicit operator bool() const noexcept { return present_; }
    std::size_t size() const noexcept { return count_; }
    std::string_view operator[](std::size_t i) const noexcept { return items()[i].view(); }
    std::optional<std::vector<std::string>> value() const;

    friend bool operator==(const PackedTextList& a, const PackedTextList& b) noexcept;
    friend bool operator==(const PackedTextList& a, const std::optional<std::vector<std::string>>& b) noexcept;

private:
    friend class PackedClip;
    PackedTextList() = default;
    const PackedText* items() const noexcept {
        return reinterpret_cast<const PackedText*>(reinterpret_cast<const char*>(this) + offset_);
    }
    std::uint32_t offset_ = 0;
    std::uint32_t count_ = 0;
    bool present_ = false;
};

class SharedClip;

// One clip's metadata packed into a single allocation: the fields read like ClipMetadata's (texts
// as views), the texts follow the fixed part. Immutable once made, shared by reference count by the
// store's cache, every listing and the model. ClipMetadata stays the value type for writes.
class PackedClip {
public:
    PackedClip(const PackedClip&) = delete;
    PackedClip& operator=(const PackedClip&) = delete;

    // The store's stamp of the sealed blob a record was decoded from (all zero when none).
    using Stamp = std::array<std::uint8_t, 36>;

    // Throws PasteError::storage when the record would pass 4 GiB, the reach of a text's offset.
    static SharedClip make(const ClipMetadata& metadata, const Stamp& stamp = {});

    bool isSecret;
    bool missingPayload;
    double timestamp;
    std::int64_t boardOrder;
    PackedText id;
    PackedText title;
    PackedText text;
    PackedText kind;
    PackedText source;
    PackedText sourceBundle;
    PackedOptionalText boardID;
    PackedTextList credentialFields;

    // A value copy for writes and for callers that keep fields beyond the record.
    ClipMetadata metadata() const;
    // The same into an existing value, reusing its storage.
    void assignTo(ClipMetadata& out) const;
    std::string secretAlias() const;

    const Stamp& stamp() const noexcept { return stamp_; }
    // The store's mark of the last listing that met the record; written under the store's lock only.
    std::uint32_t mark() const noexcept { return mark_; }
    void setMark(std::uint32_t mark) const noexcept { mark_ = mark; }

    friend bool operator==(const PackedClip& a, const PackedClip& b) noexcept;
    friend bool operator==(const PackedClip& a, const ClipMetadata& b) noexcept;

private:
    friend class SharedClip;
    PackedClip() = default;
    ~PackedClip() = default;
    void retain() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() const noexcept;

    mutable std::atomic<std::uint32_t> refs_{0};
    mutable std::uint32_t mark_ = 0;
    Stamp stamp_{};
};

// The owning handle of a PackedClip, used like a shared pointer to a const record: one word, the
// count lives in the record.
class SharedClip {
public:
    SharedClip() noexcept = default;
    SharedClip(std::nullptr_t) noexcept {}
    SharedClip(const SharedClip& other) noexcept : clip_(other.clip_) {
        if (clip_ != nullptr) clip_->retain();
    }
    SharedClip(SharedClip&& other) noexcept : clip_(std::exchange(other.clip_, nullptr)) {}
    SharedClip& operator=(const SharedClip& other) noexcept {
        SharedClip(other).swap(*this);
        return *this;
    }
    SharedClip& operator=(SharedClip&& other) noexcept {
        SharedClip(std::move(other)).swap(*this);
        return *this;
    }
    ~SharedClip() {
        if (clip_ != nullptr) clip_->release();
    }

    const PackedClip* get() const noexcept { return clip_; }
    const PackedClip* operator->() const noexcept { return clip_; }
    const PackedClip& operator*() const noexcept { return *clip_; }
    explicit operator bool() const noexcept { return clip_ != nullptr; }
    void reset() noexcept { SharedClip().swap(*this); }
    void swap(SharedClip& other) noexcept { std::swap(clip_, other.clip_); }

    friend bool operator==(const SharedClip& a, const SharedClip& b) noexcept { return a.clip_ == b.clip_; }
    friend bool operator==(const SharedClip& a, std::nullptr_t) noexcept { return a.clip_ == nullptr; }

private:
    friend class PackedClip;
    explicit SharedClip(const PackedClip* adopted) noexcept : clip_(adopted) { clip_->retain(); }
    const PackedClip* clip_ = nullptr;
};

}  // namespace quorvel
