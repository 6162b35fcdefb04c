/*
 * Builds a throwaway P-256 certificate authority and a loopback HTTPS/1.1 server on OpenSSL whose
 * certificate that authority signs. The authority writes its own certificate as PEM into a folder
 * and issues server certificates under a mutex. The server constructor turns one issued pair into
 * an SSL_CTX, binds an ephemeral loopback port and starts an accept thread. Each accepted socket
 * gets its own worker thread, which completes the handshake, reads one request head and its
 * Content-Length body, records the request, runs the handler and writes a response that closes the
 * connection. stop joins the acceptor, then shuts down open sockets so blocked workers wake, then
 * joins the workers.
 */
#include "support/https_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <stdexcept>

namespace quorvel::testing {
namespace {

// Deleters that let the unique_ptr aliases below release OpenSSL objects with their matching free
// functions.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Turns any failed setup step into a runtime_error naming that step, so a broken fixture fails the
// test at once.
void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test TLS setup failed: ") + what);
}

// Builds the extension from OpenSSL config syntax with issuer and subject set in the context,
// which the "hash" and "keyid:always" values need to find the keys. The certificate keeps its own
// copy, so the local extension is freed afterwards.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    require(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Fills an unsigned version-3 certificate (the stored value 2 means v3), valid from one hour ago
// to one day ahead. With no issuer, the subject name also becomes the issuer name, making the
// certificate self-issued. Signing is left to the caller, after the extensions are added.
Cert makeCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer, long serial) {
    Cert cert(X509_new());
    require(cert != nullptr, "certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

// Serialises through a memory BIO; the returned string copies the BIO's buffer before the BIO is
// freed at scope end.
std::string pem(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// Writes the key unencrypted: no cipher, passphrase or callback is given.
std::string pem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// Lower-cases byte by byte; the cast to unsigned char keeps std::tolower defined for bytes above
// 127.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

// Linear scan that returns the first header with exactly this name. Stored names were lower-cased
// in serve, so callers must pass a lower-case name.
std::optional<std::string> TestHttpRequest::header(const std::string& lowerName) const {
    for (const auto& [name, value] : headers)
        if (name == lowerName) return value;
    return std::nullopt;
}

// serial is mutable so the const issue can hand out increasing numbers: 1 belongs to the authority
// itself, so issued certificates start at 2. The mutex serialises issue calls across threads.
struct TestCertificateAuthority::State {
    Key key;
    Cert cert;
    mutable long serial = 2;
    mutable std::mutex mutex;
};

TestCertificateAuthority::TestCertificateAuthority(const std::string& folder) : state_(std::make_unique<State>()) {
    state_->key.reset(EVP_EC_gen("P-256"));
    require(state_->key != nullptr, "authority key");
    state_->cert = makeCertificate(state_->key.get(), "Quorvel Test Authority", nullptr, 1);
    // Each extension names the authority certificate as its own issuer, since it is self-signed.
    addExtension(state_->cert.get(), state_->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(state_->cert.get(), state_->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(state_->cert.get(), state_->cert.get(), NID_subject_key_identifier, "hash");
    // Signing comes after every extension so the signature covers them.
    require(X509_sign(state_->cert.get(), state_->key.get(), EVP_sha256()) > 0, "authority signature");
    caFile_ = folder + "/test-ca.pem";
    std::ofstream out(caFile_, std::ios::binary | std::ios::trunc);
    out << pem(state_->cert.get());
    // The stream is checked after the write, so a failure to open or to write the file throws.
    require(static_cast<bool>(out), "authority file");
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

TestCertificateAuthority::Issued TestCertificateAuthority::issue(const std::vector<std::string>& dnsNames) const {
    std::lock_guard lock(state_->mutex);
    Key key(EVP_EC_gen("P-256"));
    require(key != nullptr, "server key");
    const std::string commonName = dnsNames.empty() ? "localhost" : dnsNames.front();
    // The increment happens under the lock, so every certificate this authority issues gets a
    // distinct serial.
    Cert cert = makeCertificate(key.get(), commonName, state_->cert.get(), state_->serial++);
    std::string names = "IP:127.0.0.1,IP:::1";
    for (const auto& name : dnsNames) names += ",DNS:" + name;
    addExtension(cert.get(), state_->cert.get(), NID_subject_alt_name, names);
    addExtension(cert.get(), state_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), state_->cert.get(), NID_ext_key_usage, "serverAuth");
    // Copies the authority's subject key identifier into the new certificate, linking it to its
    // issuer.
    addExtension(cert.get(), state_->cert.get(), NID_authority_key_identifier, "keyid:always");
    require(X509_sign(cert.get(), state_->key.get(), EVP_sha256()) > 0, "server signature");
    // Only PEM text leaves this method; the key and certificate objects are freed on return.
    return {pem(cert.get()), pem(key.get())};
}

struct HttpsTestServer::Tls {
    SSL_CTX* context = nullptr;
    ~Tls() { SSL_CTX_free(context); }
};

HttpsTestServer::HttpsTestServer(const TestCertificateAuthority& authority, const std::vector<std::string>& names,
                                 Handler handler)
    : tls_(std::make_unique<Tls>()), handler_(std::move(handler)) {
    // A client that leaves in the middle of a body must not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);

    // The credentials take a PEM round trip, the same text form that issue hands to any caller.
    const auto issued = authority.issue(names);
    tls_->context = SSL_CTX_new(TLS_server_method());
    require(tls_->context != nullptr, "context");
    SSL_CTX_set_min_proto_version(tls_->context, TLS1_2_VERSION);
    Bio certBio(BIO_new_mem_buf(issued.certificatePem.data(), static_cast<int>(issued.certificatePem.size())));
    Cert cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    Bio keyBio(BIO_new_mem_buf(issued.keyPem.data(), static_cast<int>(issued.keyPem.size())));
    Key key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    require(cert && key, "server credentials");
    // Each SSL_CTX_use call takes its own reference, so the local cert and key may be freed at
    // scope end.
    require(SSL_CTX_use_certificate(tls_->context, cert.get()) == 1, "server certificate");
    require(SSL_CTX_use_PrivateKey(tls_->context, key.get()) == 1, "server key");

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    require(listener_ >= 0, "socket");
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back into port_.
    address.sin_port = 0;
    require(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    require(::listen(listener_, 16) == 0, "listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The acceptor starts last, after the context, listener and port_ that it uses are all set.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpsTestServer::~HttpsTestServer() { stop(); }

// Returns a copy taken under the lock, so the caller can iterate while workers keep appending.
std::vector<TestHttpRequest> HttpsTestServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void HttpsTestServer::stop() {
    // exchange lets only the first call tear down, so an explicit stop followed by the destructor
    // is harmless.
    if (stopping_.exchange(true)) return;
    // Joining the acceptor first means workers_ and openSockets_ stop growing before they are
    // walked.
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        // Shutting down each socket makes blocked SSL reads and writes return, so the joins below
        // can finish.
        for (int fd : openSockets_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& worker : workers_)
        if (worker.joinable()) worker.join();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
}

void HttpsTestServer::acceptLoop() {
    while (!stopping_.load()) {
        pollfd entry{listener_, POLLIN, 0};
        // The 20 ms poll timeout lets the loop notice stopping_ within about 20 ms.
        if (::poll(&entry, 1, 20) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Counted before any TLS happens, so a failed handshake still counts as a connection.
        connections_.fetch_add(1);
        // Five-second receive and send timeouts bound how long a silent peer can keep a worker
        // blocked.
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        // One lock covers both pushes, so stop sees every socket that has a worker.
        std::lock_guard lock(mutex_);
        openSockets_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpsTestServer::serve(int fd) {
    SSL* ssl = SSL_new(tls_->context);
    SSL_set_fd(ssl, fd);
    // finish removes fd from openSockets_ under the lock before closing it, so stop never shuts
    // down a descriptor number that has been reused.
    auto finish = [&] {
        SSL_free(ssl);
        std::lock_guard lock(mutex_);
        openSockets_.erase(std::remove(openSockets_.begin(), openSockets_.end(), fd), openSockets_.end());
        ::close(fd);
    };
    // A failed handshake clears the thread's OpenSSL error queue and drops the connection without
    // recording any request.
    if (SSL_accept(ssl) != 1) {
        ERR_clear_error();
        finish();
        return;
    }
    std::string data;
    char buffer[16384];
    std::size_t headEnd = std::string::npos;
    // Reads until a blank line ends the head or 64 KiB have arrived. data may already hold body
    // bytes past the head.
    while (headEnd == std::string::npos && data.size() < 65536) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
        headEnd = data.find("\r\n\r\n");
    }
    // A connection with no complete head is dropped and is not counted in requests.
    if (headEnd == std::string::npos) {
        ERR_clear_error();
        finish();
        return;
    }
    TestHttpRequest request;
    {
        // The first line is split at its first two spaces: "POST /upload HTTP/1.1" gives method
        // "POST" and target "/upload".
        const std::string head = data.substr(0, headEnd);
        std::size_t lineEnd = head.find("\r\n");
        const std::string first = head.substr(0, lineEnd);
        const auto space = first.find(' ');
        const auto space2 = first.find(' ', space + 1);
        request.method = first.substr(0, space);
        request.target = first.substr(space + 1, space2 - space - 1);
        // Walks each header line after the first. Lines without a colon are skipped; leading
        // spaces and tabs are trimmed from the value but trailing ones are kept, and the name is
        // lower-cased.
        while (lineEnd != std::string::npos) {
            const std::size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            request.headers.emplace_back(lower(line.substr(0, colon)), value);
        }
        // Whatever followed the blank line in the same reads is the start of the body.
        request.body = data.substr(headEnd + 4);
        const auto length = request.header("content-length");
        // Without Content-Length the body is only what arrived with the head. Reading stops early
        // on close, error or timeout, so the body can be shorter than announced.
        const std::size_t wanted = length ? std::stoul(*length) : 0;
        while (request.body.size() < wanted) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) break;
            request.body.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Counted and recorded before the handler runs, so a test sees the request even while the
    // handler blocks.
    requests_.fetch_add(1);
    {
        std::lock_guard lock(mutex_);
        received_.push_back(request);
    }

    // The handler runs on this worker thread with no lock held.
    const TestHttpResponse response = handler_(request);
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : response.headers) {
        head += name + ": " + value + "\r\n";
        if (lower(name) == "content-length") hasLength = true;
    }
    if (!hasLength) {
        // A stall announces one million extra bytes that are never sent; for example, a 10-byte
        // body is announced as 1000010.
        const std::size_t announced = response.body.size() + (response.stall ? 1'000'000 : 0);
        head += "Content-Length: " + std::to_string(announced) + "\r\n";
    }
    // Every response closes the connection, which matches the one request per connection.
    head += "Connection: close\r\n\r\n";
    const std::string all = head + response.body;
    std::size_t sent = 0;
    // Writes in chunks of at most 16 KiB and stops on a failed write or once stopping_ is set, so
    // sent may end short of the full size.
    while (sent < all.size() && !stopping_.load()) {
        const int chunk = static_cast<int>(std::min<std::size_t>(all.size() - sent, 16384));
        const int n = SSL_write(ssl, all.data() + sent, chunk);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    if (response.stall) {
        // Wait for the client to give up (or the server to stop) without sending anything more.
        while (!stopping_.load()) {
            // Polls in 20 ms steps so stop is noticed; a read returning zero or less means the
            // client closed or failed.
            pollfd entry{fd, POLLIN, 0};
            const int ready = ::poll(&entry, 1, 20);
            if (ready < 0) break;
            if (ready > 0 && SSL_read(ssl, buffer, sizeof buffer) <= 0) break;
        }
    } else if (sent == all.size()) {
        SSL_shutdown(ssl);
    }
    // Clears errors left by this connection so they do not reach later OpenSSL calls on this
    // thread.
    ERR_clear_error();
    finish();
}

}  // namespace quorvel::testing
