#include "app/headless/Headless.h"

#include <time.h>

#include <chrono>
#include <ostream>

#include "app/headless/HeadlessFrontEnd.h"
#include "config/AppPaths.h"
#include "config/Log.h"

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

}  // namespace

std::optional<Opcoes> LeOpcoes(const std::vector<std::string>& args, std::ostream& erros) {
    Opcoes o;
    bool temModo = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        Modo m;
        if (a == "--headless") m = Modo::Servico;
        else if (a == "--once") m = Modo::Ciclo;
        else if (a == "--export") m = Modo::Exportacao;
        else if (a == "--help" || a == "-h") {
            o.modo = Modo::Ajuda;
            return o;
        } else if (a == "--dir") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                erros << "--dir precisa de uma pasta" << std::endl;
                return std::nullopt;
            }
            o.pasta = args[++i];
            continue;
        } else {
            erros << "opção desconhecida: " << a << std::endl;
            return std::nullopt;
        }
        if (temModo && o.modo != m) {
            erros << "use apenas um de --headless, --once e --export" << std::endl;
            return std::nullopt;
        }
        temModo = true;
        o.modo = m;
    }
    return o;
}

void MostraAjuda(std::ostream& saida) {
    saida << "Uso: ValdrinoExportadorPDV [opções]\n"
             "Sem opções abre a janela principal.\n"
             "  --headless    sem janela: ciclos automáticos no intervalo configurado até "
             "SIGTERM/SIGINT\n"
             "  --once        sem janela: um ciclo (importação e exportação) e termina\n"
             "  --export      sem janela: só a exportação e termina\n"
             "  --dir PASTA   pasta de arquivo.ini, do log de erros e da pasta LOG\n"
             "  --help        esta ajuda\n"
             "Saída: 0 concluído sem erros no log; 1 concluído com falhas gravadas no log;\n"
             "       2 não executou (outra instância, trava inacessível, banco central\n"
             "         inacessível, erro fatal);\n"
             "       3 interrompido por SIGTERM/SIGINT antes de terminar; o que não foi feito\n"
             "         fica pendente para a próxima execução (--headless parado entre\n"
             "         ciclos sai com 0 ou 1).\n";
}

int ExecutaHeadless(Modo modo, const Execucoes& execucoes, std::ostream& saida,
                    std::ostream& erros) {
    InstalaSinaisParada();
    HeadlessFrontEnd fe(saida, erros);
    FrontEndInstalado instalado(fe);
    ControlesHeadless controles;
    TFPrincipal principal(controles, execucoes);
    const std::uint64_t entradasAntes = EntradasGravadasLog();

    principal.FormCreate();
    if (principal.Encerra) return kSaidaNaoExecutou;

    const bool mostrou = Protegido(fe, "FormShow", [&] { principal.FormShow(); });
    if (!mostrou || !principal.conectado()) return kSaidaNaoExecutou;
    if (ParadaSolicitada()) return kSaidaInterrompida;  // the start-up schema pass was cut short
    saida << controles.titulo << std::endl;

    // A run that another instance kept from starting could not run; one that a stop request
    // cut short leaves the rest pending.
    auto saidaDaExecucao = [&](bool ok) -> std::optional<int> {
        if (!ok) return kSaidaNaoExecutou;
        if (!principal.motivoRecusa().empty()) {
            erros << principal.motivoRecusa() << std::endl;
            return kSaidaNaoExecutou;
        }
        if (ParadaSolicitada()) return kSaidaInterrompida;
        return std::nullopt;
    };
    switch (modo) {
    case Modo::Exportacao:
        if (auto st = saidaDaExecucao(
                Protegido(fe, "ExecutaExportacao", [&] { principal.btnExportacaoClick(); })))
            return *st;
        break;
    case Modo::Ciclo:
        if (auto st =
                saidaDaExecucao(Protegido(fe, "Ciclo", [&] { principal.btnImportacaoClick(); })))
            return *st;
        break;
    case Modo::Servico:
        saida << controles.legenda << std::endl;
        if (principal.intervalo() <= 0) {
            // Like the window, an interval of 0 never starts a cycle.
            EsperaParada();
            break;
        }
        while (!ParadaSolicitada()) {
            Espera(controles.intervalo > 0 ? controles.intervalo : principal.intervalo());
            if (ParadaSolicitada()) break;
            if (!Protegido(fe, "Ciclo", [&] { principal.TimerTimer(); })) {
                // Unlike the window, the service keeps its schedule after a failed cycle.
                controles.setTimer(true, principal.intervalo());
            }
            // Stopped inside a cycle: not everything was done.
            if (ParadaSolicitada()) return kSaidaInterrompida;
        }
        break;
    default:
        return kSaidaNaoExecutou;
    }
    return EntradasGravadasLog() == entradasAntes ? kSaidaOk : kSaidaComFalhas;
}

}  // namespace pdv
