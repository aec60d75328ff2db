#pragma once
// The reversible scrambling of the settings-file password.
#include <string>

namespace pdv {

// The fixed key of the settings-file password; a tool that writes scrambled passwords
// must use the same one.
inline constexpr char kChaveSenha[] = "VPX";

// Each 16-bit character is XORed with the key repeated from its start; where the result
// would be zero the character stays as it is. The operation undoes itself.
std::u16string Descriptografa(const std::u16string& texto, const std::u16string& chave);

// The same on UTF-8 text (converted to UTF-16 code units and back). Throws
// std::runtime_error on text that is not valid UTF-8.
std::string Descriptografa(const std::string& texto, const std::string& chave);

// The scrambling direction, for a tool that writes passwords: the same operation.
inline std::string Criptografa(const std::string& texto, const std::string& chave) {
    return Descriptografa(texto, chave);
}

// UTF-8 <-> UTF-16; both throw std::runtime_error on malformed input.
std::u16string Utf8ParaUtf16(const std::string& texto);
std::string Utf16ParaUtf8(const std::u16string& texto);

}  // namespace pdv
