/* The floor of `make bench`: only the two things a default run of kestrion
 * cannot leave out, done the cheapest way. It starts `$SHELL --version` and
 * reads both of its streams to the end, and meanwhile reads the command name
 * of every process in /proc, as the window-manager scan must where no window
 * manager is found. It prints nothing and exits 0, or 1 with the reason.
 * Built by scripts/bench: cc -O2 -pthread -o bench-floor bench-floor.c */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

static int fail(const char *what) {
    fprintf(stderr, "bench-floor: %s: %s\n", what, strerror(errno));
    return 1;
}

/* The process ids of /proc are listed first, then their command names are
 * read in slices in parallel, one thread for every 64 processes up to the
 * number of CPUs allowed, so that a long listing costs as little as the
 * machine allows. */
struct Slice {
    int proc;
    const int *pids;
    size_t count;
    int failed;
};

/* A process that has exited since the listing is skipped, as the scan skips it. */
static void *readComms(void *argument) {
    struct Slice *slice = argument;
    char path[32];
    char name[64];
    for (size_t i = 0; i < slice->count; ++i) {
        snprintf(path, sizeof path, "%d/comm", slice->pids[i]);
        int comm = openat(slice->proc, path, O_RDONLY | O_CLOEXEC);
        if (comm < 0) continue;
        if (read(comm, name, sizeof name) < 0 && errno != ESRCH) slice->failed = errno;
        close(comm);
    }
    return NULL;
}

static int readEveryComm(void) {
    DIR *listing = opendir("/proc");
    if (listing == NULL) return fail("/proc");
    size_t count = 0, room = 1024;
    int *pids = malloc(room * sizeof *pids);
    if (pids == NULL) return fail("malloc");
    for (struct dirent *entry; (entry = readdir(listing)) != NULL;) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        if (count == room && (pids = realloc(pids, (room *= 2) * sizeof *pids)) == NULL) return fail("realloc");
        pids[count++] = atoi(entry->d_name);
    }

    cpu_set_t allowed;
    size_t cpus = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? (size_t)CPU_COUNT(&allowed) : 1;
    size_t threads = count / 64 < cpus ? count / 64 : cpus;
    if (threads == 0) threads = 1;
    struct Slice slices[threads];
    pthread_t started[threads];
    for (size_t t = 0; t < threads; ++t) {
        size_t from = count * t / threads, to = count * (t + 1) / threads;
        slices[t] = (struct Slice){dirfd(listing), pids + from, to - from, 0};
        if (t > 0 && pthread_create(&started[t], NULL, readComms, &slices[t]) != 0) return fail("pthread_create");
    }
    readComms(&slices[0]);
    int failed = 0;
    for (size_t t = 0; t < threads; ++t) {
        if (t > 0) pthread_join(started[t], NULL);
        if (slices[t].failed) failed = slices[t].failed;
    }
    free(pids);
    closedir(listing);
    if (failed) {
        errno = failed;
        return fail("comm");
    }
    return 0;
}

int main(void) {
    const char *shell = getenv("SHELL");
    if (shell == NULL || shell[0] == '\0') {
        fprintf(stderr, "bench-floor: SHELL is not set\n");
        return 1;
    }
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    char *argv[] = {(char *)shell, "--version", NULL};
    pid_t child;
    int spawned = posix_spawn(&child, shell, &actions, NULL, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        errno = spawned;
        return fail(shell);
    }
    close(out[1]);
    close(err[1]);

    if (readEveryComm() != 0) return 1;

    struct pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    char buffer[4096];
    for (int open_streams = 2; open_streams > 0;) {
        if (poll(streams, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return fail("poll");
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0) continue;
            ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return fail("read");
            if (got == 0) {
                close(streams[i].fd);
                streams[i].fd = -1;
                --open_streams;
            }
        }
    }
    int status;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return fail("waitpid");
    return 0;
}
