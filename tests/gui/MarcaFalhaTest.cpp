// The window after a run with failures: a mark on the roster row of each PDV that failed,
// with the failure as its tooltip, and one message at the end of a manual run.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>
#include <filesystem>

#include "AplicacaoQt.h"
#include "JanelaFixture.h"
#include "app/gui/FPrincipal.h"
#include "CentralVazio.h"
#include "config/AppPaths.h"
#include "config/Log.h"

namespace {

class MarcaFalha : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pdvtest::GaranteAplicacaoQt(); }
    void TearDown() override { pdv::setFrontEnd(nullptr); }
    static void espera(int ms) { guitest::Espera(ms); }

    guitest::PastaDeDados pasta_;
    guitest::RespondeCaixas caixas_;
    QStringList& textos_ = caixas_.textos;
};

TEST_F(MarcaFalha, ARowThatFailedCarriesAMarkWithTheFailureAsTooltip) {
    pdv::FPrincipalWindow w({});
    w.mostraLinhas({{"1", "10.0.0.1", "", "", ""},
                    {"2", "10.0.0.2", "", "", "ConectaBancoPDV IP: 10.0.0.2 NOMEDB: pdv2: recusada"}});
    const auto paineis = w.findChildren<QFrame*>("pnCaixa");
    ASSERT_EQ(paineis.size(), 2);
    EXPECT_TRUE(paineis[0]->findChildren<QLabel*>("marcaFalha").isEmpty());
    const auto marcas = paineis[1]->findChildren<QLabel*>("marcaFalha");
    ASSERT_EQ(marcas.size(), 1);
    EXPECT_EQ(marcas[0]->toolTip(), "ConectaBancoPDV IP: 10.0.0.2 NOMEDB: pdv2: recusada");
}

TEST_F(MarcaFalha, AManualRunWithFailuresEndsWithOneMessageAndMarksItsPdvs) {
    guitest::CentralVazio central;
    bool falhar = true;
    pdv::FPrincipalWindow w({nullptr, [&] {
                                 {
                                     pdv::PDVEmCurso pdv7(pdv::Fase::Exportacao, {7, "007", "h7", "pdv7"});
                                     if (falhar) {
                                         pdv::GravaLog("ExportaCliente", "primeira");
                                         pdv::GravaLog("ExportaProduto", "segunda");
                                     }
                                     pdv7.alcancado();
                                 }
                                 pdv::PDVEmCurso pdv8(pdv::Fase::Exportacao, {8, "008", "h8", "pdv8"});
                                 pdv8.alcancado();
                             }});
    pdv::setFrontEnd(&w);
    w.cbAutomatico->setChecked(false);
    w.btnExportacao->click();
    espera(50);
    ASSERT_EQ(textos_.size(), 1) << textos_.join("|").toStdString();
    EXPECT_EQ(textos_[0].toStdString(),
              "2 falhas gravadas no log de erros: " + pdv::CaminhoLogErros().string());
    EXPECT_EQ(w.ultimaFalha(7), "ExportaProduto: segunda");
    EXPECT_EQ(w.ultimaFalha(8), "");

    // The next run without failures clears the marks and says nothing.
    falhar = false;
    w.btnExportacao->click();
    espera(50);
    EXPECT_EQ(textos_.size(), 1);
    EXPECT_EQ(w.ultimaFalha(7), "");
}

// A worker's failure marks its PDV in a run; in the start-up pass, as one PDV after another,
// it marks none.
TEST_F(MarcaFalha, AWorkerFailureMarksItsPdvInARunOnly) {
    pdv::FPrincipalWindow w({});
    struct Caso {
        pdv::Fase fase;
        const char* marca;
    };
    for (const Caso& c : {Caso{pdv::Fase::Atualizacao, ""},
                          Caso{pdv::Fase::Importacao, "RecebeVendas: recusada"}}) {
        w.paraPDV(c.fase, 5);
        w.falhaRegistrada("RecebeVendas", "recusada");
        EXPECT_EQ(w.ultimaFalha(5), c.marca) << static_cast<int>(c.fase);
    }
}

}  // namespace
