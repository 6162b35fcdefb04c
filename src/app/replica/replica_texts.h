#pragma once
#include <array>
#include <string_view>

// The words of the mothership profiles and the replica that name this machine.
namespace quorvel::ReplicaTexts {

// The choice of this machine's own library among the motherships.
inline constexpr std::string_view localProfile = "このPCを母艦にする";
inline constexpr std::string_view updateMothership =
    "母艦のQuorvelを更新してください。未送信の変更はこのPCに保持しています。";

inline constexpr std::array all{localProfile, updateMothership};

}  // namespace quorvel::ReplicaTexts
