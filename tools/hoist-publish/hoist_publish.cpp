// hoist-publish: a product's release and its branded installer from one publisher file.
//
//   hoist-publish keys OUT_DIR
//   hoist-publish release PUBLISHER_FILE --out SITE_DIR [--template BUNDLE] [--base-address URL]
//                         [--ab-ratio N] [--rotate-key]
//   hoist-publish check SITE_DIR|URL [--public-key KEY | --installer BUNDLE]
//
// Every error names the file and the field at fault and ends the program with status 1
// (2 for a command line it cannot read). docs/publishing.md is the guide.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/files.h"
#include "tools/hoist-publish/check_command.h"
#include "tools/hoist-publish/publish_error.h"
#include "tools/hoist-publish/release_command.h"
#include "tools/hoist-publish/signing_keys.h"

namespace {

using hoist::publish::PublishError;

// Kept apart from status 1, so a script can tell a mistyped command line from a command that ran
// and failed.
constexpr int kUsageError = 2;

const char *const kUsage =
    "usage: hoist-publish COMMAND ...\n"
    "  keys OUT_DIR                     make an Ed25519 key pair\n"
    "  release PUBLISHER_FILE --out SITE_DIR\n"
    "                                   make a signed site and its branded installer\n"
    "  check SITE_DIR|URL               check a site as the installer will see it\n"
    "'hoist-publish COMMAND --help' tells more about each.\n";

// Doubles as the list of commands: main looks the command up here before dispatching. A new
// command needs both an entry here and a branch in main, because a name that is listed but has no
// branch would run as `check`.
const std::map<std::string, const char *> kHelp = {
    {"keys",
     "usage: hoist-publish keys OUT_DIR\n"
     "Makes an Ed25519 key pair in OUT_DIR (created with mode 0700 when missing):\n"
     "  OUT_DIR/publisher.key  the private key (PEM, mode 0600); keep it secret and backed up\n"
     "  OUT_DIR/publisher.pub  the public key, one line of base64 (init.txt publicKey)\n"
     "Existing key files are never overwritten. Prints the public key.\n"},
    {"release",
     "usage: hoist-publish release PUBLISHER_FILE --out SITE_DIR [options]\n"
     "Writes a complete site from the publisher file (JSON, see docs/publishing.md): the\n"
     "signed archives with their side files, the remote configuration, the carousel packages\n"
     "and the branded installer bundle. The same inputs give the same archive bytes.\n"
     "SITE_DIR must be missing, empty or an earlier site; it is replaced only once the new\n"
     "site is complete.\n"
     "  --template BUNDLE     installer bundle to brand (over installer.template; default:\n"
     "                        the hoist.app built beside this tool)\n"
     "  --base-address URL    the site's address (over site.baseAddress, and over\n"
     "                        site.cdnAddress when that is not set)\n"
     "  --ab-ratio N          install_B_ratio 0-100 (over site.abRatio)\n"
     "  --rotate-key          replace an earlier site whose installer carries another public\n"
     "                        key (installers already shipped then refuse the new archives;\n"
     "                        see \"Rotating a key\" in docs/publishing.md)\n"},
    {"check",
     "usage: hoist-publish check SITE_DIR|URL [--public-key KEY | --installer BUNDLE]\n"
     "Checks a site folder, or the site served at URL, the way the branded installer will\n"
     "use it: init.txt addresses and key, the remote configuration, every archive's digest,\n"
     "version and signature, every carousel package. One line per check; exit status 1 after\n"
     "the first class of checks with a failure.\n"
     "  --public-key KEY      the key the installer must carry: base64, or a .pub file\n"
     "  --installer BUNDLE    the branded installer you ship: its init.txt publicKey\n"
     "Without either, a SITE_DIR is checked against its own branded installer's key; a URL\n"
     "needs one of them (a served site cannot vouch for its own key).\n"},
};

// Runs over the raw arguments before parse, so help works on a command line that is otherwise
// incomplete. The position does not matter: `--out -h` also prints the help.
bool wantsHelp(const std::vector<std::string> &args) {
    for (const std::string &arg : args) {
        if (arg == "--help" || arg == "-h")
            return true;
    }
    return false;
}

// Options are keyed by name with the leading dashes, as in "--out". An option given twice keeps
// its last value.
struct Parsed {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
};

// "--name VALUE" pairs and "--flag"s among positional arguments; unknown options are usage
// errors. A flag given reads as the value "yes".
Parsed parse(const std::vector<std::string> &args, const std::vector<std::string> &known,
             const std::vector<std::string> &flags = {}) {
    Parsed parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        // Only a double dash marks an option, so a single-dash word such as "-x" is counted as a
        // positional argument.
        if (args[i].rfind("--", 0) != 0) {
            parsed.positional.push_back(args[i]);
            continue;
        }
        // Flags are looked up first because they take no value; the argument after one is read on
        // its own in the next round.
        if (std::find(flags.begin(), flags.end(), args[i]) != flags.end()) {
            parsed.options[args[i]] = "yes";
            continue;
        }
        if (std::find(known.begin(), known.end(), args[i]) == known.end())
            throw std::invalid_argument("unknown option " + args[i]);
        if (i + 1 >= args.size())
            throw std::invalid_argument(args[i] + " needs a value");
        // The next argument is taken as the value whatever it begins with. The extra step of i
        // below keeps it from being read again as a positional argument.
        parsed.options[args[i]] = args[i + 1];
        ++i;
    }
    return parsed;
}

// Nullopt means the option was not given; an empty value on the command line still comes back as a
// present, empty text.
std::optional<std::string> option(const Parsed &parsed, const std::string &name) {
    auto it = parsed.options.find(name);
    return it == parsed.options.end() ? std::nullopt : std::optional(it->second);
}

int keysCommand(const Parsed &parsed) {
    if (parsed.positional.size() != 1)
        throw std::invalid_argument("keys takes one folder");
    hoist::publish::KeyFiles files = hoist::publish::generateKeyPair(parsed.positional[0]);
    // Only the path of the private key is printed, never its contents. The public key gets a line
    // to itself, so it can be copied whole.
    std::printf("private key %s (mode 0600: keep it secret)\n", files.privateKeyPath.c_str());
    std::printf("public key  %s\n%s\n", files.publicKeyPath.c_str(), files.publicKeyBase64.c_str());
    return 0;
}

int releaseCommand(const Parsed &parsed) {
    auto out = option(parsed, "--out");
    if (parsed.positional.size() != 1 || !out)
        throw std::invalid_argument("release takes a publisher file and --out SITE_DIR");
    // Stays empty when the option is absent, so that "not given" differs from an explicit 0.
    std::optional<int> ratio;
    if (auto text = option(parsed, "--ab-ratio")) {
        char *end = nullptr;
        long value = std::strtol(text->c_str(), &end, 10);
        // strtol stops at the first character it cannot use, so "50%" leaves end on "%" and is
        // refused. An empty text would leave end on the terminator with value 0, hence its own
        // test. A number too large for long comes back as LONG_MAX or LONG_MIN and fails the range
        // test, which also makes the cast to int lossless.
        if (text->empty() || *end != '\0' || value < 0 || value > 100)
            throw std::invalid_argument("--ab-ratio takes a whole number from 0 to 100");
        ratio = static_cast<int>(value);
    }
    // The values are matched by position. The template and the base address are both optional
    // texts, so swapping them would still compile.
    hoist::publish::runRelease({parsed.positional[0], *out, option(parsed, "--template"),
                                option(parsed, "--base-address"), ratio,
                                option(parsed, "--rotate-key").has_value()});
    return 0;
}

int checkCommand(const Parsed &parsed) {
    if (parsed.positional.size() != 1)
        throw std::invalid_argument("check takes a site folder or address");
    auto key = option(parsed, "--public-key");
    // The option takes either a key or a file: a value naming an existing path is replaced by that
    // file's contents, and any other value is passed on as the key itself.
    if (key && platform::pathExists(*key)) {
        std::string error;
        auto bytes = platform::readWholeFile(*key, &error);
        if (!bytes)
            throw PublishError(*key + ": " + error);
        key = *bytes;
    }
    auto installer = option(parsed, "--installer");
    if (key && installer)
        throw std::invalid_argument("--public-key and --installer both name the expected key");
    // The result of runCheck becomes the exit status, so failed checks end with 1 without an
    // exception.
    return hoist::publish::runCheck({parsed.positional[0], key, installer});
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        // No arguments at all is a mistake (stderr, status 2), while asking for help is a success
        // (stdout, status 0).
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? kUsageError : 0;
    }
    const std::string command = args[0];
    // From here on args holds only the command's own arguments, which is what wantsHelp and parse
    // expect.
    args.erase(args.begin());
    auto help = kHelp.find(command);
    if (help == kHelp.end()) {
        std::fprintf(stderr, "hoist-publish: unknown command \"%s\"\n%s", command.c_str(), kUsage);
        return kUsageError;
    }
    if (wantsHelp(args)) {
        std::fputs(help->second, stdout);
        return 0;
    }
    try {
        if (command == "keys")
            return keysCommand(parse(args, {}));
        if (command == "release")
            return releaseCommand(parse(
                args, {"--out", "--template", "--base-address", "--ab-ratio"}, {"--rotate-key"}));
        // The lookup in kHelp has already refused unknown names, so only `check` is left at this
        // point.
        return checkCommand(parse(args, {"--public-key", "--installer"}));
    } catch (const std::invalid_argument &error) {
        // The parser and the command functions report misuse as std::invalid_argument; only this
        // handler adds the command's help and returns 2. It must stand before the std::exception
        // handler, which would otherwise catch it and return 1.
        std::fprintf(stderr, "hoist-publish %s: %s\n%s", command.c_str(), error.what(),
                     help->second);
        return kUsageError;
    } catch (const PublishError &error) {
        std::fprintf(stderr, "hoist-publish %s: %s\n", command.c_str(), error.what());
        return 1;
    } catch (const std::exception &error) {
        // Takes what is neither misuse nor a PublishError, such as an exception out of the
        // standard library, so that it still ends with a message and status 1.
        std::fprintf(stderr, "hoist-publish %s: %s\n", command.c_str(), error.what());
        return 1;
    }
}
