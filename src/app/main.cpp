/*
 * Turns the process arguments into StartOptions, rejects bad ones with exit code 1, and starts one
 * of three modes chosen by startMode. Host registration and the command line each run under a
 * QCoreApplication made here, while the application mode gets argc and argv for runApplication.
 * The SmokeRootRemoval guard is built before the argument check, so each return from main also
 * removes an isolated smoke run's data root.
 */
#include <QCoreApplication>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "app/cli/cli_environment.h"
#include "app/cli/command_line.h"
#include "app/cli/register_host.h"
#include "app/cli/start_options.h"
#include "app/shell/start_modes.h"

namespace {

// A smoke run's data root is fresh for the process and goes with it.
class SmokeRootRemoval {
public:
    // For any run that is not an isolated smoke run root_ stays empty, so the destructor removes
    // nothing.
    explicit SmokeRootRemoval(const quorvel::StartOptions& options)
        : root_(options.isolatedSmokeRun ? options.root : std::filesystem::path()) {}
    ~SmokeRootRemoval() {
        // The error_code overload of remove_all keeps the destructor from throwing; a failed
        // removal is ignored.
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    SmokeRootRemoval(const SmokeRootRemoval&) = delete;
    SmokeRootRemoval& operator=(const SmokeRootRemoval&) = delete;

private:
    std::filesystem::path root_;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvel;
    const StartOptions options = StartOptions::fromArguments(std::vector<std::string>(argv, argv + argc));
    const SmokeRootRemoval removal(options);
    try {
        checkArguments(options.arguments);
    } catch (const std::exception& error) {
        std::cerr << "QuorvelPaste failed: " << error.what() << std::endl;
        return 1;
    }

    switch (startMode(options.arguments)) {
        case StartMode::registerHost: {
            QCoreApplication app(argc, argv);
            return runRegisterHost(options, *optionValue(options.arguments, "--register-host"),
                                   optionValue(options.arguments, "--expect-certificate"));
        }
        case StartMode::commandLine: {
            QCoreApplication app(argc, argv);
            CommandEnvironment env;
            env.root = options.root;
            env.keychain = openTerminalKeychain();
            env.defaults = openUserDefaults();
            env.out = &std::cout;
            env.err = &std::cerr;
            env.pasteAllowed = xtestAvailable;
            return runCommandLine(options, env);
        }
        case StartMode::application:
            break;
    }
    return runApplication(argc, argv, options);
}
