#include "main/run.hpp"
#include "utils/memory.hpp"
#include "utils/process.hpp"
#include "utils/sys.hpp"
#include "utils/threads.hpp"

#include <array>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <new>
#include <unistd.h>

namespace {

void reportError(Error error) {
    std::string_view name = errorName(error);
    std::array<char, 64> message;
    std::size_t n = 0;
    for (std::string_view piece : {std::string_view("error: "), name, std::string_view("\n")})
        for (char c : piece)
            if (n < message.size()) message[n++] = c;
    (void)sys::writeAll(2, {message.data(), n});
}

void runWithGpa(void* status) {
    TrackingResource gpa;
    // Anything built without an explicit allocator is still counted.
    std::pmr::memory_resource* previous = std::pmr::set_default_resource(&gpa);
    Expected<void> outcome;
    try {
        outcome = runKestrion(Allocator(&gpa));
    } catch (const std::bad_alloc&) {
        outcome = fail(Error::OutOfMemory);
    }
    if (!outcome) {
        reportError(outcome.error());
        *static_cast<int*>(status) = 1;
    }
    std::pmr::set_default_resource(previous);
}

std::terminate_handler runtime_terminate = nullptr;

// When memory is too short even to throw std::bad_alloc, the runtime calls
// std::terminate. That is still out of memory, so the run ends as out of
// memory does; any other terminate goes to the runtime's own handler.
[[noreturn]] void endTerminated() {
    if (outOfMemoryUnthrown()) {
        reportError(Error::OutOfMemory);
        // std::exit, not _exit: the handler endChildrenAtExit registered
        // kills the children's groups first.
        std::exit(1);
    }
    runtime_terminate();
    std::abort();
}

} // namespace

int main() {
    runtime_terminate = std::set_terminate(endTerminated);
    // Writing to a closed pipe, or past a file-size limit, must fail with an
    // error, not end the process. A handler that does nothing, not SIG_IGN:
    // the children get the default action back when they start their program.
    struct sigaction ignore {};
    ignore.sa_handler = [](int) {};
    (void)sys::sigaction(SIGPIPE, &ignore);
    (void)sys::sigaction(SIGXFSZ, &ignore);

    int status = 0;
    endChildrenAtExit();
    callWithThreadStack(&runWithGpa, &status);
    allowPlainExit();
    return status;
}
