#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A small HTTPS/1.1 server on 127.0.0.1 for tests of HTTPS clients, with a certificate authority made
// at test start. Clients trust that authority only through their own test option; nothing of the
// machine's trust store changes.
namespace quorvel::testing {

using TestHeaders = std::vector<std::pair<std::string, std::string>>;

struct TestHttpRequest {
    std::string method;
    std::string target;
    TestHeaders headers;  // names lower-cased, in the order received
    std::string body;

    std::optional<std::string> header(const std::string& lowerName) const;
};

struct TestHttpResponse {
    int status = 200;
    std::string reason = "OK";
    TestHeaders headers;  // Content-Length is added unless given
    std::string body;
    // After the head and `body`, announce more than was sent and then send nothing until the client
    // leaves or the server stops: a server that has stalled.
    bool stall = false;
};

// A throwaway certificate authority (P-256) whose certificate is written as PEM into `folder`.
class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(const std::string& folder);
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    const std::string& caFile() const { return caFile_; }

    struct Issued {
        std::string certificatePem;
        std::string keyPem;
    };
    // A server certificate for the DNS names given plus 127.0.0.1 and ::1, signed by this authority.
    Issued issue(const std::vector<std::string>& dnsNames) const;

private:
    struct State;
    std::unique_ptr<State> state_;
    std::string caFile_;
};

class HttpsTestServer {
public:
    using Handler = std::function<TestHttpResponse(const TestHttpRequest&)>;

    // Listens on 127.0.0.1 on a free port with a certificate for `names`. The handler runs on the
    // connection's own thread; one request per connection. A handler that blocks must be released
    // before the server is destroyed.
    HttpsTestServer(const TestCertificateAuthority& authority, const std::vector<std::string>& names, Handler handler);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    std::uint16_t port() const { return port_; }
    int connections() const { return connections_.load(); }  // TCP connections accepted
    int requests() const { return requests_.load(); }        // request heads received
    std::vector<TestHttpRequest> received() const;

    void stop();

private:
    void acceptLoop();
    void serve(int fd);

    struct Tls;
    std::unique_ptr<Tls> tls_;
    Handler handler_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> requests_{0};
    mutable std::mutex mutex_;
    std::vector<TestHttpRequest> received_;
    std::vector<std::thread> workers_;
    std::vector<int> openSockets_;
    std::thread acceptor_;
};

}  // namespace quorvel::testing
