#pragma once

#include <atomic>
#include <cerrno>
#include <pthread.h>

// Stand-ins for pthread_create, for the code that is given the function that
// starts its threads: one the system refuses every time, as it may, and one
// that starts each thread and counts how many were asked for. A test sets
// threads_asked to 0 before the run it counts.
inline int refuseThreads(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

inline std::atomic<int> threads_asked{0};

inline int countThreads(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* context) {
    ++threads_asked;
    return pthread_create(thread, attributes, body, context);
}
