/*
 * Sends one https GET or POST per call through a fresh libcurl easy handle and turns the outcome
 * into an HttpResponse or an HttpError. send checks the URL. When permitAddress or a resolver
 * applies, it resolves the host itself, checks every address and pins curl to them through a
 * resolve entry. It then configures the handle and installs four callbacks that share one Transfer
 * record: onHeader and onBody fill the response, onProgress watches cancellation and idleness, and
 * onConnected checks the connected peer. The callbacks only set flags and return abort codes, and
 * send reads those flags after curl_easy_perform returns, in a fixed order, to choose the error
 * kind.
 */
#include "net/curl_http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "core/web/uri.h"

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

// Runs curl_global_init at most once per process, however many clients are constructed and on
// whatever threads.
void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One form for each numeric address, so that "::1" and "0:0::1" compare equal; nothing when the text
// is not a numeric address.
std::optional<std::string> canonicalAddress(const std::string& text) {
    // INET6_ADDRSTRLEN fits the longest IPv6 text and therefore any IPv4 text too; raw is large
    // enough for either binary form.
    char buffer[INET6_ADDRSTRLEN] = {};
    unsigned char raw[sizeof(struct in6_addr)] = {};
    // Parsing to binary and printing back gives one spelling per address, e.g. "0:0::1" becomes
    // "::1". IPv4 is tried first, so a dotted quad never reaches the IPv6 parse.
    if (inet_pton(AF_INET, text.c_str(), raw) == 1) {
        if (!inet_ntop(AF_INET, raw, buffer, sizeof buffer)) return std::nullopt;
        return std::string(buffer);
    }
    if (inet_pton(AF_INET6, text.c_str(), raw) == 1) {
        if (!inet_ntop(AF_INET6, raw, buffer, sizeof buffer)) return std::nullopt;
        return std::string(buffer);
    }
    return std::nullopt;
}

// Changes only A-Z and ignores the locale; used for header names and for the host in the resolve
// entry.
std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// State shared by send and every callback through curl's user pointers; it lives on send's stack,
// so it outlives curl_easy_perform. Each bool records why a callback stopped the transfer, because
// curl itself reports only a generic error code.
struct Transfer {
    const HttpRequest* request = nullptr;
    HttpResponse response;
    std::vector<std::string> pinned;  // canonical addresses curl may connect to; empty: not pinned
    bool checkPeer = false;
    bool tooLarge = false;
    bool cutAtCap = false;
    bool cancelled = false;
    bool peerRefused = false;
    bool idleExpired = false;
    bool connected = false;
    Clock::time_point lastProgress = Clock::now();
    curl_off_t lastReceived = 0;
};

// Returning anything other than the byte count given makes curl stop with CURLE_WRITE_ERROR; send
// tells the cases apart by the flags set here.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (t.request->cancellation && t.request->cancellation->isCancelled()) {
        t.cancelled = true;
        return 0;
    }
    auto& body = t.response.body;
    // The min keeps the subtraction from wrapping when the body already holds the cap. Example:
    // cap 100, body 90, chunk 30 gives room 10; with truncateBody the 10 bytes are kept and
    // cutAtCap is set, otherwise nothing is kept and tooLarge is set.
    const std::size_t room = t.request->maxBodyBytes - std::min(body.size(), t.request->maxBodyBytes);
    if (length > room) {
        if (!t.request->truncateBody) {
            t.tooLarge = true;
            return 0;
        }
        body.insert(body.end(), data, data + room);
        t.cutAtCap = true;
        return 0;  // stops the transfer: nothing past the cap is read
    }
    body.insert(body.end(), data, data + length);
    return length;
}

// curl calls this once per header line, including the status line and the blank line that ends the
// block, with the CR/LF still attached.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
        t.response.headers.clear();  // an interim 1xx answer's fields are not the response's
        return length;
    }
    const auto colon = line.find(':');
    // Lines without a colon, such as the blank terminator, are skipped, and at most 200 fields are
    // kept, so a flood of headers cannot grow the list without bound.
    if (colon == std::string_view::npos || t.response.headers.size() >= 200) return length;
    std::string name = asciiLower(std::string(line.substr(0, colon)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t.response.headers.emplace_back(std::move(name), std::string(value));
    return length;
}

// Any non-zero return aborts the transfer. Bytes in either direction count as progress, because
// the sum of received and sent is compared with the last sum.
int onProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.request->cancellation && t.request->cancellation->isCancelled()) {
        t.cancelled = true;
        return 1;
    }
    const auto now = Clock::now();
    if (received + sent != t.lastReceived) {
        t.lastReceived = received + sent;
        t.lastProgress = now;
    } else if (t.connected && now - t.lastProgress > t.request->idleTimeout) {
        t.idleExpired = true;
        return 1;
    }
    return 0;
}

// Runs once the connection stands and before the request is sent.
int onConnected(void* user, char* primaryIp, char*, int, int) {
    // A null primaryIp becomes "", which canonicalAddress rejects. The peer is therefore refused
    // when it cannot be parsed, is not among the pinned addresses, or now fails permitAddress.
    auto& t = *static_cast<Transfer*>(user);
    const auto peer = canonicalAddress(primaryIp ? primaryIp : "");
    t.response.peerAddress = peer.value_or("");
    t.connected = true;  // idleness counts from here; the connect time-out covers what came before
    t.lastProgress = Clock::now();
    // Without permitAddress no peer is refused; the address is only recorded for the response.
    if (!t.checkPeer) return CURL_PREREQFUNC_OK;
    if (!peer || std::find(t.pinned.begin(), t.pinned.end(), *peer) == t.pinned.end() ||
        !t.request->permitAddress(*peer)) {
        t.peerRefused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

// These let unique_ptr free curl handles and lists on every throw path in send.
struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// curl_slist_append returns the head of the list, which is the same pointer when the list already
// exists, or null while leaving the old list intact. release comes before reset because resetting
// an owned pointer to itself would free the list.
void append(List& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) throw HttpError(HttpError::Kind::other, "out of memory");
    (void)list.release();
    list.reset(grown);
}

// Durations are clamped to at least 1 ms, because a 0 would reach curl as its "no explicit limit"
// value instead of an immediate expiry.
long milliseconds(std::chrono::milliseconds value) {
    return static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, value.count()));
}

// Codes not listed, including those produced by a callback abort, map to other; send checks the
// Transfer flags before it calls this.
HttpError::Kind kindOf(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpError::Kind::timeout;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return HttpError::Kind::connect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_INITFAILED:
            return HttpError::Kind::tls;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return HttpError::Kind::invalidURL;
        default:
            return HttpError::Kind::other;
    }
}

}  // namespace

CurlHttpClient::CurlHttpClient() : CurlHttpClient(Options{}) {}

CurlHttpClient::CurlHttpClient(Options options) : options_(std::move(options)) { initialiseCurl(); }

std::vector<std::string> CurlHttpClient::systemResolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return {};
    // Owning the list here frees it on every return, including the empty one after a failed
    // getnameinfo.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(result, &freeaddrinfo);
    std::vector<std::string> addresses;
    for (const addrinfo* entry = result; entry; entry = entry->ai_next) {
        char buffer[1025] = {};
        if (getnameinfo(entry->ai_addr, entry->ai_addrlen, buffer, sizeof buffer, nullptr, 0, NI_NUMERICHOST) != 0)
            return {};
        addresses.emplace_back(buffer);
    }
    return addresses;
}

HttpResponse CurlHttpClient::send(const HttpRequest& request) {
    if (request.method != "GET" && request.method != "POST")
        throw HttpError(HttpError::Kind::invalidURL, "unsupported method");
    const auto parts = Uri::split(request.url);
    if (!parts || parts->scheme != "https" || !parts->hasAuthority || parts->host.empty() || parts->userInfo)
        throw HttpError(HttpError::Kind::invalidURL, "only https addresses are fetched");
    // An empty port text is let through; only a non-empty port that does not parse is rejected.
    if (parts->port && !parts->port->empty() && !parts->portNumber())
        throw HttpError(HttpError::Kind::invalidURL, "invalid port");
    if (request.cancellation && request.cancellation->isCancelled())
        throw HttpError(HttpError::Kind::cancelled, "cancelled");

    std::string host = parts->host;
    // A bracketed IPv6 host such as "[::1]" is stripped to "::1", so it can be canonicalised and
    // pinned like any other address.
    const bool literal = !host.empty() && host.front() == '[';
    if (literal) host = host.substr(1, host.size() - 2);
    const std::uint32_t urlPort = parts->portNumber().value_or(443);
    // connectPort replaces the URL's port for both the resolve entry and the connect-to entry.
    const std::uint32_t port = options_.connectPort.value_or(static_cast<std::uint16_t>(urlPort));

    Transfer transfer;
    transfer.request = &request;
    List resolveList;
    // Resolution happens here only to check addresses for permitAddress or to use a test resolver
    // on a name; otherwise curl resolves by itself.
    if (request.permitAddress || (options_.resolver && !literal)) {
        std::vector<std::string> addresses;
        if (literal || canonicalAddress(host)) {
            addresses.push_back(host);
        } else {
            addresses = options_.resolver ? options_.resolver(host) : systemResolve(host);
        }
        if (addresses.empty()) throw HttpError(HttpError::Kind::connect, "the host name could not be resolved");
        // Every address has to parse and be permitted; one refused address refuses the whole host
        // instead of being dropped.
        for (auto& address : addresses) {
            auto canonical = canonicalAddress(address);
            if (!canonical) throw HttpError(HttpError::Kind::refusedAddress, "the host resolved to no usable address");
            if (request.permitAddress && !request.permitAddress(*canonical))
                throw HttpError(HttpError::Kind::refusedAddress, "the host resolves to an address that is not permitted");
            transfer.pinned.push_back(*canonical);
        }
        // A resolver alone pins the addresses without the check at connect time; only
        // permitAddress turns that check on.
        transfer.checkPeer = static_cast<bool>(request.permitAddress);
        if (!literal && !canonicalAddress(host)) {
            std::string entry = asciiLower(host) + ":" + std::to_string(port) + ":";
            for (std::size_t i = 0; i < transfer.pinned.size(); ++i) {
                if (i) entry += ",";
                const auto& a = transfer.pinned[i];
                entry += a.find(':') != std::string::npos ? "[" + a + "]" : a;
            }
            append(resolveList, entry);
        }
    }
    if (request.cancellation && request.cancellation->isCancelled())
        throw HttpError(HttpError::Kind::cancelled, "cancelled");  // name resolution can take a while

    List connectTo;
    // In "::address:port" the empty leading host and port match any URL, so every connection goes
    // to that address and port; an empty address keeps the URL's host and changes only the port.
    if (options_.connectPort || !options_.connectAddress.empty()) {
        const std::string target = options_.connectAddress.empty() ? "" : options_.connectAddress;
        append(connectTo, "::" + target + ":" + std::to_string(port));
    }

    Easy easy(curl_easy_init());
    if (!easy) throw HttpError(HttpError::Kind::other, "the HTTP engine could not start");
    CURL* h = easy.get();
    List headers;
    for (const auto& [name, value] : request.headers) append(headers, name + ": " + value);
    // An empty "Expect:" removes curl's default Expect: 100-continue on POST, so the body goes out
    // without waiting for an interim answer.
    if (request.method == "POST") append(headers, "Expect:");

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Stops curl from using signals for its time-outs, which would disturb a multi-threaded
    // process.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_HSTS_CTRL, 0L);
    curl_easy_setopt(h, CURLOPT_ALTSVC_CTRL, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // CAPATH is cleared so that the named file is the only source of CA certificates.
    if (!options_.trustedCaFile.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, options_.trustedCaFile.c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(request.connectTimeout));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, milliseconds(request.totalTimeout));
    // The low-speed rule counts whole seconds; the progress callback holds the finer limit.
    const auto idleSeconds = std::max<long>(1, static_cast<long>((request.idleTimeout.count() + 999) / 1000));
    // Example: an idleTimeout of 1500 ms gives (1500 + 999) / 1000 = 2 s, so curl aborts after 2 s
    // below 1 byte/s; onProgress catches the 1.5 s case first.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (resolveList) curl_easy_setopt(h, CURLOPT_RESOLVE, resolveList.get());
    if (connectTo) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connectTo.get());
    if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // curl reads request.body in place during perform, which is fine because the request
        // outlives this call.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    // Without this the progress callback is never called, and with it cancellation and idleness go
    // unnoticed.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // curl calls this after the connection is made and before the request is sent, which is the
    // last point where a refused peer receives nothing.
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &onConnected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);

    const CURLcode code = curl_easy_perform(h);
    // The flags are tested before the code because a callback abort shows up only as a generic
    // curl error; a refused peer comes first because the other flags can also be set later in the
    // same transfer.
    if (transfer.peerRefused)
        throw HttpError(HttpError::Kind::refusedAddress, "the connected address is not permitted");
    if (transfer.cancelled) throw HttpError(HttpError::Kind::cancelled, "cancelled");
    if (transfer.tooLarge) throw HttpError(HttpError::Kind::bodyTooLarge, "the response body is too large");
    if (transfer.idleExpired) throw HttpError(HttpError::Kind::timeout, "the server stopped sending");
    // A write error that comes from cutting the body at the cap counts as success and yields a
    // truncated response.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.cutAtCap))
        throw HttpError(kindOf(code), curl_easy_strerror(code));

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = status;
    transfer.response.truncated = transfer.cutAtCap;
    // onConnected may not have run, for example on a reused connection, so the peer is taken from
    // curl's record of the connection instead.
    if (transfer.response.peerAddress.empty()) {
        char* ip = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip)
            transfer.response.peerAddress = canonicalAddress(ip).value_or("");
    }
    return std::move(transfer.response);
}

}  // namespace quorvel
