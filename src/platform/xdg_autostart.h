#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "core/platform/login_item.h"

namespace quorvel {

// Launch at login as an XDG autostart entry, $XDG_CONFIG_HOME/autostart/quorvel.desktop, that starts the
// installed program. The entry is managed only when this run is the installed program, so a build tree
// or a test never writes one that starts something else.
class XdgAutostart final : public LoginItem {
public:
    static constexpr std::string_view entryName = "quorvel.desktop";

    // `executable` is this run's program; `installed` where the installed program lives. The entry goes
    // into `autostartFolder`.
    XdgAutostart(std::filesystem::path executable, std::filesystem::path installed,
                 std::filesystem::path autostartFolder = userFolder());

    // $XDG_CONFIG_HOME/autostart, with ~/.config when the variable is unset or relative.
    static std::filesystem::path userFolder();
    // The Exec value that starts `program` with no arguments: quoted, with the characters the Desktop
    // Entry format reserves escaped, then escaped as a string value.
    static std::string execValue(const std::filesystem::path& program);

    std::filesystem::path entryFile() const { return folder_ / entryName; }

    // The same file as the installed program.
    bool supported() const override;
    // enabled: our entry starting the installed program and not turned off (Hidden, or the desktop's
    // enabled key set to false); notFound: the installed program is missing; otherwise notRegistered.
    Status status() const override;
    // Writes the entry atomically (0600); throws Files::Error.
    void registerItem() override;
    // Removes the entry; an absent entry is no error. Throws Files::Error.
    void unregisterItem() override;

private:
    std::filesystem::path executable_;
    std::filesystem::path installed_;
    std::filesystem::path folder_;
};

}  // namespace quorvel
