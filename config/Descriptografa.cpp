/*
 * XOR-scrambles text in 16-bit units with a repeating key, and converts UTF-8 to UTF-16 and back
 * so the string overload can work in those units. The UTF-8 decoder rejects bad lead bytes,
 * truncated or broken sequences, overlong three- and four-byte forms, surrogates and values past
 * U+10FFFF; the encoder joins surrogate pairs and rejects lone surrogates.
 */
#include "config/Descriptografa.h"

#include <stdexcept>

namespace pdv {

std::u16string Descriptografa(const std::u16string& texto, const std::u16string& chave) {
    std::u16string resultado = texto;
    // An empty key returns the text unchanged, which also keeps the modulo below from dividing by
    // zero.
    if (chave.empty()) return resultado;
    for (std::size_t i = 0; i < resultado.size(); ++i) {
        // The key restarts every chave.size() units: with a three-unit key, unit 4 uses key unit
        // 1.
        char16_t x = static_cast<char16_t>(texto[i] ^ chave[i % chave.size()]);
        // Example: a text unit 'A' against a key unit 'A' would give 0, so it stays 'A'.
        if (x != 0) resultado[i] = x;
    }
    return resultado;
}

std::string Descriptografa(const std::string& texto, const std::string& chave) {
    // Both conversions can throw: a scrambled unit that lands in the surrogate range without a
    // valid partner makes the conversion back to UTF-8 throw.
    return Utf16ParaUtf8(Descriptografa(Utf8ParaUtf16(texto), Utf8ParaUtf16(chave)));
}

std::u16string Utf8ParaUtf16(const std::string& texto) {
    auto invalid = [] { return std::runtime_error("Texto UTF-8 inválido"); };
    std::u16string out;
    out.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size();) {
        unsigned char c = static_cast<unsigned char>(texto[i]);
        char32_t cp;
        std::size_t len;
        // The lead byte sets the length and keeps its payload bits; 0xC0, 0xC1 and 0xF5 to 0xFF
        // fall to the throw, which rules out overlong two-byte forms.
        if (c < 0x80) { cp = c; len = 1; }
        else if (c >= 0xC2 && c <= 0xDF) { cp = c & 0x1F; len = 2; }
        else if (c >= 0xE0 && c <= 0xEF) { cp = c & 0x0F; len = 3; }
        else if (c >= 0xF0 && c <= 0xF4) { cp = c & 0x07; len = 4; }
        else throw invalid();
        // A sequence cut short by the end of the text is rejected before its bytes are read.
        if (i + len > texto.size()) throw invalid();
        for (std::size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(texto[i + k]);
            if ((cc & 0xC0) != 0x80) throw invalid();
            // Example: "é" is C3 A9; cp starts at 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            throw invalid();
        // Example: U+1F600 minus 0x10000 is 0xF600, giving the pair D83D (0xD800 + 0x3D) and DE00
        // (0xDC00 + 0x200).
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string Utf16ParaUtf8(const std::u16string& texto) {
    std::string out;
    out.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size(); ++i) {
        char32_t cp = texto[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < texto.size() && texto[i + 1] >= 0xDC00 &&
            texto[i + 1] <= 0xDFFF) {
            // Reverses the pair split: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600,
            // and i skips the low half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (texto[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            throw std::runtime_error("Texto UTF-16 inválido");
        }
        // One to four bytes by range; reserve only covers the one-byte case.
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace pdv
