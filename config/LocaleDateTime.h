#pragma once
// Date-times in the process locale's standard form (short date, a blank, long time).
#include <chrono>
#include <string>

namespace pdv {

// Local time of `t` through strftime("%x %X") on the current LC_TIME; in the plain C/POSIX
// locale day/month/year instead, e.g. "13/12/2026 07:44:16".
std::string DataHoraPadrao(std::chrono::system_clock::time_point t);

// The instant a wall-clock date and time name in the process's own time zone (whatever that
// zone says of daylight saving on that day).
std::chrono::system_clock::time_point HoraLocal(int ano, int mes, int dia, int hora, int minuto,
                                                int segundo);

// The file-name stamp of a standard date-time: "/" -> "-", " " -> "_", ":" -> "-".
std::string CarimboDataHora(const std::string& dataHora);

}  // namespace pdv
