// The program run as its users run it: exact lines and statuses of every command.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "core/util/json.h"
#include "import_stream.h"
#include "quorvel_process.h"

namespace quorvel::testing {
namespace {
namespace fs = std::filesystem;

// Expected stderr lines are whole lines, including the program prefix and the trailing newline, so
// each check compares the exact text.
const std::string kIntegrity = "QuorvelPaste failed: データの整合性を確認できません。\n";
const std::string kInvalidImport = "QuorvelPaste failed: インポート形式が不正です。\n";
const std::string kAuthFailed = "QuorvelPaste failed: キーリングを利用できません (-25293)。アクセス権を確認してください。\n";
const std::string kUsage =
    "QuorvelPaste failed: 保存エラー: 使い方: --secrets-run api-ID --env SERVICE_API_KEY [--field NAME] -- "
    "/absolute/command args\n";

// The accounts of the private keychain's items under a service.
std::vector<std::string> keychainAccounts(const std::string& service) {
    // Queries the Secret Service directly by the service attribute; SECRET_SEARCH_ALL returns
    // every matching item rather than the first. Items without an account attribute are skipped,
    // and with no service available the list is empty.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    GError* error = nullptr;
    SecretService* secretService = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    std::vector<std::string> accounts;
    if (secretService) {
        GList* items = secret_service_search_sync(secretService, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
        for (GList* at = items; at; at = at->next) {
            GHashTable* found = secret_item_get_attributes(SECRET_ITEM(at->data));
            if (auto* account = static_cast<const char*>(g_hash_table_lookup(found, "account"))) accounts.emplace_back(account);
            g_hash_table_unref(found);
        }
        g_list_free_full(items, g_object_unref);
        g_object_unref(secretService);
    }
    if (error) g_error_free(error);
    g_hash_table_unref(attributes);
    return accounts;
}

std::size_t countWithPrefix(const std::vector<std::string>& values, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(values.begin(), values.end(), [&](const std::string& v) { return v.starts_with(prefix); }));
}

Json::Value parsed(const std::string& line) { return Json::parse(line); }

// A stream with two boards and three items, one of them a credential.
std::string sampleStream() {
    // Two boards and three items, so the end line carries 3 and 2. The third item's text is the
    // credential that later tests require never to appear in any output.
    return boardLine("board-a", "仕事", 0) + textItem("item-1", "メモ", "こんにちは", 1'700'000'001) +
           boardLine("board-b", "趣味", 1) + textItem("item-2", "リンク", "https://example.com/a", 1'700'000'002) +
           textItem("item-3", "鍵", kCredential, 1'700'000'003) + endLine(3, 2);
}

class CommandLineTest : public ::testing::Test {
protected:
    ProgramUser user;

    // A library holding the sample stream.
    void importSample() {
        // A failed ASSERT here returns only from this helper; the calling test goes on and fails
        // on its own checks.
        auto result = user.run({"--import"}, sampleStream());
        ASSERT_EQ(result.status, 0) << result.err;
        ASSERT_EQ(result.out, "{\"imported\":3,\"skipped\":0,\"boards\":2}\n");
    }

    std::string aliasOfTheCredential() {
        auto listed = parsed(user.run({"--secrets-list"}).out);
        // Takes the first listed entry; after importSample the only secret is the credential.
        return listed.at(0).at("alias").get<std::string>();
    }

    // Runs with a terminal and the PAM wrapper, whose service directory decides whether
    // authentication passes; QUORVEL_PAM_DENYING_SERVICES makes it refuse.
    Finished runWithTerminal(const std::vector<std::string>& arguments, const char* services = QUORVEL_PAM_SERVICES) {
        ProgramUser::Options options;
        options.terminal = true;
        options.pam = true;
        options.environment["PAM_WRAPPER_SERVICE_DIR"] = services;
        return user.run(arguments, options);
    }
};

// ---- Arguments and start modes ----

TEST_F(CommandLineTest, RefusesUnknownOptionsAndMissingValuesBeforeAnyMode) {
    // Every case fails during parsing alone. A missing value is reported even when another mode
    // option comes first, and the option named is the one parsing trips on.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus"}, "不明なオプションです: --bogus"},
        {{"--demo", "--verify-vaults"}, "不明なオプションです: --verify-vaults"},
        {{"--register-host"}, "--register-host に値を指定してください"},
        {{"--library-summary", "--register-host"}, "--register-host に値を指定してください"},
        {{"--pair-device"}, "--pair-device に値を指定してください"},
        {{"--sync-server", "--port"}, "--port に値を指定してください"},
        {{"--revoke-peer"}, "--revoke-peer に値を指定してください"},
        {{"--pair-device", "phone", "--pair-output"}, "--pair-output に値を指定してください"},
        {{"--secrets-list", "--query"}, "--query に値を指定してください"},
        {{"--secrets-run", "api-1", "--env", "--", "/bin/true"}, "--env に値を指定してください"},
        {{"--secrets-run", "api-1", "--env", "K", "--field"}, "--field に値を指定してください"},
        {{"--register-host", "/x.qvpair", "--expect-certificate"}, "--expect-certificate に値を指定してください"},
    };
    for (const auto& [arguments, description] : cases) {
        auto result = user.run(arguments);
        EXPECT_EQ(result.status, 1) << arguments.front();
        EXPECT_EQ(result.err, "QuorvelPaste failed: " + description + "\n");
        EXPECT_EQ(result.out, "");
    }
    // No refused start may create the data root, whichever case ran.
    EXPECT_FALSE(fs::exists(user.dataRoot())) << "a refused start opened a library";
}

TEST_F(CommandLineTest, ValuesAndChildArgumentsAreNotTakenForOptions) {
    // A value that looks like an option is a value; after "--" everything belongs to the child.
    auto listed = user.run({"--secrets-list", "--query", "--unknown-looking"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "[]\n");
    // "--anything" after "--" goes to /bin/echo, so parsing succeeds and the run fails later, on
    // the unknown alias rather than on the option.
    auto run = user.run({"--secrets-run", "api-000000000000", "--env", "K", "--", "/bin/echo", "--anything"});
    EXPECT_EQ(run.err, "QuorvelPaste failed: 保存エラー: 指定したキー名がありません。--secrets-listで確認してください。\n");
}

TEST_F(CommandLineTest, DispatchOrderPicksOneCommand) {
    // --permission-status wins over --verify: it prints the fixed permission report and no library
    // file is created.
    auto permission = user.run({"--verify", "--permission-status"});
    EXPECT_EQ(permission.status, 0);
    EXPECT_EQ(permission.out, "{\"accessibilityTrusted\":false,\"bundleIdentifier\":\"unknown\",\"promptShown\":false}\n");
    EXPECT_FALSE(fs::exists(user.library())) << "the integrity check ran too";

    auto vault = user.run({"--verify", "--verify-vault"});
    EXPECT_EQ(vault.status, 0) << vault.err;
    EXPECT_EQ(vault.out, "{\"protectedItemsReadBackVerified\":0,\"valuesExposed\":false}\n");

    auto verify = user.run({"--verify"});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.out, "{\"boards\":0,\"items\":0,\"missingPayloads\":0,\"normalPayloadsVerified\":0,\"secrets\":0}\n");

    // The sync command line comes before the import, and registration before every command.
    auto sync = user.run({"--import", "--sync-peers"}, sampleStream());
    // No import summary is printed, so --sync-peers took the run.
    EXPECT_EQ(sync.out.find("imported"), std::string::npos);
    // Registration is handled first and fails on the missing pairing file, so the import never
    // runs; the library summary afterward still shows zero items.
    auto registration = user.run({"--import", "--register-host", user.scratch("none.qvpair").string()}, sampleStream());
    EXPECT_EQ(registration.status, 1);
    EXPECT_TRUE(registration.err.starts_with("QuorvelPaste register-host failed: ")) << registration.err;
    EXPECT_EQ(registration.out, "");
    EXPECT_EQ(parsed(user.run({"--library-summary"}).out).at("items"), 0) << "an import ran beside another mode";
}

TEST_F(CommandLineTest, SmokeRunsUseAFreshRootThatGoesWithTheProcess) {
    // TMPDIR points the smoke root into scratch. An empty temp folder and no data root afterward
    // show that the root went with the process.
    const fs::path temp = user.scratch("tmp");
    fs::create_directories(temp);
    ProgramUser::Options options;
    options.environment["TMPDIR"] = temp.string();
    auto result = user.run({"--replica-smoke-test", "--library-summary"}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(parsed(result.out).at("items"), 0);
    EXPECT_FALSE(fs::exists(user.dataRoot()));
    EXPECT_TRUE(fs::is_empty(temp)) << "the smoke root was left behind";
}

TEST_F(CommandLineTest, ApplicationStartsWithoutCommandOptionsAndEndsOnSignals) {
    // Arguments after "--" are not parsed as options, so the application starts normally; the
    // library file appearing shows it came up.
    const pid_t pid = user.start({"--", "--not-an-option-after-the-separator"}, {});
    ASSERT_TRUE(eventually([&] { return fs::exists(user.library()); })) << "the application did not open the library";
    // SIGTERM ends it with status 0, and the data root and library keep owner-only modes 0700 and
    // 0600.
    EXPECT_EQ(user.stop(pid, SIGTERM), 0);
    EXPECT_EQ(modeOf(user.dataRoot()), 0700u);
    EXPECT_EQ(modeOf(user.library()), 0600u);
}

TEST_F(CommandLineTest, DemoLibrariesGoWithTheirSessionAndStaleOnesAtTheNextStart) {
    const fs::path demo = user.dataRoot() / "Demo";
    // A session folder with a lock file and a library, as a killed session would leave it; the
    // next demo start is expected to remove it.
    fs::create_directories(demo / "STALE");
    std::ofstream(demo / "STALE" / "session.lock") << "";
    std::ofstream(demo / "STALE" / "library.sqlite") << "left by a killed session";

    const pid_t pid = user.start({"--demo"}, {});
    fs::path session;
    ASSERT_TRUE(eventually([&] {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(demo, ignored)) {
            if (entry.path().filename() != "STALE" && fs::exists(entry.path() / "library.sqlite")) session = entry.path();
        }
        // Done once a session folder other than STALE holds a library and STALE is gone.
        return !session.empty() && !fs::exists(demo / "STALE");
    }));
    EXPECT_EQ(modeOf(session), 0700u);
    EXPECT_EQ(user.stop(pid, SIGINT), 0);
    // After SIGINT the session removes its own folder, leaving Demo empty.
    EXPECT_TRUE(fs::is_empty(demo)) << "the demo library outlived its session";
}

// ---- Diagnostics ----

TEST_F(CommandLineTest, KeychainCheckPrintsTheFixedTextAndLeavesNoProbe) {
    const std::string expected =
        "{\"keychain\":true,\"protectedItemCreated\":true,\"readWithoutAuthenticationDenied\":true,\"aesRoundtrip\":true}\n";
    // Two runs, so a probe item left by the first one would show up; afterward no probe- account
    // may remain in the keychain.
    for (int run = 0; run < 2; ++run) {
        auto result = user.run({"--keychain-check"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, expected);
    }
    EXPECT_EQ(countWithPrefix(keychainAccounts("zz.omberly.quorvel-paste"), "probe-"), 0u);
    EXPECT_FALSE(fs::exists(user.dataRoot())) << "the keychain check opened a library";
}

TEST_F(CommandLineTest, DesktopStatusOfTheLocalProfile) {
    importSample();
    auto result = user.run({"--desktop-status"});
    EXPECT_EQ(result.status, 0) << result.err;
    // Only the local profile exists, so no hosts are registered and the counts are the sample's.
    EXPECT_EQ(result.out, "{\"boards\":2,\"items\":3,\"registeredHosts\":0,\"secrets\":1,\"selectedProfile\":\"local\"}\n");
}

// ---- Import and comparison ----

TEST_F(CommandLineTest, ImportThenCompareRoundTrip) {
    importSample();
    EXPECT_EQ(modeOf(user.dataRoot()), 0700u);
    EXPECT_EQ(modeOf(user.library()), 0600u);

    // Comparing the same stream matches every record, and the secret's body is checked by keyed
    // digest without opening its keychain item.
    auto compare = user.run({"--compare-import"}, sampleStream());
    EXPECT_EQ(compare.status, 0) << compare.err;
    EXPECT_EQ(compare.out,
              "{\"matchedItems\":3,\"matchedBoards\":2,\"secretPayloadVerification\":\"keyed digest without unlocking\"}\n");

    auto again = user.run({"--import"}, sampleStream());
    // The reimport skips all three items, and the two boards are still counted.
    EXPECT_EQ(again.out, "{\"imported\":0,\"skipped\":3,\"boards\":2}\n");

    auto summary = parsed(user.run({"--library-summary"}).out);
    EXPECT_EQ(summary.at("items"), 3);
    EXPECT_EQ(summary.at("boards"), 2);
    EXPECT_EQ(summary.at("secrets"), 1);
    auto protection = user.run({"--protection-summary"});
    // The credential's body is held only in the vault: one vault reference and no copy in the
    // normal payload.
    EXPECT_EQ(protection.out, "{\"items\":3,\"vaultItemsWithNormalDBPayload\":0,\"vaultReferences\":1}\n");
    auto verify = user.run({"--verify"});
    // Only the two ordinary bodies are verified from the library; the secret is counted
    // separately.
    EXPECT_EQ(verify.out, "{\"boards\":2,\"items\":3,\"missingPayloads\":0,\"normalPayloadsVerified\":2,\"secrets\":1}\n");
}

TEST_F(CommandLineTest, ComparisonRefusesWhatTheLibraryDoesNotHold) {
    importSample();
    // Each stream differs from the library in one way: title, text, unknown id, board position, an
    // item record with no metadata, a line after the end, an unknown record type, an end line
    // claiming one item with none, or empty input.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {textItem("item-1", "別の題", "こんにちは", 1'700'000'001) + endLine(1, 0), kIntegrity},
        {textItem("item-1", "メモ", "別の本文", 1'700'000'001) + endLine(1, 0), kIntegrity},
        {textItem("missing", "メモ", "こんにちは") + endLine(1, 0), kIntegrity},
        {boardLine("board-a", "仕事", 5) + endLine(0, 1), kIntegrity},
        {"{\"record\":\"item\"}\n" + endLine(1, 0), kIntegrity},
        {endLine(0, 0) + "not even json\n", kInvalidImport},
        {"{\"record\":\"other\"}\n", kInvalidImport},
        {endLine(1, 0), kIntegrity},
        {"", kIntegrity},
    };
    for (const auto& [stream, line] : cases) {
        auto result = user.run({"--compare-import"}, stream);
        EXPECT_EQ(result.status, 1) << stream;
        EXPECT_EQ(result.err, line) << stream;
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(CommandLineTest, MalformedStreamsChangeNothing) {
    importSample();
    // The library's digest and the vault item count are taken beforehand, so any partial write by
    // a refused import would show.
    const std::string before = sha256OfFile(user.library());
    const auto vaultItemsBefore = countWithPrefix(keychainAccounts("zz.omberly.quorvel-paste"), "item-");
    const std::string fresh = textItem("new-1", "新しい", "本文");
    // A blank line between records is malformed JSON, not skipped. The last case puts the
    // credential inside a broken line, which the error must not echo.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", kIntegrity},
        {fresh, kIntegrity},                                                      // no end line
        {fresh + endLine(0, 0), kIntegrity},                                      // counts differ
        {textItem("item-1", "メモ", "こんにちは") + fresh + endLine(1, 0), kIntegrity},  // skipped items count too
        {fresh + "\n" + endLine(1, 0), "QuorvelPaste failed: JSON text is malformed\n"},
        {fresh + endLine(1, 0) + fresh, kInvalidImport},                          // a line after the end
        {"{\"record\":\"item\"}\n" + endLine(1, 0), kInvalidImport},
        {"{\"record\":\"board\"}\n" + endLine(0, 1), kInvalidImport},
        {"{\"record\":\"folder\"}\n" + endLine(0, 0), kInvalidImport},
        {"{\"itemCount\":0}\n", "QuorvelPaste failed: JSON key \"record\" is missing\n"},
        {"{\"record\":\"item\",\"metadata\":{\"id\":\"x\"," + kCredential + "}}\n", "QuorvelPaste failed: JSON text is malformed\n"},
    };
    for (const auto& [stream, line] : cases) {
        auto result = user.run({"--import"}, stream);
        EXPECT_EQ(result.status, 1) << stream;
        EXPECT_EQ(result.err, line) << stream;
        EXPECT_EQ(result.out, "");
        // No error text may contain the credential, even when the line holding it is the one that
        // failed.
        EXPECT_EQ(result.err.find(kCredential), std::string::npos);
    }
    EXPECT_EQ(sha256OfFile(user.library()), before);
    EXPECT_EQ(countWithPrefix(keychainAccounts("zz.omberly.quorvel-paste"), "item-"), vaultItemsBefore);
}

TEST_F(CommandLineTest, ImportReportsProgressEveryFiveHundredItems) {
    std::string stream;
    // 1000 items give exactly two progress lines on stderr, at 500 and 1000; stdout keeps only the
    // summary.
    for (int i = 0; i < 1000; ++i) stream += textItem("bulk-" + std::to_string(i), "題", "本文 " + std::to_string(i));
    stream += endLine(1000, 0);
    auto result = user.run({"--import"}, stream);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "Processed 500 items\nProcessed 1000 items\n");
    EXPECT_EQ(result.out, "{\"imported\":1000,\"skipped\":0,\"boards\":0}\n");
}

TEST_F(CommandLineTest, AnEndlessLineIsRefusedWithoutReadingItAll) {
    importSample();
    const std::string before = sha256OfFile(user.library());
    const fs::path fifo = user.scratch("endless");
    // The FIFO lets the writer feed one line of 'a' with no newline, in 1 MiB chunks up to 1 GiB.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    constexpr std::size_t kCap = std::size_t(1) << 30;
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        const std::string chunk(1 << 20, 'a');
        while (written < kCap) {
            const ssize_t n = ::write(fd, chunk.data(), chunk.size());
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    ProgramUser::Options options;
    options.inputFile = fifo;
    auto result = user.run({"--import"}, options);
    writer.join();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, kInvalidImport);
    // A written total below the cap shows the reader gave up early, and a peak below 512 MiB shows
    // the line was never buffered whole.
    EXPECT_LT(written, kCap) << "the program kept reading";
    EXPECT_LT(result.peakKilobytes, 512 * 1024) << "peak memory " << result.peakKilobytes << " KiB";
    EXPECT_EQ(sha256OfFile(user.library()), before);
}

TEST_F(CommandLineTest, AnImportWaitingForItsInputHoldsNoLock) {
    importSample();
    const fs::path fifo = user.scratch("slow-input");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Finished slow;
    std::thread waiting([&] {
        ProgramUser::Options options;
        options.inputFile = fifo;
        slow = user.run({"--import"}, options);
    });
    // Until something is written, the first import sits waiting for its input.
    const int writer = ::open(fifo.c_str(), O_WRONLY);  // returns once the first import reads
    ASSERT_GE(writer, 0);
    const auto started = std::chrono::steady_clock::now();
    // A second import run meanwhile must finish within 4 seconds, which it can only do if the
    // waiting import holds no library lock.
    auto other = user.run({"--import"}, textItem("other-1", "別", "別の本文") + endLine(1, 0));
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)) << "it waited for a lock";
    const std::string late = textItem("late-1", "後", "後の本文") + endLine(1, 0);
    // The first import then receives one item and its end line, and must import exactly that.
    EXPECT_EQ(::write(writer, late.data(), late.size()), static_cast<ssize_t>(late.size()));
    ::close(writer);
    waiting.join();
    EXPECT_EQ(slow.status, 0) << slow.err;
    EXPECT_EQ(slow.out, "{\"imported\":1,\"skipped\":0,\"boards\":0}\n");
}

// ---- Secrets ----

TEST_F(CommandLineTest, SecretListingNamesItemsButNeverTheirValues) {
    EXPECT_EQ(user.run({"--secrets-list"}).out, "[]\n");
    importSample();
    auto all = user.run({"--secrets-list"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out.find(kCredential), std::string::npos);
    auto listed = parsed(all.out);
    ASSERT_EQ(listed.size(), 1u);
    const std::string alias = listed[0].at("alias");
    // An alias is "api-" plus 12 characters, 16 in all.
    EXPECT_TRUE(alias.starts_with("api-") && alias.size() == 16) << alias;
    EXPECT_EQ(listed[0].at("label"), "鍵");
    EXPECT_EQ(listed[0].at("available"), true);
    auto fields = listed[0].at("fields").get<std::vector<std::string>>();
    EXPECT_TRUE(std::is_sorted(fields.begin(), fields.end()));
    EXPECT_NE(std::find(fields.begin(), fields.end(), "text"), fields.end());

    // Queries match the alias or the label; the label of an ordinary item finds no secret.
    for (const std::string& query : {alias, std::string("鍵")}) {
        EXPECT_EQ(parsed(user.run({"--secrets-list", "--query", query}).out).size(), 1u) << query;
    }
    EXPECT_EQ(user.run({"--secrets-list", "--query", "メモ"}).out, "[]\n");
}

TEST_F(CommandLineTest, SecretRunnerRefusalsComeBeforeAnyPrompt) {
    importSample();
    const std::string alias = aliasOfTheCredential();
    // api_key and PATH are refused as variable names, and a missing "--" or command gives the
    // usage line too; an unknown alias has its own line. None of these may write to the terminal.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--secrets-run", alias, "--env", "api_key", "--", "/bin/true"}, kUsage},
        {{"--secrets-run", alias, "--env", "PATH", "--", "/bin/true"}, kUsage},
        {{"--secrets-run", alias, "--env", "KEY"}, kUsage},
        {{"--secrets-run", alias, "--env", "KEY", "--"}, kUsage},
        {{"--secrets-run", "api-000000000000", "--env", "KEY", "--", "/bin/true"},
         "QuorvelPaste failed: 保存エラー: 指定したキー名がありません。--secrets-listで確認してください。\n"},
    };
    for (const auto& [arguments, line] : cases) {
        auto result = runWithTerminal(arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, line);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.terminal, "") << "the user was asked";
    }
}

TEST_F(CommandLineTest, SecretRunnerNeedsThePresentUser) {
    importSample();
    const std::string alias = aliasOfTheCredential();
    const std::vector<std::string> arguments{"--secrets-run", alias, "--env", "KEY", "--", "/bin/echo", "ran"};
    // Without a terminal nobody can authenticate, so the run fails with the keychain error and the
    // child never runs.
    auto noTerminal = user.run(arguments);
    EXPECT_EQ(noTerminal.status, 1);
    EXPECT_EQ(noTerminal.err, kAuthFailed);
    EXPECT_EQ(noTerminal.out, "");

    // With a terminal but a denying PAM service, the prompt is shown and the same keychain error
    // follows.
    auto refused = runWithTerminal(arguments, QUORVEL_PAM_DENYING_SERVICES);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, kAuthFailed);
    EXPECT_NE(refused.terminal.find("Quorvelの保護された項目を使用します"), std::string::npos) << refused.terminal;
}

TEST_F(CommandLineTest, SecretRunnerHandsOneRedactedValueToTheChild) {
    importSample();
    const std::string alias = aliasOfTheCredential();
    // The child prints its environment and the variable, then exits 3; the runner's status must be
    // the child's.
    auto result = runWithTerminal({"--secrets-run", alias, "--env", "SERVICE_KEY", "--field", "text", "--", "/bin/sh",
                                   "-c", "env | sort; printf 'raw:%s\\n' \"$SERVICE_KEY\"; exit 3"});
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_EQ(result.err, "");
    // Wherever the value would print, the child's output must show [REDACTED] instead, and the
    // listed variables must not reach its environment.
    EXPECT_EQ(result.out.find(kCredential), std::string::npos) << "the value reached the output";
    EXPECT_NE(result.out.find("raw:[REDACTED]\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("SERVICE_KEY=[REDACTED]\n"), std::string::npos);
    for (const char* dropped : {"DBUS_SESSION_BUS_ADDRESS=", "XDG_DATA_HOME=", "LD_PRELOAD=", "PAM_WRAPPER"}) {
        EXPECT_EQ(result.out.find(dropped), std::string::npos) << dropped << " reached the child";
    }
}

TEST_F(CommandLineTest, SecretRunnerReportsAChildEndedBySignalAsAShellDoes) {
    importSample();
    const std::string alias = aliasOfTheCredential();
    auto killed = runWithTerminal({"--secrets-run", alias, "--env", "KEY", "--", "/bin/sh", "-c", "kill -TERM $$"});
    // A child killed by a signal yields 128 plus the signal number, with nothing on stderr.
    EXPECT_EQ(killed.status, 128 + SIGTERM) << killed.err;
    EXPECT_EQ(killed.err, "");
}

TEST_F(CommandLineTest, SecretRunnerPassesTerminationSignalsToTheChild) {
    importSample();
    const std::string alias = aliasOfTheCredential();
    const fs::path marker = user.scratch("child-running");
    std::thread interrupter;
    ProgramUser::Options options;
    options.terminal = true;
    options.pam = true;
    // Receives the runner's pid. The interrupter waits for the marker the child writes once its
    // trap is set, then signals the runner, not the child.
    options.started = [&](pid_t pid) {
        interrupter = std::thread([&, pid] {
            if (eventually([&] { return fs::exists(marker); })) ::kill(pid, SIGTERM);
        });
    };
    auto result = user.run({"--secrets-run", alias, "--env", "KEY", "--", "/bin/sh", "-c",
                            "trap 'echo got-term; exit 7' TERM; : > \"$1\"; while :; do sleep 0.05; done", "sh",
                            marker.string()},
                           options);
    interrupter.join();
    // Exit 7 and "got-term" come from the child's trap, showing the runner passed SIGTERM on to
    // the child.
    EXPECT_EQ(result.status, 7) << result.err;
    EXPECT_NE(result.out.find("got-term\n"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace quorvel::testing
