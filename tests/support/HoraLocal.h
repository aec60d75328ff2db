#pragma once
// A wall-clock time given in the process's own time zone, as the program's clock reads it.
#include <chrono>
#include <ctime>

namespace pgtest {

inline std::chrono::system_clock::time_point localTime(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;  // whatever the zone says for that day
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace pgtest
