#pragma once
// A fresh folder under $TMPDIR for one test, removed with everything in it at the end.

#include <string>

namespace hoist::test {

class TempDir {
  public:
    // Who must be able to reach the folder: this process, or other users too (a server that
    // drops root, a child run as nobody). Run as root from a build under /root, the folder of
    // the second kind goes to /tmp.
    enum class Reach { Owner, Others };
    explicit TempDir(Reach reach = Reach::Owner);
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    // Writes `bytes` to path()/name, creating folders on the way; returns the full path.
    std::string write(const std::string &name, const std::string &bytes) const;

  private:
    std::string path_;
};

// Whether user nobody can reach `path`: every folder on the way lets others through.
bool othersCanReach(const std::string &path);

// Sets an environment variable for the lifetime of the object and restores the old value.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const std::string &value);
    // Unsets the variable for the object's lifetime.
    explicit ScopedEnv(const char *name);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

  private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

}  // namespace hoist::test
