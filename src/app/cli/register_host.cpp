/*
 * Registers a mothership from a connection-settings file. The file is read and parsed into a
 * pairing ticket, then checked against the certificate the user typed and against this machine's
 * own identity. A client pings the host, and only then is the ticket stored as a desktop profile
 * and made the selected one. The first runRegisterHost overload builds the environment from the
 * terminal keychain and user defaults. The second prints the JSON summary and answers 0, or turns
 * any exception into the prefixed error line and answers 1.
 */
#include "app/cli/register_host.h"

#include <iostream>

#include "app/cli/cli_environment.h"
#include "app/sync/connection_file.h"
#include "app/sync/host_registration.h"
#include "app/sync/sync_texts.h"
#include "core/host/sync_identity.h"
#include "core/util/error.h"
#include "core/util/json.h"
#include "core/util/text.h"

namespace quorvel {

namespace {

const char* const kPrefix = "QuorvelPaste register-host failed: ";

}  // namespace

std::string registerDesktopHostFromFile(const HostRegistrationEnvironment& env, const std::filesystem::path& path,
                                        const std::optional<std::string>& expectedCertificate) {
    // A relative path is resolved against the current working directory.
    const std::filesystem::path file = path.is_absolute() ? path : std::filesystem::current_path() / path;
    const Bytes bytes = ConnectionFile::read(file);
    PairingTicket ticket = PairingTicket::fromJson(Json::parse(bytes));
    ticket.validateDesktop();
    // A missing --expect-certificate fails as well. The comparison ignores letter case, so "AB12"
    // matches "ab12".
    if (!expectedCertificate || Text::lower(*expectedCertificate) != Text::lower(ticket.certificateSHA256))
        throw PasteError::storage("--expect-certificate に母艦の画面と同じ証明書の値を指定してください");
    // Read-only: registering elsewhere must not create this machine's own mothership identity.
    const auto vault = std::make_shared<KeychainVault>(env.keychain);
    if (const auto own = SyncIdentity::lookup(*vault);
        own && Text::lower(own->fingerprint()) == Text::lower(ticket.certificateSHA256))
        throw PasteError::storage(std::string(SyncTexts::ownTicket));
    // env.makeClient, when set, takes the place of the real DesktopClient.
    const auto client = env.makeClient ? env.makeClient(ticket) : std::make_shared<DesktopClient>(ticket);
    const SyncResponse answer = client->request("ping");
    if (!answer.ok) throw PasteError::storage("母艦が接続を受け付けませんでした");
    const auto keychain = env.keychain;
    // The profiles get a factory that opens a fresh vault over the same keychain on each call.
    const DesktopProfiles profiles(env.root, env.defaults,
                                   [keychain] { return std::make_shared<KeychainVault>(keychain); });
    const std::string id = profiles.registerTicket(ticket);
    env.defaults->set(std::string(DesktopProfiles::selectedKey), id);
    Json::Value result = Json::Value::object();
    result["registered"] = true;
    result["pingOK"] = true;
    result["host"] = ticket.host;
    result["port"] = ticket.port;
    // Only the first 12 characters of the profile id are reported; a shorter id is shown whole.
    result["profile"] = id.substr(0, 12);
    result["next"] = "アプリを起動し直すと、母艦の履歴を表示します";
    return Json::dump(result);
}

int runRegisterHost(const StartOptions& options, const std::string& path,
                    const std::optional<std::string>& expectedCertificate) {
    HostRegistrationEnvironment env;
    env.root = options.root;
    env.keychain = openTerminalKeychain();
    env.defaults = openUserDefaults();
    return runRegisterHost(env, path, expectedCertificate, std::cout, std::cerr);
}

int runRegisterHost(const HostRegistrationEnvironment& env, const std::string& path,
                    const std::optional<std::string>& expectedCertificate, std::ostream& out, std::ostream& err) {
    try {
        out << registerDesktopHostFromFile(env, path, expectedCertificate) << '\n' << std::flush;
        return 0;
    } catch (const std::exception& error) {
        err << kPrefix << error.what() << '\n' << std::flush;
        return 1;
    }
}

}  // namespace quorvel
