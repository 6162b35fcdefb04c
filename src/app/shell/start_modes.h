#pragma once
#include "app/cli/start_options.h"

namespace quorvel {

// Whether the arguments ask for demo mode: "--replica-smoke-test", "--intelligence-smoke-test",
// "--ui-smoke-test" or "--demo".
bool isDemoStart(const StartOptions& options);

// The application mode: opens the selected profile's library (in demo mode a throwaway library
// with sample data) and runs the event loop until the application quits or gets SIGINT, SIGTERM or
// SIGHUP. Answers the process status.
int runApplication(int argc, char** argv, const StartOptions& options);

}  // namespace quorvel
