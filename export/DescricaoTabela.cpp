/*
 * Builds the texts derived from an export's description: a version slot's change-log name, and a
 * key's expression and condition.
 */
#include "export/DescricaoTabela.h"

#include <cctype>

namespace pdv {

std::string LogDoSlot(int slot) {
    std::string log = std::string("offline_") + kSlots[static_cast<std::size_t>(slot)].log;
    // Lower-cases the whole name because one slot's log is spelled with a capital, so
    // SPromocaoScanntech gives "offline_promocaoscanntech".
    for (char& c : log) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return log;
}

std::string Chave::expressao() const { return alias.empty() ? coluna : alias + "." + coluna; }

std::string Chave::condicao() const { return expressao() + (espacoAposIgual ? " = " : " ="); }

}  // namespace pdv
