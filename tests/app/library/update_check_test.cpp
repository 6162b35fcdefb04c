#include "app/library/update_check.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <mutex>
#include <string>

#include "net/curl_http_client.h"
#include "support/https_test_server.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using testing::HttpsTestServer;
using testing::TestCertificateAuthority;
using testing::TestHttpRequest;
using testing::TestHttpResponse;

constexpr const char* host = "updates.example.com";

// QCoreApplication keeps the argc and argv it is given, so they are static. The application is
// made once per process and never deleted.
void ensureApplication() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// build is pasted in unquoted, so a caller can pass a number, quoted text or a fraction. Only the
// mac entry carries the announcement. The windows entry's build of 999 is ignored, as the "equal
// clears" case shows.
std::string document(const std::string& build, const std::string& label, const std::string& page) {
    return R"({"mac":{"build":)" + build + R"(,"label":")" + label + R"(","page":")" + page +
           R"(","notes":"ignored"},"windows":{"build":999}})";
}

class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
    // Waits for every pool task, so none outlives the server or the fields it uses.
    void TearDown() override { pool.waitForDone(); }

    // Guarded by mutex because the server's handler reads answer on its own thread.
    void serve(int status, std::string body) {
        std::lock_guard lock(mutex);
        answer.status = status;
        answer.reason = status == 200 ? "OK" : "Other";
        answer.body = std::move(body);
    }

    // enabled is read through a lambda at each use, so a test can flip it after the check is
    // built.
    UpdateCheck::Config config(std::string build = "120") {
        CurlHttpClient::Options o;
        o.trustedCaFile = authority.caFile();
        o.connectPort = server.port();
        o.resolver = [](const std::string&) { return std::vector<std::string>{"127.0.0.1"}; };
        UpdateCheck::Config c;
        c.client = std::make_shared<CurlHttpClient>(o);
        c.host = host;
        c.build = std::move(build);
        c.enabled = [this] { return enabled.load(); };
        c.pool = &pool;
        return c;
    }

    // Runs one check to its end.
    void checkOnce(UpdateCheck& check) {
        QSignalSpy finished(&check, &UpdateCheck::checkFinished);
        check.check();
        // A check that does not finish within five seconds fails the test here.
        ASSERT_TRUE(finished.wait(5000));
    }

    std::mutex mutex;
    TestHttpResponse answer;
    std::atomic<bool> enabled{true};
    QThreadPool pool;
    quorvel::testing::TempDir dir;
    TestCertificateAuthority authority{dir.path().string()};
    // The handler copies answer under the same lock that serve() takes.
    HttpsTestServer server{authority, {host}, [this](const TestHttpRequest& request) {
                               std::lock_guard lock(mutex);
                               if (request.target != "/quorvel-paste/latest.json") {
                                   TestHttpResponse missing;
                                   missing.status = 404;
                                   return missing;
                               }
                               return answer;
                           }};
};

TEST_F(UpdateCheckTest, AnnouncesOnlyNewerBuildsOnItsOwnHost) {
    const std::string page = "https://updates.example.com/quorvel-paste/download";
    const UpdateDocument::Announcement earlier{"1.1", "https://updates.example.com/earlier"};
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::optional<UpdateDocument::Announcement> expected;
    };
    // Each case first takes an announcement of build 130, so a rejected second answer can be told
    // apart from one that clears it. Failed or rejected answers keep the earlier announcement, and
    // an equal or older build clears it. The page must be https on exactly the configured host,
    // with no port or user info, and the build must be a JSON integer. A body padded with 70 KiB
    // of spaces is refused.
    const std::vector<Case> cases{
        {"newer", 200, document("121", "1.2", page), UpdateDocument::Announcement{"1.2", page}},
        {"equal clears", 200, document("120", "1.2", page), std::nullopt},
        {"older clears", 200, document("119", "1.0", page), std::nullopt},
        {"build as text", 200, document("\"121\"", "1.2", page), earlier},
        {"fractional build", 200, document("121.5", "1.2", page), earlier},
        {"other host", 200, document("121", "1.2", "https://downloads.example.net/x"), earlier},
        {"subdomain", 200, document("121", "1.2", "https://www.updates.example.com/x"), earlier},
        {"http page", 200, document("121", "1.2", "http://updates.example.com/x"), earlier},
        {"file page", 200, document("121", "1.2", "file:///tmp/x"), earlier},
        {"other port", 200, document("121", "1.2", "https://updates.example.com:8443/x"), earlier},
        {"user info", 200, document("121", "1.2", "https://user@updates.example.com/x"), earlier},
        {"not modified", 304, "", earlier},
        {"server error", 500, document("121", "1.2", page), earlier},
        {"not json", 200, "<html></html>", earlier},
        {"oversized", 200, document("121", "1.2", page) + std::string(70 * 1024, ' '), earlier},
    };
    for (const Case& c : cases) {
        // A fresh check per case, so no announcement carries over.
        UpdateCheck check(config());
        serve(200, document("130", earlier.label, earlier.url));
        checkOnce(check);
        ASSERT_EQ(check.availableUpdate(), earlier) << c.name;

        serve(c.status, c.body);
        checkOnce(check);
        EXPECT_EQ(check.availableUpdate(), c.expected) << c.name;
    }
}

TEST_F(UpdateCheckTest, RequestsNothingWhenItMayNotRun) {
    serve(200, document("121", "1.2", "https://updates.example.com/x"));
    struct Case {
        const char* name;
        bool demo;
        bool enabled;
        std::string build;
    };
    for (const Case& c : {Case{"demo mode", true, true, "120"}, Case{"setting off", false, false, "120"},
                          Case{"build not an integer", false, true, "1.2.3"}, Case{"no build", false, true, ""}}) {
        enabled = c.enabled;
        auto cfg = config(c.build);
        cfg.demo = c.demo;
        UpdateCheck check(cfg);
        check.start();
        // Both start() and an explicit check() are tried. Waiting on the pool and processing
        // events lets any request they might have queued run before the count.
        check.check();
        pool.waitForDone();
        QCoreApplication::processEvents();
        EXPECT_EQ(server.requests(), 0) << c.name;
        EXPECT_FALSE(check.availableUpdate()) << c.name;
    }
}

TEST_F(UpdateCheckTest, TimerReadsTheSettingAtEachFiring) {
    serve(200, document("121", "1.2", "https://updates.example.com/x"));
    enabled = false;
    auto cfg = config();
    // A 20 ms interval makes the timer fire many times within the five-second wait below.
    cfg.interval = std::chrono::milliseconds(20);
    UpdateCheck check(cfg);
    check.start();
    pool.waitForDone();
    EXPECT_EQ(server.requests(), 0);
    enabled = true;  // no check starts now; the next firing makes one
    // An announcement can only come from a firing after the flip, since none was requested while
    // the setting was off.
    ASSERT_TRUE(QTest::qWaitFor([&] { return check.availableUpdate().has_value(); }, 5000));
    EXPECT_GE(server.requests(), 1);
}

TEST(UpdateCheckBuild, ApplicationBuildIsAnInteger) {
    // applicationBuild must pass the same integer parse the update document uses, or no check
    // could ever run, as the "build not an integer" case shows.
    EXPECT_TRUE(UpdateDocument::parseBuild(UpdateCheck::applicationBuild()));
}

}  // namespace
}  // namespace quorvel
