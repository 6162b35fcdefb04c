#include "core/platform/defaults.h"

namespace quorvel {

void Defaults::registerDefaults(const DefaultsMap& values) {
    std::lock_guard guard(registeredLock_);
    for (const auto& [key, value] : values) {
        registered_.insert_or_assign(key, value);
    }
}

std::optional<DefaultsValue> Defaults::object(std::string_view key) const {
    const auto values = stored();
    if (auto found = values.find(key); found != values.end()) {
        return found->second;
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
        if (auto found = values.find(key); found != values.end()) {
            values.erase(found);
        }
    });
}

DefaultsMap MemoryDefaults::stored() const {
    std::lock_guard guard(lock_);
    return values_;
}

void MemoryDefaults::modify(const std::function<void(DefaultsMap&)>& fn) {
    std::lock_guard guard(lock_);
    DefaultsMap changed = values_;
    fn(changed);
    values_ = std::move(changed);
}

}  // namespace quorvel
