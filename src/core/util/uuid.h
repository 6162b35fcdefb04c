#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace quorvel::Uuid {

// A random (version 4) UUID in canonical 36-character upper-case text.
std::string random();
// The same in lower case, where a record asks for it.
std::string randomLower();
// Whether text is a UUID in canonical form, either case.
bool isCanonical(std::string_view text);

// Replaces the source of random() for the life of the object, so tests get fixed ids.
class ScopedOverride {
public:
    explicit ScopedOverride(std::function<std::string()> source);
    ~ScopedOverride();
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
    std::function<std::string()> previous_;
};

}  // namespace quorvel::Uuid
