#pragma once
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// An ICU regular expression compiled once and shared between threads: the compiled pattern is
// immutable and every call makes its own matcher. Text is UTF-8; invalid sequences read as U+FFFD.
class Regex {
public:
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Throws Regex::Error when the pattern does not compile.
    explicit Regex(std::string_view pattern);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    // A match anywhere in text.
    bool search(std::string_view text) const;
    // Every match, left to right, as the matched text.
    std::vector<std::string> findAll(std::string_view text) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

}  // namespace quorvel
