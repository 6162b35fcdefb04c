/*
 * Runs the program under test as a child process inside a private set of home and XDG folders and
 * reports how it ended. run writes standard input to a scratch file and forks. The child gets its
 * own session, optionally with a pseudo-terminal as its controlling terminal, has its three
 * standard streams redirected to scratch files, and execs the program. The parent polls a pidfd
 * and the terminal master, collecting terminal output until wait4 reaps the child. start forks the
 * same way without waiting and keeps the terminal master in terminals_ until stop reaps that pid.
 */
#include "quorvel_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/util/bytes.h"
#include "core/util/digest.h"

extern char** environ;

namespace quorvel::testing {
namespace fs = std::filesystem;
namespace {

// The pointers refer into each string's buffer, so the string vector must outlive the result and
// stay unresized. The trailing nullptr ends the array as execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Follows the shell convention: a normal exit gives its exit code, and death by a signal gives 128
// plus the signal number, so SIGKILL (9) becomes 137.
int statusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// A pseudo-terminal's master side and the name of its other end.
int openTerminal(std::string& slaveName) {
    // O_NOCTTY keeps the test process from taking the terminal as its own controlling terminal.
    // O_CLOEXEC keeps the master out of the exec'd program.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pty");
    slaveName = ::ptsname(master);
    return master;
}

// In the child: a session of its own, with the terminal as its controlling terminal when there is one.
void enterSession(const std::string& slaveName) {
    ::setsid();
    // An empty name means no terminal was asked for. TIOCSCTTY only succeeds because setsid has
    // just made the child a session leader without a controlling terminal.
    if (!slaveName.empty()) {
        const int slave = ::open(slaveName.c_str(), O_RDWR);
        ::ioctl(slave, TIOCSCTTY, 0);
    }
}

}  // namespace

ProgramUser::ProgramUser() {
    home_ = folder_ / "home";
    dataHome_ = folder_ / "data";
    configHome_ = folder_ / "config";
    cacheHome_ = folder_ / "cache";
    runtime_ = folder_ / "run";
    for (const auto& folder : {home_, dataHome_, configHome_, cacheHome_, runtime_}) fs::create_directories(folder);
    // Leaves the runtime folder accessible to its owner alone, as programs expect of
    // XDG_RUNTIME_DIR.
    fs::permissions(runtime_, fs::perms::owner_all);
}

ProgramUser::~ProgramUser() {
    // Closes the terminals of started programs that were never stopped.
    for (const auto& [pid, master] : terminals_) ::close(master);
}

std::vector<std::string> ProgramUser::environment(const Options& options) const {
    // A map lets each later assignment override an earlier one, so options.environment wins over
    // everything above it. For example, {"QT_QPA_PLATFORM","xcb"} replaces "offscreen".
    std::map<std::string, std::string> values;
    // Only what the program needs from the test's session: the private bus and the build's tools.
    for (const char* name : {"PATH", "DBUS_SESSION_BUS_ADDRESS", "LANG", "TMPDIR"}) {
        if (const char* value = std::getenv(name)) values[name] = value;
    }
    values["HOME"] = home_.string();
    values["XDG_DATA_HOME"] = dataHome_.string();
    values["XDG_CONFIG_HOME"] = configHome_.string();
    values["XDG_CACHE_HOME"] = cacheHome_.string();
    values["XDG_RUNTIME_DIR"] = runtime_.string();
    values["QT_QPA_PLATFORM"] = "offscreen";
    if (options.pam) {
        values["LD_PRELOAD"] = QUORVEL_PAM_WRAPPER;
        values["PAM_WRAPPER"] = "1";
        values["PAM_WRAPPER_SERVICE_DIR"] = QUORVEL_PAM_SERVICES;
    }
    for (const auto& [name, value] : options.environment) values[name] = value;
    std::vector<std::string> entries;
    for (const auto& [name, value] : values) entries.push_back(name + "=" + value);
    return entries;
}

Finished ProgramUser::run(const std::vector<std::string>& arguments, const Options& options) const {
    // The serial is shared by every ProgramUser and is combined with the pid to name the files of
    // each run, so the third run in process 4242 uses the tag "4242-3".
    static int serial = 0;
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++serial);
    const fs::path inputFile = options.inputFile.value_or(folder_ / ("in-" + tag));
    // A given inputFile is used as it is and input is ignored. The temporary stream closes at the
    // end of the statement, so the file is complete before the fork.
    if (!options.inputFile) std::ofstream(inputFile, std::ios::binary) << options.input;
    const fs::path outFile = folder_ / ("out-" + tag), errFile = folder_ / ("err-" + tag);

    std::vector<std::string> argv{QUORVEL_EXE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto env = environment(options);
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(env);

    std::string slaveName;
    const int master = options.terminal ? openTerminal(slaveName) : -1;

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A session of its own: no controlling terminal unless the test gives it one.
        enterSession(slaveName);
        const int in = ::open(inputFile.c_str(), O_RDONLY);
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(argv[0].c_str(), argvPointers.data(), envPointers.data());
        ::_exit(127);
    }

    if (options.started) options.started(pid);
    Finished finished;
    const auto deadline = std::chrono::steady_clock::now() + options.limit;
    // The pidfd becomes readable when the child exits, so poll wakes at once instead of waiting
    // out its timeout.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
    int raw = 0;
    rusage usage{};
    for (;;) {
        pollfd waiting[2] = {{pidfd, POLLIN, 0}, {master, POLLIN, 0}};
        ::poll(waiting, master >= 0 ? 2 : 1, 100);
        if (master >= 0 && (waiting[1].revents & POLLIN) != 0) {
            char buffer[512];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) finished.terminal.append(buffer, static_cast<std::size_t>(n));
        }
        // WNOHANG returns 0 while the child runs. The rusage filled at reaping supplies ru_maxrss,
        // which is in kilobytes on Linux.
        if (::wait4(pid, &raw, WNOHANG, &usage) == pid) break;
        // Past the deadline, -pid reaches the child's whole process group, which setsid made it
        // lead, and the signals are re-sent on every pass until wait4 reaps the child.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
    }
    ::close(pidfd);
    if (master >= 0) ::close(master);
    finished.status = statusOf(raw);
    finished.out = fileText(outFile);
    finished.err = fileText(errFile);
    finished.peakKilobytes = usage.ru_maxrss;
    return finished;
}

pid_t ProgramUser::start(const std::vector<std::string>& arguments, const Options& options) const {
    std::vector<std::string> argv{QUORVEL_EXE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto env = environment(options);
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(env);
    // The names are fixed, so each start overwrites the output files of the previous one.
    const fs::path outFile = folder_ / "started-out", errFile = folder_ / "started-err";
    std::string slaveName;
    const int master = options.terminal ? openTerminal(slaveName) : -1;
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        enterSession(slaveName);
        // A program that reads standard input sees end of file immediately.
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(argv[0].c_str(), argvPointers.data(), envPointers.data());
        ::_exit(127);
    }
    // Held open while the program runs: a terminal whose master is gone fails every write.
    if (master >= 0) terminals_[pid] = master;
    return pid;
}

int ProgramUser::stop(pid_t pid, int signal) const {
    ::kill(pid, signal);
    int raw = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Escalates to SIGKILL after 30 seconds and repeats it every 10 ms until the child is reaped.
    while (::waitpid(pid, &raw, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The master is closed only after reaping, so the program keeps a working terminal for as long
    // as it runs.
    if (const auto terminal = terminals_.find(pid); terminal != terminals_.end()) {
        ::close(terminal->second);
        terminals_.erase(terminal);
    }
    return statusOf(raw);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tried before any sleep, and the limit can be overrun by one sleep plus one
    // call.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    // An unreadable file inserts nothing, which leaves the result empty.
    content << in.rdbuf();
    return content.str();
}

std::string sha256OfFile(const fs::path& file) { return Digest::sha256Hex(asBytes(fileText(file))); }

unsigned modeOf(const fs::path& path) {
    struct stat info {};
    // lstat describes a symbolic link itself, not its target. A missing path yields 0, the same as
    // a real mode of 0.
    if (::lstat(path.c_str(), &info) != 0) return 0;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type.
    return info.st_mode & 07777;
}

}  // namespace quorvel::testing
