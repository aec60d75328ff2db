#include "import/Importacao.h"

#include <string>
#include <thread>
#include <vector>

#include "config/Conexao.h"
#include "config/DataModules.h"
#include "config/FrontEnd.h"
#include "config/LiberarMemoria.h"
#include "import/ImportaLinha.h"
#include "import/ImportacaoEspera.h"
#include "import/Movimento.h"
#include "import/Vendas.h"

namespace pdv {

namespace {

std::chrono::milliseconds espera{1000};

struct PDVRoster {
    int codcaixa;
    std::string ip;
    std::string nomedb;
    std::string numerocaixa;
};

}  // namespace

void DefineEsperaImportacao(std::chrono::milliseconds valor) { espera = valor; }
std::chrono::milliseconds EsperaImportacao() { return espera; }

void ExecutaImportacao() {
    LiberarMemoria();
    std::this_thread::sleep_for(espera);

    TDM1& dm = DM1();
    dm.QListaCaixa.refresh();
    IniciaPassagemPDV();
    // A copy of the roster: the window may refresh QListaCaixa while events are processed.
    std::vector<PDVRoster> roster;
    for (dm.QListaCaixa.first(); !dm.QListaCaixa.eof(); dm.QListaCaixa.next())
        roster.push_back({dm.QListaCaixa.fieldByName("codcaixa").asInteger(),
                          dm.QListaCaixa.fieldByName("ip").asString(),
                          dm.QListaCaixa.fieldByName("nomedb").asString(),
                          dm.QListaCaixa.fieldByName("numerocaixa").asString()});
    MostraStatus("Iniciando Importação");

    for (const PDVRoster& pdv : roster) {
        if (frontEnd().stopRequested()) break;
        PDVEmCurso emCurso(Fase::Importacao, {pdv.codcaixa, pdv.numerocaixa, pdv.ip, pdv.nomedb});
        if (!ConectaBancoPDV(pdv.ip, pdv.nomedb)) continue;
        emCurso.alcancado();
        MostraStatus("Iniciando Importação");
        // A PDV lost half-way is left alone for the rest of the run: what it did not finish
        // stays pending, and it keeps its old stamp.
        if (!RecebeVendas()) continue;
        RecebeMovimento();
        // A PDV whose import was cut short keeps its old stamp.
        if (frontEnd().stopRequested()) break;
        if (PDVPerdido()) continue;
        AtualizaDataHoraImportacao(pdv.codcaixa);
    }

    frontEnd().setStatus("");
    frontEnd().setProgressPosition(0);
    dm.QListaCaixa.refresh();
    LiberarMemoria();
}

}  // namespace pdv
