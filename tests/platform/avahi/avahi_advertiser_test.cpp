#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/avahi_advertiser.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// avahi-browse writes some characters of a name as a backslash and three decimal digits.
std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The services of a type that avahi-browse resolves on the private daemon, one "name;port" a line.
std::string browse(const std::string& type) {
    const std::string command = "timeout 10 avahi-browse --resolve --terminate --parsable --no-db-lookup " + type + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) {
        std::string line = buffer.data();
        if (line.rfind("=;", 0) != 0) continue;  // resolved entries only
        // =;interface;protocol;name;type;domain;host;address;port;txt
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t at; (at = line.find(';', start)) != std::string::npos; start = at + 1)
            fields.push_back(line.substr(start, at - start));
        fields.push_back(line.substr(start));
        if (fields.size() >= 9) out += unescape(fields[3]) + ";" + fields[8] + "\n";
    }
    ::pclose(pipe);
    return out;
}

// Polls `check` until it holds, for at most twenty seconds.
bool eventually(const std::function<bool()>& check) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        if (check()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

class AvahiAdvertiserTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* reason = std::getenv("QUORVEL_AVAHI_UNAVAILABLE"))
            GTEST_SKIP() << "no private avahi-daemon in this sandbox: " << reason;
    }
};

TEST_F(AvahiAdvertiserTest, AnnouncesWithdrawsAndTakesTheAlternativeNameOnACollision) {
    AvahiAdvertiser advertiser;
    advertiser.announce("Quorvel", "_quorvel._tcp", 43219);
    EXPECT_TRUE(eventually([&] { return browse("_quorvel._tcp").find("Quorvel;43219\n") != std::string::npos; }));
    EXPECT_EQ(advertiser.registeredName(), "Quorvel");

    // A second program on the same host announcing the same name gets Avahi's alternative.
    AvahiAdvertiser second;
    second.announce("Quorvel", "_quorvel._tcp", 43220);
    EXPECT_TRUE(eventually([&] { return browse("_quorvel._tcp").find("Quorvel #2;43220\n") != std::string::npos; }));
    EXPECT_EQ(second.registeredName(), "Quorvel #2");

    advertiser.withdraw();
    EXPECT_TRUE(eventually([&] { return browse("_quorvel._tcp").find("Quorvel;43219\n") == std::string::npos; }));
    EXPECT_EQ(advertiser.registeredName(), "");
    second.withdraw();
}

// Run by its own test entry with the system bus pointed at nothing (libdbus keeps one bus connection
// per process, so this cannot share a process with the daemon's tests).
TEST(AvahiAdvertiserWithoutDaemonTest, AMissingDaemonIsNoError) {
    if (!std::getenv("QUORVEL_AVAHI_NO_DAEMON")) GTEST_SKIP() << "runs only as test_platform_avahi_no_daemon";
    AvahiAdvertiser advertiser;
    advertiser.announce("Quorvel", "_quorvel._tcp", 43219);
    EXPECT_EQ(advertiser.registeredName(), "");
    advertiser.withdraw();
}

}  // namespace
}  // namespace quorvel
