#pragma once
// Where the settings file, the error log and the LOG folder live.
#include <filesystem>

namespace pdv {

// Folder and full path of the running executable (from /proc/self/exe).
std::filesystem::path CaminhoExecutavel();
std::filesystem::path PastaExecutavel();

// Names another folder for all three files; an empty path restores the executable's folder.
void DefinePastaDados(const std::filesystem::path& pasta);
// The override folder when set, else the executable's folder.
std::filesystem::path PastaDados();

std::filesystem::path CaminhoArquivoIni();  // <pasta>/arquivo.ini
std::filesystem::path CaminhoLogErros();    // <pasta>/<executable name with ".log">
std::filesystem::path PastaLog();           // <pasta>/LOG

}  // namespace pdv
