/*
 * Runs the GUI mode. The event loop is created first, then termination signals are routed into a
 * normal quit through a self-pipe. Unless demo flags are given, the single-instance lock is
 * claimed, so a second start exits with status 0. Stale demo sessions are then removed, and the
 * AppDelegate is launched with factories for its three windows. Show requests from later starts
 * are wired to the delegate, and the loop runs until quit.
 */
#include "app/shell/start_modes.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <array>
#include <iostream>

#include "app/cli/cli_environment.h"
#include "app/intel/intelligence_view.h"
#include "app/library/library_model.h"
#include "app/settings/settings_view.h"
#include "app/shelf/shelf_view.h"
#include "app/sync/sync_controller.h"
#include "app/sync/sync_pane.h"
#include "app/shell/app_delegate.h"
#include "app/shell/model_intelligence_library.h"
#include "app/shell/single_instance.h"
#include "app/shell/demo_library.h"
#include "app/shell/demo_session.h"
#include "app/shell/demo_vault.h"
#include "core/crypto/cipher.h"
#include "core/util/digest.h"

namespace quorvel {
namespace {

constexpr std::array kQuitSignals{SIGINT, SIGTERM, SIGHUP};
// Stays -1 until quitOnSignals has made the pipe; the handler writes to whatever value it holds.
int quitPipeWrite = -1;

// Runs in signal context, so it only writes one byte. errno is saved and restored because the
// interrupted code may still read it.
extern "C" void requestQuit(int /*signal*/) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(quitPipeWrite, &byte, 1);
    errno = saved;
}

// Turns the termination signals into a normal quit of the event loop, so that what the session
// leaves behind (a demo library) is removed on the way out.
void quitOnSignals(QCoreApplication& app) {
    int ends[2];
    // If the pipe cannot be made, no handler is installed and the signals keep their default
    // action.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    quitPipeWrite = ends[1];
    // The notifier is owned by the application; any readable byte on the pipe quits the event
    // loop.
    auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action {};
    action.sa_handler = requestQuit;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by these signals resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (int number : kQuitSignals) ::sigaction(number, &action, nullptr);
}

}  // namespace

AppWindows applicationWindows() {
    AppWindows windows;
    windows.shelfView = [](LibraryModel& model, QWidget* parent) -> QWidget* {
        auto* view = new ShelfView(model);
        view->setParent(parent);
        return view;
    };
    windows.settingsWindow = [](LibraryModel& model, int initialTab) -> QWidget* {
        auto* settings = new SettingsView(model, initialTab);
        // The sync pane is added only when the model's sync object is a SyncController.
        if (auto* controller = dynamic_cast<SyncController*>(&model.sync())) {
            settings->setSyncPane(new SyncPane(*controller));
        }
        return settings;
    };
    windows.intelligenceWindow = [](LibraryModel& model) -> QWidget* {
        // The adapter is parented to the model, so it lives as long as the model; the view is
        // registered to hear library changes.
        auto* library = new ModelIntelligenceLibrary(model, &model);
        auto* view = new IntelligenceView(*library);
        library->watch(view);
        return view;
    };
    return windows;
}

std::shared_ptr<ClipStore> makeStore(const DesktopProfiles& profiles, std::shared_ptr<KeychainVault> vault) {
    return profiles.open(profiles.selectedID(), std::move(vault));
}

bool isDemoStart(const StartOptions& options) {
    // Any one of the four flags is enough.
    for (const char* flag : {"--replica-smoke-test", "--intelligence-smoke-test", "--ui-smoke-test", "--demo"}) {
        if (hasArgument(options.arguments, flag)) return true;
    }
    return false;
}

int runApplication(int argc, char** argv, const StartOptions& options) {
    QApplication app(argc, argv);
    // The application lives in the tray, so closing its last window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    quitOnSignals(app);
    // One running application per user; demo runs stand apart and never hand over.
    SingleInstance instance;
    if (!isDemoStart(options)) {
        try {
            if (!instance.claim()) return 0;
        } catch (const std::exception& error) {
            // Folder or socket failures from claim end the start with status 1.
            std::cerr << "QuorvelPaste failed: " << error.what() << std::endl;
            return 1;
        }
    }
    DemoSession::removeStale(options.root);
    AppDelegate delegate(options, applicationWindows());
    if (!delegate.launch()) return 1;
    // Connected only after a successful launch, so show requests reach a delegate that is ready.
    QObject::connect(&instance, &SingleInstance::showRequested, &delegate, &AppDelegate::show);
    return app.exec();
}

}  // namespace quorvel
