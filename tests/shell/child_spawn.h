#pragma once
// What the shell's process tests need to start a child with posix_spawn.

#include <string>
#include <vector>

extern char **environ;

namespace hoist::test {

// `extra` followed by this process's own environment (the first of a name is the one seen).
inline std::vector<std::string> childEnvironment(const std::vector<std::string> &extra) {
    std::vector<std::string> env = extra;
    for (char **e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    return env;
}

// A null-terminated array of pointers into `strings`, which must outlive it.
inline std::vector<char *> cStringArray(std::vector<std::string> &strings) {
    std::vector<char *> array;
    for (std::string &s : strings)
        array.push_back(s.data());
    array.push_back(nullptr);
    return array;
}

}  // namespace hoist::test
