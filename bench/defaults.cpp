// Reads and writes of the preferences file: a read of an unchanged file reuses its parse, a write
// replaces the file under the cross-process lock.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/prefs/desktop_preferences.h"
#include "platform/file_defaults.h"

namespace {

using namespace quorvel;
namespace fs = std::filesystem;

class Workspace {
public:
    Workspace() {
        std::string pattern = (fs::temp_directory_path() / "quorvel-defaults-bench-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
    }
    ~Workspace() { fs::remove_all(folder_); }
    fs::path file() const { return folder_ / "QuorvelPaste" / "defaults.json"; }

private:
    fs::path folder_;
};

// The application's own keys plus a shortcut: a file of the size users have.
void fill(FileDefaults& defaults) {
    defaults.modify([](DefaultsMap& values) {
        for (const auto& [key, value] : DesktopPreferences::defaults()) values[key] = value;
        values["checkForUpdates"] = true;
        values["launchAtLoginChosen"] = true;
        values["shelfShortcut"] = ShelfShortcut::standard.encoded();
        values["syncEnabled"] = false;
        values["desktopHostID"] = std::string("local");
    });
}

void BM_ReadUnchanged(benchmark::State& state) {
    Workspace workspace;
    FileDefaults defaults(workspace.file());
    fill(defaults);
    // Past the settling time of file stamps, as in a running application.
    fs::last_write_time(workspace.file(), fs::file_time_type::clock::now() - std::chrono::seconds(10));
    for (auto _ : state) benchmark::DoNotOptimize(defaults.boolean("showHistoryDuringSharing"));
}
BENCHMARK(BM_ReadUnchanged);

void BM_ReadFresh(benchmark::State& state) {
    Workspace workspace;
    {
        FileDefaults writer(workspace.file());
        fill(writer);
    }
    for (auto _ : state) {
        FileDefaults defaults(workspace.file());  // a new object parses the file
        benchmark::DoNotOptimize(defaults.boolean("showHistoryDuringSharing"));
    }
}
BENCHMARK(BM_ReadFresh);

void BM_Write(benchmark::State& state) {
    Workspace workspace;
    FileDefaults defaults(workspace.file());
    fill(defaults);
    bool value = false;
    for (auto _ : state) {
        value = !value;
        defaults.set("generateLinkPreviews", value);
    }
}
BENCHMARK(BM_Write)->Unit(benchmark::kMicrosecond);

}  // namespace
