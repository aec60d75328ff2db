#include "import/Importacao.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/FrontEnd.h"
#include "config/LiberarMemoria.h"
#include "import/ImportaLinha.h"
#include "import/ImportacaoEspera.h"
#include "import/Movimento.h"
#include "import/Vendas.h"
#include "motor/Conexao.h"
#include "motor/DataModules.h"
#include "motor/Paralelo.h"
#include "motor/ReservaContextos.h"
#include "motor/SessaoPDV.h"

namespace pdv {

namespace {

std::chrono::milliseconds espera{1000};

// Central could not be reached again after a PDV's import lost it.
struct CentralInacessivel : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Drops both central sessions: the next statement connects anew instead of meeting a session
// that an outage closed unnoticed.
void DescartaSessoesCentrais(db::Connection& vendas, db::Connection& estoque) {
    vendas.disconnect();
    estoque.disconnect();
}

// After a PDV whose import lost a central connection: the run goes on with fresh central
// sessions (the other one may have gone with it unnoticed) when central answers again. When
// it does not, the next PDVs would each meet the same loss: the run's import ends here instead,
// and the failure reaches the caller; the sessions are dropped, so the next run connects anew.
void ReencontraCentral(SessaoPDV& s) {
    db::Connection& vendas = s.central();
    db::Connection& estoque = s.retaguarda();
    try {
        const bool vendasPerdida = !vendas.lostReason().empty();
        // One attempt, on a session that was lost, tells whether central is back.
        if (vendasPerdida) vendas.connect();
        estoque.connect();
        if (!vendasPerdida) vendas.connect();
    } catch (const std::exception& e) {
        DescartaSessoesCentrais(vendas, estoque);
        throw CentralInacessivel(
            std::string("banco central inacessível; a importação foi encerrada e o que falta "
                        "fica para a próxima: ") +
            e.what());
    }
}

}  // namespace

bool ImportaPDV(SessaoPDV& s) {
    const PDVNaExecucao& pdv = s.pdv();
    PDVEmCurso emCurso(Fase::Importacao, pdv);
    // A PDV whose import a lost connection cut short (logged once) is left alone for the rest
    // of the run: what it did not finish stays pending, and it keeps its old stamp.
    auto aposPerda = [&s] {
        if (CentralPerdida(s)) ReencontraCentral(s);
        return true;
    };
    // Central may be what could not be reached.
    if (!ConectaBancoPDV(s)) return aposPerda();
    emCurso.alcancado();
    MostraStatus("Iniciando Importação");
    if (!RecebeVendas(s) || !RecebeMovimento(s)) return aposPerda();
    // A PDV whose import was cut short keeps its old stamp.
    if (frontEnd().stopRequested()) return false;
    AtualizaDataHoraImportacao(s);
    return true;
}

void DefineEsperaImportacao(std::chrono::milliseconds valor) { espera = valor; }
std::chrono::milliseconds EsperaImportacao() { return espera; }

std::vector<PDVNaExecucao> PreparaImportacao(bool comEspera) {
    LiberarMemoria();
    TDM1& dm = DM1();
    {
        // The workers' central sessions open while the run waits.
        const AquecimentoContextos aquece(WorkersDoRosterLido(comEspera), /*retaguarda=*/true);
        std::this_thread::sleep_for(espera);
    }
    dm.QListaCaixa.refresh();
    IniciaPassagemPDV();
    std::vector<PDVNaExecucao> roster = PDVsDoRoster(dm.QListaCaixa);
    frontEnd().rosterDaExecucao(Fase::Importacao, roster);
    MostraStatus("Iniciando Importação");
    return roster;
}

void ImportaComCentral(const std::function<void()>& passe) {
    try {
        passe();
    } catch (const CentralInacessivel&) {
        // The run's own sessions went with the outage as well as the workers' did.
        DescartaSessoesCentrais(DM1().ZConnection1, DMConexao().DBPostgres);
        throw;
    }
}

void ExecutaImportacao() {
    TDM1& dm = DM1();
    const std::vector<PDVNaExecucao> roster = PreparaImportacao(false);
    const int paralelos = ParalelosDoCiclo(static_cast<int>(roster.size()));
    ImportaComCentral([&] { ServePDVs(Fase::Importacao, roster, paralelos, ImportaPDV); });

    frontEnd().setStatus("");
    frontEnd().setProgressPosition(0);
    dm.QListaCaixa.refresh();
    LiberarMemoria();
}

}  // namespace pdv
