#pragma once
// Running without a window: the command line, the window's controls as plain state and the
// modes (service loop, one cycle, export only, change-log pruning).
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/Principal.h"

namespace pdv {

enum class Modo { Janela, Servico, Ciclo, Exportacao, Ajuda, Poda, Verificacao, Conferencia, Versao,
                  Embaralha, Reparo };

struct Opcoes {
    Modo modo = Modo::Janela;
    std::string pasta;  // --dir: settings file, error log and LOG folder
    bool detalhado = false;  // --verbose: every status line and the progress bar too
    bool json = false;       // --json: the check as one JSON document
    std::string pdv;         // --pdv NNN: --verify or --repair of that register alone
    std::optional<int> dias;  // --dias N: the day totals of --verify or --repair cover N days
    std::optional<int> jobs;  // --jobs N: PDVs served at once (wins over the setting)
};

// Parses argv; on a bad command line returns nothing and writes why to `erros`, in one line
// that points at --help.
std::optional<Opcoes> LeOpcoes(const std::vector<std::string>& args, std::ostream& erros);
void MostraAjuda(std::ostream& saida);

// Exit statuses of the window-less modes.
inline constexpr int kSaidaOk = 0;
inline constexpr int kSaidaComFalhas = 1;   // completed, failures were logged
inline constexpr int kSaidaNaoExecutou = 2;  // another instance, no central database, fatal error
inline constexpr int kSaidaInterrompida = 3;  // stopped by SIGTERM/SIGINT; the rest stays pending

// The main window's controls without a window: the check box is always ticked, the timers
// are flags the service loop reads.
class ControlesHeadless final : public ControlesPrincipal {
public:
    void setTitulo(const std::string& texto) override { titulo = texto; }
    void setLegendaAutomatico(const std::string& texto) override { legenda = texto; }
    bool automatico() const override { return true; }
    void setAutomaticoHabilitado(bool) override {}
    void setBotoesHabilitados(bool) override {}
    void setTextoTempo(const std::string&) override {}
    void setTimer(bool habilitado, int intervaloMs) override {
        timer = habilitado;
        intervalo = intervaloMs;
    }
    bool timerHabilitado() const override { return timer; }
    void setTmTempo(bool habilitado) override { tmTempo = habilitado; }
    bool tmTempoHabilitado() const override { return tmTempo; }
    void encerrar() override { encerrado = true; }

    std::string titulo, legenda;
    bool timer = false;
    int intervalo = 0;
    bool tmTempo = false;
    bool encerrado = false;
};

// Runs one window-less mode (Servico, Ciclo, Exportacao, Poda or Reparo) to its end with the
// front end printing to `saida` and `erros`; returns the exit status. The data modules must
// exist. `somentePDV` and `dias` are the repair's --pdv and --dias.
int ExecutaHeadless(Modo modo, const Execucoes& execucoes, std::ostream& saida,
                    std::ostream& erros, bool detalhado = false,
                    const std::string& somentePDV = {}, int dias = 7);

}  // namespace pdv
