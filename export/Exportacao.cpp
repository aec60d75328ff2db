#include "export/Exportacao.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "config/FrontEnd.h"
#include "config/LiberarMemoria.h"
#include "export/Catalogo.h"
#include "export/MotorExportacao.h"
#include "motor/Conexao.h"
#include "motor/DataModules.h"
#include "motor/Paralelo.h"
#include "motor/ReservaContextos.h"
#include "motor/SessaoPDV.h"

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

namespace {

// While a PDV is exported, a new connection that takes over from one that broke is told to the
// front end: the work in flight was replayed on it, or failed and said so on its own.
class AvisaReconexao {
public:
    explicit AvisaReconexao(db::Connection& pdv) : pdv_(pdv) {
        pdv_.setOnReconnect([](const std::string& motivo) { frontEnd().pdvReconectado(motivo); });
    }
    ~AvisaReconexao() { pdv_.setOnReconnect(nullptr); }
    AvisaReconexao(const AvisaReconexao&) = delete;
    AvisaReconexao& operator=(const AvisaReconexao&) = delete;

private:
    db::Connection& pdv_;
};

}  // namespace

bool ExportaPDV(SessaoPDV& s, bool* exportado) {
    if (exportado) *exportado = false;
    const PDVNaExecucao& pdv = s.pdv();
    PDVEmCurso emCurso(Fase::Exportacao, pdv);
    if (!ConectaBancoPDV(s)) return true;
    emCurso.alcancado();
    const AvisaReconexao avisa(s.conPDV());
    s.frontEnd().setStatus("Iniciando Exportaçao");
    s.frontEnd().processEvents();
    // Without this PDV's own versions, the slots would hold another PDV's.
    if (!CarregaVersoes(s)) return true;
    const bool completa = ExportaTabelas(s);
    // A PDV lost on the way (logged once) keeps the versions and the stamp it had; the
    // tables it did not get are sent by the next run.
    if (PDVPerdidoNaExportacao(s)) return true;
    SalvaVersoes(s);
    if (!completa) return false;
    AtualizaDataHoraExportacao(s);
    if (exportado) *exportado = true;
    return true;
}

void EncerraExportacao() {
    frontEnd().setStatus("");
    frontEnd().setProgressPosition(0);
    DM1().QListaCaixa.refresh();
    LiberarMemoria();
}

void ExecutaExportacao() {
    TDM1& dm = DM1();
    {
        // The workers' central sessions open while the run waits.
        const AquecimentoContextos aquece(WorkersDoRosterLido(/*comEspera=*/true),
                                          /*retaguarda=*/false);
        EsperaExportacao(1000);
    }
    dm.QListaCaixa.refresh();
    IniciaPassagemPDV();
    // Every PDV of the run is brought to these same versions.
    LeVersoesCentrais(dm);
    const std::vector<PDVNaExecucao> pdvs = PDVsDoRoster(dm.QListaCaixa);
    frontEnd().rosterDaExecucao(Fase::Exportacao, pdvs);
    const int paralelos = ParalelosDoCiclo(dm.QListaCaixa.recordCount());
    const VersoesLidas versoes = VersoesCentraisLidas(dm);
    ServePDVs(
        Fase::Exportacao, pdvs, paralelos,
        [&versoes](SessaoPDV& s) {
            // A worker's own modules have not read them; the calling thread's just did.
            if (s.modulosProprios()) UsaVersoesLidas(s.dm1(), versoes);
            return ExportaPDV(s);
        },
        /*emEspera=*/paralelos);
    EncerraExportacao();
}

}  // namespace pdv
