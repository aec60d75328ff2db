// The main window and the alert window on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "AplicacaoQt.h"
#include "CentralVazio.h"
#include "JanelaFixture.h"
#include "app/gui/FAlerta.h"
#include "app/gui/FPrincipal.h"
#include "config/AppPaths.h"
#include "export/Exportacao.h"
#include "motor/DataModules.h"
#include "support/DbFixture.h"
#include "support/PgCluster.h"
#include "support/SchemaDatabase.h"

namespace {

using pdv::TTipoAlerta;

// Fixture shared by the window tests; it builds no database itself, so each test that needs data
// modules makes its own (CentralVazio or a schema database), and the others rely on their absence
// to make the show sequence fail.
class GuiTest : public ::testing::Test {
protected:
    // The QApplication must exist before any widget is built; GaranteAplicacaoQt makes it once for
    // the whole process, so every suite after the first reuses it.
    static void SetUpTestSuite() { pdvtest::GaranteAplicacaoQt(); }

    // Used after show, clicks and key presses so the window's queued work has had time to happen
    // before the checks read it.
    static void espera(int ms) { guitest::Espera(ms); }

    // sendEvent delivers straight to the given widget, without going through focus, so the key
    // reaches exactly that widget; the release follows so handlers of either event see a whole
    // keystroke.
    static void tecla(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, key, mods);
        QApplication::sendEvent(w, &release);
    }

    // The alert tests use the primary screen's geometry to check centring and the half-width
    // limit.
    static QRect tela() { return QGuiApplication::primaryScreen()->geometry(); }
};

using guitest::CentralVazio;

// Answers every message box that opens while it lives and keeps their texts.
class FechaCaixas {
public:
    // A message box runs its own event loop, and this 10 ms timer keeps firing inside it, so each
    // box is read and closed without a user; done(QMessageBox::Ok) makes its exec return.
    FechaCaixas() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* m = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                textos << m->text();
                icones << m->icon();
                m->done(QMessageBox::Ok);
            }
        });
        timer_.start();
    }
    // One entry per box, in the order they opened; icones stays parallel to textos.
    QStringList textos;
    QList<QMessageBox::Icon> icones;

private:
    // Each test declares FechaCaixas before its window, so the timer is destroyed after the window
    // and polls for as long as the window lives.
    QTimer timer_;
};

// The window gets an empty set of callbacks: only layout and captions are read, and nothing is
// shown or run.
TEST_F(GuiTest, MainWindowLayoutAndCaptions) {
    pdv::FPrincipalWindow w({});
    EXPECT_EQ(w.objectName(), "FPrincipal");
    // The fixed size, with equal minimum and maximum sizes, pins the window; any layout change
    // that resizes it fails here.
    EXPECT_EQ(w.size(), QSize(713, 425));
    EXPECT_EQ(w.minimumSize(), w.maximumSize());  // cannot be resized
    EXPECT_EQ(w.windowTitle(), "Valdrino Importador / Exportador PDV Offline V.39");

    struct Caso {
        const char* nome;
        QString texto;
    };
    // Captions are compared exactly: "Exportar " keeps its trailing space, and lbTempo shows its
    // own name until something sets it.
    const Caso textos[] = {{"btnExportacao", "Exportar "},
                           {"btnImportacao", "Importar"},
                           {"lbTempo", "lbTempo"},
                           {"cbAutomatico", "Envio / Recebimento Automático"},
                           {"lbStatus", ""}};
    for (const Caso& k : textos) {
        SCOPED_TRACE(k.nome);
        QObject* o = w.findChild<QObject*>(k.nome);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->property("text").toString(), k.texto);
    }
    // Other tests reach these children by name, so renaming any of them breaks more than this
    // check.
    for (const char* nome : {"DBCtrlGrid1", "pbPrincipal", "Timer", "tmTempo"})
        EXPECT_NE(w.findChild<QObject*>(nome), nullptr) << nome;

    for (QToolButton* b : {w.btnExportacao, w.btnImportacao}) {
        EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        EXPECT_FALSE(b->icon().isNull());
    }
    EXPECT_TRUE(w.cbAutomatico->isChecked());
    EXPECT_EQ(w.cbAutomatico->width(), 300);
    EXPECT_EQ(w.tmTempo->interval(), 1000);
    // Neither timer runs before the window is shown.
    EXPECT_FALSE(w.Timer->isActive());
    EXPECT_FALSE(w.tmTempo->isActive());
    // Nothing in the grid takes the focus: no row can be picked.
    EXPECT_EQ(w.DBCtrlGrid1->focusPolicy(), Qt::NoFocus);
    // The status line and the progress bar share one width, span nearly all of the window, and sit
    // under the grid in that order.
    EXPECT_EQ(w.lbStatus->width(), w.pbPrincipal->width());
    EXPECT_GT(w.lbStatus->width(), 700);
    EXPECT_GT(w.lbStatus->y(), w.DBCtrlGrid1->geometry().bottom());
    EXPECT_GT(w.pbPrincipal->y(), w.lbStatus->geometry().bottom());
}

// Panels are 44 px tall and the viewport holds six, 264 px; eight rows overflow by two, so the
// grid's scroll bar gets a maximum above zero.
TEST_F(GuiTest, RosterPanelsShowSixRowsAndScrollForMore) {
    // Without data modules the show sequence raises an error box; FechaCaixas closes it so the
    // test can go on.
    FechaCaixas caixas;  // no data modules here: the show sequence fails
    pdv::FPrincipalWindow w({});
    w.show();
    espera(50);
    std::vector<pdv::LinhaCaixaGrade> linhas;
    for (int i = 1; i <= 8; ++i)
        linhas.push_back({QString::number(i), QString("10.0.0.%1").arg(i), "13/12/2026 07:44:16", ""});
    w.mostraLinhas(linhas);
    espera(50);

    // The cast relies on DBCtrlGrid1 being a QScrollArea.
    auto* grade = static_cast<QScrollArea*>(w.DBCtrlGrid1);
    EXPECT_EQ(grade->viewport()->height(), 6 * 44);
    const auto paineis = w.findChildren<QFrame*>("pnCaixa");
    ASSERT_EQ(paineis.size(), 8);
    EXPECT_GT(grade->verticalScrollBar()->maximum(), 0);
    for (QFrame* p : paineis) EXPECT_EQ(p->height(), 44);

    QStringList textos;
    // Panel 2 holds the third row; labels come back as caption and value pairs, then the database
    // label, then two empty labels for the step at hand and the last result.
    for (QLabel* l : paineis[2]->findChildren<QLabel*>()) textos << l->text();
    // The roster row, then the step at hand and the last run's result (nothing before a run).
    EXPECT_EQ(textos, (QStringList{"Nº Caixa : ", "3", "IP:", "10.0.0.3", "Última Exportação:",
                                   "13/12/2026 07:44:16", "Última Importação:", "", "Banco:", "",
                                   "", ""}));
    // A refresh replaces the panels.
    w.mostraLinhas({linhas[0]});
    // The short wait lets the replaced panels go before they are counted.
    espera(20);
    EXPECT_EQ(w.findChildren<QFrame*>("pnCaixa").size(), 1);
}

// With more than six PDVs the grid scrolls, and while a run walks the roster it keeps the PDV
// being worked on in view.
TEST_F(GuiTest, TheRosterScrollsAndFollowsThePdvARunWorksOn) {
    FechaCaixas caixas;
    const std::string central = pgtest::createSchemaDatabase("central");
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a string
    // literal.
    char modelo[] = "/tmp/vexguiXXXXXX";
    const std::filesystem::path pasta = mkdtemp(modelo);
    // Both the central and every PDV point at the test cluster's port; each register names a
    // database that does not exist, so each PDV fails quickly once it is reached, which is enough
    // to see the grid follow it.
    std::ofstream(pasta / "arquivo.ini")
        << "[bd]\nhost=127.0.0.1\nnome=" << central
        << "\n[dadosbanco]\nsenha=\nporta=" << pgtest::cluster().port
        << "\n[pdv]\nsenha=\nporta=" << pgtest::cluster().port << "\ntimeout=2\n"
        // One PDV after another: the grid then follows each in roster order.
        << "[sincronismo]\nparalelos=1\n";
    // Eight registers, two more than the six visible rows, so the last two can only come into view
    // by scrolling.
    std::string roster = "insert into modeloserie (codmodeloserie, modelo) values (1, '65');";
    for (int i = 1; i <= 8; ++i)
        roster +=
            "insert into caixa (numerocaixa, codmodeloserie, ip, pdvoffline, nomedb) values "
            "('0" +
            std::to_string(i) + "', 1, '127.0.0.1', true, 'ausente_" + std::to_string(i) + "');";
    pgtest::execSql(central, roster);
    // The data folder, the export hook and the data modules are process-wide: they are set before
    // the window and undone after the inner block has destroyed it.
    pdv::DefinePastaDados(pasta);
    // The hook gets a lambda that ignores its argument; it is reset to nullptr at the end.
    pdv::DefineEsperaExportacao([](int) {});
    pdv::CriaDataModules();
    {
        // The second callback is the export run; the first stays null.
        pdv::FPrincipalWindow w({nullptr, pdv::ExecutaExportacao});
        pdv::setFrontEnd(&w);
        w.show();
        // Polls up to 300 times 50 ms, 15 s, for the show sequence to finish; on failure the
        // collected box texts explain why.
        for (int i = 0; i < 300 && !w.principal().pronto(); ++i) espera(50);
        ASSERT_TRUE(w.principal().pronto()) << caixas.textos.join("\n").toStdString();
        auto* grade = static_cast<QScrollArea*>(w.DBCtrlGrid1);
        ASSERT_EQ(w.findChildren<QFrame*>("pnCaixa").size(), 8);

        // The user scrolls with the bar beside the grid.
        EXPECT_TRUE(w.rolagemGrade->isVisible());
        EXPECT_TRUE(w.rolagemGrade->isEnabled());
        // Moving the outer bar to its maximum must drive the grid's own bar to its maximum; it is
        // set back to 0 so the run starts with the first panel in view.
        w.rolagemGrade->setValue(w.rolagemGrade->maximum());
        EXPECT_GT(grade->verticalScrollBar()->value(), 0);
        EXPECT_EQ(grade->verticalScrollBar()->value(), grade->verticalScrollBar()->maximum());
        w.rolagemGrade->setValue(0);

        std::vector<int> seguidas;
        // The check runs inside the signal, at each step: the followed panel's top and bottom must
        // both lie within the viewport at that moment.
        QObject::connect(&w, &pdv::FPrincipalWindow::pdvSeguido, [&](int linha) {
            seguidas.push_back(linha);
            const auto paineis = w.findChildren<QFrame*>("pnCaixa");
            ASSERT_LT(linha, paineis.size());
            const int y = paineis[linha]->mapTo(grade->viewport(), QPoint(0, 0)).y();
            EXPECT_GE(y, 0) << linha;
            EXPECT_LE(y + paineis[linha]->height(), grade->viewport()->height()) << linha;
        });
        w.cbAutomatico->setChecked(false);
        w.btnExportacao->click();
        espera(50);
        // With one PDV at a time, rows 0 to 7 arrive in roster order, each exactly once.
        EXPECT_EQ(seguidas, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
        // The front end is cleared before the block ends, so nothing keeps a pointer to the
        // destroyed window.
        pdv::setFrontEnd(nullptr);
    }
    pdv::LiberaDataModules();
    pdv::DefineEsperaExportacao(nullptr);
    pdv::DefinePastaDados({});
    pgtest::dropDatabase(central);
    std::filesystem::remove_all(pasta);
}

TEST_F(GuiTest, AnErrorThatEscapesTheShowSequenceGoesToTheErrorBox) {
    FechaCaixas caixas;
    pdv::FPrincipalWindow w({});
    w.show();
    espera(100);
    // Without data modules the show sequence fails at its first database step.
    ASSERT_EQ(caixas.textos.size(), 1);
    EXPECT_EQ(caixas.textos[0], "DM1 does not exist");
    EXPECT_EQ(caixas.icones[0], QMessageBox::Critical);
    // Half-ready: open, design title, timers off, buttons and box as designed.
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.windowTitle(), "Valdrino Importador / Exportador PDV Offline V.39");
    EXPECT_FALSE(w.Timer->isActive());
    EXPECT_FALSE(w.tmTempo->isActive());
    EXPECT_TRUE(w.btnExportacao->isEnabled());
    EXPECT_TRUE(w.cbAutomatico->isChecked());
    // It runs once: showing again does not repeat it.
    w.hide();
    w.show();
    espera(50);
    EXPECT_EQ(caixas.textos.size(), 1);
}

TEST_F(GuiTest, TheSettingsWarningsStayOnTheStatusLineAfterStartUp) {
    // The process id keeps this folder apart from other test processes.
    const auto pasta =
        std::filesystem::temp_directory_path() / ("vex_gui_avisos_" + std::to_string(::getpid()));
    std::filesystem::create_directories(pasta);
    // The file holds a password, an odd podar value and a misspelt logn key, and gets mode 0640
    // from the permissions below; all but the password must appear in the warnings.
    std::ofstream(pasta / "arquivo.ini")
        << "[dadosbanco]\nsenha=segredo\n[sincronismo]\npodar=sim\n[pdv]\nlogn=caixa\n";
    std::filesystem::permissions(pasta / "arquivo.ini", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write |
                                                            std::filesystem::perms::group_read);
    pdv::DefinePastaDados(pasta);
    {
        FechaCaixas caixas;
        pdv::FPrincipalWindow w({});
        w.show();
        // Without data modules the show sequence fails; the warnings are shown all the same.
        QElapsedTimer t;
        t.start();
        // Waits up to 5 s for the error box, processing events in 10 ms slices, then a little
        // longer so the status line is set.
        while (caixas.textos.isEmpty() && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        espera(50);
        const std::string status = w.lbStatus->text().toStdString();
        // rfind at position 0 checks that the text starts with "Aviso: ".
        EXPECT_EQ(status.rfind("Aviso: ", 0), 0u) << status;
        for (const char* trecho : {"[sincronismo] podar=sim", "[pdv] logn=caixa", "modo 0640"})
            EXPECT_NE(status.find(trecho), std::string::npos) << trecho << "\n" << status;
        // The password's value must never reach the status line.
        EXPECT_EQ(status.find("segredo"), std::string::npos) << status;
    }
    pdv::DefinePastaDados({});
    std::filesystem::remove_all(pasta);
}

TEST_F(GuiTest, AnErrorThatEscapesARunGoesToTheErrorBox) {
    FechaCaixas caixas;
    // Gives data modules and an empty central database, enough for the run to take its central
    // lock before the callback is reached.
    CentralVazio central;
    int exportacoes = 0;
    // The run callback throws; the message must end in a box, and the button and check box must be
    // enabled again for another run.
    pdv::FPrincipalWindow w({nullptr, [&] {
                                 ++exportacoes;
                                 throw std::runtime_error("falha na exportação");
                             }});
    w.cbAutomatico->setChecked(false);
    w.btnExportacao->click();
    espera(50);
    EXPECT_EQ(exportacoes, 1);
    EXPECT_EQ(caixas.textos, QStringList{"falha na exportação"});
    EXPECT_TRUE(w.btnExportacao->isEnabled());
    EXPECT_TRUE(w.cbAutomatico->isEnabled());
}

TEST_F(GuiTest, TheCycleTimerWithIntervalZeroNeverFires) {
    CentralVazio central;
    int runs = 0;
    // Both callbacks count into runs, so the total shows how many were called.
    pdv::FPrincipalWindow w({[&] { ++runs; }, [&] { ++runs; }});
    // Interval 0 with the timer enabled: over 200 ms nothing fires, yet the cycle still counts as
    // enabled.
    w.setTimer(true, 0);
    espera(200);
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(w.timerHabilitado());

    // Control: a real interval fires once; the cycle re-arms with the interval read at show
    // (0 here), which must not fire again.
    w.setTimer(true, 10);
    espera(300);
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(w.timerHabilitado());
    EXPECT_FALSE(w.Timer->isActive());
}

TEST_F(GuiTest, StatusAndProgressReachTheirWidgets) {
    pdv::FPrincipalWindow w({});
    w.setStatus("Exportando Produto");
    EXPECT_EQ(w.lbStatus->text(), "Exportando Produto");
    EXPECT_EQ(w.status(), "Exportando Produto");
    // Minimum and maximum both 0 would make the bar show its busy animation; the window keeps the
    // maximum above the minimum instead.
    w.setProgressMax(0);
    w.setProgressPosition(0);
    EXPECT_GT(w.pbPrincipal->maximum(), w.pbPrincipal->minimum());  // no busy animation
    w.setProgressMax(4);
    w.setProgressPosition(3);
    EXPECT_EQ(w.pbPrincipal->value(), 3);
    EXPECT_EQ(w.pbPrincipal->maximum(), 4);
    // A position past the maximum is kept as given by progressPosition, while the bar shows the
    // maximum, 4.
    w.setProgressPosition(9);
    EXPECT_EQ(w.progressPosition(), 9);
    EXPECT_EQ(w.pbPrincipal->value(), 4);
}

TEST_F(GuiTest, AlertSizeFollowsTheText) {
    // Half the screen width bounds a long alert's width; the checks below allow 16 px over it.
    const int metade = tela().width() / 2;
    {
        pdv::TFAlerta a;
        // Spaces, CR LF and the tab around the text are trimmed; a short text keeps the 406 by 136
        // size, centred on the screen, with 1 px of slack vertically.
        a.Prepara("  Atenção\r\n\t ", TTipoAlerta::TAPressioneESC, "", "");
        EXPECT_EQ(a.texto->text(), "Atenção");
        EXPECT_EQ(a.size(), QSize(406, 136));
        EXPECT_EQ(a.geometry().center().x(), tela().center().x());
        EXPECT_LE(std::abs(a.geometry().center().y() - tela().center().y()), 1);
    }
    {
        QString longo;
        // 80 words of about nine characters each, long enough to wrap: the width grows toward half
        // the screen and the height passes 136.
        for (int i = 0; i < 80; ++i) longo += "palavra" + QString::number(i) + " ";
        pdv::TFAlerta a;
        a.Prepara(longo, TTipoAlerta::TAPressioneESC, "", "");
        EXPECT_GE(a.width(), 406);
        EXPECT_LE(a.width(), metade + 16);
        EXPECT_GT(a.height(), 136);
        EXPECT_LE(std::abs(a.geometry().center().x() - tela().center().x()), 1);
        // Every wrapped line fits: the label is as tall as the text needs.
        a.show();
        espera(20);
        EXPECT_GE(a.texto->height(), a.texto->heightForWidth(a.texto->width()));
    }
    // The alert has no frame, so the window manager draws no close button for it.
    EXPECT_TRUE(pdv::TFAlerta().windowFlags().testFlag(Qt::FramelessWindowHint));
}

TEST_F(GuiTest, AlertKindsSetButtonsHintAndFocus) {
    struct Caso {
        TTipoAlerta tipo;
        bool botoes;
        QString confirmar, cancelar;
        const char* foco;  // objectName of the focused button, or nullptr
    };
    const Caso casos[] = {
        {TTipoAlerta::TAConfirmaCancela, true, "Confirmar", "Cancelar", "BtnConfirmar"},
        {TTipoAlerta::TASimNao, true, "Sim", "Não", "BtnConfirmar"},
        {TTipoAlerta::TAPressioneESC, false, "", "", nullptr},
        {TTipoAlerta::TANaoSim, true, "Sim", "Não", "BtnCancelar"},
        {TTipoAlerta::TAPersonalizado, true, "Gravar", "Descartar", "BtnConfirmar"},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(static_cast<int>(k.tipo));
        pdv::TFAlerta a;
        // The custom captions are passed in every case; only TAPersonalizado shows them, and
        // TANaoSim keeps the Sim and Não captions but puts the focus on Cancelar.
        a.Prepara("Texto", k.tipo, "Gravar", "Descartar");
        a.show();
        espera(10);
        EXPECT_EQ(a.GridPanel1->isVisible(), k.botoes);
        EXPECT_EQ(a.BtnConfirmar->isVisible(), k.botoes);
        EXPECT_EQ(a.BtnCancelar->isVisible(), k.botoes);
        // Label2 keeps its text in every kind and shows only when the buttons are hidden.
        EXPECT_EQ(a.Label2->isVisible(), !k.botoes);
        EXPECT_EQ(a.Label2->text(), "Pressione ESC Para Continuar.");
        EXPECT_EQ(a.BtnConfirmar->size(), QSize(75, 28));
        EXPECT_EQ(a.BtnCancelar->size(), QSize(75, 28));
        if (k.botoes) {
            EXPECT_EQ(a.BtnConfirmar->text(), k.confirmar);
            EXPECT_EQ(a.BtnCancelar->text(), k.cancelar);
            ASSERT_NE(a.focusWidget(), nullptr);
            EXPECT_EQ(a.focusWidget()->objectName(), k.foco);
        }
        EXPECT_EQ(a.TipoAlerta, k.tipo);
        // Resposta is false before any answer.
        EXPECT_FALSE(a.Resposta);
    }
}

TEST_F(GuiTest, AlertKeysEscClosesAltF4DoesNotCtrlCCopies) {
    pdv::TFAlerta a;
    a.Prepara("Falha ao copiar o campo", TTipoAlerta::TAPressioneESC, "", "");
    a.show();
    espera(10);
    // The clipboard is seeded with another text, so the next check proves the copy happened.
    QGuiApplication::clipboard()->setText("antes");
    tecla(&a, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Falha ao copiar o campo");

    tecla(&a, Qt::Key_F4, Qt::AltModifier);
    espera(10);
    EXPECT_TRUE(a.isVisible());
    // The close event is sent straight to the alert, and it must stay open.
    QCloseEvent fechar;  // what the window manager sends for Alt+F4
    QApplication::sendEvent(&a, &fechar);
    espera(10);
    EXPECT_TRUE(a.isVisible());

    // Escape closes the alert and leaves Resposta false.
    tecla(&a, Qt::Key_Escape);
    espera(10);
    EXPECT_FALSE(a.isVisible());
    EXPECT_FALSE(a.Resposta);
}

TEST_F(GuiTest, KeysReachTheWindowBeforeItsButtons) {
    pdv::TFAlerta a;
    a.Prepara("Confirma a exportação?", TTipoAlerta::TAConfirmaCancela, "", "");
    a.show();
    espera(10);
    // Keys sent to the focused button still reach the window's handling: Ctrl+C copies the alert's
    // text and Escape closes it.
    tecla(a.BtnConfirmar, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Confirma a exportação?");
    tecla(a.BtnConfirmar, Qt::Key_Escape);
    espera(10);
    EXPECT_FALSE(a.isVisible());
    EXPECT_FALSE(a.Resposta);
}

// MostraAlerta runs the alert modally, so a single-shot timer set before the call acts on it from
// inside its event loop.
TEST_F(GuiTest, MostraAlertaAnswersTrueOnlyWhenConfirmed) {
    struct Caso {
        const char* acao;
        TTipoAlerta tipo;
        bool esperado;
    };
    const Caso casos[] = {{"confirmar", TTipoAlerta::TASimNao, true},
                          {"cancelar", TTipoAlerta::TASimNao, false},
                          {"esc", TTipoAlerta::TAConfirmaCancela, false},
                          {"esc", TTipoAlerta::TAPressioneESC, false}};
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.acao);
        bool agiu = false;
        // After 20 ms the timer finds the modal alert and confirms, cancels or presses Escape;
        // agiu proves an alert was there to act on.
        QTimer::singleShot(20, [&] {
            auto* a = qobject_cast<pdv::TFAlerta*>(QApplication::activeModalWidget());
            if (!a) return;
            agiu = true;
            const std::string acao = k.acao;
            if (acao == "confirmar") a->BtnConfirmar->click();
            else if (acao == "cancelar") a->BtnCancelar->click();
            else tecla(a, Qt::Key_Escape);
        });
        // Keeps a broken alert from hanging the test.
        QTimer guarda;
        // The 3 s guard closes whatever modal dialog is left, so a broken alert cannot block the
        // loop; if it is still active afterwards, the alert closed on its own.
        guarda.setSingleShot(true);
        QObject::connect(&guarda, &QTimer::timeout, [] {
            if (auto* a = qobject_cast<QDialog*>(QApplication::activeModalWidget())) a->done(0);
        });
        guarda.start(3000);
        EXPECT_EQ(pdv::MostraAlerta("Continuar?", k.tipo), k.esperado);
        EXPECT_TRUE(agiu);
        EXPECT_TRUE(guarda.isActive()) << "closed only by the safety timer";
    }
}

}  // namespace
