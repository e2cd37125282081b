#include "linux/system/window_manager.hpp"

#include "utils/file.hpp"
#include "utils/sys.hpp"
#include "utils/text.hpp"

#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <fcntl.h>

namespace {

constexpr std::array<std::string_view, 9> window_manager_names = {
    "i3", "dwm", "niri", "sway", "bspwm", "river", "openbox", "awesome", "hyprland",
};

// The kernel keeps at most 15 bytes of a command name plus its newline.
constexpr std::size_t comm_read_limit = 16;

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

bool isProcessId(std::string_view name) {
    std::int32_t pid = 0;
    const char* end = name.data() + name.size();
    auto [ptr, ec] = std::from_chars(name.data(), end, pid);
    return ec == std::errc() && ptr == end;
}

// A process may exit between the listing and the read of its command name.
bool processIsGone(Error error) { return error == Error::FileNotFound || error == Error::ProcessNotFound; }

Expected<String> readCommandName(Allocator allocator, int proc_fd, std::string_view pid) {
    constexpr std::string_view suffix = "/comm";
    std::array<char, NAME_MAX + suffix.size() + 1> path{};
    pid.copy(path.data(), pid.size());
    suffix.copy(path.data() + pid.size(), suffix.size());
    const sys::Fd file = TRY(sys::openat(proc_fd, path.data(), O_RDONLY));
    return readFile(allocator, file, comm_read_limit);
}

} // namespace

bool isWindowManagerName(std::string_view name) {
    for (std::string_view known : window_manager_names)
        if (equalsIgnoringAsciiCase(name, known)) return true;
    return false;
}

Expected<String> getWindowManagerInfo(Allocator allocator, const char* proc_dir) {
    sys::Dir dir = TRY(sys::opendir(proc_dir));
    for (;;) {
        const std::optional<sys::DirEntry> entry = TRY(dir.next());
        if (!entry) break;
        if (entry->type != DT_DIR || !isProcessId(entry->name)) continue;
        Expected<String> comm = readCommandName(allocator, dir.fd(), entry->name);
        if (!comm) {
            if (processIsGone(comm.error())) continue;
            return fail(comm.error());
        }
        const std::string_view trimmed = trim(*comm, "\n");
        if (isWindowManagerName(trimmed)) return String(trimmed, allocator);
    }
    return String("Unknown", allocator);
}
