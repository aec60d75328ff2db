// The main window while PDVs are served side by side: what the workers report reaches the
// window's own thread, each roster panel shows its own PDV's work and the window keeps
// handling events meanwhile.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "AplicacaoQt.h"
#include "JanelaFixture.h"
#include "app/gui/FPrincipal.h"
#include "config/AppPaths.h"
#include "config/Log.h"
#include "motor/DataModules.h"
#include "motor/Paralelo.h"
#include "support/DbFixture.h"
#include "support/PgCluster.h"
#include "support/SchemaDatabase.h"
#include "motor/SessaoPDV.h"

namespace {

class ParaleloGui : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pdvtest::GaranteAplicacaoQt(); }
    void TearDown() override { pdv::setFrontEnd(nullptr); }

    guitest::PastaDeDados pasta_;
    guitest::CentralComRoster central_{3};
};

TEST_F(ParaleloGui, EachPanelShowsItsOwnPdvWhileTheWindowKeepsHandlingEvents) {
    const std::vector<pdv::PDVNaExecucao> pdvs = {
        {1, "001", "h1", "pdv1"}, {2, "002", "h2", "pdv2"}, {3, "003", "h3", "pdv3"}};
    std::mutex m;
    std::condition_variable cv;
    int reportados = 0;
    bool liberados = false;
    std::atomic<int> naThreadDaJanela{0};
    QThread* threadDaJanela = QThread::currentThread();

    pdv::FPrincipalWindow* janela = nullptr;
    auto trabalho = [&](pdv::SessaoPDV& s) {
        const pdv::PDVNaExecucao& p = s.pdv();
        if (QThread::currentThread() == threadDaJanela) ++naThreadDaJanela;
        pdv::frontEnd().setStatus("Exportando Produto " + p.numerocaixa);
        pdv::frontEnd().setProgressMax(4);
        pdv::frontEnd().setProgressPosition(2);
        pdv::frontEnd().processEvents();  // nothing, off the window's thread
        pdv::GravaLog("ExportaProduto", "falha de " + p.nomedb);
        std::unique_lock<std::mutex> l(m);
        ++reportados;
        cv.notify_all();
        // Every worker holds its PDV until the window has shown all three.
        cv.wait_for(l, std::chrono::seconds(20), [&] { return liberados; });
        return true;
    };
    pdv::FPrincipalWindow w({nullptr, [&] { pdv::ServePDVs(pdv::Fase::Exportacao, pdvs, 3, trabalho); }});
    janela = &w;
    pdv::setFrontEnd(&w);
    pdv::DM1().QListaCaixa.open();
    w.listaCaixaAtualizada();
    ASSERT_EQ(w.findChildren<QFrame*>("pnCaixa").size(), 3);

    // A timer of the window's thread: it only fires while that thread handles events.
    QStringList vistos;
    QTimer observa;
    observa.setInterval(10);
    QElapsedTimer desde;
    desde.start();
    QObject::connect(&observa, &QTimer::timeout, [&] {
        QStringList agora;
        for (int i = 0; i < 3; ++i) agora << janela->progressoDoPainel(i);
        std::lock_guard<std::mutex> l(m);
        if (liberados) return;
        const bool todos = reportados == 3 && !agora.contains(QString()) &&
                           agora.join("").count("50%") == 3;
        if (todos || desde.elapsed() > 15000) {
            vistos = agora;
            liberados = true;
            cv.notify_all();
        }
    });
    observa.start();
    // The run's closing message (failures were logged) is answered.
    QTimer caixas;
    caixas.setInterval(10);
    QObject::connect(&caixas, &QTimer::timeout, [] {
        if (auto* c = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            c->done(QMessageBox::Ok);
    });
    caixas.start();
    w.cbAutomatico->setChecked(false);
    w.btnExportacao->click();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    EXPECT_EQ(naThreadDaJanela.load(), 0);
    EXPECT_EQ(vistos, (QStringList{"Exportando Produto 001 50%", "Exportando Produto 002 50%",
                                   "Exportando Produto 003 50%"}));
    // The failures reached the window in order with their PDVs; the bar counted the PDVs.
    for (const auto& p : pdvs)
        EXPECT_EQ(w.ultimaFalha(p.codcaixa).toStdString(), "ExportaProduto: falha de " + p.nomedb);
    EXPECT_EQ(w.pbPrincipal->maximum(), 3);
    EXPECT_EQ(w.pbPrincipal->value(), 3);
}

}  // namespace
