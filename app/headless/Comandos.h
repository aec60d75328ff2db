#pragma once
// The small commands that need no database: --version and --scramble.
#include <iosfwd>
#include <optional>
#include <string>

namespace pdv {

// "ValdrinoExportadorPDV <version>" and the window title's name.
void MostraVersao(std::ostream& saida);

// The value to write after "senha=" (with criptografada=SIM) so that the settings reader
// gives back `senha`: the scrambled text, in double quotes when the reader would otherwise
// trim or unquote it. Nothing when no line of the file can hold it (a line break in the
// password or in its scrambled form); `motivo` then says why.
std::optional<std::string> ValorIniEmbaralhado(const std::string& senha, std::string& motivo);

// --scramble: reads the password from `entrada` (one trailing line break is dropped), prints
// the value for the settings file; 0 on success, 2 when it cannot be written there.
int ExecutaEmbaralha(std::istream& entrada, std::ostream& saida, std::ostream& erros);

}  // namespace pdv
