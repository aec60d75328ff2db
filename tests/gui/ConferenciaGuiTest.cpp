// The data check from the window: each panel shows what it found, a message box the whole
// report, and its "Reparar" button mends what differs as a run would.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>
#include <fstream>

#include "AplicacaoQt.h"
#include "JanelaFixture.h"
#include "app/gui/FPrincipal.h"
#include "config/AppPaths.h"
#include "config/Settings.h"
#include "motor/DataModules.h"
#include "support/DbFixture.h"
#include "support/PgCluster.h"
#include "support/SchemaDatabase.h"

namespace {

class ConferenciaGui : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pdvtest::GaranteAplicacaoQt(); }

    void SetUp() override {
        pdv_ = pgtest::createSchemaDatabase("pdv");
        // Register 1 is a real database that lacks its own register row; register 2's host
        // does not exist.
        pgtest::execSql(central_.banco(), "update caixa set ip = '127.0.0.1', nomedb = '" + pdv_ +
                                              "' where codcaixa = 1");
        pgtest::execSql(pdv_, "insert into modeloserie (codmodeloserie, modelo) values (1, '65')");
        const auto porta = std::to_string(pgtest::cluster().port);
        std::ofstream(pdv::CaminhoArquivoIni())
            << "[bd]\nhost=127.0.0.1\nnome=" << central_.banco() << "\n"
            << "[dadosbanco]\nlogin=postgres\nsenha=\nporta=" << porta << "\ntimeout=5\n"
            << "[pdv]\nlogin=postgres\nsenha=\nporta=" << porta << "\ntimeout=2\n";
        pdv::DM1().configPDV = pdv::LeSettings(pdv::CaminhoArquivoIni()).pdv;
    }
    void TearDown() override {
        pdv::setFrontEnd(nullptr);
        pgtest::dropDatabase(pdv_);
    }

    static QString conferenciaDoPainel(pdv::FPrincipalWindow& w, const QString& nomedb) {
        for (QFrame* p : w.findChildren<QFrame*>("pnCaixa")) {
            auto* banco = p->findChild<QLabel*>("nomedbPDV");
            if (!banco || banco->toolTip() != nomedb) continue;
            auto* c = p->findChild<QLabel*>("conferenciaPDV");
            return c ? c->text() : QString("<sem conferência>");
        }
        return "<sem painel>";
    }

    guitest::PastaDeDados pasta_;
    guitest::CentralComRoster central_{2};
    std::string pdv_;
};

TEST_F(ConferenciaGui, EachPanelShowsTheCheckAndRepairMendsWhatDiffers) {
    pdv::FPrincipalWindow w({nullptr, nullptr});
    pdv::setFrontEnd(&w);
    pdv::DM1().QListaCaixa.open();
    w.listaCaixaAtualizada();
    w.cbAutomatico->setChecked(false);
    ASSERT_TRUE(w.btnConferencia->isEnabled());

    // The first box is the check's: its texts are kept and "Reparar" is chosen; the second is
    // the repair's report.
    QStringList textos;
    QTimer responde;
    responde.setInterval(10);
    QObject::connect(&responde, &QTimer::timeout, [&] {
        auto* m = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!m) return;
        textos << m->objectName() + "|" + m->text() + "|" + m->informativeText();
        QAbstractButton* reparar = nullptr;
        for (QAbstractButton* b : m->buttons())
            if (b->text() == "Reparar") reparar = b;
        if (reparar) reparar->click();
        else m->done(QMessageBox::Ok);
    });
    responde.start();
    w.btnConferencia->click();
    guitest::Espera(30);

    ASSERT_EQ(textos.size(), 2) << textos.join("\n").toStdString();
    const QString conferencia = textos[0];
    EXPECT_TRUE(conferencia.startsWith(
        QString::fromUtf8("conferenciaDados|Conferência dos dados: 0 de 2 PDVs conferem|")))
        << conferencia.toStdString();
    EXPECT_TRUE(conferencia.contains(QString::fromStdString(
        "001 " + pdv_ + ": diverge: caixa (0 diferentes, 1 faltando, 0 sobrando)")))
        << conferencia.toStdString();
    EXPECT_TRUE(conferencia.contains(QString::fromUtf8("002 pdv2: inacessível")))
        << conferencia.toStdString();

    // The repair wrote the register's row as the export would and checked the PDV again.
    EXPECT_TRUE(textos[1].startsWith("reparoDados|")) << textos[1].toStdString();
    EXPECT_TRUE(textos[1].contains(QString::fromStdString("001 " + pdv_ + " (127.0.0.1): reparado")))
        << textos[1].toStdString();
    EXPECT_EQ(pgtest::queryValue(pdv_, "select count(*) from caixa where codcaixa = 1"), "1");
    EXPECT_EQ(conferenciaDoPainel(w, QString::fromStdString(pdv_)), "confere");
    EXPECT_EQ(conferenciaDoPainel(w, "pdv2"), QString::fromUtf8("inacessível"));
    EXPECT_TRUE(w.btnConferencia->isEnabled());
}

}  // namespace
