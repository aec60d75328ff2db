#pragma once
// What the read-only reports (--check, --verify) share: sessions that refuse writes, and the
// text of a JSON string.
#include <string>

#include "config/Settings.h"
#include "db/Connection.h"
#include "motor/Conexao.h"

namespace pdv {

// Every session of a report refuses writes, whatever a statement would try. `config` is the
// central or the PDV section: both carry the same connection keys.
template <class Config>
void ConectaSoLeitura(db::Connection& c, const std::string& servidor, const std::string& banco,
                      const Config& config) {
    c.setServer(servidor);
    c.setDatabase(banco);
    ConfiguraConexao(c, config);
    c.connect();
    c.execSimple("set session characteristics as transaction read only");
}

// That session on a roster PDV's database; false, with why in `erro`, when it cannot be opened.
bool AbrePDVSoLeitura(db::Connection& c, const ConfigPDV& config, const std::string& ip,
                      const std::string& nomedb, std::string& erro);

// `s` as a JSON string, quotes included: quote, backslash and control characters escaped.
std::string TextoJson(const std::string& s);

}  // namespace pdv
