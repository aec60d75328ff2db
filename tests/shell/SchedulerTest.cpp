// The main window's behaviour over a real central database: the show sequence arms the
// scheduler, then the cycle timer, the countdown, the mode box and the buttons.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "ShellTestSupport.h"
#include "app/shell/Principal.h"
#include "config/AppPaths.h"
#include "motor/DataModules.h"
#include "support/PgCluster.h"

namespace {

using namespace shelltest;

// The central database and ini are built once for the whole suite, with the PDV port closed. The
// front end, controls and window are rebuilt for every test.
class SchedulerTest : public ::testing::Test {
protected:
    // Static pointers because SetUpTestSuite is static, heap-allocated so they live across every
    // test of the suite.
    static void SetUpTestSuite() {
        banco_ = new std::string(CriaBancoCentral());
        pasta_ = new TempDir;
        EscreveIni(pasta_->path(), *banco_, pgtest::cluster().port, PortaFechada());
    }
    // The folder is removed first. banco_ is freed only after dropDatabase has used its name.
    static void TearDownTestSuite() {
        delete pasta_;
        pgtest::dropDatabase(*banco_);
        delete banco_;
    }

    void SetUp() override {
        pdv::DefinePastaDados(pasta_->path());
        pdv::setFrontEnd(&fe);
        pdv::CriaDataModules();
    }
    void TearDown() override {
        // The window is destroyed before the data modules it was shown against are released.
        principal.reset();
        pdv::LiberaDataModules();
        pdv::setFrontEnd(nullptr);
        pdv::DefinePastaDados({});
    }

    void sql(const std::string& s) { pgtest::execSql(*banco_, s); }

    // A window shown with interval t in configuracao2.
    void mostra(int t, bool marcado = true) {
        // configuracao2 is left with a single row, and t is the interval in milliseconds.
        sql("delete from configuracao2; insert into configuracao2 (codconfiguracao, "
            "temposincronismopdv) values (1, " + std::to_string(t) + ")");
        // Fresh controls on each call, so loop cases do not inherit timer or caption state from
        // the previous window.
        c = FakeControles{};
        c.marcado = marcado;
        principal = std::make_unique<pdv::TFPrincipal>(c, execucoes());
        principal->FormShow();
    }

    // The first callback is the import run and the second the export run. Each appends its name to
    // log before calling the optional hook, so tests see both order and count.
    pdv::Execucoes execucoes() {
        return {[this] {
                    log.push_back("importacao");
                    if (aoImportar) aoImportar();
                },
                [this] {
                    log.push_back("exportacao");
                    if (aoExportar) aoExportar();
                }};
    }

    static std::string* banco_;
    static TempDir* pasta_;
    RecordingFrontEnd fe;
    FakeControles c;
    std::unique_ptr<pdv::TFPrincipal> principal;
    std::vector<std::string> log;
    // These hooks let a test act from inside a run, for example to inspect controls or throw.
    std::function<void()> aoImportar, aoExportar;
};

std::string* SchedulerTest::banco_ = nullptr;
TempDir* SchedulerTest::pasta_ = nullptr;

TEST_F(SchedulerTest, ShowReadsTheIntervalAndArmsBothTimers) {
    struct Caso {
        int t;
        const char* hms;
        double tempo;
    };
    // Hours do not wrap: 360000000 ms is 100 h. Tempo is t / 1000 in seconds, so 90500 gives 90.5.
    const Caso casos[] = {{60000, "00:01:00", 60},     {90500, "00:01:30", 90.5},
                          {0, "00:00:00", 0},          {86400000, "24:00:00", 86400},
                          {360000000, "100:00:00", 360000}};
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.t);
        mostra(k.t);
        EXPECT_TRUE(principal->conectado());
        EXPECT_TRUE(principal->pronto());
        EXPECT_EQ(c.legenda, std::string("Envio / Recebimento Automático a cada ") + k.hms);
        EXPECT_TRUE(c.timer);
        EXPECT_EQ(c.intervalo, k.t);
        EXPECT_TRUE(c.tmTempo);
        EXPECT_DOUBLE_EQ(principal->Tempo, k.tempo);
        EXPECT_EQ(c.textoTempo, "");
        // rfind with position 0 is a starts-with test.
        EXPECT_EQ(c.titulo.rfind(std::string(pdv::kTituloPrincipal) + " - Início: ", 0), 0u)
            << c.titulo;
        // More than 20 characters beyond the bare title means " - Início: " was followed by an
        // actual start stamp.
        EXPECT_GT(c.titulo.size(), std::string(pdv::kTituloPrincipal).size() + 20);
        EXPECT_FALSE(c.botoesHabilitados);  // box ticked at design
    }
    EXPECT_TRUE(log.empty());
}

// With no configuracao2 row, the interval reads as 0. With the box unticked, the buttons come out
// enabled even though they were disabled beforehand.
TEST_F(SchedulerTest, ShowWithoutAConfiguracao2RowReadsZeroAndLeavesButtonsToTheBox) {
    sql("delete from configuracao2");
    c.marcado = false;
    c.botoesHabilitados = false;
    principal = std::make_unique<pdv::TFPrincipal>(c, execucoes());
    principal->FormShow();
    EXPECT_EQ(principal->intervalo(), 0);
    EXPECT_EQ(c.legenda, "Envio / Recebimento Automático a cada 00:00:00");
    EXPECT_TRUE(c.botoesHabilitados);
}

TEST_F(SchedulerTest, CountdownRunsDownToTwoAndStartsAgain) {
    struct Caso {
        int t;
        std::vector<std::string> esperado;
    };
    std::vector<std::string> sessenta;
    // 60 down to 2 is 59 ticks, and the 60th tick shows the restart at 60.
    for (int i = 60; i >= 2; --i) sessenta.push_back(std::to_string(i));
    sessenta.push_back("60");
    std::vector<std::string> noventa;
    // 90.5 down to 1.5 is 90 ticks, because 1.5 is still above 1. The next tick restarts at 90.5.
    for (int i = 90; i >= 1; --i) noventa.push_back(std::to_string(i) + ".5");
    noventa.push_back("90.5");
    const Caso casos[] = {{60000, sessenta}, {90500, noventa}};
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.t);
        mostra(k.t);
        std::vector<std::string> mostrados;
        const std::string prefixo = "Envio / Recebimento Automático ";
        for (std::size_t i = 0; i < k.esperado.size(); ++i) {
            principal->tmTempoTimer();
            ASSERT_EQ(c.textoTempo.rfind(prefixo, 0), 0u) << c.textoTempo;
            mostrados.push_back(c.textoTempo.substr(prefixo.size()));
        }
        EXPECT_EQ(mostrados, k.esperado);
    }
}

TEST_F(SchedulerTest, TheBoxSwitchesBetweenAutomaticAndManual) {
    mostra(60000);
    // Five ticks from 60 leave Tempo at 55. Later, a value of 60 after re-ticking proves a restart
    // rather than a continuation.
    for (int i = 0; i < 5; ++i) principal->tmTempoTimer();
    ASSERT_DOUBLE_EQ(principal->Tempo, 55);

    c.marcado = false;
    principal->cbAutomaticoClick();
    EXPECT_TRUE(c.botoesHabilitados);
    EXPECT_FALSE(c.tmTempo);
    EXPECT_EQ(c.textoTempo, "");
    EXPECT_TRUE(c.timer);  // the box never touches the cycle timer
    EXPECT_EQ(c.intervalo, 60000);

    // The stale text proves that ticking the box clears the countdown label itself.
    c.textoTempo = "stale";
    c.marcado = true;
    principal->cbAutomaticoClick();
    EXPECT_FALSE(c.botoesHabilitados);
    EXPECT_TRUE(c.tmTempo);
    EXPECT_EQ(c.textoTempo, "");
    EXPECT_DOUBLE_EQ(principal->Tempo, 60);  // countdown restarted
    EXPECT_TRUE(c.timer);
}

TEST_F(SchedulerTest, ATickWithTheBoxTickedRunsACycleAndRearms) {
    mostra(60000);
    // Seven ticks first, so Tempo at 60 afterwards shows the cycle restarted the countdown.
    for (int i = 0; i < 7; ++i) principal->tmTempoTimer();
    // Status is set beforehand, so the empty status seen inside the run shows the cycle clears it
    // before starting.
    fe.setStatus("Exportando Produto");
    aoImportar = [this] {
        // While the cycle runs nothing can start another.
        EXPECT_FALSE(c.timer);
        EXPECT_FALSE(c.tmTempo);
        EXPECT_EQ(c.textoTempo, "");
        EXPECT_EQ(fe.status(), "");
        EXPECT_FALSE(c.botoesHabilitados);
        EXPECT_FALSE(c.automaticoHabilitado);
        fe.setStatus("Recebendo Vendas");
    };
    aoExportar = [this] { fe.setStatus("Exportando Cliente"); };
    principal->TimerTimer();
    // A cycle runs import, then export.
    EXPECT_EQ(log, (std::vector<std::string>{"importacao", "exportacao"}));
    EXPECT_EQ(fe.status(), "");
    EXPECT_TRUE(c.timer);
    EXPECT_EQ(c.intervalo, 60000);
    EXPECT_TRUE(c.tmTempo);
    EXPECT_DOUBLE_EQ(principal->Tempo, 60);
    EXPECT_FALSE(c.botoesHabilitados);
    EXPECT_TRUE(c.automaticoHabilitado);
}

TEST_F(SchedulerTest, ATickWithTheBoxUntickedOnlyRearms) {
    mostra(60000);
    c.marcado = false;
    principal->cbAutomaticoClick();
    // The timer is forced off, so finding it on afterwards proves this tick re-armed it with the
    // same interval.
    c.timer = false;
    principal->TimerTimer();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(c.timer);
    EXPECT_EQ(c.intervalo, 60000);
    EXPECT_FALSE(c.tmTempo);
    EXPECT_TRUE(c.botoesHabilitados);
}

TEST_F(SchedulerTest, ButtonsRunTheirRunsWithoutTouchingTheTimers) {
    struct Caso {
        const char* nome;
        void (pdv::TFPrincipal::*handler)();
        std::vector<std::string> esperado;
    };
    const Caso casos[] = {
        {"Exportar", &pdv::TFPrincipal::btnExportacaoClick, {"exportacao"}},
        {"Importar", &pdv::TFPrincipal::btnImportacaoClick, {"importacao", "exportacao"}}};
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nome);
        mostra(60000);
        c.marcado = false;
        principal->cbAutomaticoClick();
        log.clear();
        ((*principal).*k.handler)();
        EXPECT_EQ(log, k.esperado);
        EXPECT_TRUE(c.timer);
        EXPECT_FALSE(c.tmTempo);
        EXPECT_TRUE(c.botoesHabilitados);
    }
}

TEST_F(SchedulerTest, NothingStartsInsideARun) {
    // Started in manual mode, so the buttons are enabled until the export begins.
    mostra(60000, false);
    aoExportar = [this] {
        // The user ticks the box and the cycle timer fires while the export runs.
        c.marcado = true;
        principal->cbAutomaticoClick();
        EXPECT_FALSE(c.botoesHabilitados);
        principal->TimerTimer();
        principal->btnImportacaoClick();
        principal->btnExportacaoClick();
        EXPECT_TRUE(c.timer);  // the tick re-armed the timer
        EXPECT_EQ(c.intervalo, 60000);
    };
    principal->btnExportacaoClick();
    // A single "exportacao" shows that none of the nested calls made inside the run started
    // another.
    EXPECT_EQ(log, (std::vector<std::string>{"exportacao"}));
    EXPECT_FALSE(principal->emExecucao());
    // The box was ticked inside the run, so once the run ends the buttons stay disabled.
    EXPECT_FALSE(c.botoesHabilitados);  // the box is ticked now
}

TEST_F(SchedulerTest, ControlsComeBackAfterARunThatThrows) {
    struct Caso {
        const char* nome;
        void (pdv::TFPrincipal::*handler)();
        bool marcado;
        // Button cases run with the box unticked, and the timer case runs with it ticked.
        bool timerDepois;  // a failed cycle leaves the cycle timer off
    };
    const Caso casos[] = {{"Exportar", &pdv::TFPrincipal::btnExportacaoClick, false, true},
                          {"Importar", &pdv::TFPrincipal::btnImportacaoClick, false, true},
                          {"Timer", &pdv::TFPrincipal::TimerTimer, true, false}};
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nome);
        mostra(60000, k.marcado);
        log.clear();
        bool viuDesabilitados = false;
        aoExportar = [&] {
            viuDesabilitados = !c.botoesHabilitados && !c.automaticoHabilitado;
            throw std::runtime_error("falhou");
        };
        EXPECT_THROW(((*principal).*k.handler)(), std::runtime_error);
        EXPECT_TRUE(viuDesabilitados);
        EXPECT_FALSE(principal->emExecucao());
        EXPECT_TRUE(c.automaticoHabilitado);
        // After the throw, the buttons follow the box: enabled only when it is unticked.
        EXPECT_EQ(c.botoesHabilitados, !k.marcado);
        EXPECT_EQ(c.timer, k.timerDepois);
        if (!k.timerDepois) {
            EXPECT_FALSE(c.tmTempo);
            EXPECT_EQ(c.textoTempo, "");
        }
        // The next press runs normally.
        aoExportar = nullptr;
        log.clear();
        principal->btnExportacaoClick();
        EXPECT_EQ(log, (std::vector<std::string>{"exportacao"}));
    }
}

}  // namespace
