#pragma once
// Runs the C test host inside a bundle of its own (Info.plist, the host, libTally.so and,
// unless left out, libcurl.so.4 in Contents/MacOS) with a private Application Support folder,
// and talks to it over its standard input and output.

#include <sys/types.h>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tally_test {

// A temporary folder removed with everything in it at the end of the test.
class Sandbox {
  public:
    Sandbox();
    ~Sandbox();
    const std::string &root() const { return root_; }
    // The Application Support folder the host sees.
    std::string dataDir() const { return root_ + "/data"; }
    std::string identityFile(const std::string &guidWithoutBraces) const {
        return dataDir() + "/db/" + guidWithoutBraces + ".plist";
    }

  private:
    std::string root_;
};

// The C host runs inside the bundle; the Python host (ctypes) runs as python3 outside any
// bundle and loads the bundle's libTally.so by path.
enum class HostProgram { C, Python };

struct HostOptions {
    HostProgram program = HostProgram::C;
    // In a network namespace of its own whose resolver (127.0.0.1:53) takes every question and
    // never answers: the host opens that resolver itself with the "blackholedns" command.
    bool stalledDns = false;
    std::vector<std::string> environment;  // NAME=VALUE lines added to the host's
    bool withLibcurl = true;
    bool failThreads = false;           // preload a pthread_create that always fails
    std::string bundleFolder;           // where Host.app goes; the sandbox root by default
    std::string name = "Hoist Demo";    // CFBundleName
    std::string version = "2.0.1.123";  // CFBundleShortVersionString
    std::string caBundle;               // trusted roots of the transport ($TALLY_CA_BUNDLE)
};

class TallyHost {
  public:
    TallyHost(const Sandbox &sandbox, const std::string &endpoint, HostOptions options = {});
    ~TallyHost();

    // Sends one command line (fields joined by tabs) and returns the host's answer without
    // its "= " prefix.
    std::string command(const std::vector<std::string> &fields);
    // The two halves of command, so that several hosts can be sent a command at once.
    void send(const std::vector<std::string> &fields);
    std::string answer();
    // Lines the library printed so far.
    std::vector<std::string> libraryLines();
    // Waits up to `limit` until the library printed `line`.
    bool waitForLibraryLine(const std::string &line,
                            std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Ends the host with "exit" and returns its exit status (-1 when it did not end normally).
    int finish();
    // Waits until the host ends by itself; its exit status, or -1 when it did not end normally
    // (a signal, a crash).
    int waitForExit();

    static bool threadFailureAvailable();
    // Whether this machine lets the test make a network namespace (unshare -r -n -m) with its
    // own loopback up and its own resolv.conf.
    static bool namespacesAvailable();

  private:
    std::string makeBundle(const Sandbox &sandbox, const HostOptions &options);
    void spawn(const Sandbox &sandbox, const std::string &executable, const std::string &endpoint,
               const HostOptions &options);
    std::vector<std::string> commandLine(const Sandbox &sandbox, const std::string &executable,
                                         const HostOptions &options);
    void readOutput();

    pid_t pid_ = -1;
    int toHost_ = -1;
    int fromHost_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::string> answers_;
    std::vector<std::string> libraryLines_;
    bool ended_ = false;
};

}  // namespace tally_test
