/*
 * Starts a test host as a child process and exchanges text lines with it over two pipes. The
 * constructor lays out a bundle, spawns the host with a hand-built environment, starts a reader
 * thread and waits for the answer "ready". That thread sorts the output into answers and library
 * lines, both guarded by lock_, and wakes waiters through changed_. An answer goes to whoever asks
 * next, oldest first, so sends and answers must stay paired. waitForExit reaps the process, joins
 * the reader and clears pid_, which marks the host as gone.
 */
#include "tests/telemetry/tally_host.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/core/plist.h"

extern char **environ;

namespace tally_test {

namespace fs = std::filesystem;

namespace {

const auto kAnswerLimit = std::chrono::seconds(60);

// Gives NAME=VALUE for the child, or an empty string when the variable is unset; spawn skips empty
// lines, so an unset variable stays unset in the host.
std::string environmentLine(const char *name) {
    const char *value = std::getenv(name);
    return value ? std::string(name) + "=" + value : "";
}

void writeInfoPlist(const std::string &path, const HostOptions &options) {
    platform::PlistDictionary info{{"CFBundleName", options.name},
                                   {"CFBundleShortVersionString", options.version},
                                   {"CFBundleExecutable", "tally_host"},
                                   {"CFBundleIdentifier", "com.hoist.tallyhost"}};
    if (!platform::writePlistXmlAtomically(path, platform::PlistValue(info))) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace

Sandbox::Sandbox() {
    // mkdtemp writes the chosen name over the X characters in place, so the pattern has to be a
    // writable string, and root_ is taken from it only afterwards.
    std::string pattern = (fs::temp_directory_path() / "tally-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    root_ = pattern;
    fs::create_directories(dataDir());
}

Sandbox::~Sandbox() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

bool TallyHost::namespacesAvailable() {
    // Every step the stalled-resolver host takes, tried once.
    static const bool available =
        std::system(
            "unshare -r -n -m -- /bin/sh -c 'ip link set lo up && mount --bind "
            "/etc/resolv.conf /etc/resolv.conf' >/dev/null 2>&1") == 0;
    return available;
}

// An empty path means there is no library to preload, so a test asks here before it sets
// failThreads.
bool TallyHost::threadFailureAvailable() {
    return TALLY_FAIL_THREADS_PATH[0] != '\0';
}

TallyHost::TallyHost(const Sandbox &sandbox, const std::string &endpoint, HostOptions options) {
    // A command to a host that has already ended must fail, not end the test program.
    static const bool pipeSignalIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipeSignalIgnored;
    // spawn sets fromHost_, which the reader needs from its first read, so the thread starts after
    // it. Taking "ready" here also keeps the queue in step: the next answer belongs to the first
    // command.
    spawn(sandbox, makeBundle(sandbox, options), endpoint, options);
    reader_ = std::thread(&TallyHost::readOutput, this);
    std::string ready = answer();
    if (ready != "ready") {
        throw std::runtime_error("host did not start: " + ready);
    }
}

TallyHost::~TallyHost() {
    // pid_ is positive only until the host has been waited for, so a test that already called
    // finish or waitForExit does not end it twice.
    if (pid_ > 0) {
        finish();
    }
}

std::string TallyHost::makeBundle(const Sandbox &sandbox, const HostOptions &options) {
    fs::path folder = options.bundleFolder.empty() ? sandbox.root() : options.bundleFolder;
    fs::path macos = folder / "Host.app/Contents/MacOS";
    fs::create_directories(macos);
    writeInfoPlist((folder / "Host.app/Contents/Info.plist").string(), options);
    // A copy, not a link: the library finds its bundle through /proc/self/exe.
    fs::copy_file(TALLY_HOST_PATH, macos / "tally_host", fs::copy_options::overwrite_existing);
    // create_symlink fails on an existing name, and a second host in the same sandbox finds the
    // links of the first. The libcurl link goes even when none is wanted, or the old one would
    // stay in use.
    fs::remove(macos / "libTally.so");
    fs::create_symlink(TALLY_LIBRARY_PATH, macos / "libTally.so");
    fs::remove(macos / "libcurl.so.4");
    if (options.withLibcurl) {
        fs::create_symlink(TALLY_CURL_PATH, macos / "libcurl.so.4");
    }
    return (macos / "tally_host").string();
}

void TallyHost::spawn(const Sandbox &sandbox, const std::string &executable,
                      const std::string &endpoint, const HostOptions &options) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // The host sees only the lines collected here, not the whole environment of the test program;
    // anything else it needs goes through options.environment.
    std::vector<std::string> env = {"HOME=" + sandbox.root(), "XDG_DATA_HOME=" + sandbox.dataDir(),
                                    "TALLY_ENDPOINT=" + endpoint, environmentLine("PATH")};
    for (const char *name : {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        env.push_back(environmentLine(name));
    }
    if (!options.caBundle.empty()) {
        env.push_back("TALLY_CA_BUNDLE=" + options.caBundle);
    }
    if (options.failThreads) {
        env.push_back(std::string("LD_PRELOAD=") + TALLY_FAIL_THREADS_PATH);
    }
    env.insert(env.end(), options.environment.begin(), options.environment.end());
    // envp points into the strings of env, so env must not change after this loop.
    std::vector<char *> envp;
    for (auto &line : env) {
        if (!line.empty()) {
            envp.push_back(line.data());
        }
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates come first: once the pipe ends sit on descriptors 0 and 1, the originals can
    // be closed in the child.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<std::string> args = commandLine(sandbox, executable, options);
    std::vector<char *> argv;
    for (auto &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    // The parent then gives up the child's two ends. With out[1] still open here, the reader would
    // never see the end of the output and could not be joined.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toHost_ = in[1];
    fromHost_ = out[0];
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start the host");
    }
}

std::vector<std::string> TallyHost::commandLine(const Sandbox &sandbox,
                                                const std::string &executable,
                                                const HostOptions &options) {
    std::vector<std::string> args;
    if (options.stalledDns) {
        // As root of its own user namespace the host may bind port 53 on its own loopback; the
        // mount namespace gives it a resolv.conf that names that loopback resolver.
        const std::string resolvConf = sandbox.root() + "/resolv.conf";
        std::ofstream(resolvConf) << "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n";
        // In sh -c the word after the script becomes $0, here the resolv.conf path, and what is
        // appended below becomes $@. exec keeps the process id, so pid_ and the exit status are
        // the host's own.
        args = {"/usr/bin/unshare",
                "-r",
                "-n",
                "-m",
                "--",
                "/bin/sh",
                "-c",
                "ip link set lo up && mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"",
                resolvConf};
    }
    if (options.program == HostProgram::Python) {
        args.insert(args.end(), {"/usr/bin/python3", TALLY_CTYPES_HOST_PATH,
                                 (fs::path(executable).parent_path() / "libTally.so").string()});
    } else {
        args.push_back(executable);
    }
    return args;
}

void TallyHost::readOutput() {
    std::string pending;
    char buffer[4096];
    ssize_t n;
    // A read can stop in the middle of a line, so the tail stays in pending. Chunks "= re" and
    // "ady\nnote\n" give the answer "ready" and then the library line "note".
    while ((n = ::read(fromHost_, buffer, sizeof buffer)) > 0) {
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::lock_guard<std::mutex> guard(lock_);
            if (line.rfind("= ", 0) == 0) {
                answers_.push_back(line.substr(2));
            } else {
                libraryLines_.push_back(line);
            }
            changed_.notify_all();
        }
    }
    std::lock_guard<std::mutex> guard(lock_);
    ended_ = true;
    changed_.notify_all();
}

std::string TallyHost::command(const std::vector<std::string> &fields) {
    send(fields);
    return answer();
}

void TallyHost::send(const std::vector<std::string> &fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        // An empty field keeps its place between two tabs, but a tab or newline inside a field
        // would split it.
        line += (i ? "\t" : "") + fields[i];
    }
    line += "\n";
    // A host that is gone shows as "(no answer)".
    (void)!::write(toHost_, line.data(), line.size());
}

std::string TallyHost::answer() {
    std::unique_lock<std::mutex> guard(lock_);
    // An answer queued before the host ended is still handed out; only an empty queue gives "(no
    // answer)".
    if (!changed_.wait_for(guard, kAnswerLimit, [this] { return !answers_.empty() || ended_; }) ||
        answers_.empty()) {
        return "(no answer)";
    }
    std::string answer = answers_.front();
    answers_.pop_front();
    return answer;
}

std::vector<std::string> TallyHost::libraryLines() {
    std::lock_guard<std::mutex> guard(lock_);
    return libraryLines_;
}

bool TallyHost::waitForLibraryLine(const std::string &line, std::chrono::milliseconds limit) {
    // Reads libraryLines_, so it runs only with lock_ held. The whole line has to match.
    auto printed = [&] {
        for (const auto &l : libraryLines_) {
            if (l == line) {
                return true;
            }
        }
        return false;
    };
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, limit, [&] { return printed() || ended_; });
    return printed();
}

int TallyHost::finish() {
    if (pid_ <= 0) {
        return -1;
    }
    command({"exit"});
    return waitForExit();
}

int TallyHost::waitForExit() {
    if (pid_ <= 0) {
        return -1;
    }
    ::close(toHost_);
    int status = 0;
    pid_t waited = ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // The reader finishes at the end of the output, so after the join libraryLines is complete.
    // fromHost_ is closed only then, because the thread was still reading from it.
    reader_.join();
    ::close(fromHost_);
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tally_test
