#pragma once
// Reading a desktop entry back as a desktop would: a key's value, and the program its Exec
// key starts (both escaping layers undone), plus Debian's desktop-file-validate on the file.

#include <sstream>
#include <string>

#include "platform/core/task.h"

namespace hoist::test {

inline constexpr const char *kDesktopFileValidate = "/usr/bin/desktop-file-validate";

// The value of `key` in the entry's text, "" when it has none.
inline std::string desktopValue(const std::string &text, const std::string &key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    }
    return "";
}

// The first argument of an Exec value: the string escapes undone ("\\\\" -> "\\", "%%" -> "%"),
// then the one quoted argument read with its backslash escapes.
inline std::string desktopExecProgram(const std::string &exec) {
    std::string unescaped;
    for (size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] == '\\' && i + 1 < exec.size() && exec[i + 1] == '\\') {
            unescaped += '\\';
            ++i;
        } else if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            unescaped += '%';
            ++i;
        } else {
            unescaped += exec[i];
        }
    }
    if (unescaped.empty() || unescaped.front() != '"')
        return unescaped.substr(0, unescaped.find(' '));
    std::string program;
    for (size_t i = 1; i < unescaped.size() && unescaped[i] != '"'; ++i) {
        if (unescaped[i] == '\\' && i + 1 < unescaped.size())
            ++i;
        program += unescaped[i];
    }
    return program;
}

inline platform::TaskResult validateDesktopEntry(const std::string &path) {
    return platform::runTask(kDesktopFileValidate, {path});
}

}  // namespace hoist::test
