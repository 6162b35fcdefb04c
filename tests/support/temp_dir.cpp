/*
 * TempDir creates a uniquely named directory under the system temp path and deletes it, with its
 * contents, when destroyed.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace quorvel::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX in place, so afterwards pattern holds the created path.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path testdataDir() {
    if (const char* dir = std::getenv("QUORVEL_TESTDATA"); dir && *dir) return dir;
    return std::filesystem::path(QUORVEL_TESTS_DIR) / "../../shared/testdata";
}

}  // namespace quorvel::testing
