/*
 * Parameterised tests of IniFile::readString. Each case writes its text to a fresh temporary
 * arquivo.ini, opens it, and reads one section and key, with "<padrao>" as the default. The cases
 * pin down case-insensitive names, blank trimming, removal of a single pair of matching quotes,
 * line endings, a leading BOM, comments, which of two duplicates wins, and a value limit of 2047
 * characters. A further test covers a missing file.
 */
#include "config/IniFile.h"

#include <gtest/gtest.h>

#include "ConfigTestSupport.h"

namespace pdv {
namespace {

// name becomes the instantiated test's suffix; file is written byte for byte, so CR, BOM and UTF-8
// cases reach the parser unchanged.
struct IniCase {
    const char* name;
    std::string file;
    const char* section;
    const char* key;
    std::string expected;
};

class IniRules : public ::testing::TestWithParam<IniCase> {};

// Each case gets its own folder, so no file from another case can be read.
TEST_P(IniRules, ReadsValue) {
    const IniCase& c = GetParam();
    test::TempDir dir;
    test::writeFile(dir.path() / "arquivo.ini", c.file);
    IniFile ini(dir.path() / "arquivo.ini");
    // "<padrao>" tells a missing key apart from an empty value: EmptyValueIsNotDefault expects "",
    // while KeyInOtherSection expects the marker.
    EXPECT_EQ(ini.readString(c.section, c.key, "<padrao>"), c.expected);
}

// 2047 x's is the longest value kept whole; Limit2048Cut shows that one more character is dropped.
const std::string k2047(2047, 'x');

// Only the first matching section is searched: in SecondSectionNotSearched the key sits in a
// repeated [bd], and the default comes back. Of two equal keys the first wins. The limit counts
// characters, not bytes, so 2046 x's plus "çé" keeps "ç" whole. Quotes are removed before the cut
// is made.
INSTANTIATE_TEST_SUITE_P(
    Settings, IniRules,
    ::testing::Values(
        IniCase{"Plain", "[bd]\nhost=10.0.0.5\n", "bd", "host", "10.0.0.5"},
        IniCase{"SectionCase", "[BD]\nhost=a\n", "bd", "host", "a"},
        IniCase{"KeyCase", "[bd]\nHoSt=a\n", "bd", "HOST", "a"},
        IniCase{"BlanksAroundValue", "[bd]\nhost =  \t a b \t \n", "bd", "host", "a b"},
        IniCase{"BlanksAroundNames", "  [ bd ]  \n  host  = a\n", "bd", "host", "a"},
        IniCase{"QuotesRemoved", "[bd]\nhost=\"a b\"\n", "bd", "host", "a b"},
        IniCase{"BlanksInsideQuotesKept", "[bd]\nhost = \"  a  \" \n", "bd", "host", "  a  "},
        IniCase{"OnlyOnePairRemoved", "[bd]\nhost=\"\"a\"\"\n", "bd", "host", "\"a\""},
        IniCase{"UnbalancedQuoteKept", "[bd]\nhost=\"a\n", "bd", "host", "\"a"},
        IniCase{"LoneQuoteKept", "[bd]\nhost=\"\n", "bd", "host", "\""},
        IniCase{"EmptyQuotes", "[bd]\nhost=\"\"\n", "bd", "host", ""},
        IniCase{"SingleQuotesRemoved", "[bd]\nhost = ' a b ' \n", "bd", "host", " a b "},
        IniCase{"OnlyOneSinglePairRemoved", "[bd]\nhost=''a''\n", "bd", "host", "'a'"},
        IniCase{"EmptySingleQuotes", "[bd]\nhost=''\n", "bd", "host", ""},
        IniCase{"LoneSingleQuoteKept", "[bd]\nhost='\n", "bd", "host", "'"},
        IniCase{"MixedQuotesKept", "[bd]\nhost='a\"\n", "bd", "host", "'a\""},
        IniCase{"DoubleInsideSingleKept", "[bd]\nhost='\"a\"'\n", "bd", "host", "\"a\""},
        IniCase{"EmptyValueIsNotDefault", "[bd]\nhost=\n", "bd", "host", ""},
        IniCase{"EqualsInValue", "[bd]\nhost=a=b\n", "bd", "host", "a=b"},
        IniCase{"Crlf", "[bd]\r\nhost=a\r\nnome=b\r\n", "bd", "host", "a"},
        IniCase{"CrlfLastKey", "[bd]\r\nhost=a\r\nnome=b\r\n", "bd", "nome", "b"},
        IniCase{"Bom", "\xEF\xBB\xBF[bd]\nhost=a\n", "bd", "host", "a"},
        IniCase{"NoFinalNewline", "[bd]\nhost=a", "bd", "host", "a"},
        IniCase{"Utf8Value", "[dadosbanco]\nsenha=Ação€\n", "dadosbanco", "senha", "Ação€"},
        IniCase{"CommentIgnored", "[bd]\n;host=x\nhost=a\n", "bd", "host", "a"},
        IniCase{"IndentedComment", "[bd]\n  ; host=x\n", "bd", "host", "<padrao>"},
        IniCase{"SemicolonInValueKept", "[bd]\nhost=a;b\n", "bd", "host", "a;b"},
        IniCase{"KeyInOtherSection", "[dadosbanco]\nhost=a\n", "bd", "host", "<padrao>"},
        IniCase{"KeyBeforeAnySection", "host=a\n[bd]\n", "bd", "host", "<padrao>"},
        IniCase{"MissingSection", "[x]\ny=1\n", "bd", "host", "<padrao>"},
        IniCase{"EmptyFile", "", "bd", "host", "<padrao>"},
        IniCase{"FirstOfTwoKeys", "[bd]\nhost=a\nhost=b\n", "bd", "host", "a"},
        IniCase{"SecondSectionNotSearched", "[bd]\nnome=n\n[other]\n[bd]\nhost=b\n", "bd",
                "host", "<padrao>"},
        IniCase{"KeyAfterOtherSection", "[bd]\nnome=n\n[dadosbanco]\nhost=x\n", "bd", "host",
                "<padrao>"},
        IniCase{"Limit2047Kept", "[bd]\nhost=" + k2047 + "\n", "bd", "host", k2047},
        IniCase{"Limit2048Cut", "[bd]\nhost=" + k2047 + "yz\n", "bd", "host", k2047},
        IniCase{"LimitCountsCharacters", "[bd]\nhost=" + std::string(2046, 'x') + "çé\n", "bd",
                "host", std::string(2046, 'x') + "ç"},
        IniCase{"LimitAfterQuotes", "[bd]\nhost=\"" + k2047 + "\"\n", "bd", "host", k2047}),
    [](const ::testing::TestParamInfo<IniCase>& info) { return info.param.name; });

// A missing file is not an error: every read returns the default it is given, including an empty
// one.
TEST(IniFile, MissingFileGivesDefaults) {
    test::TempDir dir;
    IniFile ini(dir.path() / "nao-existe.ini");
    EXPECT_EQ(ini.readString("bd", "host", "127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(ini.readString("bd", "nome", ""), "");
}

}  // namespace
}  // namespace pdv
