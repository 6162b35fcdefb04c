// Writes to a peer that has gone away end the connection, never the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "net/tls_socket.h"

namespace quorvel {
namespace {

std::atomic<int> brokenPipes{0};

TEST(TlsSocketTest, WritingToAClosedPeerFailsWithoutRaisingSigpipe) {
    // Counted, not ignored: with the default action the raised signal would end the test binary.
    struct sigaction counting {}, previous {};
    counting.sa_handler = [](int) { brokenPipes.fetch_add(1); };
    ::sigemptyset(&counting.sa_mask);
    ASSERT_EQ(::sigaction(SIGPIPE, &counting, &previous), 0);

    for (const bool ours : {false, true}) {
        SCOPED_TRACE(ours ? "attached" : "plain descriptor");
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        ::close(pair[1]);  // a stream socket whose peer is gone: the first write is EPIPE
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        SSL* ssl = SSL_new(context);
        ASSERT_TRUE(ours ? TlsSocket::attach(ssl, pair[0]) : SSL_set_fd(ssl, pair[0]) == 1);
        brokenPipes = 0;
        EXPECT_NE(SSL_connect(ssl), 1);  // the client hello cannot be sent
        // The plain descriptor shows that this test reaches the fault; ours must not.
        EXPECT_EQ(brokenPipes.load(), ours ? 0 : 1);
        ERR_clear_error();
        SSL_free(ssl);
        SSL_CTX_free(context);
        ::close(pair[0]);
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
}  // namespace quorvel
