#pragma once
#include <string>
#include <string_view>

// The Cipher contexts of everything the system seals. Each is bound into its blobs as associated data:
// changing one makes everything sealed under it unreadable, so these values must never change.
//
// A file has a fixed label; a database row or a per-profile file has a fixed prefix followed by its id.
// Every prefix ends in its only ':' and no label contains one, so no two contexts can ever coincide,
// whatever the ids.
namespace quorvel::CipherContext {

// Library database columns and tables, each followed by the row's id.
inline constexpr std::string_view kItemMetadataPrefix = "QuorvelPaste.items.meta:";
inline constexpr std::string_view kItemPayloadPrefix = "QuorvelPaste.items.payload:";
inline constexpr std::string_view kBoardPrefix = "QuorvelPaste.boards.envelope:";
inline constexpr std::string_view kHistoryPrefix = "QuorvelPaste.desktop_history.envelope:";
inline constexpr std::string_view kReceiptPrefix = "QuorvelPaste.desktop_receipts.envelope:";
inline constexpr std::string_view kOutboxPrefix = "QuorvelPaste.desktop_outbox.envelope:";

// A mothership profile's connection file, followed by the profile id.
inline constexpr std::string_view kProfileConnectionPrefix = "QuorvelPaste.connection.enc:";

// Side files, one label each.
inline constexpr std::string_view kDictionaryFile = "QuorvelPaste.name-dictionary.enc";
inline constexpr std::string_view kReplicaStateFile = "QuorvelPaste.desktop-state.enc";
inline constexpr std::string_view kPeerRegistry = "QuorvelPaste.peer-registry";

// The HKDF info of a mothership profile's key (salt: the profile id; key material: the library key).
// Not a sealing context, but as fixed as one: a new value would orphan every profile.
inline constexpr std::string_view kProfileKeyLabel = "QuorvelPaste.profile-key.v1";

// The import's spool of a checked stream, under a key made for that one import.
inline constexpr std::string_view kImportSpool = "QuorvelPaste.import-spool";

// The command line's keychain check seals and opens a probe under this label.
inline constexpr std::string_view kSelfTest = "QuorvelPaste.keychain-check.probe";

// The context of the thing with this id under a prefix above.
inline std::string withId(std::string_view prefix, std::string_view id) {
    std::string context(prefix);
    context += id;
    return context;
}

}  // namespace quorvel::CipherContext
