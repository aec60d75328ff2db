#include "config/Descriptografa.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace pdv {
namespace {

TEST(Descriptografa, KeyIsThreeUpperCaseLetters) {
    std::string chave = kChaveSenha;
    ASSERT_EQ(chave.size(), 3u);
    for (char c : chave) EXPECT_TRUE(c >= 'A' && c <= 'Z') << chave;
}

TEST(Descriptografa, KeyRepeatsFromItsStartOverSevenCharacters) {
    // 'a' ^ 'A' = 0x20, 'a' ^ 'B' = 0x23, 'a' ^ 'C' = 0x22: key positions 1,2,3,1,2,3,1.
    EXPECT_EQ(Descriptografa(u"aaaaaaa", u"ABC"), u"\x20\x23\x22\x20\x23\x22\x20");
    EXPECT_EQ(Descriptografa(u"\x20\x23\x22\x20\x23\x22\x20", u"ABC"), u"aaaaaaa");
}

TEST(Descriptografa, CharacterEqualToKeyCharacterIsKept) {
    // Position 1 equals 'A', position 5 equals 'B'; the others change.
    std::u16string plain = u"Axy1B";
    std::u16string scrambled = Descriptografa(plain, u"ABC");
    EXPECT_EQ(scrambled, std::u16string({u'A', char16_t(u'x' ^ u'B'), char16_t(u'y' ^ u'C'),
                                         char16_t(u'1' ^ u'A'), u'B'}));
    EXPECT_EQ(Descriptografa(scrambled, u"ABC"), plain);
    // Text made only of the key's own characters stays as it is either way.
    EXPECT_EQ(Descriptografa(u"ABCABCA", u"ABC"), u"ABCABCA");
}

TEST(Descriptografa, WorksOnSixteenBitCharacters) {
    // U+00E7 'ç' ^ 'V' = U+00B1 '±': a byte-wise XOR of the UTF-8 form would give neither.
    EXPECT_EQ(Descriptografa(std::string("ç"), std::string("V")), "±");
    // The full 16 bits take part: U+20AC ^ 'A' = U+20ED.
    EXPECT_EQ(Descriptografa(u"\u20AC", u"A"), u"\u20ED");
}

TEST(Descriptografa, RoundTrips) {
    const std::string key = kChaveSenha;
    for (const std::string plain :
         {"", "K72WRENTUB35", "a", "senha com espaços", "Ação€", "😀 emoji", "0123456789"}) {
        std::string scrambled = Criptografa(plain, key);
        EXPECT_EQ(Descriptografa(scrambled, key), plain) << plain;
        if (!plain.empty()) {
            EXPECT_NE(scrambled, plain) << plain;
        }
    }
}

TEST(Descriptografa, EmptyTextGivesEmptyText) {
    EXPECT_EQ(Descriptografa(std::string(), std::string(kChaveSenha)), "");
}

TEST(Descriptografa, RejectsMalformedUtf8) {
    for (const std::string bad : {"\xFF", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xE2\x82"})
        EXPECT_THROW(Descriptografa(bad, std::string(kChaveSenha)), std::runtime_error);
}

}  // namespace
}  // namespace pdv
