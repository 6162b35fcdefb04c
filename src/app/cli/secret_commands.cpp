// Listing the protected items and running a command with one protected value in its environment.
#include <algorithm>
#include <ostream>
#include <set>

#include "app/cli/commands.h"
#include "app/cli/start_options.h"
#include "core/clip/credential_fields.h"
#include "core/clip/secret_label.h"
#include "core/secrets/secret_runner.h"
#include "core/util/caseless_search.h"
#include "core/util/error.h"

namespace quorvel::Commands {
namespace {

constexpr std::string_view kUsage = "使い方: --secrets-run api-ID --env SERVICE_API_KEY [--field NAME] -- /absolute/command args";

}  // namespace

void secretsList(ClipStore& store, std::span<const std::string> arguments, const CommandEnvironment& env) {
    // Without --query every secret item is listed.
    const std::string query = optionValue(arguments, "--query").value_or("");  // empty: no query
    const CaselessSearch search(query);

    Json::Value listed = Json::Value::array();
    for (const ClipMetadata& item : store.list(false)) {
        if (!item.isSecret) continue;
        const std::string alias = item.secretAlias();
        // An item matches when its title contains the query ignoring case, or when its alias
        // equals the query exactly.
        if (!query.empty() && !(search.foundIn(item.title) || alias == query)) continue;
        // The set keeps field names sorted and unique, and "text" is always offered besides any
        // credential fields.
        std::set<std::string> fields{"text"};
        if (item.credentialFields) fields.insert(item.credentialFields->begin(), item.credentialFields->end());
        listed.push_back(Json::Value{{"alias", alias},
                                     {"label", SecretLabel::safe(item.title, alias)},
                                     {"fields", std::vector<std::string>(fields.begin(), fields.end())},
                                     {"available", !item.missingPayload}});
    }
    *env.out << Json::dump(listed) << '\n' << std::flush;
}

int secretsRun(ClipStore& store, std::span<const std::string> arguments, const CommandEnvironment& env) {
    // Options are looked for only before the first "--", so a child argument such as "--env" is
    // never taken as one.
    const auto separator = std::find(arguments.begin(), arguments.end(), "--");
    const std::span<const std::string> options(arguments.begin(), separator);
    const auto alias = optionValue(options, "--secrets-run");
    const auto name = optionValue(options, "--env");
    // Requires an alias, an allowed variable name and at least an executable after "--". For
    // example, "--secrets-run api-1 --env KEY --" with nothing after the separator is refused with
    // the usage text.
    if (!alias || !name || separator == arguments.end() || separator + 1 == arguments.end() ||
        !SecretRunner::environmentNameIsAllowed(*name)) {
        throw PasteError::storage(std::string(kUsage));
    }

    const ClipMetadata item = store.metadataForSecretAlias(*alias);
    const SyncRecord record = store.protectedSyncPayload(item.id);
    // A protected record without a payload fails here instead of running the command with an empty
    // value.
    if (!record.payload) throw PasteError::missingPayload();
    const std::string text = record.payload->text();
    const auto fields = CredentialExtractor::fields(text);
    // Without --field the extractor picks the value itself. The child receives it under the
    // variable named by --env.
    const std::string value = CredentialExtractor::select(text, optionValue(options, "--field"));

    const std::string executable = *(separator + 1);
    const std::vector<std::string> childArguments(separator + 2, arguments.end());
    // The whole text and every extracted field value go to the runner as the hidden list, not only
    // the chosen value.
    std::vector<std::string> hidden{text};
    for (const auto& field : fields) hidden.push_back(field.value);

    SecretRunner::Limits limits;
    limits.forwardSignals = true;
    const auto result = SecretRunner::run(value, *name, executable, childArguments, hidden, limits);
    // The child's collected output is copied byte for byte to the command's output stream.
    env.out->write(result.output.data(), static_cast<std::streamsize>(result.output.size()));
    env.out->flush();
    // As a shell reports a child that a signal ended.
    return result.terminatingSignal != 0 ? 128 + result.terminatingSignal : result.exitCode;
}

}  // namespace quorvel::Commands
