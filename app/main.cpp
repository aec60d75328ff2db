/*
 * Parses the command line, then settles the data folder, log rotation and settings warnings before
 * choosing a mode. Help, version and Embaralha return before any of that. The two read-only modes
 * return before data modules exist. Every other mode except the window runs headless between
 * CriaDataModules and LiberaDataModules. The window mode hands the same Execucoes to the GUI when
 * it is compiled in.
 */
#include <clocale>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/headless/Comandos.h"
#include "app/headless/Conferencia.h"
#include "app/headless/Headless.h"
#include "app/headless/Verificacao.h"
#include "ciclo/Ciclo.h"
#include "config/AppPaths.h"
#include "config/LinhaInicio.h"
#include "config/RotacaoLog.h"
#include "config/Settings.h"
#include "export/Exportacao.h"
#include "export/Retencao.h"
#include "import/Importacao.h"
#include "motor/DataModules.h"
#include "motor/Paralelo.h"
#ifdef VEX_HAVE_GUI
#include "app/gui/Janela.h"
#endif

int main(int argc, char** argv) {
    // Date-times and numbers in the user's locale forms.
    std::setlocale(LC_ALL, "");

    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto opcoes = pdv::LeOpcoes(args, std::cerr);
    // An empty result ends the program as not run, before any folder, log or settings file is
    // touched.
    if (!opcoes) return pdv::kSaidaNaoExecutou;
    if (opcoes->modo == pdv::Modo::Ajuda) {
        pdv::MostraAjuda(std::cout);
        return pdv::kSaidaOk;
    }
    if (opcoes->modo == pdv::Modo::Versao) {
        pdv::MostraVersao(std::cout);
        return pdv::kSaidaOk;
    }
    // Embaralha works only on the standard streams, so it needs neither the data folder nor the
    // settings.
    if (opcoes->modo == pdv::Modo::Embaralha) return pdv::ExecutaEmbaralha(std::cin, std::cout, std::cerr);
    if (!opcoes->pasta.empty()) {
        std::error_code ec;
        const auto pasta = std::filesystem::absolute(opcoes->pasta, ec);
        // Any filesystem error, like a path that is not a folder, is reported as a folder not
        // found.
        if (ec || !std::filesystem::is_directory(pasta, ec)) {
            std::cerr << "--dir: pasta não encontrada: " << opcoes->pasta << std::endl;
            return pdv::kSaidaNaoExecutou;
        }
        // Set before CaminhoArquivoIni is first called below.
        pdv::DefinePastaDados(pasta);
    }
    pdv::DefineRotacaoLog(pdv::LeConfigRotacao(pdv::CaminhoArquivoIni()));
    // With --json the output is one document; the start-up line goes to the error stream.
    (opcoes->json ? std::cerr : std::cout) << pdv::LinhaInicio(pdv::CaminhoArquivoIni()) << std::endl;
    // Before any run, so they count as none of its failures; --check and --verify write no log.
    const bool soLeitura =
        opcoes->modo == pdv::Modo::Verificacao || opcoes->modo == pdv::Modo::Conferencia;
    // The last argument is false only for the two read-only modes, which must write nothing.
    pdv::AvisaSettings(pdv::LeSettings(pdv::CaminhoArquivoIni()), std::cerr, !soLeitura);
    if (opcoes->modo == pdv::Modo::Verificacao) return pdv::ExecutaVerificacao(opcoes->json, std::cout);
    if (opcoes->modo == pdv::Modo::Conferencia)
        return pdv::ExecutaConferencia(opcoes->json, opcoes->pdv, opcoes->dias.value_or(7), std::cout);

    // One set of runs serves both the headless modes and the window.
    const pdv::Execucoes execucoes{pdv::ExecutaImportacao, pdv::ExecutaExportacao,
                                   pdv::PodaAposCiclo, pdv::ExecutaCiclo};

    if (opcoes->modo != pdv::Modo::Janela) {
        // The parallel option is applied before the data modules are created.
        pdv::DefineParalelosOpcao(opcoes->jobs);
        pdv::CriaDataModules();
        const int status = pdv::ExecutaHeadless(opcoes->modo, execucoes, std::cout, std::cerr,
                                              opcoes->detalhado, opcoes->pdv,
                                              opcoes->dias.value_or(7));
        pdv::LiberaDataModules();
        return status;
    }
#ifdef VEX_HAVE_GUI
    return pdv::ExecutaJanela(argc, argv, execucoes);
#else
    std::cerr << "Compilado sem janela: use --headless, --once ou --export." << std::endl;
    return pdv::kSaidaNaoExecutou;
#endif
}
