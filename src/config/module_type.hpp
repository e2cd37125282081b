/*
 * One macro list generates the enum, its count and, in the source that includes this header, the
 * table of names, so the three stay in step. Whoever expands the list passes a macro as X, which
 * is applied to the names in turn. Adding a kind takes one new X(...) entry, with a backslash on
 * every entry but the last. Values follow position, so an entry placed in the middle shifts those
 * after it.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// Every module kind, in the order of its value. Each name is also the text
// that a configured module's "type" must match, so the names are part of the
// interface.
#define KESTRION_MODULE_TYPES(X)                                                                                       \
    X(os)                                                                                                              \
    X(kernel)                                                                                                          \
    X(uptime)                                                                                                          \
    X(packages)                                                                                                        \
    X(shell)                                                                                                           \
    X(cpu)                                                                                                             \
    X(gpu)                                                                                                             \
    X(ram)                                                                                                             \
    X(swap)                                                                                                            \
    X(disk)                                                                                                            \
    X(net)                                                                                                             \
    X(wm)                                                                                                              \
    X(terminal)                                                                                                        \
    X(locale)                                                                                                          \
    X(custom)

// Numbering starts at 0 and rises by one per entry: os is 0, kernel is 1 and custom is 14.
enum class ModuleType : std::uint8_t {
#define KESTRION_MODULE_TYPE_ENUMERATOR(name) name,
    KESTRION_MODULE_TYPES(KESTRION_MODULE_TYPE_ENUMERATOR)
#undef KESTRION_MODULE_TYPE_ENUMERATOR
};

// Each entry expands to +1, so the initializer reads 0 +1 +1 and so on, giving 15 for the present
// list.
inline constexpr std::size_t module_type_count = 0
#define KESTRION_MODULE_TYPE_ONE(name) +1
    KESTRION_MODULE_TYPES(KESTRION_MODULE_TYPE_ONE)
#undef KESTRION_MODULE_TYPE_ONE
    ;

// The kind whose name is exactly `text` (byte for byte, case-sensitive).
std::optional<ModuleType> moduleTypeFromName(std::string_view text);
// The returned view refers to a string literal, so it stays valid for the whole run.
std::string_view moduleTypeName(ModuleType type);
