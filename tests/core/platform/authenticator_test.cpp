/*
 * Checks the rules every Authenticator shares, using ScriptedAuthenticator, which answers from a
 * script and counts prompts, and a ManualClock that the tests move by hand. A
 * forbidden-interaction flag returns interactionNotAllowed without asking. A success is kept on
 * the context, so later calls return it without a new prompt. A context that was invalidated, has
 * reached its lifetime or sees its clock run backwards fails before any prompt. The last two tests
 * cover a context ended during the prompt and eight threads sharing one context.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/platform/authenticator.h"
#include "support/scripted_authenticator.h"

// The rules every Authenticator shares, whatever asks the user.
namespace quorvel {
namespace {

using testing::ScriptedAuthenticator;
using Outcome = AuthenticationOutcome;

// A remembered success does not lift the flag: with interaction forbidden the call still answers
// interactionNotAllowed, and the single prompt counted is the one made while the flag was off.
TEST(AuthenticatorTest, ForbiddenInteractionNeverPromptsEvenAfterASuccess) {
    ManualClock clock;
    AuthenticationContext context("reason", std::chrono::seconds(60), clock);
    ScriptedAuthenticator user({Outcome::success});
    context.setInteractionNotAllowed(true);
    EXPECT_EQ(user.authenticate(context), Outcome::interactionNotAllowed);
    context.setInteractionNotAllowed(false);
    EXPECT_EQ(user.authenticate(context), Outcome::success);
    context.setInteractionNotAllowed(true);
    EXPECT_EQ(user.authenticate(context), Outcome::interactionNotAllowed);
    EXPECT_EQ(user.promptCount(), 1u);
}

// The script answers cancelled, failed, then success; the fourth call returns the kept success
// without a prompt, so three prompts are counted, not four.
TEST(AuthenticatorTest, OnlyASuccessIsRemembered) {
    ManualClock clock;
    AuthenticationContext context("reason", std::chrono::seconds(60), clock);
    ScriptedAuthenticator user({Outcome::cancelled, Outcome::failed, Outcome::success});
    EXPECT_EQ(user.authenticate(context), Outcome::cancelled);
    EXPECT_EQ(user.authenticate(context), Outcome::failed);
    EXPECT_EQ(user.authenticate(context), Outcome::success);
    EXPECT_EQ(user.authenticate(context), Outcome::success);
    EXPECT_EQ(user.promptCount(), 3u);
}

TEST(AuthenticatorTest, EndedContextsNeverAuthenticate) {
    ManualClock clock;
    ScriptedAuthenticator user;
    user.answerAlways(Outcome::success);

    AuthenticationContext invalidated("reason", std::chrono::seconds(60), clock);
    EXPECT_EQ(user.authenticate(invalidated), Outcome::success);
    invalidated.invalidate();
    EXPECT_EQ(user.authenticate(invalidated), Outcome::failed);

    AuthenticationContext expired("reason", std::chrono::seconds(60), clock);
    // Advancing by 60 000, the 60-second lifetime in the clock's milliseconds, already ends the
    // context, so the lifetime bound is exclusive.
    clock.advance(60'000);
    EXPECT_EQ(user.authenticate(expired), Outcome::failed);

    AuthenticationContext rewound("reason", std::chrono::seconds(60), clock);
    // Stepping the clock back even one unit before the context's start makes it invalid, so a
    // clock running backwards can never stretch a context's life.
    clock.advance(-1);
    EXPECT_FALSE(rewound.isValid());
    EXPECT_EQ(user.authenticate(rewound), Outcome::failed);

    // Only the first context prompted; all three ended contexts failed before asking.
    EXPECT_EQ(user.promptCount(), 1u);
}

// Ends the context while the user is answering, as an owner's timer would.
class SlowUser final : public Authenticator {
public:
    explicit SlowUser(AuthenticationContext& context) : context_(context) {}

protected:
    // authenticate calls this override to ask the user; ending the context here means the success
    // it returns must be thrown away, and the test expects failed.
    Outcome verifyUser(const std::string&) override {
        context_.invalidate();
        return Outcome::success;
    }

private:
    AuthenticationContext& context_;
};

TEST(AuthenticatorTest, ContextEndingDuringThePromptDiscardsTheAnswer) {
    AuthenticationContext context("reason", std::chrono::seconds(60));
    SlowUser user(context);
    EXPECT_EQ(user.authenticate(context), Outcome::failed);
}

// Eight threads race on one context: each must get success while the user is asked once, so
// callers that arrive during the first prompt receive its kept result.
TEST(AuthenticatorTest, ConcurrentReadersThroughOneContextPromptOnce) {
    AuthenticationContext context("reason", std::chrono::seconds(60));
    ScriptedAuthenticator user;
    user.answerAlways(Outcome::success);
    std::vector<std::thread> readers;
    std::atomic<int> successes = 0;
    for (int i = 0; i < 8; ++i) {
        readers.emplace_back([&] {
            if (user.authenticate(context) == Outcome::success) ++successes;
        });
    }
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(successes.load(), 8);
    EXPECT_EQ(user.promptCount(), 1u);
}

}  // namespace
}  // namespace quorvel
