/*
 * Times one ClipboardPoll tick with nothing to do. The pasteboard reports the same change count
 * and no items on every call, and the host is never paused and drops every report. The store sits
 * in a temporary folder named with Uuid::random(). The poll reads time from a lambda returning a
 * captured `now` that is never advanced, so the clock stands still between ticks.
 */
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>

#include "app/shell/clipboard_poll.h"
#include "app/shell/demo_vault.h"
#include "core/store/clip_store.h"
#include "core/util/digest.h"
#include "core/util/uuid.h"

namespace quorvel {
namespace {

// A clipboard that never changes: the poll's common tick.
struct StillPasteboard final : Pasteboard {
    std::int64_t changeCount() override { return 7; }
    std::optional<std::size_t> itemCount() override { return 0; }
    std::vector<std::string> types(std::size_t) override { return {}; }
    std::optional<Bytes> data(std::size_t, const std::string&) override { return std::nullopt; }
    void write(const std::vector<PasteboardItem>&) override {}
};

struct IdleHost final : CaptureHost {
    std::shared_ptr<ClipStore> clipStore;
    std::shared_ptr<ClipStore> store() override { return clipStore; }
    bool paused() override { return false; }
    Settings settings() override { return {}; }
    void reload() override {}
    void setError(const std::string&) override {}
    void setStatus(const std::string&) override {}
    void refreshIntelligence() override {}
    void showVaultNotice(const std::string&) override {}
};

// One tick with nothing to do: the clipboard unchanged and the store check not yet due.
void BM_IdlePollTick(benchmark::State& state) {
    // The application lives on the stack for this run only; argc and argv stay in the same scope,
    // so they outlive it.
    int argc = 1;
    char name[] = "bench";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const auto folder = std::filesystem::temp_directory_path() / ("quorvel-bench-" + Uuid::random());
    IdleHost host;
    host.clipStore = std::make_shared<ClipStore>(folder / "library.sqlite", Digest::randomBytes(32),
                                                 std::make_shared<DemoVault>());
    StillPasteboard pasteboard;
    auto now = std::chrono::steady_clock::now();
    ClipboardPoll poll(host, pasteboard, nullptr, nullptr, [&] { return now; });
    poll.tick();  // the first tick runs the store check
    for (auto _ : state) poll.tick();
    // The host's store pointer is dropped before its folder is removed.
    host.clipStore.reset();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_IdlePollTick);

}  // namespace
}  // namespace quorvel
