#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/util/bytes.h"

namespace quorvel {

// One stored preference value. The alternative is the value's type: a typed read of another type
// answers nothing, so text stored where data is expected reads as absent.
using DefaultsValue = std::variant<bool, std::int64_t, double, std::string, Bytes>;
using DefaultsMap = std::map<std::string, DefaultsValue, std::less<>>;

// Typed values by key, as the operating system keeps a user's preferences. Registered defaults
// live in this object only and are never written; a stored value hides the registered one.
// Implementations are safe to call from any thread; modify() is atomic also between processes
// where the values are shared with other processes.
class Defaults {
public:
    virtual ~Defaults() = default;

    // The stored values, without the registered defaults.
    virtual DefaultsMap stored() const = 0;
    // One stored value, without the registered defaults. The default reads stored(); implementations
    // override it to answer without copying every value.
    virtual std::optional<DefaultsValue> storedValue(std::string_view key) const;
    // Read-modify-write of the stored values: fn sees the current values and changes them in
    // place; nothing is written when fn leaves them equal. An exception from fn writes nothing.
    virtual void modify(const std::function<void(DefaultsMap&)>& fn) = 0;

    // Adds to the registered defaults (later registrations of a key win).
    void registerDefaults(const DefaultsMap& values);

    // The stored value, else the registered default, else nothing.
    std::optional<DefaultsValue> object(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const { return typed<bool>(key); }
    std::optional<std::int64_t> integer(std::string_view key) const { return typed<std::int64_t>(key); }
    std::optional<double> real(std::string_view key) const { return typed<double>(key); }
    std::optional<std::string> text(std::string_view key) const { return typed<std::string>(key); }
    std::optional<Bytes> data(std::string_view key) const { return typed<Bytes>(key); }

    void set(std::string_view key, DefaultsValue value);
    void remove(std::string_view key);

private:
    template <class T>
    std::optional<T> typed(std::string_view key) const {
        auto value = object(key);
        if (!value || !std::holds_alternative<T>(*value)) {
            return std::nullopt;
        }
        return std::get<T>(std::move(*value));
    }

    mutable std::mutex registeredLock_;
    DefaultsMap registered_;  // guarded by registeredLock_
};

// Values kept in this process only: the demo suite and tests.
class MemoryDefaults final : public Defaults {
public:
    DefaultsMap stored() const override;
    std::optional<DefaultsValue> storedValue(std::string_view key) const override;
    void modify(const std::function<void(DefaultsMap&)>& fn) override;

private:
    mutable std::mutex lock_;
    DefaultsMap values_;  // guarded by lock_
};

}  // namespace quorvel
