#pragma once
#include "app/cli/cli_environment.h"
#include "app/cli/start_options.h"

namespace quorvel {

// Runs the one command the arguments select, in the fixed dispatch order, and answers the process
// status. A failure writes "QuorvelPaste failed: " and its description to the error stream and
// answers 1; the output stays empty then.
int runCommandLine(const StartOptions& options, const CommandEnvironment& env);

// Whether an X display with the XTEST extension can be reached, so that a paste keystroke can be
// posted. Never prompts.
bool xtestAvailable();

}  // namespace quorvel
