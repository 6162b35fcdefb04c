#pragma once
#include <array>
#include <exception>
#include <string>
#include <string_view>

// The vocabulary of the sync protocol: the method a request names and the codes a failed response
// carries.
namespace quorvel::SyncMethod {

inline constexpr std::string_view ping = "ping";
inline constexpr std::string_view summary = "summary";
inline constexpr std::string_view pull = "pull";
inline constexpr std::string_view search = "search";
inline constexpr std::string_view bodies = "bodies";
inline constexpr std::string_view preview = "preview";
inline constexpr std::string_view payload = "payload";
inline constexpr std::string_view editText = "editText";
inline constexpr std::string_view merge = "merge";
inline constexpr std::string_view dictionary = "dictionary";
inline constexpr std::string_view fingerprints = "fingerprints";
inline constexpr std::string_view push = "push";
inline constexpr std::string_view board = "board";

inline constexpr std::array all{ping,    summary,  pull,       search,       bodies, preview, payload,
                                editText, merge,   dictionary, fingerprints, push,   board};

// Exact, case-sensitive match against the thirteen names.
bool isKnown(std::string_view method);

}  // namespace quorvel::SyncMethod

namespace quorvel::SyncErrorCode {

inline constexpr std::string_view unauthorizedPeer = "unauthorized_peer";
inline constexpr std::string_view unknownMethod = "unknown_method";
inline constexpr std::string_view operationFailed = "operation_failed";
inline constexpr std::string_view previewUnavailable = "preview_unavailable";
inline constexpr std::string_view bodyTooLarge = "body_too_large";
inline constexpr std::string_view vaultAccessNotEnabled = "vault_access_not_enabled";
inline constexpr std::string_view vaultBusy = "vault_busy";

// The code a failed operation answers with: a storage failure's own text unchanged, anything else
// "operation_failed" (so no other error text reaches a peer).
std::string forFailure(const std::exception& error);

}  // namespace quorvel::SyncErrorCode
