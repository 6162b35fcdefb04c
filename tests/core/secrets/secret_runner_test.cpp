/*
 * Tests SecretRunner, which starts an executable named by absolute path with one secret set in its
 * environment under a checked name. It returns the child's combined output with every form of that
 * secret, and of any further listed values, redacted. The tests cover the name rule, the redaction
 * forms and their order, and the refusals made before anything starts. They also cover the reduced
 * environment, exit status and signals, the 16 MiB output bound and the watchdog that ends a
 * child's process group. Helpers wrap /bin/sh runs, turn thrown storage errors into their text and
 * read a process's state from /proc.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/secrets/secret_runner.h"
#include "core/util/error.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Every validation refusal carries this exact text, so the cases compare text, not only the error
// kind.
const std::string refused = "環境変数名または実行ファイルの指定が不正です。実行ファイルは絶対パスで指定してください。";

// Runs the script through /bin/sh -c with the secret under API_TOKEN by default, no further values
// to redact and default limits unless given.
SecretRunner::Result shell(const std::string& script, const std::string& value = "s3cr3t-value",
                           const std::string& name = "API_TOKEN", const SecretRunner::Limits& limits = {}) {
    return SecretRunner::run(value, name, "/bin/sh", {"-c", script}, {}, limits);
}

// A storage PasteError yields its text, any other PasteError a fixed marker and a normal return
// "no error"; other exception types pass through to the test.
std::string storageText(const std::function<void()>& action) {
    try {
        action();
    } catch (const PasteError& e) {
        return e.kind() == PasteError::Kind::storage ? e.text() : "other PasteError";
    }
    return "no error";
}

// Whether a process is gone or only waits to be reaped by its new parent.
bool processEnded(const std::string& pid) {
    // No /proc entry means the process is gone and already reaped.
    std::ifstream stat("/proc/" + pid + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    // The state letter follows the last ')' and one space; rfind is used because the command name
    // inside the parentheses may itself contain ')'. 'Z' marks a zombie: ended, but not yet
    // reaped.
    auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

TEST(SecretRunnerNames, FollowsTheNameRule) {
    const std::string longest(64, 'A');
    // Allowed names are upper-case letters, digits and underscores, 1 to 64 characters long and
    // not starting with a digit. Listed loader, search-path and tool variables such as PATH and
    // LD_PRELOAD are refused even though they match that shape; LANG is allowed.
    const std::pair<std::string, bool> cases[] = {
        {"API_TOKEN", true},  {"_X", true},           {longest, true},       {"LDAP_PASSWORD", true},
        {"LANG", true},       {"api_token", false},   {"1TOKEN", false},     {longest + "A", false},
        {"", false},          {"PATH", false},        {"CODEX_HOME", false}, {"NODE_OPTIONS", false},
        {"LD_PRELOAD", false}, {"DYLD_INSERT_LIBRARIES", false},              {"GCONV_PATH", false},
        {"GLIBC_TUNABLES", false}, {"LOCPATH", false}, {"API-TOKEN", false},  {"API_TOKEN\n", false},
        {"TOKEN\xC3\x84", false},
    };
    for (const auto& [name, allowed] : cases) EXPECT_EQ(SecretRunner::environmentNameIsAllowed(name), allowed) << name;
}

TEST(SecretRunnerRedaction, ReplacesEveryForm) {
    const std::vector<std::string> values{"a/b\"c\nd"};
    // The value holds a slash, a quote and a newline, so each form differs: raw, the Base64 in the
    // b64 case, JSON with all three escaped, and percent-encoded. Each is replaced where it
    // occurs, including twice back to back.
    const std::pair<std::string, std::string> cases[] = {
        {"raw a/b\"c\nd end", "raw [REDACTED] end"},
        {"b64 YS9iImMKZA== end", "b64 [REDACTED] end"},
        {"json {\"k\":\"a\\/b\\\"c\\nd\"}", "json {\"k\":\"[REDACTED]\"}"},
        {"url ?q=a%2Fb%22c%0Ad&x", "url ?q=[REDACTED]&x"},
        {"twice a/b\"c\nda/b\"c\nd", "twice [REDACTED][REDACTED]"},
        {"nothing here", "nothing here"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(SecretRunner::redact(text, values), expected) << text;
}

TEST(SecretRunnerRedaction, PercentFormKeepsLettersMarksAndDigits) {
    // The percent form keeps letters, marks and digits literal and escapes only the rest, so "été
    // 2" is sought as "été%202". The fully escaped é texts do not match it; the raw text and the
    // mixed form do.
    EXPECT_EQ(SecretRunner::redact("x=%C3%A9t%C3%A9 x=%C3%A9t%C3%A92 x=été 2", {"été 2"}),
              "x=%C3%A9t%C3%A9 x=%C3%A9t%C3%A92 x=[REDACTED]");
    EXPECT_EQ(SecretRunner::redact("q=été%202&", {"été 2"}), "q=[REDACTED]&");
    // Control characters travel as \u escapes in JSON.
    EXPECT_EQ(SecretRunner::redact("\"k\\u0001ey\"", {"k\x01" "ey"}), "\"[REDACTED]\"");
}

// Trace of the second case: the longer form RQ== is replaced first, giving "xE [REDACTED]". The
// raw E pass then hits the E in xE and both E letters of the mark already written, giving the
// expected text.
TEST(SecretRunnerRedaction, LongerFormsFirstAndOneAfterAnother) {
    // The longer value contains the shorter one: it is replaced whole, not around the shorter one.
    EXPECT_EQ(SecretRunner::redact("key-123456 and 123", {"123", "key-123456"}), "[REDACTED] and [REDACTED]");
    // Later, shorter forms also work on the marks written for earlier ones ("RQ==" is E in Base64).
    EXPECT_EQ(SecretRunner::redact("xE RQ==", {"E"}), "x[REDACTED] [R[REDACTED]DACT[REDACTED]D]");
    // Empty values hide nothing; no values leave the text as it is.
    EXPECT_EQ(SecretRunner::redact("abc", {"", ""}), "abc");
    EXPECT_EQ(SecretRunner::redact("", {"abc"}), "");
}

TEST(SecretRunnerValidation, RefusesBeforeStartingAnything) {
    testing::TempDir dir;
    const auto marker = (dir / "started").string();
    // This file gets a script line but mode 0600, so it exists and has an absolute path yet cannot
    // be executed.
    const auto plainFile = (dir / "plain").string();
    std::ofstream(plainFile) << "#!/bin/sh\n";
    ::chmod(plainFile.c_str(), 0600);
    struct Case {
        std::string name, executable, value;
        std::vector<std::string> arguments;
    };
    // The cases cover a lower-case name, reserved names, a relative or empty path, a file without
    // execute permission, a directory, and a NUL byte in the value, the path or an argument. The
    // std::string(ptr, n) constructors keep the NUL that a plain literal would end at.
    const Case cases[] = {
        {"api_token", "/usr/bin/touch", "v", {marker}},
        {"PATH", "/usr/bin/touch", "v", {marker}},
        {"LD_PRELOAD", "/usr/bin/touch", "v", {marker}},
        {"API_TOKEN", "usr/bin/touch", "v", {marker}},
        {"API_TOKEN", "", "v", {marker}},
        {"API_TOKEN", plainFile, "v", {marker}},
        {"API_TOKEN", dir.path().string(), "v", {marker}},
        {"API_TOKEN", "/usr/bin/touch", std::string("a\0b", 3), {marker}},
        {"API_TOKEN", std::string("/usr/bin/touch\0x", 16), "v", {marker}},
        {"API_TOKEN", "/usr/bin/touch", "v", {marker + std::string("\0x", 2)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(storageText([&] { SecretRunner::run(c.value, c.name, c.executable, c.arguments, {}); }), refused)
            << c.name << " " << c.executable;
    }
    // Every case would have run touch on the marker, so its absence shows that no process was
    // started for any of them.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(SecretRunnerValidation, AFileThatCannotBeStartedIsReported) {
    testing::TempDir dir;
    const auto notAProgram = (dir / "junk").string();
    // The execute bit is set but the bytes are not a program, so the request passes validation and
    // fails at start with its own message.
    std::ofstream(notAProgram) << "\x01\x02 not a program";
    ::chmod(notAProgram.c_str(), 0700);
    EXPECT_EQ(storageText([&] { SecretRunner::run("v", "API_TOKEN", notAProgram, {}, {}); }),
              "指定したコマンドを起動できません。");
}

// Splits each line of env output at its first '='; lines without one are skipped and a repeated
// name keeps its last value.
std::map<std::string, std::string> environmentOf(const std::string& output) {
    std::map<std::string, std::string> entries;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        auto eq = line.find('=');
        if (eq != std::string::npos) entries[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return entries;
}

TEST(SecretRunnerRun, ChildSeesOnlyThePassThroughNamesAndTheSecret) {
    // The caller-only name and LD_LIBRARY_PATH are set here but are not in the pass-through set,
    // so the child must not see them; LANG and SSL_CERT_DIR are in the set and must arrive
    // unchanged.
    const testing::ScopedEnv callerOnly("QUORVEL_CALLER_ONLY", "leak");
    const testing::ScopedEnv libraryPath("LD_LIBRARY_PATH", "/nowhere");
    const testing::ScopedEnv lang("LANG", "C.UTF-8");
    const testing::ScopedEnv certDir("SSL_CERT_DIR", "/etc/ssl/certs");
    auto result = SecretRunner::run("s3cr3t-value", "API_TOKEN", "/usr/bin/env", {}, {});

    const std::set<std::string> allowed{"PATH",   "HOME",     "USER",          "LOGNAME",      "SHELL",    "TMPDIR",
                                        "LANG",   "LC_ALL",   "LC_CTYPE",      "SSL_CERT_FILE", "SSL_CERT_DIR",
                                        "API_TOKEN"};
    auto entries = environmentOf(result.output);
    for (const auto& [name, value] : entries) EXPECT_TRUE(allowed.count(name)) << name;
    // env prints the secret, and it comes back redacted; the search for "s3cr3t" shows no raw part
    // of it slipped through.
    EXPECT_EQ(entries["API_TOKEN"], "[REDACTED]");
    EXPECT_EQ(entries["LANG"], "C.UTF-8");
    EXPECT_EQ(entries["SSL_CERT_DIR"], "/etc/ssl/certs");
    EXPECT_EQ(result.output.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(result.exitCode, 0);
}

TEST(SecretRunnerRun, SecretReplacesAnInheritedPassThroughEntry) {
    const testing::ScopedEnv lang("LANG", "C.UTF-8");
    auto result = SecretRunner::run("lang-secret", "LANG", "/usr/bin/env", {}, {});
    auto entries = environmentOf(result.output);
    EXPECT_EQ(entries["LANG"], "[REDACTED]");
    // find and rfind agree only when "LANG=" occurs once, so the secret replaced the inherited
    // LANG instead of being added beside it.
    EXPECT_EQ(result.output.find("LANG="), result.output.rfind("LANG="));  // one entry only
}

TEST(SecretRunnerRun, EmptyValueIsSetAndHidesNothing) {
    // "${API_TOKEN-unset}" prints "unset" only for an absent variable, so "[]" proves the variable
    // is set to empty; an empty value redacts nothing, so " plain" survives.
    auto result = shell("printf '[%s]' \"${API_TOKEN-unset}\"; printf ' plain'", "");
    EXPECT_EQ(result.output, "[] plain");
}

TEST(SecretRunnerRun, PassesArgumentsUnchangedAndRedactsFurtherValues) {
    // No shell runs, so "$HOME" reaches printf literally, and "other-secret" is redacted only
    // because it is listed as a further value.
    auto result = SecretRunner::run("v-one", "API_TOKEN", "/usr/bin/printf",
                                    {"%s|%s|%s", "two words", "$HOME", "other-secret"}, {"other-secret"});
    EXPECT_EQ(result.output, "two words|$HOME|[REDACTED]");
}

TEST(SecretRunnerRun, ExitStatusAndSignalArePassedThrough) {
    // For a normal exit, exitCode is the status; for a signal it is the signal number, which is
    // why terminatingSignal is checked too.
    EXPECT_EQ(shell("exit 7").exitCode, 7);
    EXPECT_EQ(shell("exit 0").exitCode, 0);
    EXPECT_EQ(shell("kill -9 $$").exitCode, SIGKILL);
    // Only a signal sets the terminating signal, so a caller can tell "exit 9" from SIGKILL.
    EXPECT_EQ(shell("exit 9").terminatingSignal, 0);
    EXPECT_EQ(shell("kill -9 $$").terminatingSignal, SIGKILL);
    EXPECT_EQ(shell("kill -TERM $$").terminatingSignal, SIGTERM);
}

TEST(SecretRunnerRun, ForwardsTerminationSignalsToTheChildsGroupWhenAsked) {
    testing::TempDir folder;
    const auto marker = folder / "running";
    SecretRunner::Limits limits;
    limits.forwardSignals = true;
    // The sender waits up to 2000 × 5 ms for the marker, so SIGTERM arrives only after the
    // script's trap is set; with forwardSignals the runner's handler passes it to the child's
    // group.
    std::thread sender([&] {
        for (int i = 0; i < 2000 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(5ms);
        ::kill(::getpid(), SIGTERM);  // to this process, which passes it on instead of ending
    });
    // "sh" fills $0 and the marker path becomes $1; the script sets its trap, creates the marker
    // and loops until the trap prints and exits with 5.
    auto result = SecretRunner::run("v", "API_TOKEN", "/bin/sh",
                                    {"-c", "trap 'echo forwarded; exit 5' TERM; : > \"$1\"; while :; do sleep 0.05; done",
                                     "sh", marker.string()},
                                    {}, limits);
    sender.join();
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_NE(result.output.find("forwarded\n"), std::string::npos) << result.output;
    // After run returns, SIGTERM must be back at its default disposition, so the forwarding
    // handler is installed only for the duration of the run.
    struct sigaction current {};
    ::sigaction(SIGTERM, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL) << "the previous handler was not restored";
}

TEST(SecretRunnerRun, OutputAndErrorsShareOneStreamAndInputIsEmpty) {
    // cat must meet end of input at once, or the run would hang; stderr lines land in the same
    // output in the order written.
    auto result = shell("echo out; echo err >&2; cat; echo \"rest $API_TOKEN\"");
    EXPECT_EQ(result.output, "out\nerr\nrest [REDACTED]\n");
    EXPECT_EQ(result.exitCode, 0);
}

TEST(SecretRunnerRun, InvalidUtf8IsRepaired) {
    // Byte 0xFF is not valid UTF-8 and is replaced by U+FFFD, whose UTF-8 bytes are EF BF BD.
    auto result = shell("printf 'a\\377b'");
    EXPECT_EQ(result.output, "a\xEF\xBF\xBD" "b");
}

TEST(SecretRunnerRun, ExactlySixteenMebibytesPassOneByteMoreFails) {
    // 16777216 bytes is exactly maxOutputBytes and passes whole; 16777217 raises the storage error
    // instead of a truncated result.
    auto exact = SecretRunner::run("v", "API_TOKEN", "/usr/bin/head", {"-c", "16777216", "/dev/zero"}, {});
    EXPECT_EQ(exact.output.size(), SecretRunner::maxOutputBytes);
    EXPECT_EQ(exact.exitCode, 0);
    EXPECT_EQ(storageText([] { SecretRunner::run("v", "API_TOKEN", "/usr/bin/head", {"-c", "16777217", "/dev/zero"}, {}); }),
              "出力が上限16MBを超えたため停止しました。");
}

TEST(SecretRunnerRun, EndlessOutputIsStoppedAtTheBound) {
    auto started = std::chrono::steady_clock::now();
    // yes never ends by itself, so only the bound stops it; the 10 s check shows the runner stops
    // the child promptly instead of draining its output.
    EXPECT_EQ(storageText([] { SecretRunner::run("v", "API_TOKEN", "/usr/bin/yes", {}, {}); }),
              "出力が上限16MBを超えたため停止しました。");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(SecretRunnerWatchdog, TerminatesAChildThatRunsTooLong) {
    // exec makes sleep the child itself, so the SIGTERM sent once the 1 s run time has passed ends
    // it at once; the output written before is kept and exitCode reports SIGTERM.
    SecretRunner::Limits limits{1s, 5s};
    auto result = shell("echo before; exec sleep 30", "v", "API_TOKEN", limits);
    EXPECT_EQ(result.output, "before\n");
    EXPECT_EQ(result.exitCode, SIGTERM);
}

TEST(SecretRunnerWatchdog, EndsAGrandchildThatKeepsThePipeOpen) {
    SecretRunner::Limits limits{1s, 5s};
    auto started = std::chrono::steady_clock::now();
    // The child exits at once; its background grandchild holds the output pipe.
    auto result = shell("sleep 30 & echo $!", "v", "API_TOKEN", limits);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(result.exitCode, 0);
    std::string grandchild = result.output.substr(0, result.output.find('\n'));
    ASSERT_FALSE(grandchild.empty());
    // The grandchild may linger as a zombie of its new parent, which processEnded counts as ended;
    // polling lasts up to about 1 s.
    for (int i = 0; i < 100 && !processEnded(grandchild); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(processEnded(grandchild));
}

TEST(SecretRunnerWatchdog, KillsAGroupThatIgnoresTermination) {
    SecretRunner::Limits limits{1s, 300ms};
    auto started = std::chrono::steady_clock::now();
    // TERM is ignored, so only SIGKILL sent after the 300 ms grace ends the group; "survived"
    // never appears, and exitCode is SIGKILL.
    auto result = shell("trap '' TERM; echo ignoring; sleep 30; echo survived", "v", "API_TOKEN", limits);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(result.output, "ignoring\n");
    EXPECT_EQ(result.exitCode, SIGKILL);
}

TEST(SecretRunnerWatchdog, StopsReadingWhenAProcessLeftTheGroup) {
    SecretRunner::Limits limits{1s, 300ms};
    auto started = std::chrono::steady_clock::now();
    // setsid puts the holder of the pipe out of the child's group: the runner still returns.
    auto result = shell("setsid sleep 8 & echo left", "v", "API_TOKEN", limits);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
    EXPECT_EQ(result.output, "left\n");
    EXPECT_EQ(result.exitCode, 0);
}

}  // namespace
}  // namespace quorvel
