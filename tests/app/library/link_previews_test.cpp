/*
 * Tests LinkPreviews in two ways. LinkPreviewLoad runs the static load through a real
 * CurlHttpClient against a local HTTPS server that trusts its own test certificate authority. The
 * route function serves one canned response per path, and the resolver maps the test host to
 * whatever addresses a test chooses. LinkPreviewCache builds a LinkPreviews object over a
 * GatedClient, which blocks every send until the test opens it, and runs it on a private thread
 * pool. Because downloads can be held mid-flight, the tests can observe running downloads, the
 * concurrency cap, the title limit and how clear treats downloads already under way.
 */
#include "app/library/link_previews.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "net/curl_http_client.h"
#include "support/https_test_server.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::HttpsTestServer;
using testing::TestCertificateAuthority;
using testing::TestHttpRequest;
using testing::TestHttpResponse;

// argc and argv are static because QCoreApplication keeps references to them for its whole
// lifetime, and an existing application object, such as the offscreen one, is reused.
void ensureApplication() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// 127.0.0.1 plays the public address: the server of these tests can only be there.
bool testPolicy(const std::string& address) { return address == "127.0.0.1"; }

// Pads head with spaces so the result, tail included, is exactly size bytes. For example,
// padded("", 1 << 20, "<title>Late</title>") places the 19-byte title in the last 19 bytes of a 1
// MiB body. tail must not be longer than size.
std::string padded(std::string head, std::size_t size, const std::string& tail = {}) {
    head.resize(size - tail.size(), ' ');
    return head + tail;
}

TestHttpResponse page(const std::string& type, std::string body) {
    TestHttpResponse response;
    response.headers = {{"Content-Type", type}};
    response.body = std::move(body);
    return response;
}

// Any path not listed falls through to a 404 page, which the "/missing" case relies on; its title
// must not be read.
TestHttpResponse route(const TestHttpRequest& request) {
    const std::string& t = request.target;
    if (t == "/html") return page("text/html; charset=utf-8", "<html><head><TITLE>Example &amp; Co</TITLE>");
    if (t == "/html-upper-type") return page("Text/HTML", "<title>Upper</title>");
    if (t == "/json") return page("application/json", "<title>Json</title>");
    if (t == "/xhtml") return page("application/xhtml+xml", "<title>Xhtml</title>");
    if (t == "/latin1") return page("text/html", "<title>Caf\xE9</title>");
    // Both large bodies are 1 MiB, far over the 262'144-byte cap. The test expects "Early" because
    // that title lies inside the kept prefix, and no title for "/large-late" because that one lies
    // only past it.
    if (t == "/large-early") return page("text/html", padded("<title>Early</title>", 1 << 20));
    if (t == "/large-late") return page("text/html", padded("", 1 << 20, "<title>Late</title>"));
    if (t == "/cut-character") {
        // "あ" (three bytes) begins two bytes before the cap: the cut leaves an incomplete character.
        std::string body = padded("<title>Cut</title>", 262'144 - 2);
        // The body before this loop is 262'142 bytes, so the first character spans the cap. The
        // test still expects "Cut", so a character broken by the cut must not spoil the page.
        for (int i = 0; i < 1000; ++i) body += "\xE3\x81\x82";
        return page("text/html", body);
    }
    if (t == "/invalid-before-cap") {
        // The odd byte sits at offset 262'143, the last one kept under the cap. Unlike the
        // character split at the cut in "/cut-character", this byte makes the test expect no
        // title.
        std::string body = padded("<title>Bad</title>", 262'144 - 1) + "\xFF";
        return page("text/html", body + std::string(1000, 'x'));
    }
    // The redirect page has a title of its own and a Location pointing at "/html". The test
    // expects no preview and then counts "/html" requests, so the Location must not be followed.
    if (t == "/redirect") {
        TestHttpResponse response = page("text/html", "<title>Moved</title>");
        response.status = 301;
        response.reason = "Moved Permanently";
        response.headers.emplace_back("Location", "https://links.example.com/html");
        return response;
    }
    TestHttpResponse missing = page("text/html", "<title>Missing</title>");
    missing.status = 404;
    missing.reason = "Not Found";
    return missing;
}

class LinkPreviewLoad : public ::testing::Test {
protected:
    // connectPort sends every connection to the test server, and the resolver returns answer for
    // any name. Trusting the authority's CA file lets TLS verify the server's certificate for
    // links.example.com. The default answer is the one address testPolicy accepts.
    std::shared_ptr<CurlHttpClient> client(std::vector<std::string> answer = {"127.0.0.1"}) const {
        CurlHttpClient::Options o;
        o.trustedCaFile = authority.caFile();
        o.connectPort = server.port();
        o.resolver = [answer](const std::string&) { return answer; };
        return std::make_shared<CurlHttpClient>(o);
    }
    // A fresh client per load, with a token that is never cancelled.
    std::optional<WebLinkPreview> load(const std::string& path) const {
        return LinkPreviews::load(*client(), "https://links.example.com" + path, testPolicy, CancellationToken{});
    }

    // Members are built in declaration order: the authority is created in dir's path, and the
    // server needs the authority, so this order must be kept.
    quorvel::testing::TempDir dir;
    TestCertificateAuthority authority{dir.path().string()};
    HttpsTestServer server{authority, {"links.example.com"}, route};
};

TEST_F(LinkPreviewLoad, ReadsTitlesOnlyFromAcceptablePages) {
    struct Case {
        const char* path;
        std::optional<std::string> title;
    };
    for (const Case& c : {Case{"/html", "Example & Co"}, Case{"/html-upper-type", "Upper"},
                          Case{"/json", std::nullopt}, Case{"/xhtml", std::nullopt},
                          Case{"/latin1", std::nullopt}, Case{"/redirect", std::nullopt},
                          Case{"/missing", std::nullopt}, Case{"/large-early", "Early"},
                          Case{"/large-late", std::nullopt}, Case{"/cut-character", "Cut"},
                          Case{"/invalid-before-cap", std::nullopt}}) {
        const auto preview = load(c.path);
        // Mapping a missing preview to nullopt lets a single comparison catch both a missing title
        // and a wrong one, and the path is printed on failure.
        EXPECT_EQ(preview ? std::optional(preview->title) : std::nullopt, c.title) << c.path;
    }
    // The redirect target was never asked for on behalf of the redirect.
    int htmlRequests = 0;
    // The "/html" case makes exactly one such request, so a count of one shows the redirect case
    // added none.
    for (const auto& request : server.received()) htmlRequests += request.target == "/html";
    EXPECT_EQ(htmlRequests, 1);
}

TEST_F(LinkPreviewLoad, SendsItsOwnHeadersOnly) {
    ASSERT_TRUE(load("/html"));
    // The test made a single load, so the first received request is the one to inspect.
    const auto request = server.received().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("accept"), "text/html");
    EXPECT_EQ(request.header("user-agent"), "Quorvel-LinkPreview/1.0");
    EXPECT_EQ(request.header("cookie"), std::nullopt);
    EXPECT_EQ(request.header("accept-encoding"), std::nullopt);
}

// One of the two resolved addresses is refused by testPolicy. Zero connections shows every address
// is checked before any connection is opened.
TEST_F(LinkPreviewLoad, HostWithAnyRefusedAddressIsNeverContacted) {
    const auto preview = LinkPreviews::load(*client({"127.0.0.1", "10.0.0.8"}), "https://links.example.com/html",
                                            testPolicy, CancellationToken{});
    EXPECT_FALSE(preview);
    EXPECT_EQ(server.connections(), 0);
}

// Answers every request with a page titled by its address once the test opens the gate.
class GatedClient : public HttpClient {
public:
    // Records the request, then waits in 2 ms slices until the gate opens. On each slice it checks
    // the request's cancellation token and throws a cancelled HttpError instead of waiting on.
    // wait_for releases the mutex while waiting so open() can take it. The title is the request
    // URL, so tests can tie each stored title to its link.
    HttpResponse send(const HttpRequest& request) override {
        std::unique_lock lock(mutex_);
        requests_.push_back(request);
        while (!open_) {
            if (request.cancellation && request.cancellation->isCancelled())
                throw HttpError(HttpError::Kind::cancelled, "cancelled");
            changed_.wait_for(lock, 2ms);
        }
        HttpResponse response;
        response.status = 200;
        response.headers = {{"content-type", "text/html"}};
        const std::string body = "<title>" + request.url + "</title>";
        response.body.assign(body.begin(), body.end());
        return response;
    }
    // Notifying under the lock wakes waiters at once; without the notify they would still see
    // open_ within 2 ms.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Returns a copy taken under the lock, because send appends from pool threads.
    std::vector<HttpRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    std::vector<HttpRequest> requests_;
};

class LinkPreviewCache : public ::testing::Test {
protected:
    // qWaitFor and processEvents need an application object. Eight threads is more than the cap of
    // three tested below, so that cap must come from LinkPreviews rather than from the pool.
    void SetUp() override {
        ensureApplication();
        pool.setMaxThreadCount(8);
    }
    // The gate must open before waiting: otherwise waitForDone would block forever on workers
    // stuck in send.
    void TearDown() override {
        gate->open();
        pool.waitForDone();
    }
    static std::string link(int n) { return "https://site" + std::to_string(n) + ".example.com/"; }
    // Waits for every worker, then runs queued events, so results posted back to this thread are
    // applied before the assertions.
    void settle() {
        pool.waitForDone();
        QCoreApplication::processEvents();
    }

    QThreadPool pool;
    std::shared_ptr<GatedClient> gate = std::make_shared<GatedClient>();
    // Declared after pool and gate, so it is destroyed before both of them.
    LinkPreviews previews{gate, testPolicy, &pool};
};

TEST_F(LinkPreviewCache, FetchesOnlyWhenAllowedAndAdmitted) {
    // A fetch with the flag off, and one with a plain http link, must start nothing and must not
    // be marked attempted.
    previews.fetch("off", link(1), false);
    previews.fetch("refused", "http://site.example.com/", true);
    EXPECT_FALSE(previews.wasAttempted("off"));
    EXPECT_FALSE(previews.wasAttempted("refused"));
    EXPECT_EQ(previews.runningCount(), 0u);

    previews.fetch("on", link(1), true);
    EXPECT_TRUE(previews.wasAttempted("on"));
    gate->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return previews.value("on").has_value(); }, 5000));
    EXPECT_EQ(previews.value("on")->title, link(1));

    const auto request = gate->requests().at(0);
    EXPECT_EQ(request.url, link(1));
    // Exactly these two headers are sent: no cookie and no encoding request.
    EXPECT_EQ(request.headers, (HttpHeaders{{"Accept", "text/html"}, {"User-Agent", "Quorvel-LinkPreview/1.0"}}));
    EXPECT_EQ(request.connectTimeout, 6s);
    EXPECT_EQ(request.idleTimeout, 6s);
    EXPECT_EQ(request.totalTimeout, 8s);
    EXPECT_EQ(request.maxBodyBytes, 262'144u);
    EXPECT_TRUE(request.truncateBody);
    ASSERT_TRUE(request.permitAddress);
    // permitAddress must pass the policy given to the constructor through to the client.
    EXPECT_TRUE(request.permitAddress("127.0.0.1"));
    EXPECT_FALSE(request.permitAddress("10.0.0.1"));

    // Attempted once: a second call with a refused text and one after the value arrived start nothing.
    previews.fetch("on", link(1), true);
    settle();
    // Still the single request from the first fetch.
    EXPECT_EQ(gate->requests().size(), 1u);
}

TEST_F(LinkPreviewCache, AtMostThreeDownloadsAtOnce) {
    // With the gate closed, the first three fetches block in send and the fourth finds no free
    // place.
    for (int i = 0; i < 4; ++i) previews.fetch("id" + std::to_string(i), link(i), true);
    EXPECT_EQ(previews.runningCount(), 3u);
    EXPECT_FALSE(previews.wasAttempted("id3"));  // turned away, not marked

    gate->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return previews.valueCount() == 3; }, 5000));
    EXPECT_EQ(previews.runningCount(), 0u);
    // id3 was never marked, so it can be fetched now that nothing runs.
    previews.fetch("id3", link(3), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return previews.value("id3").has_value(); }, 5000));
}

TEST_F(LinkPreviewCache, KeepsAtMostSixtyFourTitles) {
    gate->open();
    // Each fetch waits for its title before the next starts, so at most one download runs at a
    // time. After 70 titles, exactly 64 remain and the newest is among them.
    for (int i = 0; i < 70; ++i) {
        const std::string id = "id" + std::to_string(i);
        previews.fetch(id, link(i), true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return previews.value(id).has_value(); }, 5000)) << id;
        EXPECT_LE(previews.valueCount(), 64u);
    }
    EXPECT_EQ(previews.valueCount(), 64u);
    EXPECT_TRUE(previews.value("id69"));
}

TEST_F(LinkPreviewCache, ResultsOfDownloadsBeforeClearAreDropped) {
    previews.fetch("late", link(1), true);
    // Waits until the request has reached send, so the download is really under way when clear
    // runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->requests().size() == 1; }, 5000));
    previews.clear();
    EXPECT_EQ(previews.runningCount(), 0u);
    EXPECT_FALSE(previews.wasAttempted("late"));

    // The spy is created after clear, so it counts only what the stale result might emit.
    QSignalSpy changed(&previews, &LinkPreviews::valuesChanged);
    gate->open();
    settle();
    EXPECT_FALSE(previews.value("late"));
    EXPECT_EQ(changed.count(), 0);

    previews.fetch("late", link(1), true);  // may be fetched again
    ASSERT_TRUE(QTest::qWaitFor([&] { return previews.value("late").has_value(); }, 5000));
}

}  // namespace
}  // namespace quorvel
