#include "export/DescricaoTabela.h"

#include <cctype>

namespace pdv {

std::string LogDoSlot(int slot) {
    std::string log = std::string("offline_") + kSlots[static_cast<std::size_t>(slot)].log;
    for (char& c : log) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return log;
}

std::string CampoDaChave(const std::string& condicao) {
    std::string campo = condicao.substr(0, condicao.find('='));
    while (!campo.empty() && campo.back() == ' ') campo.pop_back();
    if (auto ponto = campo.rfind('.'); ponto != std::string::npos) campo = campo.substr(ponto + 1);
    return campo;
}

}  // namespace pdv
