#pragma once
#include <openssl/ssl.h>

namespace quorvel::TlsSocket {

// Like SSL_set_fd, but every write passes MSG_NOSIGNAL: a peer that goes away while we write must
// end that connection with EPIPE, never the whole process with SIGPIPE. Answers false on failure
// (the OpenSSL error queue says why); the descriptor stays the caller's to close.
bool attach(SSL* ssl, int fd);

}  // namespace quorvel::TlsSocket
