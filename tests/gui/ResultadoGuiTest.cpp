// What the window shows of a run on each roster panel: the database, the step at hand in a
// place of its own, what the last run moved, and the PDV's failures one click away.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "AplicacaoQt.h"
#include "JanelaFixture.h"
#include "app/gui/FPrincipal.h"
#include "config/AppPaths.h"
#include "config/Log.h"
#include "motor/DataModules.h"
#include "support/DbFixture.h"
#include "support/PgCluster.h"
#include "support/SchemaDatabase.h"
#include "support/TextFile.h"

namespace {

// Each test gets its own data folder, a central database whose roster holds two offline registers
// (codcaixa 1 and 2, nomedb pdv1 and pdv2), and a responder that answers every message box and
// keeps its text in textos_. Members are built in declaration order and destroyed in reverse, so
// the data folder is set before the central database exists and is removed only after that
// database is dropped.
class ResultadoGui : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pdvtest::GaranteAplicacaoQt(); }
    void TearDown() override { pdv::setFrontEnd(nullptr); }
    static void espera(int ms) { guitest::Espera(ms); }
    // Matches a panel by the tooltip of its "nomedbPDV" label rather than by its text, because the
    // shown text may be cut; returns null when no panel matches, and the callers assert against
    // that.
    static QFrame* painelDo(pdv::FPrincipalWindow& w, const QString& nomedb) {
        for (QFrame* p : w.findChildren<QFrame*>("pnCaixa")) {
            auto* banco = p->findChild<QLabel*>("nomedbPDV");
            if (banco && banco->toolTip() == nomedb) return p;
        }
        return nullptr;
    }
    // Gives "<sem name>" instead of an empty string when the panel or the label is missing, so a
    // failed equality check prints which label was absent.
    static QString texto(QFrame* painel, const char* nome) {
        auto* l = painel ? painel->findChild<QLabel*>(nome) : nullptr;
        return l ? l->text() : QString("<sem %1>").arg(nome);
    }

    guitest::PastaDeDados pasta_;
    guitest::CentralComRoster central_{2};
    guitest::RespondeCaixas caixas_;
    QStringList& textos_ = caixas_.textos;
};

TEST_F(ResultadoGui, ARunLeavesEachPanelWithWhatItMovedAndFailed) {
    auto importacao = [] {
        {
            pdv::PDVEmCurso pdv1(pdv::Fase::Importacao, {1, "001", "h1", "pdv1"});
            pdv1.alcancado();
            pdv::frontEnd().vendaImportada();
            pdv::frontEnd().vendaImportada();
            pdv::frontEnd().movimentoImportado();
        }
        pdv::PDVEmCurso pdv2(pdv::Fase::Importacao, {2, "002", "h2", "pdv2"});
        // pdv2 never calls alcancado and logs two failures; the mark should read "2 falhas", with
        // the last failure logged as its tooltip.
        pdv::GravaLog("RecebeVendas", "venda 10 recusada");
        pdv::GravaLog("RecebeMovimento", "movimento 3 recusado");
    };
    auto exportacao = [] {
        pdv::PDVEmCurso pdv1(pdv::Fase::Exportacao, {1, "001", "h1", "pdv1"});
        pdv1.alcancado();
        pdv::frontEnd().linhasEnviadas("produto", 40);
        pdv::frontEnd().linhasEnviadas("cliente", 2);
    };
    pdv::FPrincipalWindow w({importacao, exportacao});
    pdv::setFrontEnd(&w);
    pdv::DM1().QListaCaixa.open();
    w.listaCaixaAtualizada();
    ASSERT_EQ(w.findChildren<QFrame*>("pnCaixa").size(), 2);

    w.cbAutomatico->setChecked(false);
    w.btnImportacao->click();
    espera(50);
    QFrame* p1 = painelDo(w, "pdv1");
    QFrame* p2 = painelDo(w, "pdv2");
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(texto(p1, "nomedbPDV"), "pdv1");
    EXPECT_FALSE(texto(p2, "marcaFalha").isEmpty());
    // The 42 lines match the 40 produto and 2 cliente lines sent by the exportacao callback,
    // although only the import button is clicked.
    EXPECT_EQ(texto(p1, "resultadoPDV"), "Recebidas 2 vendas, 1 movimento; enviadas 42 linhas");
    // pdv2 moved nothing: zero counts take the plural nouns ("0 movimentos"), while pdv1's single
    // movement reads "1 movimento".
    EXPECT_EQ(texto(p2, "resultadoPDV"), "Recebidas 0 vendas, 0 movimentos; enviadas 0 linhas");
    EXPECT_TRUE(p1->findChildren<QLabel*>("marcaFalha").isEmpty());
    auto* marca = p2->findChild<QLabel*>("marcaFalha");
    ASSERT_NE(marca, nullptr);
    EXPECT_EQ(marca->text(), QString::fromUtf8("\u26A0 2 falhas"));
    EXPECT_EQ(marca->toolTip(), "RecebeMovimento: movimento 3 recusado");

    // One click on the mark lists every failure of that PDV in the last run.
    textos_.clear();
    // A left press at (2,2) inside the mark, with its global point mapped from the label, is sent
    // straight to the label, so no real mouse is needed. The one message kept must name register
    // 002 and list both failures in the order they were logged, one per line.
    QMouseEvent clique(QEvent::MouseButtonPress, QPointF(2, 2), marca->mapToGlobal(QPointF(2, 2)),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(marca, &clique);
    espera(30);
    ASSERT_EQ(textos_.size(), 1);
    EXPECT_TRUE(textos_[0].contains("002")) << textos_[0].toStdString();
    EXPECT_TRUE(textos_[0].contains("RecebeVendas: venda 10 recusada\n"
                                    "RecebeMovimento: movimento 3 recusado"))
        << textos_[0].toStdString();
}

// The exportacao callback counts the panels when the run starts. The roster was shown with two
// registers and a third is inserted afterwards, so a count of 3 shows the roster is reloaded at
// the start of the run.
TEST_F(ResultadoGui, TheRosterShownAtTheStartOfARunHoldsARegisterAddedSince) {
    int paineisNoInicio = -1;
    pdv::FPrincipalWindow* janela = nullptr;
    pdv::FPrincipalWindow w({nullptr, [&] {
                                 paineisNoInicio = static_cast<int>(
                                     janela->findChildren<QFrame*>("pnCaixa").size());
                             }});
    janela = &w;
    pdv::setFrontEnd(&w);
    pdv::DM1().QListaCaixa.open();
    w.listaCaixaAtualizada();
    ASSERT_EQ(w.findChildren<QFrame*>("pnCaixa").size(), 2);
    // Reuses codmodeloserie 1, which CentralComRoster created along with the roster.
    pgtest::execSql(central_.banco(),
                    "insert into caixa (codcaixa, numerocaixa, codmodeloserie, ip, pdvoffline, "
                    "nomedb) values (3, '003', 1, 'h3', true, 'pdv3')");
    w.cbAutomatico->setChecked(false);
    w.btnExportacao->click();
    espera(20);
    EXPECT_EQ(paineisNoInicio, 3);
}

// A long step text, database name or result is cut in its own place: with eight PDVs (the
// grid's own scroll bar shown) and one failing, the stamps of every panel stay in one column
// and every text, the failure mark included, stays inside the visible grid.
TEST_F(ResultadoGui, EveryTextStaysInItsColumnInsideTheGrid) {
    pdv::FPrincipalWindow w({});
    // The window is shown so its layouts get real sizes; the width and position checks below
    // depend on that.
    w.show();
    espera(30);
    std::vector<pdv::LinhaCaixaGrade> linhas(8);
    for (int i = 0; i < 8; ++i) {
        pdv::LinhaCaixaGrade& l = linhas[static_cast<std::size_t>(i)];
        l.numerocaixa = QString("00%1").arg(i + 1);
        l.ip = QString("192.168.100.%1").arg(100 + i);
        l.exportacao = l.importacao = "13/12/2026 07:44:16";
        // Only index 1 gets a database name longer than its column; its full name must survive as
        // the label's tooltip, which is checked at the end.
        l.nomedb = i == 1 ? "um_banco_de_nome_muito_mais_longo_que_a_coluna" : QString("pdv%1").arg(i);
        l.codcaixa = i + 1;
        l.resultado = "Recebidas 1234 vendas, 12 movimentos; enviadas 1234567 linhas";
    }
    linhas[4].falha = "ConectaBancoPDV IP: 192.168.100.104 NOMEDB: pdv4: timeout expired";
    w.mostraLinhas(linhas);
    const std::string longo =
        "Exportando Promoção ScannTech e um passo de texto bem mais longo que o lugar dele";
    // codcaixa 3 belongs to the third panel (index 2), which is the panel progressoDoPainel(2)
    // reads back below.
    w.statusPDV({3, "003", "192.168.100.102", "pdv2"}, longo);
    espera(30);

    auto* grade = static_cast<QScrollArea*>(w.DBCtrlGrid1);
    ASSERT_TRUE(w.rolagemGrade->isVisible());
    // With eight panels the grid shows its own scroll bar, and the viewport width is the visible
    // area beside it.
    const int visivel = grade->viewport()->width();
    const auto paineis = w.findChildren<QFrame*>("pnCaixa");
    ASSERT_EQ(paineis.size(), 8);
    QList<int> colunas;
    for (QFrame* p : paineis) {
        for (QLabel* l : p->findChildren<QLabel*>()) {
            if (l->text().isEmpty()) continue;
            // Maps the label's top-right corner into viewport coordinates, so each label's right
            // edge is compared with the visible width.
            const int direita = l->mapTo(grade->viewport(), QPoint(l->width(), 0)).x();
            EXPECT_LE(direita, visivel) << "cut off the grid: " << l->text().toStdString();
            // The x of each panel's "Última Exportação:" caption stands for the column of stamps;
            // all eight must equal the first.
            if (l->text() == QString::fromUtf8("Última Exportação:")) colunas << l->x();
        }
    }
    ASSERT_EQ(colunas.size(), 8);
    for (int x : colunas) EXPECT_EQ(x, colunas[0]);
    ASSERT_NE(paineis[4]->findChild<QLabel*>("marcaFalha"), nullptr);
    // The whole texts are there on hover.
    EXPECT_EQ(w.progressoDoPainel(2).toStdString(), longo);
    EXPECT_EQ(paineis[1]->findChild<QLabel*>("nomedbPDV")->toolTip(), linhas[1].nomedb);
}

// A cycle run from the window leaves the monitoring file the settings name, with what the
// window tallied: the sales still waiting and the failures of each roster PDV.
TEST_F(ResultadoGui, ACycleFromTheWindowWritesTheMonitoringFile) {
    // The settings file goes in the test's data folder before the window is built, and it names
    // the monitoring file that is read back from that same folder.
    std::ofstream(pasta_.path() / "arquivo.ini") << "[monitoramento]\narquivo=metricas.prom\n";
    auto importacao = [] {
        pdv::PDVEmCurso pdv1(pdv::Fase::Importacao, {1, "001", "h1", "pdv1"});
        pdv1.alcancado();
        // 5 sales waiting and 2 imported should give pending 3, and the one logged failure should
        // give falhas 1. pdv2 does no work in this run, yet it must still appear with 0.
        pdv::frontEnd().vendasAImportar(5);
        pdv::frontEnd().vendaImportada();
        pdv::frontEnd().vendaImportada();
        pdv::GravaLog("RecebeVendas", "venda 3 recusada");
    };
    // The export callback does nothing, so only the import touches the tallies.
    pdv::FPrincipalWindow w({importacao, [] {}});
    pdv::setFrontEnd(&w);
    pdv::DM1().QListaCaixa.open();
    w.listaCaixaAtualizada();
    w.cbAutomatico->setChecked(false);
    w.btnImportacao->click();
    espera(30);

    const std::string texto = pgtest::readTextFile(pasta_.path() / "metricas.prom");
    for (const char* linha :
         {"valdrino_pdv_vendas_pendentes{caixa=\"001\",nomedb=\"pdv1\"} 3\n",
          "valdrino_pdv_falhas{caixa=\"001\",nomedb=\"pdv1\"} 1\n",
          "valdrino_pdv_falhas{caixa=\"002\",nomedb=\"pdv2\"} 0\n",
          "# TYPE valdrino_ciclo_fim_timestamp_seconds gauge\n"})
        EXPECT_NE(texto.find(linha), std::string::npos) << linha << "\n" << texto;
}

}  // namespace
