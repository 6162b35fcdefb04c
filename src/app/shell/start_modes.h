#pragma once
#include <memory>

#include "app/cli/start_options.h"
#include "app/replica/desktop_profiles.h"

namespace quorvel {

// Whether the arguments ask for demo mode: "--replica-smoke-test", "--intelligence-smoke-test",
// "--ui-smoke-test" or "--demo".
bool isDemoStart(const StartOptions& options);

// The library of the selected profile, over the given vault (by default the profiles' own: the default
// service, no authentication context). Errors of opening pass through unchanged.
std::shared_ptr<ClipStore> makeStore(const DesktopProfiles& profiles, std::shared_ptr<KeychainVault> vault = nullptr);

// The windows the delegate opens, each made on first use.
struct AppWindows;
AppWindows applicationWindows();

// The application mode: opens the selected profile's library (in demo mode a throwaway library
// with sample data) and runs the event loop until the application quits or gets SIGINT, SIGTERM or
// SIGHUP. Answers the process status.
int runApplication(int argc, char** argv, const StartOptions& options);

}  // namespace quorvel
