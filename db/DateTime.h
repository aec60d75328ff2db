#pragma once
// Date-time values as the engine reads them: a day count from 30 December 1899 with the time
// of day as fraction, held exactly as microseconds so that timestamps round-trip unchanged.
// PostgreSQL's 'infinity' and '-infinity' are carried as values of their own; a finite value
// beyond about 290,000 years from 1899 does not fit and is refused with ConversionError.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace db {

class DateTime {
public:
    constexpr DateTime() = default;
    static constexpr DateTime fromMicroseconds(std::int64_t us) { return DateTime(us); }
    static constexpr DateTime infinity() {
        return DateTime(std::numeric_limits<std::int64_t>::max());
    }
    static constexpr DateTime minusInfinity() {
        return DateTime(std::numeric_limits<std::int64_t>::min());
    }
    // ±infinity gives the infinite values; NaN and finite days out of range throw.
    static DateTime fromDays(double days);
    // Throws ConversionError when the date lies out of range.
    static DateTime fromParts(int year, int month, int day, int hour = 0, int minute = 0,
                              int second = 0, int microsecond = 0);

    // Parses the server's ISO output of date, time, timetz, timestamp and timestamptz
    // ("2024-05-01", "12:30:00.5", "2024-05-01 12:30:00.123456-03"). A zone offset is
    // dropped: the wall-clock time of the session is kept. Also "infinity" and "-infinity".
    // Throws ConversionError, also for a date out of range (never wraps around).
    static DateTime parse(std::string_view text);

    constexpr std::int64_t microseconds() const { return us_; }
    constexpr bool isInfinite() const {
        return us_ == std::numeric_limits<std::int64_t>::max() ||
               us_ == std::numeric_limits<std::int64_t>::min();
    }
    double days() const;  // day 0 = 30 December 1899; ±infinity for the infinite values

    // The infinite values write "infinity" and "-infinity", except timeText, which throws.
    std::string dateText() const;       // 2024-05-01
    std::string timeText() const;       // 12:30:00 or 12:30:00.123456
    std::string timestampText() const;  // 2024-05-01 12:30:00[.ffffff]

    // Throws ConversionError for the infinite values.
    void parts(int& year, int& month, int& day, int& hour, int& minute, int& second,
               int& microsecond) const;

    friend constexpr bool operator==(DateTime a, DateTime b) { return a.us_ == b.us_; }
    friend constexpr auto operator<=>(DateTime a, DateTime b) { return a.us_ <=> b.us_; }

private:
    constexpr explicit DateTime(std::int64_t us) : us_(us) {}
    std::int64_t us_ = 0;
};

}  // namespace db
