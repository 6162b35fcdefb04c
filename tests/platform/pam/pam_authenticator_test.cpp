/*
 * Drives PamAuthenticator through pam_wrapper with the test's own service files, using a scripted
 * PamConversation that plays the user and logs every callback. SetUp refuses to run unless the
 * wrapper is active. It then writes a pam_matrix password file for the running user and points
 * PAM_MATRIX_PASSWD at it. Each case checks the outcome and, where it matters, the order of
 * conversation events: begin with the reason, any questions, then end.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/util/files.h"
#include "platform/pam_authenticator.h"
#include "platform/terminal_conversation.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

// The PAM path, under pam_wrapper with the service files of this folder's CMakeLists.txt.
namespace quorvel {
namespace {

using Outcome = AuthenticationOutcome;

// A user who answers every password question from a script; records what was shown.
class ScriptedConversation final : public PamConversation {
public:
    // Answers are handed out one per ask, in order. A nullopt entry and running past the end both
    // give nullopt, and reachable is what begin returns.
    explicit ScriptedConversation(std::vector<std::optional<std::string>> answers, bool reachable = true)
        : answers_(std::move(answers)), reachable_(reachable) {}

    // Logging the reason lets tests check exactly which text reached the user.
    bool begin(const std::string& reason) override {
        events.push_back("begin:" + reason);
        return reachable_;
    }
    std::optional<std::string> ask(const std::string&, bool echo) override {
        events.push_back(echo ? "ask:echo" : "ask:hidden");
        // Once the script is used up, every further question gets nullopt, the same as a user
        // giving no answer.
        if (next_ >= answers_.size()) return std::nullopt;
        return answers_[next_++];
    }
    void show(const std::string&, bool isError) override { events.push_back(isError ? "error" : "info"); }
    void end() override { events.push_back("end"); }

    std::vector<std::string> events;

private:
    std::vector<std::optional<std::string>> answers_;
    std::size_t next_ = 0;
    bool reachable_;
};

class PamAuthenticatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Refuse to run against the system's own PAM configuration.
        const char* wrapped = std::getenv("PAM_WRAPPER");
        const char* services = std::getenv("PAM_WRAPPER_SERVICE_DIR");
        const char* preload = std::getenv("LD_PRELOAD");
        // All three must hold: PAM_WRAPPER equal to 1, a service directory given, and pam_wrapper
        // named in LD_PRELOAD. Otherwise the test fails with the ctest hint before any PAM call.
        ASSERT_TRUE(wrapped && std::string(wrapped) == "1" && services && preload &&
                    std::string(preload).find("pam_wrapper") != std::string::npos)
            << "run through ctest: PAM must be wrapped";

        // pam_matrix's password database: the running user, a throwaway password, the service.
        const passwd* user = ::getpwuid(::getuid());
        ASSERT_NE(user, nullptr);
        passdb_ = dir_ / "passdb";
        Files::writeAtomic(passdb_, toBytes(std::string(user->pw_name) + ":right-answer:quorvel-matrix\n"));
        // The ScopedEnv sits in an optional so it can be set here, once the file path is known,
        // rather than at fixture construction.
        passwdEnv_.emplace("PAM_MATRIX_PASSWD", passdb_.string());
    }

    // Builds a fresh authenticator and a fresh 60 second context on every call, so no earlier
    // success carries over between calls.
    Outcome authenticate(const std::string& service, std::shared_ptr<PamConversation> conversation) {
        PamAuthenticator authenticator(std::move(conversation), service);
        AuthenticationContext context("reason text", std::chrono::seconds(60));
        return authenticator.authenticate(context);
    }

    testing::TempDir dir_;
    std::filesystem::path passdb_;
    std::optional<testing::ScopedEnv> passwdEnv_;
};

TEST_F(PamAuthenticatorTest, PermitAndDenyServices) {
    auto permitted = std::make_shared<ScriptedConversation>(std::vector<std::optional<std::string>>{});
    EXPECT_EQ(authenticate("quorvel-permit", permitted), Outcome::success);
    // A service that asks no password produces only the begin and end events.
    EXPECT_EQ(permitted->events, (std::vector<std::string>{"begin:reason text", "end"}));

    auto denied = std::make_shared<ScriptedConversation>(std::vector<std::optional<std::string>>{});
    EXPECT_EQ(authenticate("quorvel-deny", denied), Outcome::failed);
    // Authenticated but refused by account management: still no.
    EXPECT_EQ(authenticate("quorvel-refused", denied), Outcome::failed);
}

TEST_F(PamAuthenticatorTest, PasswordAnswers) {
    struct Case {
        std::optional<std::string> answer;
        Outcome expected;
    };
    // The empty string counts as a wrong answer and fails, while nullopt, meaning no answer at
    // all, maps to cancelled.
    const Case cases[] = {
        {"right-answer", Outcome::success},
        {"wrong-answer", Outcome::failed},
        {"", Outcome::failed},
        {std::nullopt, Outcome::cancelled},
    };
    for (const Case& c : cases) {
        auto user = std::make_shared<ScriptedConversation>(std::vector<std::optional<std::string>>{c.answer});
        EXPECT_EQ(authenticate("quorvel-matrix", user), c.expected) << static_cast<int>(c.expected);
        // At least three events are needed for begin, the hidden question and end. Whatever falls
        // between them, such as error messages, is not checked.
        ASSERT_GE(user->events.size(), 3u);
        EXPECT_EQ(user->events.front(), "begin:reason text");
        EXPECT_EQ(user->events[1], "ask:hidden");
        EXPECT_EQ(user->events.back(), "end");
    }
}

TEST_F(PamAuthenticatorTest, NobodyToAskNeverSucceeds) {
    // Even a service that permits everything needs someone at the other end.
    EXPECT_EQ(authenticate("quorvel-permit", nullptr), Outcome::failed);
    auto unreachable = std::make_shared<ScriptedConversation>(std::vector<std::optional<std::string>>{}, false);
    EXPECT_EQ(authenticate("quorvel-permit", unreachable), Outcome::failed);
    // When begin returns false, the conversation stops there, with no question and no end.
    EXPECT_EQ(unreachable->events, std::vector<std::string>{"begin:reason text"});
    // A terminal path that does not exist, and a plain file in place of a terminal, must both fail
    // even under the permit service.
    EXPECT_EQ(authenticate("quorvel-permit", std::make_shared<TerminalConversation>(dir_ / "no-terminal")),
              Outcome::failed);
    std::ofstream(dir_ / "plain-file") << "not a terminal";
    EXPECT_EQ(authenticate("quorvel-permit", std::make_shared<TerminalConversation>(dir_ / "plain-file")),
              Outcome::failed);
}

TEST_F(PamAuthenticatorTest, DefaultServiceFallsBackToOther) {
    auto user = std::make_shared<ScriptedConversation>(std::vector<std::optional<std::string>>{});
    // Without a service name the authenticator falls back to PAM's other service. With no answers
    // scripted, it still succeeds.
    PamAuthenticator authenticator(user);
    AuthenticationContext context("reason text", std::chrono::seconds(60));
    EXPECT_EQ(authenticator.authenticate(context), Outcome::success);
}

TEST_F(PamAuthenticatorTest, ContextReusedWithinItsLifetimePromptsOnce) {
    auto user = std::make_shared<ScriptedConversation>(
        std::vector<std::optional<std::string>>{"right-answer", "right-answer"});
    PamAuthenticator authenticator(user, "quorvel-matrix");
    AuthenticationContext context("reason text", std::chrono::seconds(60));
    EXPECT_EQ(authenticator.authenticate(context), Outcome::success);
    // The second call reuses the still-valid context and does not ask again, so only one hidden
    // question is logged.
    EXPECT_EQ(authenticator.authenticate(context), Outcome::success);
    EXPECT_EQ(std::count(user->events.begin(), user->events.end(), "ask:hidden"), 1);

    AuthenticationContext next("reason text", std::chrono::seconds(60));
    // A new context asks again, and only now is the second scripted answer used.
    EXPECT_EQ(authenticator.authenticate(next), Outcome::success);
    EXPECT_EQ(std::count(user->events.begin(), user->events.end(), "ask:hidden"), 2);
}

}  // namespace
}  // namespace quorvel
