#include "utils/number.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <system_error>
#include <type_traits>

namespace {

// True when a number that from_chars found out of range is too large rather
// than too close to zero. `text` is a valid decimal number, so its magnitude
// is the position of its first significant digit plus its exponent.
bool beyondLargest(std::string_view text) {
    if (text.front() == '-') text.remove_prefix(1);
    std::size_t exponent_at = text.find_first_of("eE");
    std::string_view mantissa = text.substr(0, exponent_at);
    std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    std::size_t first = mantissa.find_first_not_of("0.");
    long long magnitude =
        first < point ? static_cast<long long>(point - first) - 1 : -static_cast<long long>(first - point);
    if (exponent_at != std::string_view::npos) {
        std::string_view digits = text.substr(exponent_at + 1);
        bool negative = digits.front() == '-';
        if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
        long long exponent = 0;
        for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000LL);
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude >= 0;
}

template <class T> Expected<T> parseWhole(std::string_view text) {
    // A number may carry either sign; from_chars takes only the minus.
    if constexpr (std::is_floating_point_v<T>) {
        if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    }
    T value{};
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec == std::errc::invalid_argument || ptr != end) return fail(Error::InvalidCharacter);
    if (ec == std::errc::result_out_of_range) {
        if constexpr (std::is_floating_point_v<T>) {
            // Out of range is still a number: it rounds to infinity or to zero, as IEEE parsing does.
            bool negative = text.front() == '-';
            value = beyondLargest(text) ? std::numeric_limits<T>::infinity() : T(0);
            return negative ? -value : value;
        } else {
            return fail(Error::Overflow);
        }
    }
    return value;
}

// Rounding starts from the shortest digit string that reads back as the
// value, which the scientific form gives; the fixed form would spell out the
// exact binary value of a large number instead (3.4028235e38f would become
// 340282346638528859811704183484516925440 rather than 340282350000000000000000000000000000000).
template <class T> void appendTwoDecimalsOf(String& out, T value) {
    char scientific[64];
    auto [end, ec] = std::to_chars(scientific, std::end(scientific), value, std::chars_format::scientific);
    std::string_view text(scientific, static_cast<std::size_t>(end - scientific));
    if (ec != std::errc() || !std::isfinite(value)) {
        out.append(text); // inf or nan: no digits to round
        return;
    }
    const bool negative = text.front() == '-';
    if (negative) text.remove_prefix(1);

    // "d.ddde+XX": the significant digits, and where the decimal point goes among them.
    const std::size_t e = text.find('e');
    char significant[32];
    std::size_t count = 0;
    for (char c : text.substr(0, e))
        if (c != '.') significant[count++] = c;
    int exponent = 0;
    std::from_chars(text.data() + e + 2, text.data() + text.size(), exponent);
    if (text[e + 1] == '-') exponent = -exponent;
    const int point = exponent + 1;
    auto digitAt = [&](int position) {
        return position >= 0 && static_cast<std::size_t>(position) < count ? significant[position] : '0';
    };

    // The whole digits and the first two decimals, as one run of digits to carry in.
    char run[330];
    std::size_t n = 0;
    if (point <= 0) run[n++] = '0';
    for (int position = 0; position < point; ++position) run[n++] = digitAt(position);
    run[n++] = digitAt(point);
    run[n++] = digitAt(point + 1);
    bool carry = digitAt(point + 2) >= '5';
    for (std::size_t i = n; carry && i > 0; --i) {
        if (run[i - 1] == '9') {
            run[i - 1] = '0';
        } else {
            ++run[i - 1];
            carry = false;
        }
    }
    bool all_zero = !carry;
    for (std::size_t i = 0; i < n && all_zero; ++i) all_zero = run[i] == '0';
    if (negative && !all_zero) out.push_back('-');
    if (carry) out.push_back('1');
    out.append(run, n - 2);
    out.push_back('.');
    out.append(run + n - 2, 2);
}

template <class T> void appendInteger(String& out, T value) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<std::size_t>(end - digits));
}

} // namespace

Expected<float> parseFloat32(std::string_view text) { return parseWhole<float>(text); }
Expected<double> parseFloat64(std::string_view text) { return parseWhole<double>(text); }
Expected<std::uint64_t> parseU64(std::string_view text) { return parseWhole<std::uint64_t>(text); }

void appendTwoDecimals(String& out, double value) { appendTwoDecimalsOf(out, value); }
void appendTwoDecimals(String& out, float value) { appendTwoDecimalsOf(out, value); }
void appendDecimal(String& out, std::int64_t value) { appendInteger(out, value); }
void appendDecimal(String& out, std::uint64_t value) { appendInteger(out, value); }
