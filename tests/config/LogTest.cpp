/*
 * Tests the two error-log writers: GravaLog, which writes one line per entry, and
 * GravaLogDetalhado, which writes a captioned block naming a picture path in the LOG folder. It
 * also covers EscapaLog, the entry counter and the failures both writers raise. The fixture points
 * the data folder at a temporary directory, so CaminhoLogErros resolves there, and it pins LC_TIME
 * to "C" so times read day/month/year. Clocks are passed in as callables, which makes every
 * expected byte exact; tickingClock gives a later time on each reading. TearDown undoes the folder
 * and front-end settings that the tests change.
 */
#include "config/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "ConfigTestSupport.h"
#include "config/AppPaths.h"
#include "config/FrontEnd.h"
#include "config/LocaleDateTime.h"
#include "motor/Conexao.h"
#include "motor/DataModules.h"
#include "support/RecordingFrontEnd.h"
#include "support/SessaoDeTeste.h"

namespace pdv {
namespace {

// Seventy dashes end every entry of both writers, and they also open each detailed entry.
const std::string kSep(70, '-');

using pdv::HoraLocal;

// A clock that starts at a fixed local time and moves one second per reading.
Relogio tickingClock(std::chrono::system_clock::time_point start) {
    // The time point lives on the heap behind a shared_ptr, so every copy of the returned callable
    // advances the same clock.
    auto next = std::make_shared<std::chrono::system_clock::time_point>(start);
    return [next] {
        auto t = *next;
        *next += std::chrono::seconds(1);
        return t;
    };
}

using pgtest::RecordingFrontEnd;

class ErrorLog : public ::testing::Test {
protected:
    // Every path below, the log file and the LOG folder alike, is derived from this data folder.
    void SetUp() override { DefinePastaDados(dir.path()); }
    // Resetting the folder and the front end keeps later tests from writing into this test's
    // deleted directory or alerting through a front end that no longer exists.
    void TearDown() override {
        DefinePastaDados({});
        setFrontEnd(nullptr);
    }
    std::string log() const { return test::readFile(CaminhoLogErros()); }

    test::TempDir dir;
    // Under the "C" locale DataHoraPadrao gives 13/12/2026 07:44:16 for t0, which is the form
    // every expected text below assumes.
    test::LocaleGuard cTime{LC_TIME, "C"};  // day/month/year form
    const std::chrono::system_clock::time_point t0 = HoraLocal(2026, 12, 13, 7, 44, 16);
};

TEST_F(ErrorLog, LogFileIsNamedAfterTheExecutableInTheOverrideFolder) {
    // The file takes the test executable's name, test_config, with a .log extension, and it sits
    // in the data folder itself.
    EXPECT_EQ(CaminhoLogErros(), dir.path() / "test_config.log");
}

// A GravaLog entry is the label, a blank, the date and time, a colon and the escaped message,
// followed by a newline and one separator line; an empty message still ends with the colon.
TEST_F(ErrorLog, GravaLogLayout) {
    struct Case {
        std::string label, message, line1;
    };
    const std::vector<Case> cases = {
        {"ExportaProduto", "relation \"produto\" does not exist",
         "ExportaProduto 13/12/2026 07:44:16:relation \"produto\" does not exist\n"},
        {"ConectaBancoPDV IP: 10.0.0.9 - pdv1", "timeout expired",
         "ConectaBancoPDV IP: 10.0.0.9 - pdv1 13/12/2026 07:44:16:timeout expired\n"},
        {"RecebeVendas", "", "RecebeVendas 13/12/2026 07:44:16:\n"},
        // A server message keeps to its entry: its line breaks are written as escapes.
        {"RecebeVendas", "ERROR: falha\nDETAIL: linha 2\nlinha 3",
         "RecebeVendas 13/12/2026 07:44:16:ERROR: falha\\nDETAIL: linha 2\\nlinha 3\n"},
        {"Ação", "Não", "Ação 13/12/2026 07:44:16:Não\n"},
    };
    for (const Case& c : cases) {
        // Both writers append, so removing the file first leaves log() holding only this case's
        // entry.
        std::filesystem::remove(CaminhoLogErros());
        GravaLog(c.label, c.message, [&] { return t0; });
        EXPECT_EQ(log(), c.line1 + kSep + "\n") << c.label;
    }
}

TEST_F(ErrorLog, GravaLogDetalhadoLayout) {
    // With tickingClock, the first reading (07:44:16) names the picture and the second (07:44:17)
    // fills the Data / Hora line, so the two differ by one second.
    GravaLogDetalhado("ConexaoBanco", "", "AtivarDB", "connection refused", false,
                      tickingClock(t0));
    // The picture path is LOG/<module>_<stamp>.bmp, where the stamp is the CarimboDataHora form of
    // the first clock reading.
    const std::string foto = (dir.path() / "LOG" / "ConexaoBanco_13-12-2026_07-44-16.bmp").string();
    // The stamp reads the clock first, the "Data / Hora" line second.
    EXPECT_EQ(log(), kSep + "\n"
                     "Data / Hora : 13/12/2026 07:44:17\n"
                     "Modulo      : ConexaoBanco\n"
                     "Tabela      : \n"
                     "Função      : AtivarDB\n"
                     "Foto        : " + foto + "\n"
                     "Erro        : connection refused\n" +
                     kSep + "\n");
}

TEST_F(ErrorLog, TwoDetailedEntriesAreDividedByTwoSeparators) {
    auto clock = [&] { return t0; };
    GravaLogDetalhado("Funcoes", "", "LiberarMemoria", "a", false, clock);
    GravaLogDetalhado("Funcoes", "tab", "LiberarMemoria", "b\nc", false, clock);
    const std::string foto = (dir.path() / "LOG" / "Funcoes_13-12-2026_07-44-16.bmp").string();
    auto entry = [&](const std::string& table, const std::string& msg) {
        return kSep + "\nData / Hora : 13/12/2026 07:44:16\nModulo      : Funcoes\nTabela      : " +
               table + "\nFunção      : LiberarMemoria\nFoto        : " + foto +
               "\nErro        : " + msg + "\n" + kSep + "\n";
    };
    // Each detailed entry opens and closes with a separator, so two entries in a row leave two
    // separator lines between them, and the second message's newline is written as the two
    // characters \n.
    EXPECT_EQ(log(), entry("", "a") + entry("tab", "b\\nc"));
}

// EscapaLog writes control characters, DEL and the Unicode line and paragraph separators as
// escapes, and it doubles backslashes so that no written escape can be mistaken for text;
// printable UTF-8 and quotes pass unchanged.
TEST_F(ErrorLog, TextFromTheDatabasesCannotForgeLines) {
    struct Case {
        const char* name;
        std::string text, written;
    };
    const std::vector<Case> cases = {
        {"Newline", "pdv1\nFAKE 01/01/2026 00:00:00:forjado", "pdv1\\nFAKE 01/01/2026 00:00:00:forjado"},
        {"CrLf", "a\r\n" + kSep + "\r\nb", "a\\r\\n" + kSep + "\\r\\nb"},
        {"Tab", "a\tb", "a\\tb"},
        {"Escape", "\x1b[2Ja", "\\x1b[2Ja"},
        {"Nul", std::string("a\0b", 3), "a\\x00b"},
        {"Del", "a\x7f", "a\\x7f"},
        {"UnicodeLineBreaks", "a\u2028b\u2029c\u0085d", "a\\u2028b\\u2029c\\u0085d"},
        {"BackslashIsDoubled", "C:\\pdv\\n", "C:\\\\pdv\\\\n"},
        {"PrintableKept", "Ação € \"x\" ~", "Ação € \"x\" ~"},
    };
    auto clock = [&] { return t0; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EscapaLog(c.text), c.written);
        std::filesystem::remove(CaminhoLogErros());
        // The text goes into the label as well as the message, so escaping has to apply to both
        // parts of a GravaLog entry.
        GravaLog("ConectaBancoPDV IP: 10.0.0.1 NOMEDB: " + c.text, c.text, clock);
        EXPECT_EQ(log(), "ConectaBancoPDV IP: 10.0.0.1 NOMEDB: " + c.written +
                             " 13/12/2026 07:44:16:" + c.written + "\n" + kSep + "\n");
        std::filesystem::remove(CaminhoLogErros());
        GravaLogDetalhado(c.text, c.text, c.text, c.text, false, clock);
        const std::string l = log();
        // Eight newlines means the opening separator, six captioned lines and the closing
        // separator; no input can add a line.
        EXPECT_EQ(std::count(l.begin(), l.end(), '\n'), 8);
        for (const char* caption : {"Modulo      : ", "Tabela      : ", "Função      : ",
                                    "Erro        : "})
            EXPECT_NE(l.find(caption + c.written + "\n"), std::string::npos) << caption;
    }
}

// This runs end to end: ConectaBancoPDV fails against port 1 and writes one GravaLog entry whose
// label carries the PDV's database name. The entry keeps to two lines, itself and its separator.
TEST_F(ErrorLog, AnUnreachablePdvWithALineBreakInItsNameIsOneEntry) {
    // The roster's nomedb goes into the label, libpq's multi-line message into the entry.
    CriaDataModules();
    DM1().configPDV.porta = "1";  // nothing listens there
    const bool conectou =
        ConectaBancoPDV(*pdvtest::SessaoNoPDV("127.0.0.1", "pdv1\nFAKE 01/01/2026 00:00:00:ok"));
    LiberaDataModules();
    EXPECT_FALSE(conectou);
    const std::string l = log();
    EXPECT_EQ(std::count(l.begin(), l.end(), '\n'), 2) << l;
    // rfind starting at position 0 matches only at the start, so this checks that the log begins
    // with the escaped label.
    EXPECT_EQ(l.rfind("ConectaBancoPDV IP: 127.0.0.1 NOMEDB: pdv1\\nFAKE 01/01/2026 00:00:00:ok ", 0),
              0u)
        << l;
}

// The first write creates the file, later writes append to it, and a file that was deleted is
// created again by the next write.
TEST_F(ErrorLog, FirstEntryCreatesLaterEntriesAppendDeletedLogIsRecreated) {
    auto clock = [&] { return t0; };
    const std::string first = "A 13/12/2026 07:44:16:1\n" + kSep + "\n";
    const std::string second = "B 13/12/2026 07:44:16:2\n" + kSep + "\n";
    ASSERT_FALSE(std::filesystem::exists(CaminhoLogErros()));
    GravaLog("A", "1", clock);
    EXPECT_EQ(log(), first);
    GravaLog("B", "2", clock);
    EXPECT_EQ(log(), first + second);

    std::filesystem::remove(CaminhoLogErros());
    GravaLog("B", "2", clock);
    EXPECT_EQ(log(), second);

    std::filesystem::remove(CaminhoLogErros());
    GravaLogDetalhado("M", "", "F", "x", false, clock);
    GravaLog("A", "1", clock);
    // The one-line entry comes after the detailed one, at the end of the file, while the detailed
    // entry opens the file.
    EXPECT_EQ(log().substr(log().size() - first.size()), first);
    EXPECT_EQ(log().rfind(kSep + "\nData / Hora : ", 0), 0u);
}

// Only the detailed writer creates the LOG folder. It leaves the folder empty, because the picture
// is only named and no file is written there.
TEST_F(ErrorLog, DetailedEntryCreatesTheLogFolderOnlyAsFolder) {
    ASSERT_FALSE(std::filesystem::exists(dir.path() / "LOG"));
    GravaLog("A", "1");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "LOG"));
    GravaLogDetalhado("Funcoes", "", "LiberarMemoria", "x", false);
    ASSERT_TRUE(std::filesystem::is_directory(dir.path() / "LOG"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "LOG"));
}

// The override folder a/b does not exist yet; the detailed writer creates it together with LOG,
// and the log file then lands in it.
TEST_F(ErrorLog, MissingParentsOfTheOverrideFolderAreCreatedForTheLogFolder) {
    DefinePastaDados(dir.path() / "a" / "b");
    EXPECT_NO_THROW(GravaLogDetalhado("M", "", "F", "x", false));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b" / "LOG"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "a" / "b" / "test_config.log"));
}

// When the flag is true, the alert comes after the entry is written, so the log snapshot taken
// inside onAlert already holds it. A false flag and GravaLog raise no alert.
TEST_F(ErrorLog, ShowFlagAlertsAfterWriting) {
    RecordingFrontEnd fe;
    std::vector<std::string> logAoAlertar;
    fe.onAlert = [&] { logAoAlertar.push_back(log()); };
    setFrontEnd(&fe);
    GravaLogDetalhado("ConexaoBanco", "", "AtivarDB", "sem conexão", true);
    ASSERT_EQ(fe.alerts.size(), 1u);
    EXPECT_EQ(fe.alerts[0].text, "sem conexão");
    // The alert is of the press-ESC kind and has no confirm or cancel captions.
    EXPECT_EQ(fe.alerts[0].kind, TTipoAlerta::TAPressioneESC);
    EXPECT_EQ(fe.alerts[0].confirm, "");
    EXPECT_EQ(fe.alerts[0].cancel, "");
    ASSERT_EQ(logAoAlertar.size(), 1u);
    EXPECT_NE(logAoAlertar[0].find("Erro        : sem conexão\n"), std::string::npos);

    GravaLogDetalhado("ConexaoBanco", "", "AtivarDB", "outra", false);
    GravaLog("X", "y");
    EXPECT_EQ(fe.alerts.size(), 1u);
}

// The counter is shared by the process and never reset here, so the test checks growth from its
// value at the start.
TEST_F(ErrorLog, CounterCountsEntriesOfBothWriters) {
    const std::uint64_t before = EntradasGravadasLog();
    GravaLog("A", "1");
    EXPECT_EQ(EntradasGravadasLog(), before + 1);
    GravaLogDetalhado("M", "", "F", "x", false);
    EXPECT_EQ(EntradasGravadasLog(), before + 2);
}

TEST_F(ErrorLog, OpenFailureIsRaisedAndNotCounted) {
    // A directory at the log path cannot be opened as a file, so both writers throw
    // std::system_error and the counter stays where it was.
    std::filesystem::create_directory(CaminhoLogErros());  // a folder cannot be opened for writing
    const std::uint64_t before = EntradasGravadasLog();
    EXPECT_THROW(GravaLog("A", "1"), std::system_error);
    EXPECT_THROW(GravaLogDetalhado("M", "", "F", "x", false), std::system_error);
    EXPECT_EQ(EntradasGravadasLog(), before);
}

TEST_F(ErrorLog, LogFolderFailureIsRaisedBeforeTheAlert) {
    RecordingFrontEnd fe;
    setFrontEnd(&fe);
    // A file named LOG blocks the folder from being created; that error is raised before the alert
    // and before anything reaches the log.
    test::writeFile(dir.path() / "LOG", "not a folder");
    EXPECT_THROW(GravaLogDetalhado("M", "", "F", "x", true), std::system_error);
    EXPECT_TRUE(fe.alerts.empty());
    EXPECT_FALSE(std::filesystem::exists(CaminhoLogErros()));
}

TEST_F(ErrorLog, WriteFailureIsRaised) {
    // Writes to /dev/full fail for lack of space, and the symlink makes the log path refer to it,
    // so the error shows up on writing rather than on opening.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    DefinePastaDados(dir.path() / "full");
    std::filesystem::create_directory(dir.path() / "full");
    std::filesystem::create_symlink("/dev/full", CaminhoLogErros());
    EXPECT_THROW(GravaLog("A", "1"), std::system_error);
}

}  // namespace
}  // namespace pdv
