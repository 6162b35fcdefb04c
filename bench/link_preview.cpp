// Costs of the link previews on the shelf's road: reading a page's title (on the pool, but bounded
// by the 256 KiB cap even for hostile pages), admitting a clip text, and fetch() on the GUI thread.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QThreadPool>

#include <memory>
#include <string>
#include <vector>

#include "app/library/link_previews.h"
#include "core/web/link_preview_policy.h"

namespace {

using namespace quorvel;

constexpr std::size_t pageBytes = 256 * 1024;

std::string ordinaryPage() {
    std::string page =
        "<!DOCTYPE html><html lang=\"ja\"><head><meta charset=\"utf-8\">"
        "<title>Release notes &amp; downloads | Example Project</title>"
        "<link rel=\"stylesheet\" href=\"/style.css\"></head><body>";
    const std::string paragraph =
        "<p class=\"entry\">Meeting notes for the quarterly review, see <a href=\"/slides\">the slides</a>. "
        "明日の打ち合わせは10時からです。資料を確認してください。</p>\n";
    while (page.size() + paragraph.size() < pageBytes) page += paragraph;
    page.resize(pageBytes, ' ');
    return page;
}

std::string unendedTitles() {
    std::string page;
    while (page.size() < pageBytes) page += "<title";
    page.resize(pageBytes);
    return page;
}

void BM_ParseOrdinaryPage(benchmark::State& state) {
    const std::string page = ordinaryPage();
    for (auto _ : state) benchmark::DoNotOptimize(LinkPreviewPolicy::parse(page));
}
BENCHMARK(BM_ParseOrdinaryPage)->Unit(benchmark::kMicrosecond);

// The whole page is read: no title anywhere.
void BM_ParseOrdinaryPageWithoutTitle(benchmark::State& state) {
    std::string page = ordinaryPage();
    for (auto at = page.find("<title"); at != std::string::npos; at = page.find("<title")) page[at + 1] = 'x';
    for (auto _ : state) benchmark::DoNotOptimize(LinkPreviewPolicy::parse(page));
}
BENCHMARK(BM_ParseOrdinaryPageWithoutTitle)->Unit(benchmark::kMicrosecond);

// A title whose end comes only at the very end of the page.
void BM_ParseTitleOverWholePage(benchmark::State& state) {
    std::string page = ordinaryPage();
    for (auto at = page.find("title"); at != std::string::npos; at = page.find("title")) page[at + 2] = 'x';
    page = "<title>" + page.substr(0, pageBytes - 15) + "</title>";
    for (auto _ : state) benchmark::DoNotOptimize(LinkPreviewPolicy::parse(page));
}
BENCHMARK(BM_ParseTitleOverWholePage)->Unit(benchmark::kMicrosecond);

void BM_ParseUnendedTitles(benchmark::State& state) {
    const std::string page = unendedTitles();
    for (auto _ : state) benchmark::DoNotOptimize(LinkPreviewPolicy::parse(page));
}
BENCHMARK(BM_ParseUnendedTitles)->Unit(benchmark::kMicrosecond);

void BM_PermittedUrl(benchmark::State& state) {
    const std::string text = "https://www.example.com/articles/2024/release-notes";
    for (auto _ : state) benchmark::DoNotOptimize(LinkPreviewPolicy::permittedURL(text));
}
BENCHMARK(BM_PermittedUrl)->Unit(benchmark::kMicrosecond);

// Fails at once: the benchmark measures the GUI thread's part of a fetch, not a download.
class RefusingClient : public HttpClient {
public:
    HttpResponse send(const HttpRequest&) override { throw HttpError(HttpError::Kind::connect, "offline"); }
};

void BM_FetchOnGuiThread(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    QThreadPool pool;
    LinkPreviews previews(std::make_shared<RefusingClient>(), {}, &pool);
    const std::string text = "https://www.example.com/articles/2024/release-notes";
    std::vector<std::string> ids;
    for (int i = 0; i < 3000; ++i) ids.push_back("clip-" + std::to_string(i));
    std::size_t n = 0;
    for (auto _ : state) {
        // Every fetch starts a download; clear() (GUI-thread work too) makes room every third one.
        previews.fetch(ids[n % ids.size()], text, true);
        if (++n % LinkPreviews::maximumDownloads == 0) previews.clear();
        if (n % ids.size() == 0) {
            state.PauseTiming();
            pool.waitForDone();
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
    }
    pool.waitForDone();
}
BENCHMARK(BM_FetchOnGuiThread)->Unit(benchmark::kMicrosecond);

}  // namespace
