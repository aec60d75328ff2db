/*
 * Turns wall-clock fields into instants in the process time zone, and formats instants in the
 * LC_TIME locale's standard form. The text DataHoraPadrao returns is what CarimboDataHora makes
 * file-name safe.
 */
#include "config/LocaleDateTime.h"

#include <clocale>
#include <cstring>
#include <ctime>

namespace pdv {
namespace {

bool localePlano() {
    // A null query result is taken as the plain locale.
    const char* nome = std::setlocale(LC_TIME, nullptr);
    if (!nome) return true;
    // "C.UTF-8" and the like have the C date forms too (month first, two-digit year).
    return std::strcmp(nome, "C") == 0 || std::strcmp(nome, "POSIX") == 0 ||
           std::strncmp(nome, "C.", 2) == 0;
}

}  // namespace

std::chrono::system_clock::time_point HoraLocal(int ano, int mes, int dia, int hora, int minuto,
                                                int segundo) {
    std::tm tm{};
    tm.tm_year = ano - 1900;
    tm.tm_mon = mes - 1;
    tm.tm_mday = dia;
    tm.tm_hour = hora;
    tm.tm_min = minuto;
    tm.tm_sec = segundo;
    // A negative tm_isdst lets mktime decide daylight saving itself; mktime also normalises fields
    // that are out of range, so mes 13 becomes January of the next year.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

std::string DataHoraPadrao(std::chrono::system_clock::time_point t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&tt, &local);
    const char* formato = localePlano() ? "%d/%m/%Y %H:%M:%S" : "%x %X";
    char buffer[128];
    // strftime returns 0 when the text does not fit in the buffer, and the result is then an empty
    // string.
    std::size_t n = std::strftime(buffer, sizeof buffer, formato, &local);
    return std::string(buffer, n);
}

// A date-time such as dd/mm/yyyy hh:mm:ss becomes dd-mm-yyyy_hh-mm-ss, which has no slash or blank
// that a file name would have trouble with.
std::string CarimboDataHora(const std::string& dataHora) {
    std::string carimbo = dataHora;
    for (char& c : carimbo) {
        if (c == '/' || c == ':') c = '-';
        else if (c == ' ') c = '_';
    }
    return carimbo;
}

}  // namespace pdv
