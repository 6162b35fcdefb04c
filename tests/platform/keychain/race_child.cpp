// One contender in the race for the library key: waits until its standard input closes, so that
// every contender starts together, then asks the vault for the key and writes its 32 bytes to
// standard output (a pipe to the test, never a terminal).
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "core/vault/keychain_vault.h"
#include "platform/secret_service_keychain.h"

namespace {

class NobodyThere final : public quorvel::Authenticator {
protected:
    quorvel::AuthenticationOutcome verifyUser(const std::string&) override {
        return quorvel::AuthenticationOutcome::failed;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || ::isatty(STDOUT_FILENO)) return 2;
    char ignored;
    while (::read(STDIN_FILENO, &ignored, 1) > 0) {
    }
    try {
        auto keychain = std::make_shared<quorvel::SecretServiceKeychain>(std::make_shared<NobodyThere>());
        quorvel::KeychainVault vault(keychain, argv[1]);
        const quorvel::Bytes key = vault.storageKey();
        return ::write(STDOUT_FILENO, key.data(), key.size()) == static_cast<ssize_t>(key.size()) ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "race child: %s\n", error.what());
        return 1;
    }
}
