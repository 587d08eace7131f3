/*
 * A host program for libTally tests: it loads libTally.so from beside its executable at run
 * time, as the installer does, and runs commands read from standard input, one per line,
 * fields separated by tabs; the field "(null)" stands for a null pointer. Each command answers
 * with one line beginning "= "; every other line on standard output is the library's own.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "telemetry/include/tally.h"

#define MAX_FIELDS 64
/* A command has to fit in 65,535 bytes with its newline, as fgets keeps one byte for the
   terminator; the rest of a longer line would be read as another command. */
#define MAX_LINE 65536

/* Filled once by loadLibrary before the first command is read, and cleared by "unload". After
   that, only commands that make no library call, such as "sleep", "time" or "exit", may follow. */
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
    TallyFlushFn flush;
    TallyDroppedEventsFn dropped;
    TallyDisableFn disable;
    TallySetLogSinkFn setLogSink;
    TallySetAppInfoFn setAppInfo;
} tally;

static void *library; /* main thread; null once unloaded */

/* Every export is required: one missing name ends the host with status 3, before "= ready" is
   printed. */
static void *symbol(void *from, const char *name) {
    void *address = dlsym(from, name);
    if (address == NULL) {
        printf("= nolib %s\n", name);
        exit(3);
    }
    return address;
}

static void loadLibrary(void) {
    char path[4096];
    /* readlink writes no terminator, and the 32 bytes held back leave room for it and for the
       library's name put after the last slash. */
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 32);
    if (n <= 0) {
        printf("= nolib exe\n");
        exit(3);
    }
    path[n] = '\0';
    /* Replaces the executable's own name: /a/b/host becomes /a/b/libTally.so. */
    strcpy(strrchr(path, '/') + 1, "libTally.so");
    /* RTLD_NOW resolves the library's functions at once, so an unresolved one fails here and not
       in the middle of a test. */
    library = dlopen(path, RTLD_NOW);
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
    *(void **)&tally.flush = symbol(library, "TallyFlush");
    *(void **)&tally.dropped = symbol(library, "TallyDroppedEvents");
    *(void **)&tally.disable = symbol(library, "TallyDisable");
    *(void **)&tally.setLogSink = symbol(library, "TallySetLogSink");
    *(void **)&tally.setAppInfo = symbol(library, "TallySetAppInfo");
}

/* A field left off the end of the line and the text "(null)" both give a null pointer, while an
   empty field gives an empty string, so a test can send either. */
static const char *arg(char **fields, int count, int i) {
    if (i >= count || strcmp(fields[i], "(null)") == 0) {
        return NULL;
    }
    return fields[i];
}

static long long nowMicros(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    /* Microseconds on a clock that setting the system time does not move, so the difference of two
       readings is a duration. */
    return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

static void sleepMillisForStress(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&ts, NULL);
}

static void *closeThread(void *unused) {
    (void)unused;
    tally.close();
    return NULL;
}

/* The host's own log sink: the library's lines, marked as having passed through it. */
static void sinkLine(void *user, const char *line) {
    /* The user pointer is the mark registered by "logsink", so a test can tell lines that came
       through the sink from those the library printed itself. */
    printf("%s%s\n", (const char *)user, line);
}

/* The file the loaded libcurl was mapped from, or "none". */
static void printMappedCurl(void) {
    char line[4096];
    FILE *maps = fopen("/proc/self/maps", "r");
    while (maps != NULL && fgets(line, sizeof line, maps) != NULL) {
        /* The columns before the path (addresses, permissions, offset, device, inode) hold no
           slash, so the first one starts the path. */
        char *path = strchr(line, '/');
        if (path != NULL && strstr(path, "libcurl") != NULL) {
            path[strcspn(path, "\n")] = '\0';
            printf("= curl %s\n", path);
            fclose(maps);
            return;
        }
    }
    if (maps != NULL) {
        fclose(maps);
    }
    printf("= curl none\n");
}

/* One thread's share of the work, passed by pointer, so it has to stay in place until that thread
   is joined. */
struct Burst {
    int count;
    const char *action;
    int thread;
};

static void burst(int count, const char *action, int thread) {
    char label[32];
    for (int i = 0; i < count; ++i) {
        /* The label tells which thread sent the event and in what order: thread 2's eighth event
           is 200007. Labels stay distinct as long as a thread sends at most 100,000 events. */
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
    pthread_t ids[16];
    struct Burst bursts[16];
    if (count > 16) {
        count = 16;
    }
    for (int t = 0; t < count; ++t) {
        /* Numbered from 1, since the "burst" command sends from the main thread as number 0. */
        bursts[t] = (struct Burst){perThread, action, t + 1};
        if (pthread_create(&ids[t], NULL, burstThread, &bursts[t]) != 0) {
            printf("= error thread\n");
            exit(4);
        }
    }
    /* The threads read the bursts array on this stack, so all are joined before it goes away. */
    for (int t = 0; t < count; ++t) {
        pthread_join(ids[t], NULL);
    }
}

/* Senders calling the event exports, TallyStarted, TallyDroppedEvents, TallyFlush,
 * TallySetAppInfo and TallyHalt while the main thread closes, and initialises again, under
 * them. */
struct Stress {
    int thread;
    int stop; /* written by the main thread, read by the sender */
};

static void *stressSender(void *p) {
    struct Stress *s = p;
    const char *params[] = {"step", "stress", "round", "n"};
    /* The acquire load pairs with the release store in stress(). The counter is unsigned, so it
       may wrap in a long run without undefined behaviour. */
    for (unsigned i = 0; !__atomic_load_n(&s->stop, __ATOMIC_ACQUIRE); ++i) {
        /* The thread number shifts the cycle, so senders are spread over different calls: sender 3
           begins with case 3, sender 4 with case 4. */
        switch ((s->thread + i) % 8) {
            case 0:
                tally.coreEvent("stress", "core_event", "", 0);
                break;
            case 1:
                tally.eventEx("stress", "plain_event", "label", (int)i, params, 2);
                break;
            case 2:
                tally.event("stress", "plain_event", NULL, 0);
                break;
            case 3:
                (void)tally.started();
                (void)tally.dropped();
                break;
            case 4:
                (void)tally.flush(0);
                break;
            case 5:
                /* i % 1024 == 5 implies i % 8 == 5, and this case then needs a thread number
                   divisible by 8. So only senders 0 and 8 set the name, once in 1024 steps. */
                if (i % 1024 == 5) {
                    tally.setAppInfo("Stress Host", "1.0");
                }
                tally.coreEventEx("stress", "core_event_ex", "label", 1, params, 2);
                break;
            case 6:
                /* By the same arithmetic only senders 0 and 8 halt the client, first at step 6 and
                   then every 65,536 steps, which leaves the others long stretches of ordinary
                   sending. */
                if (i % 65536 == 6) {
                    tally.halt();
                }
                tally.coreEventEx("stress", "core_event_ex", "label", 1, params, 2);
                break;
            default:
                tally.coreEventEx("stress", "core_event_ex", "label", 1, params, 2);
                break;
        }
    }
    return NULL;
}

/* `rounds` times: start the client, let `senders` threads send, close while they do (from
 * two threads at once), and stop the senders only after the close returned. */
static int stress(int rounds, int senders, const char **args) {
    pthread_t ids[16];
    struct Stress states[16];
    if (senders > 16) {
        senders = 16;
    }
    int refused = 0;
    for (int r = 0; r < rounds; ++r) {
        /* A refused start is counted and the round still runs, so the result is the number of
           rounds whose start failed. */
        if (tally.initialize(args[0], args[1], args[2]) != 0) {
            ++refused;
        }
        for (int t = 0; t < senders; ++t) {
            states[t] = (struct Stress){t, 0};
            if (pthread_create(&ids[t], NULL, stressSender, &states[t]) != 0) {
                return -1;
            }
        }
        /* Waits 0, 1 or 2 ms in turn, so that the close meets the senders at different stages of
           their work. */
        sleepMillisForStress(r % 3);
        pthread_t secondCloser;
        /* If this thread cannot be created, the main thread closes alone. The flag also keeps the
           join below from using an id that was never set. */
        int second = pthread_create(&secondCloser, NULL, closeThread, NULL) == 0;
        tally.close();
        if (second) {
            pthread_join(secondCloser, NULL);
        }
        for (int t = 0; t < senders; ++t) {
            /* Until its flag is set, a sender goes on calling the closed library, which is part of
               the test. The join comes before the next round reuses states[t]. */
            __atomic_store_n(&states[t].stop, 1, __ATOMIC_RELEASE);
            pthread_join(ids[t], NULL);
        }
    }
    return refused;
}

/* core, coreex, event, eventex: CATEGORY ACTION LABEL VALUE [KEY VALUE ...] */
static void event(char **f, int n) {
    const char *params[MAX_FIELDS];
    int pairs = 0;
    /* Pairs start after the five fixed fields, and a last key without a value is left out. A full
       line of 64 fields gives 29 pairs, so the array is never filled. */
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
    /* Split because nanosleep refuses a nanosecond part of a whole second or more: 1500 ms becomes
       1 s and 500,000,000 ns. */
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&ts, NULL);
}

/* Sleeps until 20 ms after the next whole second, so that a following short step reads the
 * same second before and after. */
static void alignToSecond(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    /* At 300 ms into a second this sleeps 1000 - 300 + 20 = 720 ms. */
    sleepMillis(1000 - ts.tv_nsec / 1000000 + 20);
}

/* Runs one command and returns 0 only for "exit", which ends main's loop. Where a branch tests n,
   a line with too few fields falls through to the end and is answered "= unknown". */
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
        tally.coreEventEx("c", "nullparams", "", 0, NULL, n > 1 ? atoi(f[1]) : 0);
        printf("= ok\n");
    } else if (strcmp(c, "burst") == 0 && n > 2) {
        burst(atoi(f[1]), f[2], 0);
        printf("= ok\n");
    } else if (strcmp(c, "threads") == 0 && n > 3) {
        threads(atoi(f[1]), atoi(f[2]), f[3]);
        printf("= ok\n");
    } else if (strcmp(c, "stress") == 0 && n > 5) {
        const char *args[] = {f[3], f[4], f[5]};
        printf("= stress %d\n", stress(atoi(f[1]), atoi(f[2]), args));
    } else if (strcmp(c, "flush") == 0 && n > 1) {
        long long start = nowMicros();
        int unsent = tally.flush(atoi(f[1]));
        printf("= flush %d %lld\n", unsent, nowMicros() - start);
    } else if (strcmp(c, "dropped") == 0) {
        printf("= dropped %llu\n", tally.dropped());
    } else if (strcmp(c, "disable") == 0 && n > 1) {
        tally.disable(atoi(f[1]));
        printf("= ok\n");
    } else if (strcmp(c, "logsink") == 0 && n > 1) {
        /* Static, because the sink is called with this pointer after the command has returned. */
        static char mark[] = "sink: ";
        tally.setLogSink(strcmp(f[1], "on") == 0 ? sinkLine : NULL, mark);
        printf("= ok\n");
    } else if (strcmp(c, "appinfo") == 0) {
        tally.setAppInfo(arg(f, n, 1), arg(f, n, 2));
        printf("= ok\n");
    } else if (strcmp(c, "curlmapped") == 0) {
        printMappedCurl();
    } else if (strcmp(c, "rawmany") == 0 && n > 3) {
        for (int i = 0; i < atoi(f[1]); ++i) {
            tally.raw(arg(f, n, 2), arg(f, n, 3), 1);
        }
        printf("= ok\n");
    } else if (strcmp(c, "blackholedns") == 0) {
        /* A resolver on this namespace's loopback that takes every question and never answers;
         * kept open until the host ends. */
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        /* Port 53 is the DNS port, and binding it normally takes extra privileges. A failed socket
           or bind is answered with -1, so the test can see it. */
        struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons(53)};
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int rc = fd < 0 ? -1 : bind(fd, (struct sockaddr *)&address, sizeof address);
        printf("= blackholedns %d\n", rc);
    } else if (strcmp(c, "unload") == 0) {
        /* The host lets go of the library without closing it first; nothing of it may run on
         * in unmapped code. */
        int rc = dlclose(library);
        library = NULL;
        /* Clears the function pointers too, so that none keeps an address from the library that
           was let go. */
        memset(&tally, 0, sizeof tally);
        printf("= unloaded %d\n", rc);
    } else if (strcmp(c, "halt") == 0) {
        tally.halt();
        printf("= ok\n");
    } else if (strcmp(c, "close") == 0) {
        long long start = nowMicros();
        tally.close();
        printf("= closed %lld\n", nowMicros() - start);
    } else if (strcmp(c, "raw") == 0) {
        tally.raw(arg(f, n, 1), arg(f, n, 2), n > 3 ? atoi(f[3]) : 0);
        printf("= ok\n");
    } else if (strcmp(c, "rawexit") == 0 && n > 3) {
        /* A host that ends while its raw post may still be under way: exit's handlers run. */
        tally.raw(arg(f, n, 1), arg(f, n, 2), 1);
        /* The field is in microseconds: 500 gives 500,000 ns. It has to stay below 1,000,000,
           since the seconds part is fixed at 0. No answer line follows, as the process ends here. */
        struct timespec ts = {0, atol(f[3]) * 1000};
        nanosleep(&ts, NULL);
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

/* Cuts the line in place, so the fields point into main's buffer and hold only until the next line
   is read. Unlike strtok it keeps empty fields: two tabs in a row give an empty label. An empty
   line gives one empty field, so f[0] always exists. */
static int split(char *line, char **fields) {
    int n = 0;
    line[strcspn(line, "\n")] = '\0';
    for (char *p = line; n < MAX_FIELDS; ++n) {
        fields[n] = p;
        p = strchr(p, '\t');
        if (p == NULL) {
            return n + 1;
        }
        *p++ = '\0';
    }
    /* Reached only with 64 fields stored; whatever follows the 64th is ignored. */
    return n;
}

int main(void) {
    static char line[MAX_LINE];
    char *fields[MAX_FIELDS];
    /* Standard output to a pipe is fully buffered by default, and a test waiting for an answer
       would not see it. Line buffering sends each one at its newline. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    loadLibrary();
    printf("= ready\n");
    /* The end of standard input also ends the host with status 0, without a call to close, just as
       "exit" does. */
    while (fgets(line, sizeof line, stdin) != NULL) {
        if (!run(fields, split(line, fields))) {
            return 0;
        }
    }
    return 0;
}
