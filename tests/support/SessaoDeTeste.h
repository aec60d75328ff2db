#pragma once
// A PDV run on the main modules for tests that call a run's steps themselves: the roster's
// current row (when it has one) at the database given, as the runs' own pass would have it.
#include <memory>
#include <string>

#include "motor/Conexao.h"
#include "motor/DataModules.h"
#include "motor/SessaoPDV.h"

namespace pdvtest {

inline std::unique_ptr<pdv::SessaoPDV> SessaoNoPDV(const std::string& ip,
                                                   const std::string& nomedb) {
    pdv::PDVNaExecucao pdv;
    db::Query& roster = pdv::DM1().QListaCaixa;
    if (roster.active() && !roster.eof()) pdv = pdv::PDVDaLinha(roster);
    pdv.ip = ip;
    pdv.nomedb = nomedb;
    return std::make_unique<pdv::SessaoPDV>(pdv);
}

}  // namespace pdvtest
