#pragma once
#include <optional>
#include <string>

namespace quorvel::testing {

// Sets (or, given nullopt, removes) one environment variable for its lifetime and puts back what was
// there before, so that no test leaves its environment to the tests after it.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace quorvel::testing
