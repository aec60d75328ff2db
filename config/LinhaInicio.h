#pragma once
// The line every run starts with: which settings file it read and where the central database
// is, so nobody has to guess which store the tool is about to touch.
#include <filesystem>
#include <ostream>
#include <string>

#include "config/Settings.h"

namespace pdv {

// Names the settings file (or says it was not found and the built-in values are in use) and
// the central host, port, database and user. Never the password.
std::string LinhaInicio(const std::filesystem::path& arquivoIni);

// The settings file's warnings, one line each on `erros` ("Aviso: ..."): the keys and values
// that are ignored and a password that others may read. With `registra` the keys and values
// also go to the error log (a log that cannot be written is only mentioned on `erros`).
void AvisaSettings(const Settings& settings, std::ostream& erros, bool registra);

}  // namespace pdv
