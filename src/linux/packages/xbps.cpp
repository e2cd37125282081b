#include "linux/packages/xbps.hpp"

#include "utils/file.hpp"
#include "utils/sys.hpp"
#include "utils/text.hpp"

std::uint64_t countInstalledMarkers(std::string_view plist) {
    return countOccurrences(plist, "<string>installed</string>");
}

Expected<std::uint64_t> countXbpsPackages(Allocator allocator, const char* db_dir) {
    sys::Dir db = TRY(sys::opendir(db_dir));
    for (;;) {
        const std::optional<sys::DirEntry> entry = TRY(db.next());
        if (!entry) return 0;
        if (entry->type != DT_REG || !entry->name.starts_with("pkgdb-")) continue;
        const String plist = TRY(readFileAt(allocator, db.fd(), entry->name.data()));
        return countInstalledMarkers(plist);
    }
}
