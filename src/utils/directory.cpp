#include "utils/directory.hpp"

#include "utils/sys.hpp"

#include <fcntl.h>

Expected<std::uint64_t> countEntries(const char* path) { return countEntriesAt(AT_FDCWD, path); }

Expected<std::uint64_t> countEntriesAt(int dir_fd, const char* path) {
    sys::Dir dir = TRY(sys::opendirat(dir_fd, path));
    std::uint64_t count = 0;
    while (TRY(dir.next())) ++count;
    return count;
}
