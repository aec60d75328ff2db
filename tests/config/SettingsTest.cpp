/*
 * Tests LeSettings, which reads the ini file into Settings as raw text and falls back to defaults
 * for missing files, sections and keys. Numbers are converted only on demand, by portaNumero,
 * timeoutSegundos and ConverteInteiro, and senhaEfetiva applies the criptografada=SIM rule.
 * ValidaSettings is a separate step that raises ErroSettings naming the file and then the section
 * and key or the line, without ever showing a password. Reading also records warnings for ignored
 * lines in avisos, and records in secaoParecida a section name close to one of the program's own.
 */
#include "config/Settings.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "config/Descriptografa.h"

namespace pdv {
namespace {

class SettingsFile : public ::testing::Test {
protected:
    // Writes the contents to arquivo.ini in the temporary folder and reads them back, so each test
    // starts from exactly the text it gives.
    Settings read(const std::string& contents) {
        test::writeFile(dir.path() / "arquivo.ini", contents);
        return LeSettings(dir.path() / "arquivo.ini");
    }
    test::TempDir dir;
};

// Every other default is checked against the shipped example (ExemploSettingsTest), which
// holds a placeholder password instead: only here is the password of a file without one.
TEST_F(SettingsFile, NoPasswordInTheFileConnectsWithTheOneThePdvDatabasesAreInstalledWith) {
    // The file is never written here, so every value, the password included, comes from the
    // defaults.
    const Settings s = LeSettings(dir.path() / "arquivo.ini");
    EXPECT_EQ(s.central.senhaEfetiva(), "K72WRENTUB35");
    EXPECT_EQ(s.pdv.senhaEfetiva(), "K72WRENTUB35");
}

TEST_F(SettingsFile, ReadsEveryKeyFromItsSection) {
    // Section names ignore case ([BD]), blanks around the equals sign are dropped and surrounding
    // quotes are removed. Host and nome come from [bd], while the connection keys come from
    // [dadosbanco] or [pdv].
    Settings s = read(
        "[BD]\nHost = srv.local\nnome=loja\n"
        "[dadosbanco]\nlogin=adm\nsenha=\"segredo 1\"\nporta=6543\ntimeout=30\n"
        "[pdv]\nlogin=caixa\nsenha=pdvpass\nporta=5433\ntimeout=2\n");
    EXPECT_EQ(s.central.host, "srv.local");
    EXPECT_EQ(s.central.nome, "loja");
    EXPECT_EQ(s.central.login, "adm");
    EXPECT_EQ(s.central.senhaEfetiva(), "segredo 1");
    EXPECT_EQ(s.central.portaNumero(), 6543);
    EXPECT_EQ(s.central.timeoutSegundos(), 30);
    EXPECT_EQ(s.pdv.login, "caixa");
    EXPECT_EQ(s.pdv.senhaEfetiva(), "pdvpass");
    EXPECT_EQ(s.pdv.portaNumero(), 5433);
    EXPECT_EQ(s.pdv.timeoutSegundos(), 2);
}

TEST_F(SettingsFile, MissingKeysKeepTheirDefaults) {
    // Keys of one section must not leak into the other.
    Settings s = read("[bd]\nnome=outra\nlogin=x\n[pdv]\nporta=7000\n");
    EXPECT_EQ(s.central.host, "127.0.0.1");
    EXPECT_EQ(s.central.nome, "outra");
    EXPECT_EQ(s.central.login, "postgres");
    EXPECT_EQ(s.central.porta, "5432");
    EXPECT_EQ(s.pdv.porta, "7000");
    EXPECT_EQ(s.pdv.login, "postgres");
    EXPECT_EQ(s.pdv.timeout, "5");
}

struct PasswordCase {
    const char* name;
    std::string section;  // "dadosbanco" or "pdv"
    std::string body;     // the section's lines
    std::string expected;
};

class EffectivePassword : public SettingsFile,
                          public ::testing::WithParamInterface<PasswordCase> {};

// The password is unscrambled only when criptografada reads exactly SIM after trimming; any other
// value, lowercase sim included, leaves the password as written.
TEST_P(EffectivePassword, FollowsTheSimRule) {
    const PasswordCase& c = GetParam();
    Settings s = read("[" + c.section + "]\n" + c.body);
    EXPECT_EQ(c.section == "pdv" ? s.pdv.senhaEfetiva() : s.central.senhaEfetiva(), c.expected);
}

const std::string kChave = kChaveSenha;
// The scrambled value is made with the same key the reader uses, so a correct reading unscrambles
// it back to minhaSenha.
const std::string kScrambled = Criptografa("minhaSenha", kChave);

INSTANTIATE_TEST_SUITE_P(
    Settings, EffectivePassword,
    ::testing::Values(
        PasswordCase{"SimUnscrambles", "dadosbanco",
                     "senha=" + kScrambled + "\ncriptografada=SIM\n", "minhaSenha"},
        PasswordCase{"SimWithBlanks", "dadosbanco",
                     "senha=" + kScrambled + "\ncriptografada =  SIM \n", "minhaSenha"},
        PasswordCase{"LowerCaseSimIsPlain", "dadosbanco",
                     "senha=" + kScrambled + "\ncriptografada=sim\n", kScrambled},
        PasswordCase{"OtherValueIsPlain", "dadosbanco", "senha=abc\ncriptografada=NAO\n", "abc"},
        PasswordCase{"EmptySenhaWithSim", "dadosbanco", "senha=\ncriptografada=SIM\n", ""},
        PasswordCase{"MissingSenhaWithSimUnscramblesDefault", "dadosbanco",
                     "criptografada=SIM\n", Descriptografa("K72WRENTUB35", kChave)},
        PasswordCase{"PdvSimUnscrambles", "pdv",
                     "senha=" + kScrambled + "\ncriptografada=SIM\n", "minhaSenha"},
        PasswordCase{"PdvLowerCaseSimIsPlain", "pdv", "senha=abc\ncriptografada=sim\n", "abc"}),
    [](const ::testing::TestParamInfo<PasswordCase>& info) { return info.param.name; });

// A file with no senha key but marked SIM sends the default through Descriptografa too, and the
// result is not the default itself.
TEST(SenhaEfetiva, DefaultUnscrambledDiffersFromDefault) {
    EXPECT_NE(SenhaEfetiva("K72WRENTUB35", "SIM"), "K72WRENTUB35");
}

// ConverteInteiro accepts leading blanks, a sign and leading zeros across the full 32-bit range,
// including -2147483648.
TEST(ConverteInteiro, AcceptsIntegers) {
    const std::pair<std::string, int> cases[] = {
        {"5432", 5432}, {"0", 0}, {"-1", -1}, {"+7", 7}, {"  42", 42}, {"007", 7},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}};
    for (const auto& [text, value] : cases) EXPECT_EQ(ConverteInteiro(text), value) << text;
}

// It rejects trailing blanks, embedded blanks, a lone sign, decimals, and any value outside the
// int range. The runtime_error message quotes the text exactly, so an empty string shows as ''.
TEST(ConverteInteiro, RejectsOthersWithConversionMessage) {
    for (const std::string text :
         {"abc", "", " ", "+", "-", "12a", "54 32", "5432 ", "1.5", "2147483648", "-2147483649",
          "99999999999999999999"}) {
        try {
            ConverteInteiro(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "'" + text + "' is not a valid integer value");
        }
    }
}

// Ports 1 to 65535, timeouts of at least 1 and command timeouts of 1 to 2147483 pass. A quoted '
// 3' is unquoted, and its leading blank is then accepted. Without a file, the command timeout is
// 1800 seconds.
TEST_F(SettingsFile, DefaultsAndUsableValuesPassTheCheck) {
    EXPECT_NO_THROW(ValidaSettings(LeSettings(dir.path() / "arquivo.ini")));
    Settings s = read("[dadosbanco]\nporta=1\ntimeout=1\ntimeoutcomando=2147483\n"
                      "senha=" + Criptografa("x", kChaveSenha) + "\ncriptografada=SIM\n"
                      "[pdv]\nporta=65535\ntimeout=' 3'\ntimeoutcomando=1\n");
    EXPECT_NO_THROW(ValidaSettings(s));
    EXPECT_EQ(s.central.timeoutComandoSegundos(), 2147483);
    EXPECT_EQ(s.pdv.timeoutSegundos(), 3);
    EXPECT_EQ(s.pdv.timeoutComandoSegundos(), 1);
    const Settings padrao = LeSettings(dir.path() / "nao-existe.ini");
    EXPECT_EQ(padrao.central.timeoutComandoSegundos(), 1800);
    EXPECT_EQ(padrao.pdv.timeoutComandoSegundos(), 1800);
}

struct BadSettingCase {
    const char* name;
    std::string file;
    std::string where;  // "[section] key" that the message must name
};

// With PrintTo defined, gtest prints a failing parameter by its name rather than dumping the
// struct's bytes.
void PrintTo(const BadSettingCase& c, std::ostream* os) { *os << c.name; }

class BadSetting : public SettingsFile, public ::testing::WithParamInterface<BadSettingCase> {};

// The message must contain "arquivo.ini, [section] key: " and must not show either password.
TEST_P(BadSetting, IsAnErrorThatNamesTheKeyAndNotThePassword) {
    const BadSettingCase& c = GetParam();
    const Settings s = read(c.file);
    try {
        ValidaSettings(s);
        ADD_FAILURE() << "accepted";
    } catch (const ErroSettings& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find("arquivo.ini, " + c.where + ": "), std::string::npos) << msg;
        // Passwords of three characters or fewer are left out of the check, since text that short
        // can turn up in the message by chance.
        for (const std::string& senha : {s.central.senha, s.pdv.senha})
            if (senha.size() > 3) EXPECT_EQ(msg.find(senha), std::string::npos) << msg;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BadSetting,
    ::testing::Values(
        BadSettingCase{"PortWithLetter", "[dadosbanco]\nporta=6710x\n", "[dadosbanco] porta"},
        BadSettingCase{"PortEmpty", "[dadosbanco]\nporta=\n", "[dadosbanco] porta"},
        BadSettingCase{"PortZero", "[dadosbanco]\nporta=0\n", "[dadosbanco] porta"},
        BadSettingCase{"PortTooHigh", "[dadosbanco]\nporta=65536\n", "[dadosbanco] porta"},
        BadSettingCase{"TimeoutZero", "[dadosbanco]\ntimeout=0\n", "[dadosbanco] timeout"},
        BadSettingCase{"TimeoutNegative", "[dadosbanco]\ntimeout=-5\n", "[dadosbanco] timeout"},
        BadSettingCase{"CommandTimeoutZero", "[dadosbanco]\ntimeoutcomando=0\n",
                       "[dadosbanco] timeoutcomando"},
        BadSettingCase{"CommandTimeoutPastTheServerLimit",
                       "[dadosbanco]\ntimeoutcomando=2147484\n", "[dadosbanco] timeoutcomando"},
        BadSettingCase{"ScrambledPasswordNotUtf8",
                       "[dadosbanco]\nsenha=segredo\xFF\ncriptografada=SIM\n",
                       "[dadosbanco] senha"},
        BadSettingCase{"PdvPortWithLetter", "[pdv]\nporta=5432a\n", "[pdv] porta"},
        BadSettingCase{"PdvTimeoutZero", "[pdv]\ntimeout=0\n", "[pdv] timeout"},
        BadSettingCase{"PdvCommandTimeoutText", "[pdv]\ntimeoutcomando=muito\n",
                       "[pdv] timeoutcomando"},
        BadSettingCase{"PdvScrambledPasswordNotUtf8",
                       "[pdv]\nsenha=segredo\xC3\ncriptografada=SIM\n", "[pdv] senha"},
        BadSettingCase{"ParallelZero", "[sincronismo]\nparalelos=0\n",
                       "[sincronismo] paralelos"},
        BadSettingCase{"ParallelText", "[sincronismo]\nparalelos=quatro\n",
                       "[sincronismo] paralelos"},
        BadSettingCase{"ParallelPastTheLimit", "[sincronismo]\nparalelos=65\n",
                       "[sincronismo] paralelos"}),
    [](const ::testing::TestParamInfo<BadSettingCase>& info) { return info.param.name; });

struct SectionCase {
    const char* name;
    std::string file;
    int line;               // of the section taken for a misspelling; 0: none
    const char* resembles;  // the section of ours it is taken for
};

void PrintTo(const SectionCase& c, std::ostream* os) { *os << c.name; }

class NearMissSection : public SettingsFile, public ::testing::WithParamInterface<SectionCase> {};

// A section name close to one of ours is an error only when the section it resembles is missing.
// The message names the line of the first such section and the section it was taken for.
TEST_P(NearMissSection, IsASettingsErrorOnlyWhenTheSectionItResemblesIsAbsent) {
    const SectionCase& c = GetParam();
    const Settings s = read(c.file);
    if (c.line == 0) {
        EXPECT_EQ(s.secaoParecida, "");
        EXPECT_NO_THROW(ValidaSettings(s));
        return;
    }
    try {
        ValidaSettings(s);
        ADD_FAILURE() << "accepted";
    } catch (const ErroSettings& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find("arquivo.ini, linha " + std::to_string(c.line) + ": "),
                  std::string::npos)
            << msg;
        EXPECT_NE(msg.find(std::string("[") + c.resembles + "]"), std::string::npos) << msg;
    }
}

// The cases show that case and inner blanks are ignored, that short names allow a single edit (a
// swap, an added letter or a missing one) and that longer names allow two. Three edits, a short
// name two edits away, or a match on a section already present give no error.
INSTANTIATE_TEST_SUITE_P(
    Settings, NearMissSection,
    ::testing::Values(
        SectionCase{"LetterMissing", "[bd]\nhost=a\n[dadosbaco]\nsenha=x\n", 3, "dadosbanco"},
        SectionCase{"BlankInside", "[dados banco]\n", 1, "dadosbanco"},
        SectionCase{"CaseIgnored", "[DADOSBANKO]\n", 1, "dadosbanco"},
        SectionCase{"TwoEditsInALongName", "[sincronsmio]\n", 1, "sincronismo"},
        SectionCase{"PluralOfOurs", "[travas]\npasta=/x\n", 1, "trava"},
        SectionCase{"NewSectionToo", "[monitoramentos]\n", 1, "monitoramento"},
        SectionCase{"ShortNameSwapped", "[db]\nhost=a\n", 1, "bd"},
        SectionCase{"ShortNameOneLetterMore", "[pdvs]\n", 1, "pdv"},
        SectionCase{"ShortNameOneLetterLess", "[lg]\n", 1, "log"},
        SectionCase{"FirstOfTwoIsNamed", "[bd]\n[pvd]\n[lgo]\n", 2, "pdv"},
        SectionCase{"OurOwnInAnyCase", "[DadosBanco]\n[ BD ]\n", 0, ""},
        SectionCase{"ResemblesAPresentSection", "[bd]\n[db]\n[pdv]\n[pdv2]\n", 0, ""},
        SectionCase{"ShortNameTwoEditsAway", "[ui]\n[pos]\n[dev]\n", 0, ""},
        SectionCase{"ThreeEditsAway", "[dadosbnk]\n", 0, ""},
        SectionCase{"UnrelatedName", "[impressora]\n[monitor]\n[sincronizacao]\n", 0, ""}),
    [](const ::testing::TestParamInfo<SectionCase>& info) { return info.param.name; });

struct WarningCase {
    const char* name;
    std::string file;
    std::vector<std::string> warnings;  // one text each warning holds, in file order
};

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

class IgnoredSetting : public SettingsFile, public ::testing::WithParamInterface<WarningCase> {};

// Each ignored line gives one warning, in file order, naming its line, section, key and value.
// Password values show as (oculto), and the test checks that no warning contains the word segredo.
TEST_P(IgnoredSetting, GivesOneWarningNamingItsLineSectionKeyAndValue) {
    const WarningCase& c = GetParam();
    const Settings s = read(c.file);
    ASSERT_EQ(s.avisos.size(), c.warnings.size()) << ::testing::PrintToString(s.avisos);
    for (std::size_t i = 0; i < c.warnings.size(); ++i)
        EXPECT_NE(s.avisos[i].find(c.warnings[i]), std::string::npos) << s.avisos[i];
    for (const std::string& a : s.avisos) EXPECT_EQ(a.find("segredo"), std::string::npos) << a;
    EXPECT_EQ(s.secaoParecida, "");
}

// Repeated keys and sections keep their first occurrence, and a repeated section gets one warning
// for all of its keys. The yes/no keys understand SIM, NAO and não but not Sim or yes. verificar
// takes 0 to 8760, and arquivos=1001 is refused. Empty values, keys before any section and
// sections of other programs pass silently, and values are cut to 60 characters followed by "...".
INSTANTIATE_TEST_SUITE_P(
    Settings, IgnoredSetting,
    ::testing::Values(
        WarningCase{"UnknownKeyWithTheKeyItResembles",
                    "[pdv]\nporta=1\nlogn=caixa\n",
                    {"linha 3: [pdv] logn=caixa: chave desconhecida, ignorada (seria login?)"}},
        WarningCase{"UnknownKeyOfAnotherSection",
                    "[bd]\ntimeout=3\n",
                    {"linha 2: [bd] timeout=3: chave desconhecida"}},
        WarningCase{"MistypedPasswordKeyHidesItsValue",
                    "[dadosbanco]\nsenah=segredo\n",
                    {"linha 2: [dadosbanco] senah=(oculto)"}},
        WarningCase{"RepeatedKey",
                    "[dadosbanco]\nsenha=a\nlogin=x\nSENHA=segredo\n",
                    {"linha 4: [dadosbanco] SENHA=(oculto): chave repetida, ignorada (vale a da "
                     "linha 2)"}},
        WarningCase{"RepeatedSectionOnceForAllItsKeys",
                    "[dadosbanco]\nlogin=x\n[pdv]\n[DADOSBANCO]\nsenha=segredo\nxyz=1\n",
                    {"linha 4: seção [DADOSBANCO] repetida, ignorada com suas chaves (vale a da "
                     "linha 1)"}},
        WarningCase{"YesNoValues",
                    "[sincronismo]\npodar=sim\n[dadosbanco]\ncriptografada=Sim\n"
                    "[pdv]\ncriptografada=yes\n",
                    {"linha 2: [sincronismo] podar=sim: valor não entendido",
                     "linha 4: [dadosbanco] criptografada=Sim: valor não entendido",
                     "linha 6: [pdv] criptografada=yes: valor não entendido"}},
        WarningCase{"YesNoValuesUnderstood",
                    "[sincronismo]\npodar=NAO\n[dadosbanco]\ncriptografada=não\n"
                    "[pdv]\ncriptografada='SIM'\n",
                    {}},
        WarningCase{"CheckHours",
                    "[sincronismo]\nverificar=24h\n[sincronismo]\n",
                    {"linha 2: [sincronismo] verificar=24h: valor não entendido; use horas de 1 a "
                     "8760; nenhuma conferência",
                     "linha 3: seção [sincronismo] repetida"}},
        WarningCase{"CheckHoursUnderstood", "[sincronismo]\nverificar=0\nparalelos=2\n", {}},
        WarningCase{"CheckHoursPastAYear", "[sincronismo]\nverificar=8761\n",
                    {"linha 2: [sincronismo] verificar=8761: valor não entendido"}},
        WarningCase{"LogSizes",
                    "[log]\ntamanhomaximo=10MB\narquivos=1001\n",
                    {"linha 2: [log] tamanhomaximo=10MB: valor não entendido",
                     "linha 3: [log] arquivos=1001: valor não entendido"}},
        WarningCase{"LogSizesUnderstood", "[log]\ntamanhomaximo=512k\narquivos=0\n", {}},
        WarningCase{"EmptyValuesAreDefaults",
                    "[sincronismo]\npodar=\n[log]\ntamanhomaximo=\n[monitoramento]\narquivo=\n",
                    {}},
        WarningCase{"OtherProgramsSectionsAndKeysBeforeAnySection",
                    "chave=1\n[impressora]\nporta=lpt1\nsenah=x\n",
                    {}},
        WarningCase{"LongValueCut",
                    "[bd]\nxhost=" + std::string(300, 'a') + "\n",
                    {"xhost=" + std::string(60, 'a') + "...: chave desconhecida"}}),
    [](const ::testing::TestParamInfo<WarningCase>& info) { return info.param.name; });

// Every key in the ChavesSettings table gets the value v_<section>_<key>, so a key that reached
// the wrong field would show a mismatch.
TEST_F(SettingsFile, EveryKeyTheReaderKnowsReachesItsField) {
    // A distinct value per key, in one file: each must land in its own field.
    std::string file;
    std::string secao;
    for (const ChaveSettings& c : ChavesSettings()) {
        // A header is written only when the section changes, which relies on the table listing
        // each section's keys together; a section that came back later would be a repeated
        // section, and its keys would be ignored.
        if (secao != c.secao) file += std::string("[") + (secao = c.secao) + "]\n";
        file += std::string(c.chave) + "=v_" + c.secao + "_" + c.chave + "\n";
    }
    Settings s = read(file);
    for (const ChaveSettings& c : ChavesSettings()) {
        // Entries without campo are skipped in the loop; the two fields checked after it are read
        // straight from Settings.
        if (!c.campo) continue;
        EXPECT_EQ(c.campo(s), std::string("v_") + c.secao + "_" + c.chave)
            << c.secao << " " << c.chave;
    }
    EXPECT_EQ(s.monitoramento.arquivo, "v_monitoramento_arquivo");
    EXPECT_EQ(s.pastaTrava, "v_trava_pasta");
}

// Reading keeps porta as raw text; only the numeric conversion throws.
TEST_F(SettingsFile, NonIntegerPortRaisesOnlyAtConversion) {
    Settings s = read("[dadosbanco]\nporta=abc\n");
    EXPECT_EQ(s.central.porta, "abc");
    EXPECT_THROW(s.central.portaNumero(), std::runtime_error);
}

}  // namespace
}  // namespace pdv
