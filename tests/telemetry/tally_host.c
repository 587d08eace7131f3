/*
 * A host program for libTally tests: it loads libTally.so from beside its executable at run
 * time, as the installer does, and runs commands read from standard input, one per line,
 * fields separated by tabs; the field "(null)" stands for a null pointer. Each command answers
 * with one line beginning "= "; every other line on standard output is the library's own.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "telemetry/include/tally.h"

/* The first five fields are the command and its fixed arguments, which leaves 59 fields, or 29
   whole pairs, for parameters. */
#define MAX_FIELDS 64
#define MAX_LINE 65536

/* Filled once by loadLibrary before the first command and only read afterwards, so burst threads
   can use it without a lock. */
static struct {
    TallyInitializeFn initialize;
    TallyStartedFn started;
    TallyEventExFn coreEventEx;
    TallyEventFn coreEvent;
    TallyEventExFn eventEx;
    TallyEventFn event;
    TallyVoidFn halt;
    TallyVoidFn close;
    Tally4RAWEventsFn raw;
} tally;

/* Does not return on failure: the reason goes out as an answer line and the process ends with
   status 3, so callers need no check. */
static void *symbol(void *library, const char *name) {
    void *address = dlsym(library, name);
    if (address == NULL) {
        printf("= nolib %s\n", name);
        exit(3);
    }
    return address;
}

static void loadLibrary(void) {
    char path[4096];
    /* The 32 bytes held back leave room for the library's name, which may be longer than the
       executable's. readlink does not terminate its result, hence the explicit zero below. */
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 32);
    if (n <= 0) {
        printf("= nolib exe\n");
        exit(3);
    }
    path[n] = '\0';
    /* Overwrites what follows the last slash: "/x/host" becomes "/x/libTally.so". */
    strcpy(strrchr(path, '/') + 1, "libTally.so");
    /* RTLD_NOW resolves the library's functions at once, so an unresolved one is reported here and
       not in the middle of a command. */
    void *library = dlopen(path, RTLD_NOW);
    if (library == NULL) {
        printf("= nolib %s\n", dlerror());
        exit(3);
    }
    *(void **)&tally.initialize = symbol(library, "TallyInitialize");
    *(void **)&tally.started = symbol(library, "TallyStarted");
    *(void **)&tally.coreEventEx = symbol(library, "TallyCoreEventEx");
    *(void **)&tally.coreEvent = symbol(library, "TallyCoreEvent");
    *(void **)&tally.eventEx = symbol(library, "TallyEventEx");
    *(void **)&tally.event = symbol(library, "TallyEvent");
    *(void **)&tally.halt = symbol(library, "TallyHalt");
    *(void **)&tally.close = symbol(library, "TallyClose");
    *(void **)&tally.raw = symbol(library, "Tally4RAWEvents");
}

/* A field left off the end of the line and the text "(null)" both become a null pointer, while an
   empty field stays an empty string. Tests can therefore send either. */
static const char *arg(char **fields, int count, int i) {
    if (i >= count || strcmp(fields[i], "(null)") == 0) {
        return NULL;
    }
    return fields[i];
}

static long long nowMicros(void) {
    struct timespec ts;
    /* The monotonic clock is not moved by changes to the system time, so differences between two
       readings stay valid. */
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

struct Burst {
    int count;
    const char *action;
    int thread;
};

static void burst(int count, const char *action, int thread) {
    char label[32];
    for (int i = 0; i < count; ++i) {
        /* Thread 2's sixth event is labelled "200005". Labels stay unique across threads as long
           as each sends at most 100000 events. */
        snprintf(label, sizeof label, "%d", thread * 100000 + i);
        tally.coreEventEx("burst", action, label, 0, NULL, 0);
    }
}

static void *burstThread(void *p) {
    struct Burst *b = p;
    burst(b->count, b->action, b->thread);
    return NULL;
}

static void threads(int count, int perThread, const char *action) {
    /* The threads receive pointers into this array, so the function must not return before all of
       them are joined. */
    pthread_t ids[16];
    struct Burst bursts[16];
    if (count > 16) {
        count = 16;
    }
    for (int t = 0; t < count; ++t) {
        /* Numbering starts at 1 because 0 belongs to the plain burst command, which keeps the
           labels of the two apart. */
        bursts[t] = (struct Burst){perThread, action, t + 1};
        if (pthread_create(&ids[t], NULL, burstThread, &bursts[t]) != 0) {
            printf("= error thread\n");
            exit(4);
        }
    }
    /* Joined in a second loop: joining right after each creation would run the threads one by one. */
    for (int t = 0; t < count; ++t) {
        pthread_join(ids[t], NULL);
    }
}

/* core, coreex, event, eventex: CATEGORY ACTION LABEL VALUE [KEY VALUE ...] */
static void event(char **f, int n) {
    const char *params[MAX_FIELDS];
    int pairs = 0;
    /* A key without a value is dropped: with 8 fields, 5 and 6 form a pair and 7 is ignored. */
    for (int i = 5; i + 1 < n && pairs < MAX_FIELDS / 2; i += 2, ++pairs) {
        params[2 * pairs] = arg(f, n, i);
        params[2 * pairs + 1] = arg(f, n, i + 1);
    }
    int value = n > 4 ? atoi(f[4]) : 0;
    if (strcmp(f[0], "core") == 0) {
        tally.coreEvent(arg(f, n, 1), arg(f, n, 2), arg(f, n, 3), value);
    } else if (strcmp(f[0], "coreex") == 0) {
        tally.coreEventEx(arg(f, n, 1), arg(f, n, 2), arg(f, n, 3), value, params, pairs);
    } else if (strcmp(f[0], "event") == 0) {
        tally.event(arg(f, n, 1), arg(f, n, 2), arg(f, n, 3), value);
    } else {
        tally.eventEx(arg(f, n, 1), arg(f, n, 2), arg(f, n, 3), value, params, pairs);
    }
    printf("= ok\n");
}

static void sleepMillis(long ms) {
    /* The time is split because nanoseconds must stay below one billion: 1500 ms becomes 1 s and
       500000000 ns. */
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&ts, NULL);
}

/* Sleeps until 20 ms after the next whole second, so that a following short step reads the
 * same second before and after. */
static void alignToSecond(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    /* At 300 ms into a second this sleeps 720 ms and so ends 20 ms into the next one. */
    sleepMillis(1000 - ts.tv_nsec / 1000000 + 20);
}

/* Returns 0 to end the program and 1 to read on. A command with too few fields for its branch
   falls through to "unknown", so the test still gets an answer. */
static int run(char **f, int n) {
    const char *c = f[0];
    if (strcmp(c, "init") == 0) {
        printf("= init %d\n", tally.initialize(arg(f, n, 1), arg(f, n, 2), arg(f, n, 3)));
    } else if (strcmp(c, "started") == 0) {
        printf("= started %d\n", tally.started());
    } else if (!strcmp(c, "core") || !strcmp(c, "coreex") || !strcmp(c, "event") ||
               !strcmp(c, "eventex")) {
        event(f, n);
    } else if (strcmp(c, "nullparams") == 0) {
        /* Passes a null parameter array together with a pair count of the test's choosing, which
           the event commands can't do. */
        tally.coreEventEx("c", "nullparams", "", 0, NULL, n > 1 ? atoi(f[1]) : 0);
        printf("= ok\n");
    } else if (strcmp(c, "burst") == 0 && n > 2) {
        burst(atoi(f[1]), f[2], 0);
        printf("= ok\n");
    } else if (strcmp(c, "threads") == 0 && n > 3) {
        threads(atoi(f[1]), atoi(f[2]), f[3]);
        printf("= ok\n");
    } else if (strcmp(c, "halt") == 0) {
        tally.halt();
        printf("= ok\n");
    } else if (strcmp(c, "close") == 0) {
        /* The clock is read right around the call, so the answer gives the time spent in close
           alone, in microseconds. */
        long long start = nowMicros();
        tally.close();
        printf("= closed %lld\n", nowMicros() - start);
    } else if (strcmp(c, "raw") == 0) {
        tally.raw(arg(f, n, 1), arg(f, n, 2), n > 3 ? atoi(f[3]) : 0);
        printf("= ok\n");
    } else if (strcmp(c, "rawexit") == 0 && n > 3) {
        /* A host that ends while its raw post may still be under way: exit's handlers run. */
        tally.raw(arg(f, n, 1), arg(f, n, 2), 1);
        /* The field is in microseconds and must stay below 1000000, since it all goes into the
           nanosecond part. */
        struct timespec ts = {0, atol(f[3]) * 1000};
        nanosleep(&ts, NULL);
        /* Ends without calling close and without an answer line, so the test sees only the end of
           the output. */
        exit(0);
    } else if (strcmp(c, "time") == 0) {
        printf("= time %lld\n", (long long)time(NULL));
    } else if (strcmp(c, "align") == 0) {
        alignToSecond();
        printf("= ok\n");
    } else if (strcmp(c, "sleep") == 0 && n > 1) {
        sleepMillis(atol(f[1]));
        printf("= ok\n");
    } else if (strcmp(c, "exit") == 0) {
        printf("= bye\n");
        return 0;
    } else {
        printf("= unknown %s\n", c);
    }
    return 1;
}

/* Cuts the line in place; the fields point into it and hold only until the next line is read. The
   result is at least 1, so f[0] exists even for an empty line. */
static int split(char *line, char **fields) {
    int n = 0;
    line[strcspn(line, "\n")] = '\0';
    for (char *p = line; n < MAX_FIELDS; ++n) {
        fields[n] = p;
        /* Searching for each tab keeps empty fields, which strtok would merge: "a", two tabs and
           "b" give three fields. */
        p = strchr(p, '\t');
        if (p == NULL) {
            return n + 1;
        }
        *p++ = '\0';
    }
    return n;
}

int main(void) {
    static char line[MAX_LINE];
    char *fields[MAX_FIELDS];
    /* Output to a pipe is fully buffered by default, and an answer would sit in the buffer while
       the test waits for it. It must be set before anything is printed. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    loadLibrary();
    printf("= ready\n");
    /* The end of the input also ends the host, so it does not linger once the test closes its
       side. */
    while (fgets(line, sizeof line, stdin) != NULL) {
        if (!run(fields, split(line, fields))) {
            return 0;
        }
    }
    return 0;
}
