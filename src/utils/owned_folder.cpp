#include "utils/owned_folder.hpp"

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

using Reached = OwnedFolder::Reached;

// The kernel's own limit on the links one lookup follows.
constexpr unsigned max_links = 40;

constexpr int folder_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW;

class Walker {
public:
    explicit Walker(Allocator allocator) : allocator_(allocator), euid_(sys::geteuid()), egid_(sys::getegid()) {}

    Expected<OwnedFolder> start(std::string_view path) {
        sys::Fd fd = TRY(sys::open(path.starts_with('/') ? "/" : ".", folder_flags));
        if (!TRY(trusted(fd.get()))) return untrusted();
        return walk(std::move(fd), path, true);
    }

    // From `fd` down `path`; where `may_miss`, a missing folder ends the walk
    // as `missing` rather than as an error.
    Expected<OwnedFolder> walk(sys::Fd fd, std::string_view path, bool may_miss) {
        String name(allocator_);
        for (;;) {
            const std::size_t begin = path.find_first_not_of('/');
            if (begin == std::string_view::npos) return OwnedFolder{Reached::folder, std::move(fd), String(allocator_)};
            path.remove_prefix(begin);
            const std::size_t end = std::min(path.find('/'), path.size());
            const std::string_view component = path.substr(0, end);
            if (component == ".") {
                path.remove_prefix(end);
                continue;
            }
            name.assign(component);
            Expected<sys::Fd> next = sys::openat(fd.get(), name.c_str(), folder_flags);
            if (next) {
                if (!TRY(trusted(next->get()))) return untrusted();
                fd = std::move(*next);
                path.remove_prefix(end);
                continue;
            }
            if (next.error() == Error::FileNotFound && may_miss)
                return OwnedFolder{Reached::missing, std::move(fd), String(path, allocator_)};
            // With O_NOFOLLOW | O_DIRECTORY a link fails as "not a folder", so
            // that error may mean a link to follow by the rules above.
            if (next.error() != Error::NotDir && next.error() != Error::SymLinkLoop) return fail(next.error());
            const struct stat link = TRY(sys::fstatat(fd.get(), name.c_str(), AT_SYMLINK_NOFOLLOW));
            if (!S_ISLNK(link.st_mode)) return fail(next.error());
            const struct stat holder = TRY(sys::fstat(fd.get()));
            if (!mayFollow(holder, link)) return untrusted();
            if (++links_ > max_links) return fail(Error::SymLinkLoop);
            const String target = TRY(readLink(fd.get(), name.c_str()));
            if (target.empty()) return fail(Error::FileNotFound);
            sys::Fd from;
            if (target.starts_with('/')) {
                from = TRY(sys::open("/", folder_flags));
                if (!TRY(trusted(from.get()))) return untrusted();
            } else {
                from = std::move(fd);
            }
            OwnedFolder followed = TRY(walk(std::move(from), target, false));
            if (followed.reached != Reached::folder) return followed;
            fd = std::move(followed.fd);
            path.remove_prefix(end);
        }
    }

private:
    OwnedFolder untrusted() const { return OwnedFolder{Reached::untrusted, sys::Fd(), String(allocator_)}; }

    Expected<bool> trusted(int fd) const {
        const struct stat st = TRY(sys::fstat(fd));
        if (st.st_uid != euid_ && st.st_uid != 0) return false;
        // Where others may write, they could rename what this user left
        // there, unless the folder is sticky; where a group may, so could
        // its members, unless the group is the user's own (private groups).
        if (st.st_mode & S_ISVTX) return true;
        if (st.st_mode & S_IWOTH) return false;
        return !(st.st_mode & S_IWGRP) || st.st_gid == egid_;
    }

    bool mayFollow(const struct stat& holder, const struct stat& link) const {
        const bool shared = (holder.st_mode & S_ISVTX) && (holder.st_mode & S_IWOTH);
        return !shared || link.st_uid == euid_ || link.st_uid == holder.st_uid;
    }

    // On the heap: a path may be 4 KiB, and no stack here holds a buffer that big.
    Expected<String> readLink(int dir_fd, const char* name) const {
        String target(allocator_);
        target.resize_and_overwrite(PATH_MAX, [](char*, std::size_t size) { return size; });
        const std::size_t size = TRY(sys::readlinkat(dir_fd, name, target)).size();
        target.resize(size);
        return target;
    }

    Allocator allocator_;
    unsigned euid_;
    unsigned egid_;
    unsigned links_ = 0;
};

} // namespace

Expected<OwnedFolder> openOwnedFolder(Allocator allocator, std::string_view path) {
    TRY(sys::checkPath(path));
    return Walker(allocator).start(path);
}

Expected<void> makeDirectories(OwnedFolder& folder, unsigned mode) {
    const Allocator allocator = folder.rest.get_allocator();
    Walker walker(allocator);
    // Each round makes one folder and walks on. If another process keeps
    // removing a folder as soon as it is made, the walk ends as missing.
    for (std::size_t round = 0; folder.reached == Reached::missing; ++round) {
        if (round == PATH_MAX) return fail(Error::FileNotFound);
        const String rest = std::move(folder.rest);
        const String name(std::string_view(rest).substr(0, rest.find('/')), allocator);
        const Expected<void> made = sys::mkdirat(folder.fd.get(), name.c_str(), mode);
        if (!made && made.error() != Error::PathAlreadyExists) return made;
        folder = TRY(walker.walk(std::move(folder.fd), rest, true));
    }
    return {};
}
