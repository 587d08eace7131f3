#include "installer/pipeline/desktop_entry.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/core/bundle.h"
#include "platform/core/files.h"

namespace hoist {

namespace {

// A value of a key of type string or localestring: one line, control bytes dropped.
std::string oneLine(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            out += c;
    }
    return out;
}

// A reverse-DNS identifier is what desktops expect as an entry's file name.
bool usableIdentifier(const std::string &identifier) {
    if (identifier.empty() || identifier.size() > 200 ||
        identifier.find('.') == std::string::npos || identifier.front() == '.' ||
        identifier.back() == '.')
        return false;
    for (char c : identifier) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            return false;
    }
    return true;
}

bool isRegularFile(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The bundle's own icon: CFBundleIconFile in Contents/Resources, as named or with .png or
// .svg added; only those two formats are icons every desktop draws from a path.
std::string iconOf(const platform::Bundle &bundle) {
    std::optional<std::string> named = bundle.infoString("CFBundleIconFile");
    if (!named || named->empty() || named->find('/') != std::string::npos || *named == "..")
        return kDefaultDesktopIcon;
    const std::string base = bundle.path() + "/Contents/Resources/" + *named;
    for (const std::string &candidate : {base, base + ".png", base + ".svg"}) {
        const bool format = candidate.ends_with(".png") || candidate.ends_with(".svg");
        if (format && isRegularFile(candidate) && candidate.find('\n') == std::string::npos)
            return candidate;
    }
    return kDefaultDesktopIcon;
}

}  // namespace

std::string desktop_exec_argument(const std::string &path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // The Exec value is itself a string value: its backslashes are escaped once more, and a
    // literal "%" is written "%%" so no field code is read into the path.
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

std::optional<DesktopEntry> desktop_entry_for(const std::string &appPath, std::string *why) {
    std::optional<platform::Bundle> bundle = platform::Bundle::open(appPath);
    std::optional<std::string> executable = bundle ? bundle->executablePath() : std::nullopt;
    if (!executable || executable->find('\n') != std::string::npos) {
        *why = appPath + " names no executable (CFBundleExecutable)";
        return std::nullopt;
    }
    const std::string identifier = bundle->identifier();
    if (!usableIdentifier(identifier)) {
        *why = appPath + ": CFBundleIdentifier \"" + oneLine(identifier) +
               "\" cannot name a desktop entry";
        return std::nullopt;
    }
    std::string name = oneLine(bundle->infoString("CFBundleName").value_or(""));
    if (name.empty()) {
        name = appPath.substr(appPath.find_last_of('/') + 1);
        name = name.substr(0, name.size() - (name.ends_with(".app") ? 4 : 0));
    }
    DesktopEntry entry;
    entry.fileName = identifier + ".desktop";
    entry.text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=" +
        name +
        "\n"
        "Exec=" +
        desktop_exec_argument(*executable) +
        "\n"
        "Icon=" +
        iconOf(*bundle) +
        "\n"
        "Terminal=false\n"
        "StartupNotify=true\n";
    return entry;
}

bool write_desktop_entry(const std::string &folder, const DesktopEntry &entry, std::string *why) {
    if (!platform::createDirectories(folder, 0755)) {
        *why = "cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    const std::string path = folder + "/" + entry.fileName;
    std::string error;
    if (!platform::writeFileAtomically(path, entry.text, &error, 0644)) {
        *why = "cannot write " + path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace hoist
