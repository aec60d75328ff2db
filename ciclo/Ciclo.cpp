#include "ciclo/Ciclo.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/FrontEnd.h"
#include "export/Exportacao.h"
#include "export/MotorExportacao.h"
#include "import/Importacao.h"
#include "motor/Conexao.h"
#include "motor/DataModules.h"
#include "motor/Paralelo.h"
#include "motor/SessaoPDV.h"

namespace pdv {

namespace {

using Relogio = std::chrono::steady_clock;

// How long a PDV whose import has ended waits for the others' before its export starts.
// Within it, every PDV is brought to the versions that all the imports leave, as an export
// run after the import run would; past it, a PDV slow to answer holds back no other.
constexpr std::chrono::seconds kEsperaPelasImportacoes{5};

// The imports of one pass, as its PDVs wait for them.
class ImportacoesDoPasse {
public:
    ImportacoesDoPasse(std::size_t pdvs, std::size_t workers)
        : pendentes_(pdvs), workers_(workers) {}

    void terminou() {
        std::lock_guard<std::mutex> l(m_);
        --pendentes_;
        cv_.notify_all();
    }

    // Waits, its place given up, until every import has ended, `limite` passed, a stop was
    // asked for, or every worker waits (no import could start any more).
    void aguarda(Relogio::time_point limite) {
        std::unique_lock<std::mutex> l(m_);
        ++esperando_;
        cv_.notify_all();
        while (pendentes_ > 0 && esperando_ < workers_ && Relogio::now() < limite &&
               !frontEnd().stopRequested())
            cv_.wait_for(l, std::chrono::milliseconds(50));
        --esperando_;
    }

    // The central versions the PDV's export is brought to, made its run's own: those read
    // once every import has ended, shared by every PDV exported after that, as the one read
    // of an export run; a PDV that waited no longer reads its own.
    std::string versoesParaExportar(SessaoPDV& s) {
        TDM1& dm = s.dm1();
        {
            std::lock_guard<std::mutex> l(m_);
            if (pendentes_ > 0) {
                LeVersoesCentrais(dm);
                return VersoesCentraisLidas(dm).sql;
            }
        }
        std::lock_guard<std::mutex> l(mLeitura_);
        if (comuns_) {
            UsaVersoesLidas(dm, *comuns_);
        } else {
            LeVersoesCentrais(dm);
            comuns_ = VersoesCentraisLidas(dm);
        }
        return comuns_->sql;
    }
    // Those shared versions, when a PDV was brought to them.
    const std::optional<VersoesLidas>& comuns() const { return comuns_; }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t pendentes_;
    const std::size_t workers_;
    std::size_t esperando_ = 0;
    std::mutex mLeitura_;
    std::optional<VersoesLidas> comuns_;
};

// The central versions each PDV of the pass was exported to, by codcaixa; a PDV whose export
// did not end with its stamp is not there.
class VersoesExportadas {
public:
    void registra(int codcaixa, std::string sql) {
        std::lock_guard<std::mutex> l(m_);
        versoes_[codcaixa] = std::move(sql);
    }
    // The PDVs of `roster`, in its order, exported to other versions than `sql`.
    std::vector<PDVNaExecucao> atrasados(const std::vector<PDVNaExecucao>& roster,
                                         const std::string& sql) const {
        std::lock_guard<std::mutex> l(m_);
        std::vector<PDVNaExecucao> r;
        for (const PDVNaExecucao& p : roster) {
            const auto v = versoes_.find(p.codcaixa);
            if (v != versoes_.end() && v->second != sql) r.push_back(p);
        }
        return r;
    }

private:
    mutable std::mutex m_;
    std::map<int, std::string> versoes_;
};

}  // namespace

void ExecutaCiclo() {
    // One at a time, every import ends before the first export starts, so that each PDV gets
    // what all the imports wrote centrally: the import run, then the export run.
    if (ParalelosDoCiclo(DM1().QListaCaixa.recordCount()) <= 1) {
        ExecutaImportacao();
        ExecutaExportacao();
        return;
    }
    // The PDVs waiting for the other imports, and then in their exports' closing pauses, do
    // so beside those at work: the pass is given as many more workers as places.
    const std::vector<PDVNaExecucao> roster = PreparaImportacao(/*comEspera=*/true);
    frontEnd().rosterDaExecucao(Fase::Exportacao, roster);
    const int paralelos = ParalelosDoCiclo(static_cast<int>(roster.size()));
    ImportacoesDoPasse importacoes(roster.size(),
                                   WorkersDoPasse(roster.size(), paralelos, paralelos));
    VersoesExportadas exportadas;
    ImportaComCentral([&] {
        ServePDVs(
            Fase::Importacao, roster, paralelos,
            [&](SessaoPDV& s) {
                bool segue = false;
                try {
                    segue = ImportaPDV(s);
                } catch (...) {
                    importacoes.terminou();
                    throw;
                }
                importacoes.terminou();
                if (!segue || frontEnd().stopRequested()) return false;
                CedeVagaDoPDV(s);
                importacoes.aguarda(Relogio::now() + kEsperaPelasImportacoes);
                if (!RetomaVagaDoPDV(s)) return false;
                const std::string lidas = importacoes.versoesParaExportar(s);
                bool exportado = false;
                segue = ExportaPDV(s, &exportado);
                if (exportado) exportadas.registra(s.codcaixa(), lidas);
                return segue;
            },
            /*emEspera=*/paralelos);
    });

    // A PDV exported while another's import went on lacks what that import wrote centrally
    // (its stock effects): it is brought to the versions all the imports left.
    if (!frontEnd().stopRequested()) {
        VersoesLidas finais;
        if (importacoes.comuns()) {
            finais = *importacoes.comuns();
        } else {
            LeVersoesCentrais(DM1());
            finais = VersoesCentraisLidas(DM1());
        }
        const std::vector<PDVNaExecucao> atrasados = exportadas.atrasados(roster, finais.sql);
        if (!atrasados.empty()) {
            IniciaPassagemPDV();
            ServePDVs(
                Fase::Exportacao, atrasados, paralelos,
                [&finais](SessaoPDV& s) {
                    UsaVersoesLidas(s.dm1(), finais);
                    return ExportaPDV(s);
                },
                /*emEspera=*/paralelos);
        }
    }
    EncerraExportacao();
}

}  // namespace pdv
