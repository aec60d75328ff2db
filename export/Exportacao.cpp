#include "export/Exportacao.h"

#include <chrono>
#include <thread>

#include "config/Conexao.h"
#include "config/DataModules.h"
#include "config/FrontEnd.h"
#include "config/LiberarMemoria.h"
#include "export/Catalogo.h"
#include "export/MotorExportacao.h"

namespace pdv {

namespace {
FuncaoEspera espera = nullptr;
}  // namespace

void DefineEsperaExportacao(FuncaoEspera f) { espera = f; }

void EsperaExportacao(int milissegundos) {
    if (espera) {
        espera(milissegundos);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milissegundos));
}

void ExecutaExportacao() {
    TDM1& dm = DM1();
    EsperaExportacao(1000);
    dm.QListaCaixa.refresh();
    IniciaPassagemPDV();
    // Every PDV of the run is brought to these same versions.
    QVersaoCentral().close();
    QVersaoCentral().open();
    AguardaGravacoesPendentes();
    for (dm.QListaCaixa.first(); !dm.QListaCaixa.eof(); dm.QListaCaixa.next()) {
        if (frontEnd().stopRequested()) break;
        const std::string nomedb = dm.QListaCaixa.fieldByName("nomedb").asString();
        const std::string ip = dm.QListaCaixa.fieldByName("ip").asString();
        const int codcaixa = dm.QListaCaixa.fieldByName("codcaixa").asInteger();
        PDVEmCurso emCurso(Fase::Exportacao,
                           {codcaixa, dm.QListaCaixa.fieldByName("numerocaixa").asString(), ip, nomedb});
        if (!ConectaBancoPDV(ip, nomedb)) continue;
        emCurso.alcancado();
        frontEnd().setStatus("Iniciando Exportaçao");
        frontEnd().processEvents();
        // Without this PDV's own versions, the slots would hold another PDV's.
        if (!CarregaVersoes()) continue;
        const bool completa = ExportaTabelas();
        SalvaVersoes();
        if (!completa) break;  // stopped: no stamp, the rest waits for the next run
        AtualizaDataHoraExportacao(codcaixa);
    }
    frontEnd().setStatus("");
    frontEnd().setProgressPosition(0);
    dm.QListaCaixa.refresh();
    LiberarMemoria();
}

}  // namespace pdv
