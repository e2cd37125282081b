#include "linux/packages/packages.hpp"

#include "linux/packages/dpkg.hpp"
#include "linux/packages/nix.hpp"
#include "linux/packages/pacman.hpp"
#include "linux/packages/xbps.hpp"

#include <array>
#include <charconv>
#include <string_view>

namespace {

// A package manager that is not installed has no database: it counts 0.
Expected<std::uint64_t> zeroIfMissing(Expected<std::uint64_t> count) {
    if (!count && count.error() == Error::FileNotFound) return 0;
    return count;
}

// The longest piece, " Flatpak: " and 20 digits, fits with room to spare.
void appendPiece(String& text, std::string_view label, std::uint64_t count) {
    if (count == 0) return;
    std::array<char, 32> piece{};
    label.copy(piece.data(), label.size());
    const auto [end, ec] = std::to_chars(piece.data() + label.size(), piece.data() + piece.size(), count);
    (void)ec;
    text.append(piece.data(), end);
}

} // namespace

String formatPackageCounts(Allocator allocator, const PackageCounts& counts) {
    String text(allocator);
    appendPiece(text, " Nix: ", counts.nix);
    appendPiece(text, " Flatpak: ", counts.flatpak);
    appendPiece(text, " Dpkg: ", counts.dpkg);
    appendPiece(text, " Pacman: ", counts.pacman);
    appendPiece(text, " Xbps: ", counts.xbps);
    return text;
}

Expected<String> getPackagesInfo(Allocator allocator, const PackagePaths& paths) {
    PackageCounts counts;
    counts.flatpak = TRY(zeroIfMissing(countFlatpakPackages(paths.flatpak_apps, paths.flatpak_runtimes)));
    // Nix is optional in every way: no system link, no HOME, a failing query all mean no count.
    counts.nix = countNixPackages(allocator, paths.nix_system).value_or(0);
    counts.dpkg = TRY(zeroIfMissing(countDpkgPackages(allocator, paths.dpkg_status)));
    counts.pacman = TRY(zeroIfMissing(countPacmanPackages(paths.pacman_local)));
    counts.xbps = TRY(zeroIfMissing(countXbpsPackages(allocator, paths.xbps_db)));
    return formatPackageCounts(allocator, counts);
}
