// hoist-fetch: one download with the installer's engine, as a command-line user expects it:
// options, progress on a terminal, a digest check, and an exit status by the class of failure
// (the table is in docs/dlengine.md).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "installer/dlengine/dlengine.h"
#include "tools/hoist-fetch/fetch_digest.h"
#include "tools/hoist-fetch/fetch_options.h"
#include "tools/hoist-fetch/fetch_progress.h"

namespace {

enum exit_class {
    EXIT_DONE = 0,
    EXIT_ENGINE = 1,
    EXIT_USAGE = 2,
    EXIT_NETWORK = 3,
    EXIT_HTTP = 4,
    EXIT_FILES = 5,
    EXIT_VERIFY = 6,
};

// Maps an engine result to the exit status. The HTTP question comes before the switch, so a result
// that carries a server status is not sorted by its number.
int exit_class_of(int32_t code) {
    if (code == DL_OK) {
        return EXIT_DONE;
    }
    if (dl_result_http_status(code) != 0) {
        return EXIT_HTTP;
    }
    switch (code) {
        case DL_E_URL_INVALID:
        case DL_E_PATH_TOO_LONG:
        case DL_E_NPARTS_INVALID:
            return EXIT_USAGE;
        case DL_E_CREATE:
        case DL_E_OPEN:
        case DL_E_EXISTS:
        case DL_E_TRUNCATE:
        case 23:  // CURLE_WRITE_ERROR: the file could not take the bytes
            return EXIT_FILES;
        case DL_E_PROBE_NO_ANSWER:
        case DL_E_NO_PROGRESS:
        case DL_E_CHANGED:
            return EXIT_NETWORK;
        default:
            // Codes not listed above split by sign: a positive one is a libcurl error, like the 23
            // above, and counts as network trouble; a negative one is the engine's own.
            return code > 0 ? EXIT_NETWORK : EXIT_ENGINE;
    }
}

void report_result(int32_t code) {
    int status = dl_result_http_status(code);
    if (status != 0) {
        fprintf(stderr, "hoist-fetch: result %d: the server answered with HTTP status %d\n", code,
                status);
    } else {
        fprintf(stderr, "hoist-fetch: result %d: %s\n", code, dl_result_text(code));
    }
}

// 0 when every digest asked for matches the file, else EXIT_VERIFY after a message.
int verify(const hoist::fetch::Options &o, const std::string &path) {
    // md5 is compared before sha256, and the first failure ends the check. The comparison is of
    // exact text, so letter case counts.
    const std::pair<const char *, const std::string *> checks[] = {{"md5", &o.md5},
                                                                   {"sha256", &o.sha256}};
    for (const auto &[name, expected] : checks) {
        if (expected->empty()) {
            continue;
        }
        std::string actual = hoist::fetch::file_digest(path, name);
        // An empty digest counts as a failed check, not as one skipped: the user asked for it and
        // got no proof.
        if (actual.empty()) {
            fprintf(stderr, "hoist-fetch: the %s digest of %s cannot be computed\n", name,
                    path.c_str());
            return EXIT_VERIFY;
        }
        if (actual != *expected) {
            fprintf(stderr, "hoist-fetch: %s digest of %s is %s, expected %s\n", name, path.c_str(),
                    actual.c_str(), expected->c_str());
            return EXIT_VERIFY;
        }
    }
    return EXIT_DONE;
}

}  // namespace

int main(int argc, char **argv) {
    hoist::fetch::Options o;
    std::string error;
    if (!hoist::fetch::parse_options(argc, argv, &o, &error)) {
        fprintf(stderr, "hoist-fetch: %s (hoist-fetch --help tells more)\n", error.c_str());
        return EXIT_USAGE;
    }
    if (o.help) {
        fputs(hoist::fetch::usage_text(), stdout);
        return EXIT_DONE;
    }
    if (o.version) {
        printf("hoist-fetch %s\n", HOIST_FETCH_VERSION);
        return EXIT_DONE;
    }
    // verify() finds the file through o.output. Without -o that is empty and the engine settles
    // the name, so there would be no path to read back.
    if ((!o.md5.empty() || !o.sha256.empty()) && o.output.empty()) {
        fprintf(stderr, "hoist-fetch: a digest check needs the target named with -o\n");
        return EXIT_USAGE;
    }
    if (o.quiet) {
        // The engine's own diagnostics go to standard output: quiet means none of them.
        if (freopen("/dev/null", "w", stdout) == nullptr) {
            fprintf(stderr, "hoist-fetch: standard output cannot be silenced\n");
        }
    }
    int32_t result = 0;
    {
        // The inner scope ends the progress line before anything else happens. Its destructor
        // polls the counters one last time ahead of dl_release(), and its line feed keeps the text
        // of report_result() off the drawn line.
        hoist::fetch::ProgressLine progress(!o.quiet && isatty(STDERR_FILENO) != 0);
        // A null target tells the engine that no name was given.
        result = dl_download(o.url.c_str(), o.output.empty() ? nullptr : o.output.c_str(), o.parts);
    }
    dl_release();
    // Quiet hides the report of a success, not that of a failure.
    if (!o.quiet || result != 0) {
        report_result(result);
    }
    // A failed download returns here, so its own class is not replaced by EXIT_VERIFY.
    if (result != 0) {
        return exit_class_of(result);
    }
    return verify(o, o.output);
}
