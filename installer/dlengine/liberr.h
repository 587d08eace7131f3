// liberr: the download engine's one-line reports. Error reports are red on a terminal and carry
// the system's error text; debug messages are filtered by a verbosity level. The module sets
// itself up at program load and puts the terminal colour back when the process ends, stops or
// continues. Reports may come from any thread; each is written with a single write.
#ifndef HOIST_INSTALLER_DLENGINE_LIBERR_H
#define HOIST_INSTALLER_DLENGINE_LIBERR_H

#include <cstdarg>

constexpr int LIBERR_BUFFER_SIZE = 4096;  // longest report in bytes; longer ones are cut

enum liberr_kind { LIBERR_ERROR, LIBERR_INFO, LIBERR_DEBUG };

extern int liberr_level;    // a debug message of level L is emitted only when L <= liberr_level
extern bool liberr_syslog;  // reports go to the system log instead of standard error
extern int liberr_tty;      // standard error was a terminal at load time

// Error report: red on a terminal, followed by ": " and the system's text when errno is not 0.
void liberr_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Information report: plain.
void liberr_info(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Debug message of the given level: plain, and only when level <= liberr_level.
void liberr_debug(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Composes one report of the kind and writes it at once; priority is the system-log priority.
void liberr_emit(liberr_kind kind, int priority, const char *format, va_list args);

// Set-up at program load: terminal test, system log, signal handlers, exit clean-up.
void liberr_init(void);

// Closes the system log and turns the colour off; runs at process exit.
void liberr_restore_default(void);

// Signal handlers: an ending signal puts the colour back and re-raises the signal with its
// default action; a terminal stop turns the colour off and stops; a continue turns it red again.
void liberr_on_ending_signal(int sig);
void liberr_on_stop_signal(int sig);
void liberr_on_continue_signal(int sig);

#endif
