/*
 * Turns printf-style calls into single finished lines and keeps the terminal's colour in order
 * around them. The public report functions differ only in kind, priority and, for debug, a level
 * test; all of them end in liberr_emit, which builds the line in a stack buffer, so threads share
 * no text, and sends it to standard error or the system log. A load-time constructor runs
 * liberr_init before main, which fills the terminal flag that the reports, the exit clean-up and
 * the signal handlers consult.
 */
#include "installer/dlengine/liberr.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int liberr_level = 0;
bool liberr_syslog = false;
int liberr_tty = 0;

namespace {

const char COLOUR_ON[] = "\x1b[31m";  // 5 bytes
const char COLOUR_OFF[] = "\x1b[0m";  // 4 bytes
// sizeof counts the closing NUL (6 for the red code), which must not be sent to the terminal.
constexpr size_t COLOUR_ON_LEN = sizeof(COLOUR_ON) - 1;
constexpr size_t COLOUR_OFF_LEN = sizeof(COLOUR_OFF) - 1;

bool coloured(liberr_kind kind) {
    return kind == LIBERR_ERROR && !liberr_syslog && liberr_tty;
}

// Appends text to buf at *used, cut so that *used never passes limit (a NUL always fits).
void append(char *buf, size_t *used, size_t limit, const char *text) {
    // The NUL goes to buf[*used], so limit may be at most the buffer size minus one. A full buffer
    // gives room 0 and appends nothing.
    size_t room = limit > *used ? limit - *used : 0;
    size_t n = strnlen(text, room);
    memcpy(buf + *used, text, n);
    *used += n;
    buf[*used] = '\0';
}

// Signal-handler side of the colour codes: only write(2), no formatting, errno preserved.
bool write_code(const char *code, size_t len) {
    int saved = errno;
    ssize_t written = write(STDERR_FILENO, code, len);
    errno = saved;
    return written == static_cast<ssize_t>(len);
}

// Used by the handlers in place of liberr_error, whose formatting is not async-signal-safe.
void write_notice(const char *text) {
    int saved = errno;
    ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
    errno = saved;
}

void install(int sig, const char *name, void (*handler)(int), int flags) {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    if (sigaction(sig, &action, nullptr) != 0) {
        liberr_error("liberr set signal handler for %s error", name);
    }
}

__attribute__((constructor)) void liberr_load(void) {
    liberr_init();
}

}  // namespace

void liberr_emit(liberr_kind kind, int priority, const char *format, va_list args) {
    // Taken before anything else, since formatting may change errno; it is put back at the end, so
    // a caller can report and still test it.
    int saved_errno = errno;
    char buf[LIBERR_BUFFER_SIZE];
    size_t used = 0;
    buf[0] = '\0';
    // The line feed and the colour off always fit, so a cut report still ends its line and
    // never leaves the terminal red.
    size_t end = LIBERR_BUFFER_SIZE - 1;
    // With 4096 bytes, end is 4095. A coloured body stops at 4090, leaving one byte for the line
    // feed, four for the colour code and one for the NUL; a plain body stops at 4094.
    size_t body_end = end - 1 - (coloured(kind) ? COLOUR_OFF_LEN : 0);
    if (coloured(kind)) {
        append(buf, &used, body_end, COLOUR_ON);
    }
    int n = vsnprintf(buf + used, body_end + 1 - used, format, args);
    if (n > 0) {
        // vsnprintf returns the length the full text would have had, so a plain 5000-byte message
        // gives 5000 and is clamped to 4094. Without the clamp, used would point past the buffer.
        used = used + static_cast<size_t>(n) < body_end ? used + static_cast<size_t>(n) : body_end;
    }
    if (kind == LIBERR_ERROR && saved_errno != 0) {
        append(buf, &used, body_end, ": ");
        char text[256];
        // This is the GNU strerror_r: the returned pointer must be used, as it may not point into
        // text.
        append(buf, &used, body_end, strerror_r(saved_errno, text, sizeof(text)));
    }
    append(buf, &used, end, "\n");
    if (coloured(kind)) {
        append(buf, &used, end, COLOUR_OFF);
    }
    if (liberr_syslog) {
        // The finished text goes through "%s" because it may itself contain percent signs.
        syslog(priority, "%s", buf);
    } else {
        ssize_t ignored = write(STDERR_FILENO, buf, used);
        (void)ignored;
    }
    errno = saved_errno;
}

void liberr_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    liberr_emit(LIBERR_ERROR, LOG_ERR, format, args);
    va_end(args);
}

void liberr_info(const char *format, ...) {
    va_list args;
    va_start(args, format);
    liberr_emit(LIBERR_INFO, LOG_INFO, format, args);
    va_end(args);
}

void liberr_debug(int level, const char *format, ...) {
    // Tested before any formatting, so a filtered message costs almost nothing.
    if (level > liberr_level) {
        return;
    }
    va_list args;
    va_start(args, format);
    liberr_emit(LIBERR_DEBUG, LOG_DEBUG, format, args);
    va_end(args);
}

void liberr_init(void) {
    // Comes before the installs below, whose failure reports already depend on this flag.
    liberr_tty = isatty(STDERR_FILENO);
    openlog(program_invocation_short_name, LOG_PID | LOG_NDELAY, LOG_USER);
    // SA_RESETHAND restores the default action on entry, so the handler's raise ends the process
    // instead of calling the handler again.
    install(SIGHUP, "SIGHUP", liberr_on_ending_signal, SA_RESETHAND);
    install(SIGINT, "SIGINT", liberr_on_ending_signal, SA_RESETHAND);
    install(SIGQUIT, "SIGQUIT", liberr_on_ending_signal, SA_RESETHAND);
    install(SIGABRT, "SIGABRT", liberr_on_ending_signal, SA_RESETHAND);
    install(SIGSEGV, "SIGSEGV", liberr_on_ending_signal, SA_RESETHAND);
    install(SIGTERM, "SIGTERM", liberr_on_ending_signal, SA_RESETHAND);
    // No SA_RESETHAND here: a process can be stopped and continued many times, and the handlers
    // must remain installed.
    install(SIGTSTP, "SIGTSTP", liberr_on_stop_signal, 0);
    install(SIGCONT, "SIGCONT", liberr_on_continue_signal, 0);
    if (atexit(liberr_restore_default) != 0) {
        liberr_error("liberr register exit clean-up error");
    }
}

void liberr_restore_default(void) {
    closelog();
    if (!liberr_syslog && liberr_tty && !write_code(COLOUR_OFF, COLOUR_OFF_LEN)) {
        liberr_error("liberr restore color to default error");
    }
}

// The three handlers use only async-signal-safe calls (write, raise); the system log's socket
// is closed by the kernel when the process ends.
void liberr_on_ending_signal(int sig) {
    if (!liberr_syslog && liberr_tty && !write_code(COLOUR_OFF, COLOUR_OFF_LEN)) {
        write_notice("liberr restore color to default error\n");
    }
    raise(sig);
}

void liberr_on_stop_signal(int) {
    if (!liberr_syslog && liberr_tty && !write_code(COLOUR_OFF, COLOUR_OFF_LEN)) {
        write_notice("liberr restore color to default error\n");
    }
    // SIGTSTP is still caught by this handler, so raising it again would not stop the process;
    // SIGSTOP cannot be caught.
    raise(SIGSTOP);
}

void liberr_on_continue_signal(int) {
    if (!liberr_syslog && liberr_tty && !write_code(COLOUR_ON, COLOUR_ON_LEN)) {
        write_notice("liberr restore color to red error\n");
    }
}
