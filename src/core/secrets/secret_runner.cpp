/*
 * Runs one command with a protected value in a single environment variable and returns its
 * redacted output. run validates the request, opens the output pipe, installs optional signal
 * forwarding and spawns the child in its own process group. collect then polls the pipe, the
 * child's pidfd and the signal pipe, while a Schedule escalates from SIGTERM to SIGKILL to
 * abandoning the pipe. A Child object owns the pidfd and reaps the child on every path, exceptions
 * included. The collected output is repaired to UTF-8, and every raw, Base64, JSON-escaped and
 * percent-encoded form of the protected values is replaced.
 */
#include "core/secrets/secret_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "core/util/base64.h"
#include "core/util/bytes.h"
#include "core/util/error.h"
#include "core/util/text.h"

namespace quorvel::SecretRunner {
namespace {

// Messages thrown with PasteError::storage: refusal in validate, a failed launch in spawn and run,
// and output over maxOutputBytes in collect.
constexpr const char* refusedMessage =
    "環境変数名または実行ファイルの指定が不正です。実行ファイルは絶対パスで指定してください。";
constexpr const char* cannotStartMessage = "指定したコマンドを起動できません。";
constexpr const char* outputTooLargeMessage = "出力が上限16MBを超えたため停止しました。";
constexpr std::string_view redactedMark = "[REDACTED]";

// Exact names that environmentNameIsAllowed refuses. deniedPrefixes refuses whole families, so
// "LD_PRELOAD" fails without being listed.
constexpr std::array<std::string_view, 15> deniedNames = {
    "PATH", "HOME",         "USER",       "LOGNAME",     "SHELL",      "TMPDIR",  "ENV",       "BASH_ENV",
    "SHELLOPTS", "NODE_OPTIONS", "PYTHONPATH", "PYTHONHOME", "RUBYOPT", "PERL5OPT", "CODEX_HOME"};
// Read by the C library's loader and converters at start-up: as dangerous as the LD_ names.
constexpr std::array<std::string_view, 3> deniedLoaderNames = {"GCONV_PATH", "GLIBC_TUNABLES", "LOCPATH"};
constexpr std::array<std::string_view, 2> deniedPrefixes = {"DYLD_", "LD_"};
// The only variables the child inherits from this process, each only when it is set here; the
// protected variable is appended after them.
constexpr std::array<const char*, 11> passThroughNames = {
    "PATH", "HOME", "USER", "LOGNAME", "SHELL", "TMPDIR", "LANG", "LC_ALL", "LC_CTYPE", "SSL_CERT_FILE", "SSL_CERT_DIR"};

using SteadyClock = std::chrono::steady_clock;

// Through syscall(): the C library's own declarations lack C linkage in C++ on Debian 12.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)); }
// Signals through the pidfd, which names this exact process; flags are 0 and no siginfo is passed.
int pidfdSendSignal(int pidfd, int number) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, number, nullptr, 0U)); }

[[noreturn]] void throwErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Move-only owner of one descriptor. The declared moves implicitly delete copying, and -1 marks
// empty, so reset and the destructor close a descriptor at most once.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// A started child in a process group of its own. Signals go through the pidfd and to the group id,
// which is the child's pid and cannot be reused while the child is unreaped; the child is always reaped.
class Child {
public:
    Child(pid_t pid, Fd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // A child still unreaped at destruction (an exception left run or collect) is killed and
    // waited for, so it is neither left running nor left unreaped.
    ~Child() {
        if (reaped_) return;
        signal(SIGKILL);
        try {
            reap();
        } catch (const std::system_error&) {
            // Reaped elsewhere (SIGCHLD ignored): nothing is left to wait for.
        }
    }

    int pidfd() const { return pidfd_.get(); }

    // Errors from both calls are ignored. After reap() nothing is sent, because the pid may then
    // be reused.
    void signal(int number) {
        if (reaped_) return;
        ::kill(-pid_, number);
        pidfdSendSignal(pidfd_.get(), number);  // also if it left its group
    }

    // Whether the child exited before `until`.
    bool waitForExit(SteadyClock::time_point until) {
        // poll reports the pidfd readable once the child has exited. EINTR retries with a freshly
        // computed timeout; any other error counts as not exited.
        for (;;) {
            pollfd entry{pidfd_.get(), POLLIN, 0};
            int rc = ::poll(&entry, 1, millisecondsUntil(until));
            if (rc > 0) return true;
            if (rc == 0) return false;
            if (errno != EINTR) return false;
        }
    }

    // Asks the group to terminate, kills it after `grace`, and reaps the child.
    void end(std::chrono::milliseconds grace) {
        // Used when output overflows: SIGTERM, then SIGKILL if the child outlives `grace`, then a
        // blocking reap that can throw.
        signal(SIGTERM);
        if (!waitForExit(SteadyClock::now() + grace)) signal(SIGKILL);
        reap();
    }

    // Whether the child was ended by a signal (valid after reap()).
    bool signaled() const { return signaled_; }

    // The termination status: exit status, or the number of the ending signal.
    std::int32_t reap() {
        siginfo_t info{};
        int rc;
        do {
            rc = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED);
        } while (rc < 0 && errno == EINTR);
        // This is set before rc is checked, so the destructor does not retry a failed wait.
        reaped_ = true;
        if (rc < 0) throwErrno("waiting for the child");
        // A core dump also counts as signaled. si_status holds the signal number (9 for SIGKILL)
        // in that case, and the exit status otherwise.
        signaled_ = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
        return info.si_status;
    }

    static int millisecondsUntil(SteadyClock::time_point until) {
        // Rounds up, so a deadline 2.3 ms away waits 3 ms rather than spinning at 0. A past
        // deadline gives 0. The cap of 60 s splits a long watchdog into several poll calls, each
        // recomputing the time left.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }

private:
    pid_t pid_;
    Fd pidfd_;
    bool reaped_ = false;
    bool signaled_ = false;
};

bool containsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// stat follows symlinks, so a link to an executable regular file passes; access checks execute
// permission for the real user id.
bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void validate(const std::string& value, const std::string& name, const std::string& executable,
              const std::vector<std::string>& arguments) {
    // A NUL would silently cut what the child receives.
    bool hasNul = containsNul(value) || containsNul(executable) ||
                  std::any_of(arguments.begin(), arguments.end(), [](const std::string& a) { return containsNul(a); });
    // Every refusal gives the same message: a bad name, an empty or relative path, a NUL anywhere,
    // or a file that is not an executable regular file. For example, "bin/tool" fails on the
    // missing slash before the file is looked at.
    if (!environmentNameIsAllowed(name) || executable.empty() || executable.front() != '/' || hasNul ||
        !isExecutableFile(executable)) {
        throw PasteError::storage(refusedMessage);
    }
}

std::vector<std::string> childEnvironment(const std::string& name, const std::string& value) {
    std::vector<std::string> entries;
    for (const char* inherited : passThroughNames) {
        // A passed-through name equal to the protected one is skipped, so the child sees one
        // entry. For name "LANG", the parent's LANG is dropped and "LANG=<value>" comes last.
        if (name == inherited) continue;
        if (const char* current = std::getenv(inherited)) entries.push_back(std::string(inherited) + "=" + current);
    }
    entries.push_back(name + "=" + value);
    return entries;
}

// Builds a null-terminated argv/envp array pointing into `strings`, which must stay alive and
// unresized until posix_spawn returns.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Starts the child with output and errors into `writeEnd`, input from /dev/null, no other descriptor,
// default signal handling and a process group of its own.
Child spawn(const std::string& executable, const std::vector<std::string>& arguments,
            std::vector<std::string> environment, int writeEnd) {
    // argv[0] is the absolute executable path itself.
    std::vector<std::string> argv{executable};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in order in the child. The pipe's write end becomes both stdout and stderr,
    // so the two streams share one ordering. stdin comes from /dev/null, and closefrom drops every
    // descriptor from 3 up, including the original pipe descriptors.
    posix_spawn_file_actions_adddup2(&actions, writeEnd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 makes the child lead a new group whose id is its pid, which kill(-pid) relies on.
    // The empty mask unblocks every signal, and the full default set resets every disposition in
    // the child, including the handlers SignalForwarding installs here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argvPointers.data(), envPointers.data());
    // Both attribute objects are destroyed before the error check, so a failed spawn leaks
    // neither.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) throw PasteError::storage(cannotStartMessage);

    // The child is unreaped, so its pid cannot have been reused before the pidfd is taken.
    int pidfd = pidfdOpen(pid);
    // Without a pidfd the child cannot be tracked. It is killed by group and by pid, reaped with
    // waitpid (retrying on EINTR), and the launch is reported as failed.
    if (pidfd < 0) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        throw PasteError::storage(cannotStartMessage);
    }
    return Child(pid, Fd(pidfd));
}

// Termination signals caught for the running child: the handler only writes the number into a pipe,
// and the collecting loop, which owns the unreaped child, passes it on.
constexpr std::array<int, 3> kForwardedSignals{SIGINT, SIGTERM, SIGHUP};
// The handler's write end, or -1 while no forwarding is active. This is one global slot, so only
// one SignalForwarding can be active at a time.
std::atomic<int> forwardPipeWrite{-1};

// Runs in signal context, so it only loads an atomic, calls write and restores errno. The pipe is
// non-blocking: when it is full, the byte is lost rather than the handler blocking.
extern "C" void rememberForwardedSignal(int number) {
    const int saved = errno;
    const int fd = forwardPipeWrite.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(number);
        [[maybe_unused]] ssize_t ignored = ::write(fd, &byte, 1);
    }
    errno = saved;
}

class SignalForwarding {
public:
    // When inactive there is no pipe and fd() is -1, so collect never polls it, and forward's read
    // on -1 fails at once and does nothing.
    explicit SignalForwarding(bool active) {
        if (!active) return;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throwErrno("creating the signal pipe");
        readEnd_ = Fd(ends[0]);
        writeEnd_ = Fd(ends[1]);
        // The write end is published before the handlers are installed, so a signal arriving right
        // after installation already has a pipe to write to.
        forwardPipeWrite.store(writeEnd_.get());
        struct sigaction action {};
        action.sa_handler = rememberForwardedSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESTART restarts interrupted reads and writes. poll still returns EINTR, which
        // collect tolerates.
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < kForwardedSignals.size(); ++i)
            ::sigaction(kForwardedSignals[i], &action, &previous_[i]);
    }
    // Previous handlers are restored before the slot is cleared. The pipe ends close afterwards,
    // as members are destroyed.
    ~SignalForwarding() {
        if (!readEnd_.isOpen()) return;
        for (std::size_t i = 0; i < kForwardedSignals.size(); ++i)
            ::sigaction(kForwardedSignals[i], &previous_[i], nullptr);
        forwardPipeWrite.store(-1);
    }
    SignalForwarding(const SignalForwarding&) = delete;
    SignalForwarding& operator=(const SignalForwarding&) = delete;

    int fd() const { return readEnd_.get(); }

    // Passes every caught signal on to the child's group.
    void forward(Child& child) {
        unsigned char numbers[16];
        ssize_t n;
        // The read end is non-blocking, so this drains every queued byte and stops at EAGAIN
        // instead of waiting. Each byte is one caught signal.
        while ((n = ::read(readEnd_.get(), numbers, sizeof numbers)) > 0) {
            for (ssize_t i = 0; i < n; ++i) child.signal(numbers[i]);
        }
    }

private:
    Fd readEnd_;
    Fd writeEnd_;
    std::array<struct sigaction, kForwardedSignals.size()> previous_{};
};

// The watchdog's steps, from the launch on.
struct Schedule {
    // Absolute deadlines from the launch. With the default limits (300 s watchdog, 10 s grace),
    // SIGTERM goes out at 300 s, SIGKILL at 310 s, and reading stops at 320 s.
    SteadyClock::time_point terminateAt, killAt, stopReadingAt;
    int step = 0;  // 0 running, 1 terminate asked, 2 killed, 3 stop reading

    Schedule(SteadyClock::time_point start, const Limits& limits)
        : terminateAt(start + limits.watchdog), killAt(terminateAt + limits.grace), stopReadingAt(killAt + limits.grace) {}

    // At step 3 this gives the past stopReadingAt, but collect's loop has already ended by then.
    SteadyClock::time_point next() const { return step == 0 ? terminateAt : step == 1 ? killAt : stopReadingAt; }

    // Takes every step that is due.
    void advance(Child& child) {
        auto now = SteadyClock::now();
        // The checks run in sequence, so an overdue schedule takes several steps in one call:
        // after a stall past killAt, SIGTERM and SIGKILL go out together.
        if (step == 0 && now >= terminateAt) {
            child.signal(SIGTERM);
            step = 1;
        }
        if (step == 1 && now >= killAt) {
            child.signal(SIGKILL);
            step = 2;
        }
        if (step == 2 && now >= stopReadingAt) step = 3;
    }
};

// Reads into `buffer` until end of file and the child's exit, or until the watchdog gives up on the pipe.
// Returns the errno of a failed read (0 when none). Throws when the output exceeds the bound.
int collect(Child& child, Fd& readEnd, std::string& buffer, const Limits& limits, SignalForwarding& signals) {
    Schedule schedule(SteadyClock::now(), limits);
    bool exited = false;
    int readError = 0;
    signals.forward(child);  // anything caught before the child's group existed
    // A grandchild that holds the pipe open after the child exits keeps the loop going until step
    // 3; a child that closed its output keeps it going until the child exits.
    while ((readEnd.isOpen() || !exited) && schedule.step < 3) {
        pollfd entries[3];
        nfds_t count = 0;
        // Index -1 leaves a descriptor out of this round. A closed pipe and an exited child are
        // not polled again, since an exited child's pidfd stays readable.
        int pipeIndex = -1, childIndex = -1, signalIndex = -1;
        if (signals.fd() >= 0) {
            signalIndex = static_cast<int>(count);
            entries[count++] = {signals.fd(), POLLIN, 0};
        }
        if (readEnd.isOpen()) {
            pipeIndex = static_cast<int>(count);
            entries[count++] = {readEnd.get(), POLLIN, 0};
        }
        if (!exited) {
            childIndex = static_cast<int>(count);
            entries[count++] = {child.pidfd(), POLLIN, 0};
        }
        int rc = ::poll(entries, count, Child::millisecondsUntil(schedule.next()));
        // On EINTR, rc < 0, so no revents is read. A queued signal is picked up on the next round,
        // and the schedule still advances.
        if (rc < 0 && errno != EINTR) throwErrno("waiting for the child's output");
        if (rc > 0 && signalIndex >= 0 && entries[signalIndex].revents != 0) signals.forward(child);
        if (rc > 0 && childIndex >= 0 && entries[childIndex].revents != 0) exited = true;
        if (rc > 0 && pipeIndex >= 0 && entries[pipeIndex].revents != 0) {
            std::size_t used = buffer.size();
            // The buffer grows by one chunk for the read and shrinks back to what arrived, so it
            // never holds unused space between rounds.
            buffer.resize(used + readChunkBytes);
            ssize_t n = ::read(readEnd.get(), buffer.data() + used, readChunkBytes);
            buffer.resize(used + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
            // POLLHUP also lands here: once the pipe is drained, read returns 0, which is end of
            // file. EINTR and EAGAIN leave the pipe open for the next round.
            if (n == 0) {
                readEnd.reset();
            } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
                readError = errno;
                readEnd.reset();
            } else if (buffer.size() > maxOutputBytes) {
                readEnd.reset();
                buffer.clear();
                buffer.shrink_to_fit();
                child.end(limits.grace);
                throw PasteError::storage(outputTooLargeMessage);
            }
        }
        schedule.advance(child);
    }
    return readError;
}

void appendJsonEscaped(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        // '/' becomes backslash-slash, and bytes from 0x7F up pass through unchanged, so a value
        // containing '/' gets a JSON form distinct from the raw one.
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[7];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
    }
}

// The value as a JSON string literal without its quotation marks.
std::string jsonEscaped(std::string_view value) {
    std::string out;
    for (unsigned char c : value) appendJsonEscaped(out, c);
    return out;
}

// Every byte of a character other than a letter, mark or decimal digit as %XX.
std::string percentEncoded(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(value.data());
    const auto length = static_cast<std::int32_t>(value.size());
    std::int32_t i = 0;
    while (i < length) {
        std::int32_t start = i;
        UChar32 c;
        // U8_NEXT moves i past one code point, or past a malformed sequence with c negative; bytes
        // of a malformed sequence are always encoded. For example, "a b" gives "a%20b", "x-1"
        // gives "x%2D1", and "é" stays as its two bytes because it is a letter.
        U8_NEXT(bytes, i, length, c);
        bool kept = c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0;
        for (std::int32_t k = start; k < i; ++k) {
            if (kept) {
                out += static_cast<char>(bytes[k]);
            } else {
                out += '%';
                out += hex[bytes[k] >> 4];
                out += hex[bytes[k] & 0xF];
            }
        }
    }
    return out;
}

// Replaces non-overlapping matches from left to right. `form` must be non-empty, which redact
// ensures. With no match, from stays 0 and the text is left untouched.
void replaceAll(std::string& text, std::string_view form) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, from)) {
        out.append(text, from, at - from);
        out += redactedMark;
        from = at + form.size();
    }
    if (from == 0) return;
    out.append(text, from);
    text = std::move(out);
}

}  // namespace

bool environmentNameIsAllowed(std::string_view name) {
    auto isCapitalOrUnderscore = [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; };
    // Allowed names are 1 to 64 characters of A-Z, 0-9 and _, not starting with a digit, in
    // neither list and under no denied prefix. "API_TOKEN" passes; "api_token", "9KEY", "PATH" and
    // "LD_PRELOAD" do not.
    if (name.empty() || name.size() > 64 || !isCapitalOrUnderscore(name.front())) return false;
    if (!std::all_of(name.begin(), name.end(), [&](char c) { return isCapitalOrUnderscore(c) || (c >= '0' && c <= '9'); }))
        return false;
    auto listed = [&](const auto& list) { return std::find(list.begin(), list.end(), name) != list.end(); };
    if (listed(deniedNames) || listed(deniedLoaderNames)) return false;
    return std::none_of(deniedPrefixes.begin(), deniedPrefixes.end(),
                        [&](std::string_view prefix) { return name.starts_with(prefix); });
}

std::string redact(std::string_view text, const std::vector<std::string>& values) {
    std::vector<std::string> forms;
    auto add = [&](std::string form) {
        // Empty and duplicate forms are dropped. For "abc", the JSON and percent forms equal the
        // raw one, so it is searched for once alongside "YWJj".
        if (!form.empty() && std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
    };
    for (const auto& value : values) {
        if (value.empty()) continue;
        add(value);
        add(Base64::encode(asBytes(value)));
        add(jsonEscaped(value));
        add(percentEncoded(value));
    }
    std::vector<std::pair<std::size_t, std::string>> byLength;
    // Longest first, by character count, so a longer form that contains a shorter one is replaced
    // whole. The sort is stable, so equal lengths keep the order they were added in.
    for (auto& form : forms) byLength.emplace_back(Text::characterCount(form), std::move(form));
    std::stable_sort(byLength.begin(), byLength.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

    std::string result(text);
    for (const auto& [length, form] : byLength) replaceAll(result, form);
    return result;
}

Result run(const std::string& value, const std::string& environmentName, const std::string& executable,
           const std::vector<std::string>& arguments, const std::vector<std::string>& redactValues,
           const Limits& limits) {
    // Validation runs before any descriptor or child exists, so a refused request leaves nothing
    // to clean up.
    validate(value, environmentName, executable, arguments);

    int ends[2];
    // O_CLOEXEC keeps both ends out of any exec. The child's stdout and stderr are dup2 copies,
    // which do not carry the flag.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw PasteError::storage(cannotStartMessage);
    Fd readEnd(ends[0]);
    Fd writeEnd(ends[1]);
    // Installed before the spawn, so a signal during it is queued and passed on when collect
    // starts. Declared before `child`, so on an exception the child is killed and reaped before
    // the handlers are restored.
    SignalForwarding signals(limits.forwardSignals);
    Child child = spawn(executable, arguments, childEnvironment(environmentName, value), writeEnd.get());
    // The parent must drop its write end, or the pipe would never reach end of file and collect
    // would wait for the watchdog.
    writeEnd.reset();

    std::string buffer;
    int readError = collect(child, readEnd, buffer, limits, signals);
    readEnd.reset();
    // Given up on the pipe only after SIGKILL, so the child is gone or about to be.
    std::int32_t status = child.reap();
    // A read error is raised only after the reap, so the child is not left unreaped.
    if (readError != 0) throw std::system_error(readError, std::generic_category(), "reading the child's output");

    // The run's own value is always redacted, together with the caller's extra values.
    std::vector<std::string> hidden{value};
    hidden.insert(hidden.end(), redactValues.begin(), redactValues.end());
    // A child killed by SIGKILL gives exitCode 9 and terminatingSignal 9; exit(3) gives 3 and 0.
    return {redact(Text::repairUtf8(buffer), hidden), status, child.signaled() ? status : 0};
}

}  // namespace quorvel::SecretRunner
