#pragma once
// Where libTally's own lines go: standard output by default, standard error or nowhere as
// $TALLY_LOG says ("stdout", "stderr", "off"), or a callback the host sets.

namespace tally {

// A host's sink: called with one line (no line feed) on the thread that logs, maybe while that
// thread holds one of the library's locks (an event call that cuts a value), so it must not
// call back into the library.
using LogFn = void (*)(void *user, const char *line);

// Replaces the sink; a null `fn` goes back to the default. A line being logged on another
// thread meanwhile may still reach the previous sink.
void setLogSink(LogFn fn, void *user);

// One line, formatted as printf does; a line feed is added for the streams.
void logLine(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tally
