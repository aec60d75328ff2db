#pragma once
// The line every run starts with: which settings file it read and where the central database
// is, so nobody has to guess which store the tool is about to touch.
#include <filesystem>
#include <string>

namespace pdv {

// Names the settings file (or says it was not found and the built-in values are in use) and
// the central host, port, database and user. Never the password.
std::string LinhaInicio(const std::filesystem::path& arquivoIni);

}  // namespace pdv
