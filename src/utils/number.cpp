#include "utils/number.hpp"

#include <charconv>
#include <system_error>

namespace {

template <class T> Expected<T> parseWhole(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec == std::errc::result_out_of_range) return fail(Error::Overflow);
    if (ec != std::errc() || ptr != end) return fail(Error::InvalidCharacter);
    return value;
}

// `digits` is a plain fixed-notation number ("-12.675", "3", "0.5").
void appendRounded(String& out, std::string_view digits) {
    bool negative = !digits.empty() && digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    std::size_t point = digits.find('.');
    std::string_view whole = digits.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : digits.substr(point + 1);

    // Whole digits and the first two decimals, as one run of digits to carry in.
    char buffer[400];
    std::size_t n = 0;
    for (char c : whole) buffer[n++] = c;
    for (std::size_t i = 0; i < 2; ++i) buffer[n++] = i < fraction.size() ? fraction[i] : '0';
    bool carry = fraction.size() > 2 && fraction[2] >= '5';
    for (std::size_t i = n; carry && i > 0; --i) {
        if (buffer[i - 1] == '9') {
            buffer[i - 1] = '0';
        } else {
            ++buffer[i - 1];
            carry = false;
        }
    }
    bool all_zero = !carry;
    for (std::size_t i = 0; i < n && all_zero; ++i) all_zero = buffer[i] == '0';
    if (negative && !all_zero) out.push_back('-');
    if (carry) out.push_back('1');
    out.append(buffer, n - 2);
    out.push_back('.');
    out.append(buffer + n - 2, 2);
}

template <class T> void appendTwoDecimalsOf(String& out, T value) {
    char digits[400];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
    if (ec != std::errc()) {
        out.append("0.00");
        return;
    }
    std::string_view text(digits, static_cast<std::size_t>(end - digits));
    if (text.find_first_not_of("-0123456789.") != std::string_view::npos) {
        out.append(text); // inf or nan: no digits to round
        return;
    }
    appendRounded(out, text);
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
