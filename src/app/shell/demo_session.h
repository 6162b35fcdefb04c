#pragma once
#include <filesystem>
#include <memory>

namespace quorvel {

// The folder "Demo/<UUID>" of one demo session's throwaway library. The session holds a lock on its
// folder while it lives and removes the folder when it ends; a later start removes the folders whose
// session ended without doing so (a crash, a kill), recognised by their free lock.
class DemoSession {
public:
    static constexpr const char* folderName = "Demo";
    static constexpr const char* lockFile = "session.lock";

    // Creates a fresh session folder (0700) below the data root and locks it.
    static std::unique_ptr<DemoSession> begin(const std::filesystem::path& root);
    // Removes every demo folder below the root that no running session holds. Never throws.
    static void removeStale(const std::filesystem::path& root);

    ~DemoSession();
    DemoSession(const DemoSession&) = delete;
    DemoSession& operator=(const DemoSession&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path libraryFile() const { return folder_ / "library.sqlite"; }

private:
    DemoSession(std::filesystem::path folder, int lockFd) : folder_(std::move(folder)), lockFd_(lockFd) {}

    std::filesystem::path folder_;
    int lockFd_;
};

}  // namespace quorvel
