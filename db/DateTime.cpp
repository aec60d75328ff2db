/*
 * Converts between a signed count of microseconds from 1899-12-30 00:00 and calendar dates, ISO
 * text and fractional day counts. Calendar dates go through daysFromCivil and civilFromDays, which
 * count from 1970-01-01 and are shifted by kEpochOffsetDays. Every finite value passes through
 * combine, which refuses a sum that overflows or lands on one of the two extremes, since those
 * extremes stand for the infinities. parse uses digits and parseTime with a shared position
 * cursor, and the text writers all go through parts().
 */
#include "db/DateTime.h"

#include <cmath>
#include <cstdio>

#include "db/Error.h"

namespace db {
namespace {

constexpr std::int64_t kMicrosPerDay = 86'400'000'000LL;

// Days from 1970-01-01 for a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Treats January and February as months 11 and 12 of the previous year, so that a leap day
    // falls at the end of the counted year. For example, 1970-01-01 gives y=1969, era=4, yoe=369,
    // doy=306 and doe=135080, and 4*146097+135080-719468 is 0.
    y -= m <= 2;
    // Rounds the era toward minus infinity for negative years; plain division would round toward
    // zero.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    // Gives floor division for days before 0000-03-01 here as well, so that doe stays within
    // 0..146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

// 1899-12-30 lies 25569 days before 1970-01-01, so subtracting this value makes day 0 fall on
// 1899-12-30.
const std::int64_t kEpochOffsetDays = daysFromCivil(1899, 12, 30);

[[noreturn]] void bad(std::string_view text) {
    throw ConversionError("'" + std::string(text) + "' is not a valid date and time");
}

[[noreturn]] void outOfRange(std::string_view text) {
    throw ConversionError("'" + std::string(text) + "' is out of the date and time range");
}

constexpr std::int64_t kInfinity = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinusInfinity = std::numeric_limits<std::int64_t>::min();

// Days since 30 December 1899 plus microseconds of the day, refused rather than wrapped when
// the sum does not fit (the two extreme values stand for the infinities).
std::int64_t combine(std::int64_t days, std::int64_t micros, std::string_view text) {
    std::int64_t us = 0;
    // The builtins report overflow instead of wrapping. A sum that lands exactly on an extreme
    // would read back as an infinity, so it is refused too.
    if (__builtin_mul_overflow(days, kMicrosPerDay, &us) ||
        __builtin_add_overflow(us, micros, &us) || us == kInfinity || us == kMinusInfinity)
        outOfRange(text);
    return us;
}

std::string partsText(int year, int month, int day) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
    return buf;
}

// Reads exactly `n` digits at `pos`.
int digits(std::string_view s, std::size_t& pos, std::size_t n, std::string_view whole) {
    // Reading past the end fails as invalid text, so a field that is too short never reads beyond
    // the view.
    if (pos + n > s.size()) bad(whole);
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') bad(whole);
        v = v * 10 + (c - '0');
    }
    pos += n;
    return v;
}

// hh:mm:ss[.ffffff] at pos; returns microseconds of the day.
std::int64_t parseTime(std::string_view s, std::size_t& pos, std::string_view whole) {
    const int h = digits(s, pos, 2, whole);
    if (pos >= s.size() || s[pos] != ':') bad(whole);
    ++pos;
    const int mi = digits(s, pos, 2, whole);
    int sec = 0;
    if (pos < s.size() && s[pos] == ':') {
        ++pos;
        sec = digits(s, pos, 2, whole);
    }
    std::int64_t frac = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        int n = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (n < 6) {
                frac = frac * 10 + (s[pos] - '0');
            } else if (n == 6 && s[pos] >= '5') {
                ++frac;  // round to the microsecond
            }
            ++n;
            ++pos;
        }
        // Scales a short fraction up to microseconds. For example, ".5" gives 5, which becomes
        // 500000.
        for (; n < 6; ++n) frac *= 10;
    }
    // Hour 24 and second 60 are accepted. Their microseconds simply carry into the next day or
    // minute through the sum below.
    if (h > 24 || mi > 59 || sec > 60) bad(whole);
    return ((static_cast<std::int64_t>(h) * 60 + mi) * 60 + sec) * 1'000'000 + frac;
}

}  // namespace

DateTime DateTime::fromDays(double days) {
    if (std::isnan(days)) throw ConversionError("NaN is not a valid date and time");
    if (std::isinf(days)) return days > 0 ? infinity() : minusInfinity();
    const double us = days * static_cast<double>(kMicrosPerDay);
    // 2^63 and beyond does not fit; the extremes are the infinities.
    if (!(std::fabs(us) < 9.2e18)) outOfRange(std::to_string(days) + " days");
    // Rounds to the nearest microsecond, so a day fraction such as 0.5 gives exactly 43200000000.
    return DateTime(static_cast<std::int64_t>(std::llround(us)));
}

DateTime DateTime::fromParts(int year, int month, int day, int hour, int minute, int second,
                             int microsecond) {
    const std::int64_t d = daysFromCivil(year, static_cast<unsigned>(month),
                                         static_cast<unsigned>(day)) -
                           kEpochOffsetDays;
    return DateTime(combine(
        d,
        ((static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second) * 1'000'000 + microsecond,
        partsText(year, month, day)));
}

DateTime DateTime::parse(std::string_view text) {
    std::string_view s = text;
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (s.empty()) bad(text);
    if (s == "infinity" || s == "+infinity") return infinity();
    if (s == "-infinity") return minusInfinity();
    bool bc = false;
    // Turns the BC year into astronomical numbering: 1 BC becomes year 0 and 44 BC becomes -43.
    if (s.size() > 3 && s.substr(s.size() - 3) == " BC") {
        bc = true;
        s.remove_suffix(3);
    }
    std::size_t pos = 0;
    std::int64_t result = 0;
    // A time alone has ':' as its third character.
    if (s.size() >= 3 && s[2] == ':') {
        result = parseTime(s, pos, text);
    } else {
        std::size_t dash = s.find('-', 1);
        // The search starts at 1, and the first dash must come at index 4 or later, so the year
        // has at least four digits.
        if (dash == std::string_view::npos || dash < 4) bad(text);
        std::int64_t year = 0;
        for (std::size_t i = 0; i < dash; ++i) {
            if (s[i] < '0' || s[i] > '9') bad(text);
            year = year * 10 + (s[i] - '0');
            // Caps the year while it is read, so the day arithmetic cannot overflow before combine
            // checks the total.
            if (year > 10'000'000) outOfRange(text);
        }
        if (bc) year = 1 - year;
        pos = dash + 1;
        const int month = digits(s, pos, 2, text);
        if (pos >= s.size() || s[pos] != '-') bad(text);
        ++pos;
        const int day = digits(s, pos, 2, text);
        if (month < 1 || month > 12 || day < 1 || day > 31) bad(text);
        const std::int64_t days =
            daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
            kEpochOffsetDays;
        std::int64_t micros = 0;
        if (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T')) {
            ++pos;
            micros = parseTime(s, pos, text);
        }
        result = combine(days, micros, text);
    }
    // A zone offset (+hh, -hh:mm) may follow; the wall-clock time is kept.
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        ++pos;
        while (pos < s.size() && ((s[pos] >= '0' && s[pos] <= '9') || s[pos] == ':')) ++pos;
    }
    if (pos != s.size()) bad(text);
    return DateTime(result);
}

double DateTime::days() const {
    if (us_ == kInfinity) return std::numeric_limits<double>::infinity();
    if (us_ == kMinusInfinity) return -std::numeric_limits<double>::infinity();
    return static_cast<double>(us_) / static_cast<double>(kMicrosPerDay);
}

void DateTime::parts(int& year, int& month, int& day, int& hour, int& minute, int& second,
                     int& microsecond) const {
    if (isInfinite()) throw ConversionError("an infinite date and time has no parts");
    // Adjusts so that the time of day is never negative. For example, us_ = -1 gives d=-1 and
    // rest=86399999999, which is 1899-12-29 23:59:59.999999.
    std::int64_t d = us_ / kMicrosPerDay;
    std::int64_t rest = us_ % kMicrosPerDay;
    if (rest < 0) {
        rest += kMicrosPerDay;
        --d;
    }
    civilFromDays(d + kEpochOffsetDays, year, month, day);
    microsecond = static_cast<int>(rest % 1'000'000);
    rest /= 1'000'000;
    second = static_cast<int>(rest % 60);
    rest /= 60;
    minute = static_cast<int>(rest % 60);
    hour = static_cast<int>(rest / 60);
}

std::string DateTime::dateText() const {
    if (isInfinite()) return us_ > 0 ? "infinity" : "-infinity";
    int y, mo, d, h, mi, s, us;
    parts(y, mo, d, h, mi, s, us);
    char buf[40];
    // Year 0 and earlier are written as BC. Year 0 is 1 BC and year -43 is 44 BC, the reverse of
    // parse.
    if (y <= 0) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d BC", 1 - y, mo, d);
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
    }
    return buf;
}

std::string DateTime::timeText() const {
    int y, mo, d, h, mi, s, us;
    // An infinite value throws here through parts(), unlike the other two writers.
    parts(y, mo, d, h, mi, s, us);
    char buf[32];
    if (us != 0) {
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%06d", h, mi, s, us);
    } else {
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, mi, s);
    }
    return buf;
}

std::string DateTime::timestampText() const {
    if (isInfinite()) return dateText();
    std::string date = dateText();
    // Takes the BC mark off the date so that it can follow the time, giving "0044-03-15 12:00:00
    // BC".
    const bool bc = date.size() > 3 && date.ends_with(" BC");
    if (bc) date.resize(date.size() - 3);
    return date + " " + timeText() + (bc ? " BC" : "");
}

}  // namespace db
