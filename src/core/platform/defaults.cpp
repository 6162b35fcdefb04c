/*
 * Layers registered defaults under the stored values: reads try the implementation's stored values
 * first and fall back to the registered map under its own lock, while set and remove go through
 * modify so each is one read-modify-write. MemoryDefaults keeps the stored values in a map guarded
 * by one mutex.
 */
#include "core/platform/defaults.h"

namespace quorvel {

void Defaults::registerDefaults(const DefaultsMap& values) {
    std::lock_guard guard(registeredLock_);
    for (const auto& [key, value] : values) {
        registered_.insert_or_assign(key, value);
    }
}

std::optional<DefaultsValue> Defaults::storedValue(std::string_view key) const {
    // Copies every stored value to look up one key; overriding storedValue avoids the copy.
    const auto values = stored();
    if (auto found = values.find(key); found != values.end()) {
        return found->second;
    }
    return std::nullopt;
}

std::optional<DefaultsValue> Defaults::object(std::string_view key) const {
    if (auto value = storedValue(key)) {
        return value;
    }
    std::lock_guard guard(registeredLock_);
    if (auto found = registered_.find(key); found != registered_.end()) {
        return found->second;
    }
    return std::nullopt;
}

void Defaults::set(std::string_view key, DefaultsValue value) {
    modify([&](DefaultsMap& values) { values.insert_or_assign(std::string(key), std::move(value)); });
}

void Defaults::remove(std::string_view key) {
    modify([&](DefaultsMap& values) {
        // An absent key leaves the map unchanged, which by modify's contract writes nothing.
        if (auto found = values.find(key); found != values.end()) {
            values.erase(found);
        }
    });
}

DefaultsMap MemoryDefaults::stored() const {
    std::lock_guard guard(lock_);
    return values_;
}

std::optional<DefaultsValue> MemoryDefaults::storedValue(std::string_view key) const {
    std::lock_guard guard(lock_);
    if (auto found = values_.find(key); found != values_.end()) {
        return found->second;
    }
    return std::nullopt;
}

void MemoryDefaults::modify(const std::function<void(DefaultsMap&)>& fn) {
    std::lock_guard guard(lock_);
    // fn changes a copy, so an exception from it leaves values_ as it was.
    DefaultsMap changed = values_;
    fn(changed);
    values_ = std::move(changed);
}

}  // namespace quorvel
