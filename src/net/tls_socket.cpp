/*
 * Builds an OpenSSL socket BIO method whose write is a send with MSG_NOSIGNAL, and attaches a BIO
 * of that method to an SSL object for both directions. The method is made once, on first use, and
 * shared. Its read, control, create and destroy callbacks are the plain socket method's.
 */
#include "net/tls_socket.h"

#include <sys/socket.h>

#include <cerrno>

#include <openssl/bio.h>

namespace quorvel::TlsSocket {
namespace {

// Gets the descriptor through the BIO's control callback, which is why the base ctrl is copied. A
// retryable failure such as EAGAIN sets the retry flag, so SSL_write reports want-write instead of
// an error.
int sendWithoutSignal(BIO* bio, const char* data, int length) {
    int fd = -1;
    BIO_get_fd(bio, &fd);
    errno = 0;
    const auto sent = static_cast<int>(::send(fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL));
    BIO_clear_retry_flags(bio);
    if (sent <= 0 && BIO_sock_should_retry(sent)) BIO_set_retry_write(bio);
    return sent;
}

// The socket method with only its write replaced; made once and shared by every connection.
BIO_METHOD* socketMethod() {
    static BIO_METHOD* const method = [] {
        const BIO_METHOD* base = BIO_s_socket();
        BIO_METHOD* made = BIO_meth_new(BIO_TYPE_SOCKET, "socket without SIGPIPE");
        if (!made) return made;
        BIO_meth_set_write(made, sendWithoutSignal);
        BIO_meth_set_read(made, BIO_meth_get_read(base));
        BIO_meth_set_ctrl(made, BIO_meth_get_ctrl(base));
        BIO_meth_set_create(made, BIO_meth_get_create(base));
        BIO_meth_set_destroy(made, BIO_meth_get_destroy(base));
        return made;
    }();
    return method;
}

}  // namespace

bool attach(SSL* ssl, int fd) {
    BIO_METHOD* method = socketMethod();
    if (!ssl || !method) return false;
    BIO* bio = BIO_new(method);
    if (!bio) return false;
    BIO_set_fd(bio, fd, BIO_NOCLOSE);
    SSL_set_bio(ssl, bio, bio);
    return true;
}

}  // namespace quorvel::TlsSocket
