/*
 * Tests the HTTPS client against an in-process test server whose certificate comes from a test
 * authority, with the host name resolved by a supplied resolver rather than DNS. The fixture
 * builds each client's Options from that authority and the server's port, so every client reaches
 * the server as web.example.com. The route function picks each response by request target. Each
 * test checks trust, redirects, scheme checks, body caps, timeouts, cancellation, address policy
 * or proxy handling through both the returned response and the server's own counts of connections
 * and requests.
 */
#include "net/curl_http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "support/https_test_server.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::HttpsTestServer;
using testing::TestCertificateAuthority;
using testing::TestHttpRequest;
using testing::TestHttpResponse;

// The only name the fixture's resolver answers for and the name the server is started for; any
// other name resolves to an empty list.
constexpr const char* host = "web.example.com";

// Maps each target to a canned response: /page echoes the method in X-Echo and, for POST, prefixes
// the body with "posted:"; /moved is a 302 back to /page; /large is a big body; /stall sends
// "partial" and then stalls; anything else is 404. The first three keep TestHttpResponse's default
// status, which the tests expect to be 200.
TestHttpResponse route(const TestHttpRequest& request) {
    TestHttpResponse response;
    if (request.target == "/page") {
        response.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"X-Echo", request.method}};
        response.body = request.method == "POST" ? "posted:" + request.body : "<title>hello</title>";
    } else if (request.target == "/moved") {
        response.status = 302;
        response.reason = "Found";
        response.headers = {{"Location", "https://web.example.com/page"}};
    } else if (request.target == "/large") {
        // 1 << 20 is 1,048,576 bytes, more than both the 262,144-byte cut the truncation test
        // expects and the 1000-byte strict cap.
        response.body = std::string(1 << 20, 'x');
    } else if (request.target == "/stall") {
        response.body = "partial";
        // The timeout and cancellation tests rely on this answer never completing.
        response.stall = true;
    } else {
        response.status = 404;
        response.reason = "Not Found";
    }
    return response;
}

class CurlHttpClientTest : public ::testing::Test {
protected:
    // Trusts only the test authority's CA file, connects to the server's port and resolves host to
    // answer (one loopback address by default) and any other name to nothing. The lambda captures
    // answer by value, so it outlives this call.
    CurlHttpClient::Options options(std::vector<std::string> answer = {"127.0.0.1"}) const {
        CurlHttpClient::Options o;
        o.trustedCaFile = authority.caFile();
        o.connectPort = server.port();
        o.resolver = [answer](const std::string& name) {
            return name == host ? answer : std::vector<std::string>{};
        };
        return o;
    }
    // Only the URL is set; method, headers, limits and timeouts keep HttpRequest's defaults.
    static HttpRequest get(const std::string& path) {
        HttpRequest request;
        request.url = std::string("https://") + host + path;
        return request;
    }

    // Members are built in declaration order: the directory must exist before the authority writes
    // into it, and the authority before the server that presents its certificate.
    quorvel::testing::TempDir dir;
    TestCertificateAuthority authority{dir.path().string()};
    HttpsTestServer server{authority, {host}, route};
};

TEST_F(CurlHttpClientTest, ExchangesOverTrustedTls) {
    CurlHttpClient client(options());
    HttpRequest request = get("/page");
    request.headers = {{"Accept", "text/html"}, {"User-Agent", "Quorvel-Test/1"}};
    const auto response = client.send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "<title>hello</title>");
    EXPECT_FALSE(response.truncated);
    EXPECT_EQ(response.peerAddress, "127.0.0.1");
    // The server's record of the first request; header lookups use lower-case names although
    // Accept and User-Agent were sent capitalised, and the client must add no Cookie.
    const auto seen = server.received().at(0);
    EXPECT_EQ(seen.header("accept"), "text/html");
    EXPECT_EQ(seen.header("user-agent"), "Quorvel-Test/1");
    EXPECT_EQ(seen.header("cookie"), std::nullopt);

    // A second send on the same client; the echoed "posted:abc" shows the POST body was
    // transmitted.
    HttpRequest post = get("/page");
    post.method = "POST";
    post.body = Bytes{'a', 'b', 'c'};
    const auto posted = client.send(post);
    EXPECT_EQ(std::string(posted.body.begin(), posted.body.end()), "posted:abc");
}

TEST_F(CurlHttpClientTest, ServerCertificateMustBeTrusted) {
    auto o = options();
    o.trustedCaFile.clear();  // the system's store does not know the test authority
    CurlHttpClient client(o);
    try {
        client.send(get("/page"));
        FAIL() << "an untrusted certificate was accepted";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::tls);
    }
    // No request reached the server, so the refusal came during the handshake.
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(CurlHttpClientTest, RedirectIsAnsweredNotFollowed) {
    CurlHttpClient client(options());
    const auto response = client.send(get("/moved"));
    // The 302 is returned as is and the server saw one request, so the Location pointing at /page
    // was not fetched.
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(server.requests(), 1);
}

TEST_F(CurlHttpClientTest, OnlyHttpsAddressesAreFetched) {
    CurlHttpClient client(options());
    for (const std::string url : {"http://web.example.com/page", "HTTPS://web.example.com/page", "file:///etc/hostname",
                                  "ftp://web.example.com/", "https:///page", "not a url"}) {
        HttpRequest request;
        request.url = url;
        try {
            client.send(request);
            ADD_FAILURE() << url << " was fetched";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpError::Kind::invalidURL) << url;
        }
    }
    // Zero connections shows every refusal happens before a socket is opened.
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(CurlHttpClientTest, BodyCapIsEnforcedWhileReceiving) {
    CurlHttpClient client(options());
    HttpRequest cut = get("/large");
    // With truncateBody and no maxBodyBytes the test expects the 1,048,576-byte body cut to
    // 262,144 bytes, the status still 200 and truncated set.
    cut.truncateBody = true;
    const auto response = client.send(cut);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body.size(), 262'144u);
    EXPECT_TRUE(response.truncated);

    HttpRequest strict = get("/large");
    // Without truncateBody, a body over maxBodyBytes is an error instead of a cut.
    strict.maxBodyBytes = 1000;
    try {
        client.send(strict);
        FAIL() << "an oversized body was accepted";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::bodyTooLarge);
    }
}

TEST_F(CurlHttpClientTest, StalledServerIsAbandonedInTime) {
    CurlHttpClient client(options());
    struct Case {
        const char* name;
        std::chrono::milliseconds idle;
        std::chrono::milliseconds total;
    };
    // The first case's 300 ms total timeout fires long before its 10 s idle one; in the second,
    // the server sends "partial" and then nothing, so the 1 s idle timeout fires well within the
    // 20 s total.
    for (const Case& c : {Case{"total", 10'000ms, 300ms}, Case{"idle", 1'000ms, 20'000ms}}) {
        HttpRequest request = get("/stall");
        request.idleTimeout = c.idle;
        request.totalTimeout = c.total;
        const auto started = std::chrono::steady_clock::now();
        try {
            client.send(request);
            ADD_FAILURE() << c.name << ": a stalled answer completed";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpError::Kind::timeout) << c.name;
        }
        // Elapsed time must stay under the smaller timeout plus 2.5 s, e.g. 300 ms + 2500 ms = 2.8
        // s for the first case.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::min(c.idle, c.total) + 2500ms) << c.name;
    }
}

TEST_F(CurlHttpClientTest, CancellationEndsTheRequest) {
    CurlHttpClient client(options());
    HttpRequest before = get("/page");
    // A token cancelled before send must stop the request before any connection is opened.
    before.cancellation = CancellationToken{};
    before.cancellation->cancel();
    EXPECT_THROW(client.send(before), HttpError);
    EXPECT_EQ(server.connections(), 0);

    HttpRequest during = get("/stall");
    during.cancellation = CancellationToken{};
    // Waits until the server has the /stall request, so the cancel lands while the client is
    // blocked on the stalled body.
    std::thread canceller([&] {
        while (server.requests() == 0) std::this_thread::yield();
        during.cancellation->cancel();
    });
    try {
        client.send(during);
        ADD_FAILURE() << "a cancelled request completed";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::cancelled);
    }
    canceller.join();
}

TEST_F(CurlHttpClientTest, EveryResolvedAddressMustPass) {
    // The test policy stands in for the public-address rule: 127.0.0.1 plays a public address.
    const auto policy = [](const std::string& address) { return address == "127.0.0.1"; };
    struct Case {
        const char* name;
        std::vector<std::string> answer;
        bool admitted;
    };
    // Every address in the answer must pass the policy: one failing address refuses the name even
    // beside a passing one, and an empty answer is refused too.
    for (const Case& c : {Case{"one permitted", {"127.0.0.1"}, true},
                          Case{"one permitted, one not", {"127.0.0.1", "10.1.2.3"}, false},
                          Case{"none permitted", {"192.168.1.1"}, false},
                          Case{"unresolvable", {}, false}}) {
        CurlHttpClient client(options(c.answer));
        HttpRequest request = get("/page");
        request.permitAddress = policy;
        const int before = server.connections();
        bool admitted = true;
        try {
            EXPECT_EQ(client.send(request).status, 200) << c.name;
        } catch (const HttpError&) {
            admitted = false;
        }
        EXPECT_EQ(admitted, c.admitted) << c.name;
        // An admitted case opens exactly one new connection and a refused one none, so the policy
        // is applied before connecting.
        EXPECT_EQ(server.connections() - before, c.admitted ? 1 : 0) << c.name;
    }
}

TEST_F(CurlHttpClientTest, ConnectedAddressIsCheckedBeforeSending) {
    // The name resolves to a checked address, but the connection lands elsewhere, as after a rebinding.
    auto o = options({"127.0.0.2"});
    o.connectAddress = "127.0.0.1";
    CurlHttpClient client(o);
    HttpRequest request = get("/page");
    request.permitAddress = [](const std::string& address) { return address.rfind("127.", 0) == 0; };
    try {
        client.send(request);
        FAIL() << "a connection to an unchecked address was used";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::refusedAddress);
    }
    // No request reached the server, so the check falls before the request is sent.
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(CurlHttpClientTest, ProxyFromTheEnvironmentIsIgnored) {
    const char* names[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    // Set before the client is built; a client honouring them would go to port 9 instead of the
    // test server and the send would not return 200.
    for (const char* name : names) ::setenv(name, "http://127.0.0.1:9", 1);
    CurlHttpClient client(options());
    int status = 0;
    try {
        status = static_cast<int>(client.send(get("/page")).status);
    } catch (const HttpError& e) {
        ADD_FAILURE() << e.what();
    }
    // Reached on every path because ADD_FAILURE does not leave the test, so later tests in this
    // process do not inherit the variables.
    for (const char* name : names) ::unsetenv(name);
    EXPECT_EQ(status, 200);
}

}  // namespace
}  // namespace quorvel
