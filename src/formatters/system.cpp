/*
 * Makes the os, kernel, uptime, locale and window manager lines. Each function asks one probe,
 * returns its error unchanged through TRY, and otherwise gives the text to plainLine with the key
 * and its colour. The os, locale and window manager texts go in as they come, while kernel and
 * uptime are first put together from several fields.
 */
#include "formatters/formatters.hpp"

#include "linux/system/kernel.hpp"
#include "linux/system/locale.hpp"
#include "linux/system/os.hpp"
#include "linux/system/uptime.hpp"
#include "linux/system/window_manager.hpp"
#include "utils/number.hpp"

Expected<Result> getFormattedOsInfo(Allocator allocator, std::string_view key, std::string_view key_color) {
    const String name = TRY(getOsInfo(allocator));
    return plainLine(allocator, key, key_color, name);
}

Expected<Result> getFormattedKernelInfo(Allocator allocator, std::string_view key, std::string_view key_color) {
    const KernelInfo kernel = TRY(getKernelInfo(allocator));
    // Name and release are joined by one space, as in "Linux 6.1.0".
    const String value = concatLine(allocator, {kernel.kernel_name, " ", kernel.kernel_release});
    return plainLine(allocator, key, key_color, value);
}

Expected<Result> getFormattedUptimeInfo(Allocator allocator, std::string_view key, std::string_view key_color) {
    const Uptime uptime = TRY(getSystemUptime());
    // All three parts are written even when zero, and the words stay plural: 1 day and 5 minutes
    // give "1 days, 0 hours, 5 minutes".
    String value(allocator);
    appendDecimal(value, uptime.days);
    value.append(" days, ");
    appendDecimal(value, uptime.hours);
    value.append(" hours, ");
    appendDecimal(value, uptime.minutes);
    value.append(" minutes");
    return plainLine(allocator, key, key_color, value);
}

Expected<Result> getFormattedLocaleInfo(Allocator allocator, std::string_view key, std::string_view key_color) {
    const String locale = TRY(getLocale(allocator));
    return plainLine(allocator, key, key_color, locale);
}

Expected<Result> getFormattedWindowManagerInfo(Allocator allocator, std::string_view key, std::string_view key_color) {
    const String name = TRY(getWindowManagerInfo(allocator));
    return plainLine(allocator, key, key_color, name);
}
