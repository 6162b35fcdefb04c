/*
 * Tests the automatic judgment runs of IntelligenceController against a local HTTPS server that
 * answers from a table keyed by the name sent. The fixture fixes the time zone to Tokyo and drives
 * a manual wall clock and a manual monotonic clock. It stores a service key in an in-memory
 * keychain and points the HTTP client's resolver and port at the test server. Each request's
 * observed name is recorded under a mutex, because the server answers on its own thread. Tests
 * then check which names were sent, the per-day counters in defaults, the backoff of failing names
 * and the status text.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/intel/intelligence_controller.h"
#include "core/util/json.h"
#include "net/curl_http_client.h"
#include "support/https_test_server.h"
#include "support/memory_keychain.h"
#include "support/qt_app.h"
#include "support/qt_wait.h"
#include "support/scripted_authenticator.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using testing::HttpsTestServer;
using testing::TestCertificateAuthority;
using testing::TestHttpRequest;
using testing::TestHttpResponse;

// The host the client is told to use; the resolver and port set in the fixture send it to the
// local server, whose certificate the test authority issues for this name.
constexpr const char* kHost = "oramo.test";

// The none and c0 probabilities add up to 1: nameAnswer("c0", 0.99) gives c0 0.99 and none 0.01,
// while the reported confidence stays 0.9.
std::string nameAnswer(const std::string& choice, double chosen) {
    Json::Value probabilities = Json::Value::object();
    probabilities["none"] = choice == "none" ? chosen : 1.0 - chosen;
    probabilities["c0"] = choice == "none" ? 1.0 - chosen : chosen;
    Json::Value answer = {{"type", "choice"}, {"choice", choice}, {"confidence", 0.9}, {"probabilities", probabilities}};
    return Json::dump(Json::Value{{"model", "oramo-1.13.0"}, {"answers", {{"name", answer}}}});
}

// Only status 200 gets the reason OK; every other status shares one reason text.
TestHttpResponse response(int status, std::string body) {
    TestHttpResponse r;
    r.status = status;
    r.reason = status == 200 ? "OK" : "Other";
    r.body = std::move(body);
    return r;
}

// Each observation has its own source name, so a count of 3 means three different sources.
NameEntry entry(std::string canonical, bool confirmed, bool publicTerm, int observations) {
    NameEntry e(std::move(canonical));
    e.confirmed = confirmed;
    e.publicTerm = publicTerm;
    for (int i = 0; i < observations; ++i) e.observations.push_back("source-" + std::to_string(i));
    return e;
}

// Automatic judgments against the local HTTPS server, with the wall clock, the monotonic clock and
// the time zone (Tokyo, no daylight saving) fixed by the test.
class AutomaticJudgmentTest : public ::testing::Test {
protected:
    // The time zone is fixed before anything else, so every local day the controller works out is
    // a Tokyo day, with no daylight saving shift.
    AutomaticJudgmentTest() {
        ::setenv("TZ", "Asia/Tokyo", 1);
        ::tzset();
        testing::qtApplication();
        keychain_ = std::make_shared<testing::MemoryKeychain>(std::make_shared<testing::ScriptedAuthenticator>());
        vault_ = std::make_shared<KeychainVault>(keychain_);
        defaults_ = std::make_shared<MemoryDefaults>();
        // The store gets a fixed 32-byte key and the fixture's manual clock.
        store_ = std::make_shared<ClipStore>(dir_.path() / "library.sqlite", Bytes(32, 7), vault_, clock_);
        // The key id has the shape saveKey produces: the prefix plus 36 characters.
        const std::string keyID = "oramo-config-" + std::string(36, 'A');
        const std::string key = "test-key";
        // The key goes into the vault under that id and the same id goes to defaults, so the
        // controller finds a configured key with automatic judgment switched on.
        vault_->putOramoConfiguration(Bytes(key.begin(), key.end()), keyID);
        defaults_->set("oramoKeyID", keyID);
        defaults_->set("oramoAutomaticEnabled", true);
        defaults_->set("oramoHost", std::string(kHost));
        CurlHttpClient::Options options;
        // TLS is checked against the test authority, the connection goes to the server's port, and
        // every host resolves to the local machine.
        options.trustedCaFile = authority_.caFile();
        options.connectPort = server_.port();
        options.resolver = [](const std::string&) { return std::vector<std::string>{"127.0.0.1"}; };
        http_ = std::make_shared<CurlHttpClient>(options);
    }
    // The server is stopped in the destructor body, before any member is destroyed, so no handler
    // runs against a fixture that is being torn down.
    ~AutomaticJudgmentTest() override { server_.stop(); }

    // Each controller shares the fixture's store, vault, defaults, client and clocks, so a second
    // make() acts as a relaunch over the same state.
    std::unique_ptr<IntelligenceController> make() {
        auto controller = std::make_unique<IntelligenceController>(store_, false, vault_, defaults_, http_, nullptr, clock_);
        controller->setMonotonicClock(monotonic_);
        return controller;
    }

    // One public candidate and the given public pending names, each seen in 3 sources.
    void seed(const std::vector<std::string>& pending) {
        NameDictionary dictionary;
        // The confirmed public entry comes first, so the pending names start at index 1.
        dictionary.entries.push_back(entry("Example Cloud", true, true, 5));
        for (const std::string& name : pending) dictionary.entries.push_back(entry(name, false, true, 3));
        store_->saveNameDictionary(dictionary);
    }
    std::string idOf(const IntelligenceController& controller, const std::string& canonical) const {
        for (const NameEntry& e : controller.dictionary().entries) {
            if (e.canonical == canonical) return e.id;
        }
        return {};
    }

    void answer(const std::string& observed, TestHttpResponse reply) {
        // Replies are read on the server thread, so writes take the same mutex.
        std::lock_guard lock(mutex_);
        replies_[observed] = std::move(reply);
    }
    std::vector<std::string> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    // Runs once, forced, and waits until the run has ended.
    void runForced(IntelligenceController& controller) {
        // The forced run starts here; the wait gives it 15 s to stop being busy.
        controller.runAutomaticIfReady(true);
        ASSERT_TRUE(testing::waitUntil([&] { return !controller.busy(); }, 15000));
    }
    // One counter per local day, each under its own key in defaults; a missing key gives nullopt.
    std::optional<std::int64_t> counter(const std::string& day) const {
        return defaults_->integer("oramoAutoCalls-" + day);
    }
    static std::int64_t tokyo(const char* text) {
        // The text carries its own offset, so the result does not depend on the process time zone.
        return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toMSecsSinceEpoch();
    }

    // Runs on the server thread for each request. It reads state.observed from the JSON body,
    // records it and runs the optional hook under the lock. It then answers from the table, or
    // with a none answer at 0.9 when the name has no entry.
    TestHttpResponse handle(const TestHttpRequest& request) {
        const Json::Value body = Json::parse(request.body);
        const std::string observed = body["state"]["observed"].get<std::string>();
        std::lock_guard lock(mutex_);
        asked_.push_back(observed);
        if (onRequest_) onRequest_();
        const auto found = replies_.find(observed);
        return found != replies_.end() ? found->second : response(200, nameAnswer("none", 0.9));
    }

    testing::TempDir dir_;
    // The wall clock starts at noon local time on the day the counter tests use.
    ManualClock clock_{tokyo("2026-03-05T12:00:00+09:00")};
    ManualMonotonicClock monotonic_;
    std::shared_ptr<testing::MemoryKeychain> keychain_;
    std::shared_ptr<KeychainVault> vault_;
    std::shared_ptr<MemoryDefaults> defaults_;
    std::shared_ptr<ClipStore> store_;
    std::shared_ptr<HttpClient> http_;
    mutable std::mutex mutex_;
    std::map<std::string, TestHttpResponse> replies_;
    std::vector<std::string> asked_;
    std::function<void()> onRequest_;
    // authority_ and server_ are declared last, so dir_, the mutex and the reply table all exist
    // before the server can call handle.
    TestCertificateAuthority authority_{dir_.path().string()};
    HttpsTestServer server_{authority_, {kHost}, [this](const TestHttpRequest& r) { return handle(r); }};
};

TEST_F(AutomaticJudgmentTest, CounterAtNineteenLetsExactlyOneMoreRequestGo) {
    // Two pending names, so a run cut off after one of them shows the limit.
    seed({"エグザンプル", "イグザンプル"});
    // The day's counter starts at 19, one below the daily limit of 20.
    defaults_->set("oramoAutoCalls-2026-03-05", std::int64_t{19});
    auto controller = make();
    runForced(*controller);
    // Only the first pending name is sent, and the counter reaches 20.
    EXPECT_EQ(asked(), std::vector<std::string>{"エグザンプル"});
    EXPECT_EQ(counter("2026-03-05"), 20);

    // A second forced run sends nothing, and the status reports that today's limit of 20 has been
    // reached.
    runForced(*controller);
    EXPECT_EQ(asked().size(), 1u);
    EXPECT_EQ(controller->status(), "今日のOramo自動判定は20件に達しました。手元の収集は続きます。");
}

TEST_F(AutomaticJudgmentTest, SpacingFollowsTheMonotonicClockNotTheWallClock) {
    seed({"エグザンプル", "イグザンプル"});
    // The second name is answered none when it is finally sent.
    answer("イグザンプル", response(200, nameAnswer("none", 0.9)));
    NameDictionary dictionary = store_->loadNameDictionary();
    dictionary.entries[2].publicTerm = false;  // the second name waits until it is marked public
    store_->saveNameDictionary(dictionary);
    auto controller = make();
    runForced(*controller);
    ASSERT_EQ(asked().size(), 1u);
    // Marking the name public makes it due, but the spacing decides when it goes.
    controller->setPublic(idOf(*controller, "イグザンプル"), true);

    struct Step {
        std::int64_t monotonicSeconds;
        std::int64_t wallSeconds;
        std::size_t asked;
    };
    // 299 s after the start, although the wall clock moved an hour; then 301 s.
    for (const Step step : {Step{299, 3600, 1}, Step{2, -7200, 2}}) {
        // The steps add up. The first brings the monotonic clock to 299 s with the wall clock an
        // hour ahead; the second brings it to 301 s with the wall clock an hour behind the start.
        // Only the second run sends, so the wait between sends is measured on the monotonic clock.
        monotonic_.advance(step.monotonicSeconds * 1000);
        clock_.advance(step.wallSeconds * 1000);
        // Unforced runs respect the spacing that runForced skips.
        controller->runAutomaticIfReady(false);
        ASSERT_TRUE(testing::waitUntil([&] { return !controller->busy(); }, 15000));
        EXPECT_EQ(asked().size(), step.asked) << step.monotonicSeconds;
    }
}

TEST_F(AutomaticJudgmentTest, StoppingWhileARequestIsInFlightEndsTheRun) {
    seed({"エグザンプル", "イグザンプル"});
    // The body is incomplete JSON and the stall flag holds the reply back, so the first request is
    // still open when the stop comes.
    TestHttpResponse stalled = response(200, "{");
    stalled.stall = true;
    answer("エグザンプル", stalled);
    auto controller = make();
    controller->runAutomaticIfReady(true);
    // The run counts as busy as soon as it starts, before the request reaches the server.
    ASSERT_TRUE(controller->busy());
    ASSERT_TRUE(testing::waitUntil([&] { return asked().size() == 1; }, 15000));
    controller->stopAutomatic();
    ASSERT_TRUE(testing::waitUntil([&] { return !controller->busy(); }, 15000));
    EXPECT_EQ(controller->status(), "Oramoの自動判定を保留しました。手元の候補は保持しています。");
    EXPECT_EQ(asked().size(), 1u);
    // Stopping turns automatic judgment off and writes the setting as false. It keeps no name as
    // checked, and a new controller reads the off setting.
    EXPECT_FALSE(controller->automaticOramo());
    EXPECT_EQ(defaults_->boolean("oramoAutomaticEnabled"), false);
    EXPECT_TRUE(controller->automaticChecked().empty());
    EXPECT_FALSE(make()->automaticOramo()) << "stays off after a relaunch";
}

TEST_F(AutomaticJudgmentTest, EachSendCountsOnItsOwnLocalDayAndOldCountersGo) {
    seed({"エグザンプル", "イグザンプル"});
    // One second before local midnight.
    clock_.set(tokyo("2026-03-05T23:59:59+09:00"));
    defaults_->set("oramoAutoCalls-2026-02-03", std::int64_t{20});  // 30 days before the 6th: kept
    defaults_->set("oramoAutoCalls-2026-02-04", std::int64_t{20});
    defaults_->set("oramoAutoCalls-2026-02-02", std::int64_t{20});  // 32 days before: removed
    defaults_->set("oramoAutoCalls-later", std::int64_t{3});       // not a date: left alone
    // The hook runs on the server thread under the mutex and moves the wall clock 2 s, so the
    // second request is sent on the next local day.
    onRequest_ = [this] { clock_.advance(2000); };  // midnight passes during the first request
    auto controller = make();
    runForced(*controller);
    EXPECT_EQ(asked().size(), 2u);
    // Each send is counted on the local day it was sent, one on each side of midnight.
    EXPECT_EQ(counter("2026-03-05"), 1);
    EXPECT_EQ(counter("2026-03-06"), 1);
    EXPECT_EQ(counter("2026-02-02"), std::nullopt);
    EXPECT_EQ(counter("2026-02-04"), 20);
    EXPECT_EQ(defaults_->integer("oramoAutoCalls-later"), 3);
}

TEST_F(AutomaticJudgmentTest, AFailingNameIsBackedOffWhileServiceFailuresStopTheRun) {
    // wholeService marks replies that stop the whole run instead of counting against the name.
    struct Case {
        const char* name;
        TestHttpResponse reply;
        bool wholeService;
    };
    const std::vector<Case> cases{
        {"refused request", response(422, "{}"), false},
        {"answer that fails validation", response(200, R"({"model":"oramo-1.13.0","answers":{}})"), false},
        {"refused key", response(401, "{}"), true},
        {"forbidden", response(403, "{}"), true},
        {"rate limit", response(429, "{}"), true},
        {"server trouble", response(503, "{}"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Each case starts from empty tables; the lock keeps the server thread from reading
            // them while they change.
            std::lock_guard lock(mutex_);
            asked_.clear();
            replies_.clear();
        }
        // The day's counter is removed, so the daily limit never ends a case early.
        defaults_->remove("oramoAutoCalls-2026-03-05");
        // ポイズン is the first pending name and is sent first in both branches; each case makes a
        // fresh controller, while the store, defaults and monotonic clock carry over.
        seed({"ポイズン", "エグザンプル"});
        answer("ポイズン", c.reply);
        auto controller = make();
        runForced(*controller);
        EXPECT_EQ(controller->status(), "Oramoの自動判定を保留しました。手元の候補は保持しています。");
        // A service failure ends the run after the first request and holds nothing against the
        // name, so the next forced run sends the same name again.
        if (c.wholeService) {
            EXPECT_EQ(asked(), std::vector<std::string>{"ポイズン"});
            runForced(*controller);
            EXPECT_EQ(asked().size(), 2u) << "not held against the name";
            EXPECT_EQ(asked()[1], "ポイズン");
            continue;
        }
        // A failure of the name lets the run go on to the next name. The next forced run skips the
        // failing name, and only after the monotonic clock moves 3,601 s is it sent again.
        EXPECT_EQ(asked(), (std::vector<std::string>{"ポイズン", "エグザンプル"}));
        runForced(*controller);
        EXPECT_EQ(asked().size(), 2u) << "the failing name waits";
        monotonic_.advance(3'601'000);
        runForced(*controller);
        ASSERT_EQ(asked().size(), 3u);
        EXPECT_EQ(asked()[2], "ポイズン");
    }
}

TEST_F(AutomaticJudgmentTest, AnswersAreAppliedAndJudgedNamesAreKeptWithTheLibrary) {
    seed({"エグザンプル", "イグザンプル"});
    // A c0 answer at 0.99 for the first name, and none for the second.
    answer("エグザンプル", response(200, nameAnswer("c0", 0.99)));
    answer("イグザンプル", response(200, nameAnswer("none", 0.9)));
    auto controller = make();
    runForced(*controller);
    EXPECT_EQ(controller->status(), "Oramoの判定と複数の出現記録から、置換辞書へ自動登録しました。");
    // The c0 answer, with the entry's three observations, gives one learned rule that replaces the
    // pending spelling with the candidate's canonical name.
    ASSERT_EQ(controller->dictionary().learned.size(), 1u);
    EXPECT_EQ(controller->dictionary().learned[0].rule.original(), "エグザンプル");
    EXPECT_EQ(controller->dictionary().learned[0].rule.replacement(), "Example Cloud");
    EXPECT_EQ(controller->automaticChecked().size(), 2u) << "a none answer counts as judged";

    // A new controller over the same store reads the same checked names; its forced run finds
    // nothing due, never becomes busy and sends nothing.
    auto relaunched = make();
    EXPECT_EQ(relaunched->automaticChecked(), controller->automaticChecked());
    relaunched->runAutomaticIfReady(true);
    EXPECT_FALSE(relaunched->busy());
    EXPECT_EQ(asked().size(), 2u);
}

}  // namespace
}  // namespace quorvel
