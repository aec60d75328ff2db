#include "import/Importacao.h"

#include <string>
#include <thread>
#include <vector>

#include "config/Conexao.h"
#include "config/DataModules.h"
#include "config/FrontEnd.h"
#include "config/LiberarMemoria.h"
#include "config/Paralelo.h"
#include "config/ReservaContextos.h"
#include "import/ImportaLinha.h"
#include "import/ImportacaoEspera.h"
#include "import/Movimento.h"
#include "import/Vendas.h"

namespace pdv {

namespace {

std::chrono::milliseconds espera{1000};

// One PDV's import; false when a stop request cut it short (the rest waits for the next run).
bool ImportaPDV(const PDVNaExecucao& pdv) {
    PDVEmCurso emCurso(Fase::Importacao, pdv);
    if (!ConectaBancoPDV(pdv.ip, pdv.nomedb)) return true;
    emCurso.alcancado();
    MostraStatus("Iniciando Importação");
    // A PDV lost half-way is left alone for the rest of the run: what it did not finish
    // stays pending, and it keeps its old stamp.
    if (!RecebeVendas()) return true;
    RecebeMovimento();
    // A PDV whose import was cut short keeps its old stamp.
    if (frontEnd().stopRequested()) return false;
    if (PDVPerdido()) return true;
    AtualizaDataHoraImportacao(pdv.codcaixa);
    return true;
}

}  // namespace

void DefineEsperaImportacao(std::chrono::milliseconds valor) { espera = valor; }
std::chrono::milliseconds EsperaImportacao() { return espera; }

void ExecutaImportacao() {
    LiberarMemoria();
    TDM1& dm = DM1();
    {
        // The workers' central sessions open while the run waits.
        const AquecimentoContextos aquece(WorkersDoRosterLido(false), /*retaguarda=*/true);
        std::this_thread::sleep_for(espera);
    }

    dm.QListaCaixa.refresh();
    IniciaPassagemPDV();
    const std::vector<PDVNaExecucao> roster = PDVsDoRoster(dm.QListaCaixa);
    frontEnd().rosterDaExecucao(Fase::Importacao, roster);
    MostraStatus("Iniciando Importação");

    const int paralelos = ParalelosDoCiclo(static_cast<int>(roster.size()));
    if (paralelos <= 1) {
        for (const PDVNaExecucao& pdv : roster) {
            if (frontEnd().stopRequested()) break;
            if (!ImportaPDV(pdv)) break;
        }
    } else {
        ServePDVs(Fase::Importacao, roster, paralelos, ImportaPDV);
    }

    frontEnd().setStatus("");
    frontEnd().setProgressPosition(0);
    dm.QListaCaixa.refresh();
    LiberarMemoria();
}

}  // namespace pdv
