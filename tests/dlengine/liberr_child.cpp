// Helper of the liberr tests: liberr sets itself up at load, so each case runs in a fresh
// process whose standard error the test chooses (a pseudo-terminal or a pipe).
//   liberr_child error TEXT ERRNO | info TEXT | debug LEVEL | long | redirect FILE
//                | sigint | tstp
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "installer/dlengine/liberr.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        return 2;
    }
    std::string mode = argv[1];
    if (mode == "error" && argc == 4) {
        errno = atoi(argv[3]);
        liberr_error("%s", argv[2]);
    } else if (mode == "info" && argc == 3) {
        errno = ENOENT;  // never shown in an information report
        liberr_info("%s", argv[2]);
    } else if (mode == "debug" && argc == 3) {
        liberr_level = atoi(argv[2]);
        for (int level = 1; level <= 3; ++level) {
            liberr_debug(level, "debug %d", level);
        }
    } else if (mode == "long") {
        errno = 0;
        liberr_error("%s", std::string(5000, 'L').c_str());
    } else if (mode == "redirect" && argc == 3) {
        int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) {
            return 3;
        }
        errno = 0;
        liberr_error("into the log");
    } else if (mode == "sigint") {
        raise(SIGINT);
        return 4;  // not reached: the default action ends the process
    } else if (mode == "tstp") {
        raise(SIGTSTP);
        // Stopped here until the test sends SIGCONT.
        liberr_info("continued");
    } else {
        return 2;
    }
    return 0;
}
