#include "tools/hoist-fetch/fetch_options.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace hoist::fetch {

namespace {

bool parse_parts(const char *text, int32_t *parts) {
    char *end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > INT32_MAX) {
        return false;
    }
    *parts = static_cast<int32_t>(value);
    return true;
}

// A digest as hex of exactly the digest's length, kept in lower case.
bool parse_hex(const char *text, size_t digits, std::string *out) {
    if (strlen(text) != digits) {
        return false;
    }
    out->clear();
    for (const char *p = text; *p != '\0'; ++p) {
        if (!isxdigit(static_cast<unsigned char>(*p))) {
            return false;
        }
        out->push_back(static_cast<char>(tolower(static_cast<unsigned char>(*p))));
    }
    return true;
}

// The value of an option given as "--name VALUE" or "--name=VALUE"; nullptr when it is missing.
const char *option_value(int argc, char **argv, int *i, const char *arg, const char *name) {
    size_t len = strlen(name);
    if (arg[len] == '=') {
        return arg + len + 1;
    }
    return *i + 1 < argc ? argv[++*i] : nullptr;
}

bool is_option(const char *arg, const char *name) {
    size_t len = strlen(name);
    return strncmp(arg, name, len) == 0 && (arg[len] == '\0' || arg[len] == '=');
}

bool take_valued(int argc, char **argv, int *i, Options *o, std::string *error) {
    const char *arg = argv[*i];
    const char *names[] = {"--output", "-o", "--parts", "-n", "--md5", "--sha256"};
    for (const char *name : names) {
        if (!is_option(arg, name)) {
            continue;
        }
        const char *value = option_value(argc, argv, i, arg, name);
        if (value == nullptr) {
            *error = std::string(name) + " needs a value";
            return false;
        }
        std::string n = name;
        if (n == "--output" || n == "-o") {
            o->output = value;
        } else if (n == "--parts" || n == "-n") {
            if (!parse_parts(value, &o->parts)) {
                *error =
                    "the number of parts must be a whole number from 1 up: " + std::string(value);
                return false;
            }
        } else if (n == "--md5" ? !parse_hex(value, 32, &o->md5)
                                : !parse_hex(value, 64, &o->sha256)) {
            *error = n + " needs " + (n == "--md5" ? "32" : "64") + " hex digits: " + value;
            return false;
        }
        return true;
    }
    *error = "unknown option: " + std::string(arg);
    return false;
}

// URL [PATH [NPARTS]], the form the benchmarks and older scripts use.
bool take_positionals(const std::vector<const char *> &words, Options *o, std::string *error) {
    if (words.empty()) {
        *error = "no URL given";
        return false;
    }
    if (words.size() > 3) {
        *error = "too many arguments: " + std::string(words[3]);
        return false;
    }
    o->url = words[0];
    if (words.size() >= 2 && words[1][0] != '\0') {
        if (!o->output.empty()) {
            *error = "the target is given twice: " + std::string(words[1]);
            return false;
        }
        o->output = words[1];
    }
    if (words.size() == 3 && !parse_parts(words[2], &o->parts)) {
        *error = "the number of parts must be a whole number from 1 up: " + std::string(words[2]);
        return false;
    }
    return true;
}

}  // namespace

bool parse_options(int argc, char **argv, Options *o, std::string *error) {
    std::vector<const char *> words;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (options_end || arg[0] != '-' || arg[1] == '\0') {
            words.push_back(arg);
        } else if (strcmp(arg, "--") == 0) {
            options_end = true;
        } else if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
            o->help = true;
        } else if (strcmp(arg, "-V") == 0 || strcmp(arg, "--version") == 0) {
            o->version = true;
        } else if (strcmp(arg, "-q") == 0 || strcmp(arg, "--quiet") == 0) {
            o->quiet = true;
        } else if (!take_valued(argc, argv, &i, o, error)) {
            return false;
        }
    }
    if (o->help || o->version) {
        return true;
    }
    return take_positionals(words, o, error);
}

const char *usage_text() {
    return "usage: hoist-fetch [OPTIONS] URL [PATH [NPARTS]]\n"
           "Downloads URL with the installer's engine: ranges in parallel, resumable.\n"
           "  -o, --output FILE   target file (default: the name the server or the URL gives)\n"
           "  -n, --parts N       byte ranges fetched in parallel (default 1)\n"
           "      --md5 HEX       verify the file's MD5 digest; exit 6 when it differs\n"
           "      --sha256 HEX    verify the file's SHA-256 digest; exit 6 when it differs\n"
           "  -q, --quiet         no progress and no result line\n"
           "  -h, --help          this text\n"
           "  -V, --version       the version\n"
           "Exit status: 0 done, 1 engine failure, 2 usage, 3 network, 4 HTTP error status,\n"
           "5 file system, 6 verification. Proxies: http_proxy, https_proxy, no_proxy.\n"
           "Extra trusted roots: HOIST_CA_BUNDLE (a PEM file).\n";
}

}  // namespace hoist::fetch
