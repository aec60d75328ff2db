#pragma once
// The front end without a window: one line per PDV and run, a summary table after each
// cycle, failures on the error stream; the row-level status lines and progress only when
// asked for. Nothing ever waits for a user.
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/FrontEnd.h"

namespace pdv {

// SIGTERM and SIGINT set a flag that stopRequested() reports, and which signal it was; the
// handler does nothing else.
void InstalaSinaisParada();
bool ParadaSolicitada();
// "SIGTERM" or "SIGINT" once one of them came, else "".
const char* SinalParada();
void LimpaParadaSolicitada();  // for tests

// What one run did on one PDV.
struct ApuracaoFase {
    bool visitada = false;
    bool alcancado = false;
    std::optional<RecusaPDV> recusa;  // reached, but refused
    bool interrompida = false;        // a stop request cut it short
    int vendas = 0, movimentos = 0, falhas = 0;
    int reconexoes = 0;  // new PDV connections that took over from broken ones
    std::optional<long long> aImportar;                      // the sales the import found waiting
    std::vector<std::pair<std::string, long long>> tabelas;  // in the order they were sent
    double segundos = 0;
    std::chrono::steady_clock::time_point inicio;

    // The sales still waiting on the PDV after its import; nothing when the import never
    // counted them.
    std::optional<long long> pendentes() const;
};

struct ApuracaoPDV {
    PDVNaExecucao pdv;
    ApuracaoFase importacao, exportacao;
    std::string ultimaFalha;  // "<label>: <message>"
};

// One line for a message that may span several: line breaks become " | ".
std::string NumaLinha(const std::string& texto);

class HeadlessFrontEnd final : public FrontEnd {
public:
    // `detalhado` (--verbose) also prints every status line and the progress bar.
    HeadlessFrontEnd(std::ostream& saida, std::ostream& erros, bool detalhado = false)
        : out_(saida), err_(erros), detalhado_(detalhado) {}

    void setStatus(const std::string& text) override;
    void resumo(const std::string& linha) override;
    std::string status() const override { return status_; }
    void setProgressMax(int max) override;
    int progressMax() const override { return max_; }
    void setProgressPosition(int position) override;
    int progressPosition() const override { return position_; }
    void processEvents() override {}
    bool showAlert(const std::string& text, TTipoAlerta kind, const std::string& confirmCaption,
                   const std::string& cancelCaption) override;
    void showError(const std::string& message) override;
    void showMessage(const std::string& text) override;
    bool stopRequested() const override { return ParadaSolicitada(); }

    void inicioPDV(Fase fase, const PDVNaExecucao& pdv) override;
    void fimPDV(Fase fase, bool alcancado) override;
    void vendaImportada() override;
    void movimentoImportado() override;
    void linhasEnviadas(const std::string& tabela, long long linhas) override;
    void rosterDaExecucao(Fase fase, const std::vector<PDVNaExecucao>& roster) override;
    void vendasAImportar(long long vendas) override;
    void pdvRecusado(RecusaPDV motivo) override;
    void falhaRegistrada(const std::string& rotulo, const std::string& mensagem) override;
    // Noted on the PDV's line and told on the error stream, which is a log too; not a failure.
    void pdvReconectado(const std::string& motivo) override;
    void paraPDV(Fase fase, int codcaixa) override;
    void statusPDV(const PDVNaExecucao& pdv, const std::string& text) override;

    // Writes `mensagem` to the error stream and, under `rotulo`, to the error log. A log that
    // cannot be written is only mentioned on the error stream: reporting must not throw.
    void reporta(const std::string& rotulo, const std::string& mensagem);

    // A cycle (or, `soExportacao`, a lone export) starts: the tally and the log count start
    // again. The start-up pass belongs to the first cycle.
    void iniciaCiclo(bool soExportacao = false);
    // The table of every PDV of the roster, in its order, and the error log's path when the
    // cycle wrote to it.
    void imprimeResumo();
    // The PDVs of the cycle: the roster's, in its order, each as soon as a run reads it, and
    // any other a run reported on after them.
    const std::vector<ApuracaoPDV>& apuracao() const { return apuracao_; }
    // The summary's last column for one PDV of the cycle.
    std::string situacao(const ApuracaoPDV& a) const;
    // The cycle was cut short by a stop request: what the stop left, in the tool's words.
    std::string textoParada() const;

private:
    ApuracaoFase* faseAtual();
    void imprimeFalha(const std::string& rotulo, const std::string& mensagem);

    std::ostream& out_;
    std::ostream& err_;
    bool detalhado_ = false;
    std::string status_;
    int max_ = 0;
    int position_ = 0;
    int ultimoDecimo_ = -1;  // the last tenth of the bar that was printed

    std::vector<ApuracaoPDV> apuracao_;
    int atual_ = -1;  // index into apuracao_ of the PDV at hand, -1 between PDVs
    Fase fase_ = Fase::Importacao;
    std::uint64_t entradasLogInicio_ = 0;
    bool reportando_ = false;
    std::set<Fase> fases_;  // the runs of the cycle
    // Connection failures already on the error stream in this cycle: a PDV that cannot be
    // reached is said once, not once per pass (each pass still logs it).
    std::set<std::string> jaImpressas_;
    int ciclos_ = 0;
};

}  // namespace pdv
