#include "app/headless/Headless.h"

#include <time.h>

#include <chrono>
#include <ostream>

#include "app/headless/Conferencia.h"
#include "app/headless/HeadlessFrontEnd.h"
#include "app/headless/Monitoramento.h"
#include "app/headless/Reparo.h"
#include "config/AppPaths.h"
#include "config/LocaleDateTime.h"
#include "config/Log.h"
#include "db/Connection.h"
#include "export/Retencao.h"
#include "motor/DataModules.h"
#include "motor/Paralelo.h"

namespace pdv {
namespace {

// Restores the silent front end however the mode ends.
struct FrontEndInstalado {
    explicit FrontEndInstalado(FrontEnd& fe) { setFrontEnd(&fe); }
    ~FrontEndInstalado() { setFrontEnd(nullptr); }
};

// Sleeps `ms` in short steps so that a stop request is seen within a tenth of a second.
void Espera(long long ms) {
    using namespace std::chrono;
    const auto fim = steady_clock::now() + milliseconds(ms);
    while (!ParadaSolicitada()) {
        const auto falta = duration_cast<milliseconds>(fim - steady_clock::now()).count();
        if (falta <= 0) return;
        const long long passo = falta < 100 ? falta : 100;
        timespec ts{static_cast<time_t>(passo / 1000), static_cast<long>(passo % 1000) * 1000000L};
        nanosleep(&ts, nullptr);
    }
}

// A stop request also cancels the statement that is running, however the mode ends.
struct ParadaCancelaComandos {
    ParadaCancelaComandos() { db::Connection::setStopCheck(ParadaSolicitada); }
    ~ParadaCancelaComandos() { db::Connection::setStopCheck(nullptr); }
};

void EsperaParada() {
    while (!ParadaSolicitada()) Espera(1000);
}

// Runs a handler; an error that escapes it is reported and turned into false.
template <class F>
bool Protegido(HeadlessFrontEnd& fe, const char* rotulo, F&& f) {
    try {
        f();
        return true;
    } catch (const std::exception& e) {
        fe.reporta(rotulo, e.what());
    } catch (...) {
        fe.reporta(rotulo, "erro desconhecido");
    }
    return false;
}

std::string Maiuscula(std::string texto) {
    if (!texto.empty() && texto[0] >= 'a' && texto[0] <= 'z')
        texto[0] = static_cast<char>(texto[0] - 'a' + 'A');
    return texto;
}

// A stop that cut `rotulo` short: one entry in the error log, as a stop, before the summary
// names the log.
void RegistraParada(HeadlessFrontEnd& fe, std::ostream& erros, const char* rotulo) {
    try {
        GravaLogParada(rotulo, fe.textoParada());
    } catch (const std::exception& e) {
        erros << DataHoraPadrao(std::chrono::system_clock::now()) << " GravaLog: " << e.what()
              << std::endl;
    }
}

}  // namespace

std::optional<Opcoes> LeOpcoes(const std::vector<std::string>& args, std::ostream& erros) {
    // One line: what is wrong, and where the options are.
    auto recusa = [&erros](const std::string& motivo) -> std::optional<Opcoes> {
        erros << motivo << "; use --help para ver as opções" << std::endl;
        return std::nullopt;
    };
    Opcoes o;
    bool temModo = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        Modo m;
        if (a == "--headless") m = Modo::Servico;
        else if (a == "--once") m = Modo::Ciclo;
        else if (a == "--export") m = Modo::Exportacao;
        else if (a == "--prune") m = Modo::Poda;
        else if (a == "--check") m = Modo::Verificacao;
        else if (a == "--verify") m = Modo::Conferencia;
        else if (a == "--repair") m = Modo::Reparo;
        else if (a == "--json") {
            o.json = true;
            continue;
        }
        else if (a == "--version") {
            o.modo = Modo::Versao;
            return o;
        } else if (a == "--scramble") {
            o.modo = Modo::Embaralha;
            return o;
        } else if (a == "--help" || a == "-h") {
            o.modo = Modo::Ajuda;
            return o;
        } else if (a == "--verbose") {
            o.detalhado = true;
            continue;
        } else if (a == "--jobs") {
            if (i + 1 >= args.size()) return recusa("--jobs precisa de um número de PDVs");
            try {
                o.jobs = LeParalelos(args[++i]);
            } catch (const std::exception& e) {
                return recusa(std::string("--jobs: ") + e.what());
            }
            continue;
        } else if (a == "--pdv") {
            if (i + 1 >= args.size() || args[i + 1].empty())
                return recusa("--pdv precisa do número do caixa");
            o.pdv = args[++i];
            continue;
        } else if (a == "--dias") {
            int n = 0;
            try {
                std::size_t fim = 0;
                n = i + 1 < args.size() ? std::stoi(args[i + 1], &fim) : 0;
                if (fim != args[i + 1].size()) n = 0;
            } catch (const std::exception&) {
                n = 0;
            }
            if (n < 1 || n > 366) return recusa("--dias precisa de um número de 1 a 366");
            o.dias = n;
            ++i;
            continue;
        } else if (a == "--dir") {
            if (i + 1 >= args.size() || args[i + 1].empty())
                return recusa("--dir precisa de uma pasta");
            o.pasta = args[++i];
            continue;
        } else {
            return recusa("opção desconhecida: " + a);
        }
        if (temModo && o.modo != m)
            return recusa(
                "use apenas um de --headless, --once, --export, --prune, --check, --verify e "
                "--repair");
        temModo = true;
        o.modo = m;
    }
    if (o.json && o.modo != Modo::Verificacao && o.modo != Modo::Conferencia)
        return recusa("--json só vale com --check ou --verify");
    const bool confere = o.modo == Modo::Conferencia || o.modo == Modo::Reparo;
    if (!o.pdv.empty() && !confere) return recusa("--pdv só vale com --verify ou --repair");
    if (o.dias && !confere) return recusa("--dias só vale com --verify ou --repair");
    if (o.jobs && o.modo != Modo::Servico && o.modo != Modo::Ciclo && o.modo != Modo::Exportacao)
        return recusa("--jobs só vale com --headless, --once ou --export");
    return o;
}

void MostraAjuda(std::ostream& saida) {
    saida << "Uso: ValdrinoExportadorPDV [opções]\n"
             "Sem opções abre a janela principal.\n"
             "  --headless    sem janela: ciclos automáticos no intervalo configurado até "
             "SIGTERM/SIGINT\n"
             "  --once        sem janela: um ciclo (importação e exportação) e termina\n"
             "  --export      sem janela: só a exportação e termina\n"
             "  --prune       sem janela: poda os logs de alteração já recebidos por todos os PDVs\n"
             "                e termina\n"
             "  --check       verifica, sem gravar nada, o que falta a cada PDV; saída 0 quando\n"
             "                todos estão acessíveis e em dia, 1 quando não, 2 sem banco central\n"
             "  --verify      confere, sem gravar nada, os dados de cada PDV com o que a\n"
             "                exportação gravaria; saída 0 quando todos conferem, 1 quando um\n"
             "                diverge ou está inacessível, 2 quando não pode executar\n"
             "  --repair      sem janela, sob a trava das execuções: repara em cada PDV o que\n"
             "                --verify encontra (grava as linhas do central como a exportação,\n"
             "                apaga as que o central não tem, salvo as que vendas ou movimentos\n"
             "                ainda não sincronizados usam; vendas e movimentos que o central\n"
             "                perdeu voltam a pendentes); saída 0 quando tudo foi reparado\n"
             "  --pdv NNN     com --verify ou --repair: só o PDV de numerocaixa NNN\n"
             "  --dias N      com --verify ou --repair: totais de vendas dos últimos N dias\n"
             "                (padrão 7)\n"
             "  --json        com --check ou --verify: o resultado como um documento JSON\n"
             "  --dir PASTA   pasta de arquivo.ini, do log de erros e da pasta LOG\n"
             "  --verbose     sem janela: também cada linha de status e o progresso\n"
             "  --jobs N      sem janela: atende até N PDVs ao mesmo tempo (1 a 64; vale mais\n"
             "                que [sincronismo] paralelos; padrão: o menor entre 4 e o número\n"
             "                de PDVs; 1: um PDV depois do outro; na exportação, um PDV que\n"
             "                só aguarda as pausas ao gravar as versões cede a vez ao seguinte)\n"
             "  --scramble    lê uma senha da entrada padrão e escreve o valor de senha= para\n"
             "                criptografada=SIM\n"
             "  --version     a versão\n"
             "  --help        esta ajuda\n"
             "Saída: 0 concluído sem erros no log; 1 concluído com falhas gravadas no log;\n"
             "       2 não executou (outra instância, trava inacessível, banco central\n"
             "         inacessível, erro fatal);\n"
             "       3 interrompido por SIGTERM/SIGINT antes de terminar; o que não foi feito\n"
             "         fica pendente para a próxima execução (--headless parado entre\n"
             "         ciclos sai com 0 ou 1).\n";
}

int ExecutaHeadless(Modo modo, const Execucoes& execucoes, std::ostream& saida,
                    std::ostream& erros, bool detalhado, const std::string& somentePDV,
                    int dias) {
    InstalaSinaisParada();
    ParadaCancelaComandos cancelaComandos;
    HeadlessFrontEnd fe(saida, erros, detalhado);
    FrontEndInstalado instalado(fe);
    ControlesHeadless controles;
    TFPrincipal principal(controles, execucoes);
    const std::uint64_t entradasAntes = EntradasGravadasLog();

    principal.FormCreate();
    if (principal.Encerra) return kSaidaNaoExecutou;

    const bool mostrou = Protegido(fe, "FormShow", [&] { principal.FormShow(); });
    if (ParadaSolicitada()) {
        // Start-up was cut short (what it did not reach is done at the next start).
        RegistraParada(fe, erros, "FormShow");
        saida << Maiuscula(fe.textoParada()) << "." << std::endl;
        return kSaidaInterrompida;
    }
    if (!mostrou || !principal.conectado()) return kSaidaNaoExecutou;
    saida << controles.titulo << std::endl;

    Monitoramento monitoramento(ArquivoMonitoramento());
    std::chrono::steady_clock::time_point inicioCiclo;
    auto iniciaCiclo = [&](bool soExportacao) {
        fe.iniciaCiclo(soExportacao);
        inicioCiclo = std::chrono::steady_clock::now();
    };
    // The end of a cycle or lone export: the monitoring file, the summary and, when a stop cut
    // it short, what the stop left.
    auto fimDoCiclo = [&](const char* rotulo) {
        const bool parada = ParadaSolicitada();
        if (parada) {
            RegistraParada(fe, erros, rotulo);
        } else if (principal.motivoRecusa().empty()) {
            // A stop leaves the last whole cycle's file in place; a refused run is no cycle.
            monitoramento.aposCiclo(
                DM1().ZConnection1, fe.apuracao(), std::chrono::system_clock::now(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - inicioCiclo)
                    .count());
        }
        // A run that never started served no PDV: one line says why instead of a summary.
        if (principal.motivoRecusa().empty()) fe.imprimeResumo();
        else saida << principal.motivoRecusa() << std::endl;
        if (parada) saida << Maiuscula(fe.textoParada()) << "." << std::endl;
    };

    // A run that another instance kept from starting could not run; one that a stop request
    // cut short leaves the rest pending.
    auto saidaDaExecucao = [&](bool ok) -> std::optional<int> {
        // A stop cancels the running statement, so a stopped run may also end with an error.
        if (ParadaSolicitada()) return kSaidaInterrompida;
        if (!ok) return kSaidaNaoExecutou;
        // The refusal went to the error stream with its log entry already.
        if (!principal.motivoRecusa().empty()) return kSaidaNaoExecutou;
        if (ParadaSolicitada()) return kSaidaInterrompida;
        return std::nullopt;
    };
    switch (modo) {
    case Modo::Exportacao: {
        iniciaCiclo(/*soExportacao=*/true);
        const bool ok = Protegido(fe, "ExecutaExportacao", [&] { principal.btnExportacaoClick(); });
        fimDoCiclo("ExecutaExportacao");
        if (auto st = saidaDaExecucao(ok)) return *st;
        break;
    }
    case Modo::Ciclo: {
        iniciaCiclo(false);
        const bool ok = Protegido(fe, "Ciclo", [&] { principal.btnImportacaoClick(); });
        fimDoCiclo("Ciclo");
        if (auto st = saidaDaExecucao(ok)) return *st;
        break;
    }
    case Modo::Reparo: {
        Reparo reparo;
        const bool ok = Protegido(fe, "Reparo", [&] {
            principal.executaReparo([&] { reparo = ReparaPDVs(somentePDV, dias); });
        });
        if (!principal.motivoRecusa().empty()) saida << principal.motivoRecusa() << std::endl;
        if (auto st = saidaDaExecucao(ok)) return *st;
        ImprimeReparo(reparo, saida);
        if (!reparo.erro.empty()) return kSaidaNaoExecutou;
        // Its log entries are the record of what it mended, not failures.
        return reparo.ok() ? kSaidaOk : kSaidaComFalhas;
    }
    case Modo::Poda: {
        ResultadoPoda r;
        if (!Protegido(fe, "PodaAlteracoes", [&] { r = PodaAlteracoes(); }))
            return kSaidaNaoExecutou;
        for (const std::string& linha : RelatorioPoda(r)) saida << linha << std::endl;
        break;
    }
    case Modo::Servico: {
        saida << controles.legenda << std::endl;
        const int horasConferencia = DM1().configSincronismo.horasEntreConferencias();
        std::optional<std::chrono::steady_clock::time_point> ultimaConferencia;
        // A data check every so many hours, after the cycle that reaches the mark: read-only,
        // told in one line, with a log entry per PDV that differs.
        auto conferePeriodicamente = [&] {
            const auto agora = std::chrono::steady_clock::now();
            if (horasConferencia <= 0 ||
                (ultimaConferencia && agora - *ultimaConferencia < std::chrono::hours(horasConferencia)))
                return;
            ultimaConferencia = agora;
            const Conferencia v = Confere(CaminhoArquivoIni(), "", 7);
            if (!v.centralAlcancado) {
                saida << "Conferência dos dados: não conferido: " << NumaLinha(v.erroCentral) << std::endl;
                GravaLog("Conferencia", v.erroCentral);
                return;
            }
            long long limpos = 0;
            for (const PDVConferido& p : v.pdvs) {
                if (p.limpo()) {
                    ++limpos;
                    continue;
                }
                GravaLog("Conferencia", p.numerocaixa + " " + p.nomedb + ": " + ResumoDivergencias(p));
            }
            saida << "Conferência dos dados: " << limpos << " de " << v.pdvs.size() << " PDVs conferem"
                  << std::endl;
        };
        if (principal.intervalo() <= 0) {
            // Like the window, an interval of 0 never starts a cycle.
            saida << "Intervalo 0: nenhum ciclo automático; aguardando SIGTERM/SIGINT" << std::endl;
            EsperaParada();
            saida << "Parado por " << SinalParada() << "." << std::endl;
            break;
        }
        // The first cycle runs at once; each next one an interval after the end of the last.
        while (!ParadaSolicitada()) {
            iniciaCiclo(false);
            if (!Protegido(fe, "Ciclo", [&] { principal.TimerTimer(); })) {
                // Unlike the window, the service keeps its schedule after a failed cycle.
                controles.setTimer(true, principal.intervalo());
            }
            fimDoCiclo("Ciclo");
            // Stopped inside a cycle: not everything was done.
            if (ParadaSolicitada()) return kSaidaInterrompida;
            conferePeriodicamente();
            if (ParadaSolicitada()) return kSaidaInterrompida;
            const int espera = controles.intervalo > 0 ? controles.intervalo : principal.intervalo();
            saida << "Próximo ciclo: "
                  << DataHoraPadrao(std::chrono::system_clock::now() + std::chrono::milliseconds(espera))
                  << std::endl;
            Espera(espera);
        }
        // Between cycles: nothing was left half-done.
        saida << "Parado por " << SinalParada() << " entre ciclos." << std::endl;
        break;
    }
    default:
        return kSaidaNaoExecutou;
    }
    return EntradasGravadasLog() == entradasAntes ? kSaidaOk : kSaidaComFalhas;
}

}  // namespace pdv
