/*
 * Escapes strings for the JSON reports and opens a read-only session on a PDV, turning a
 * connection failure into false with its message.
 */
#include "app/headless/SoLeitura.h"

#include <cstdio>

namespace pdv {

std::string TextoJson(const std::string& s) {
    std::string r = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                r += "\\\"";
                break;
            case '\\':
                r += "\\\\";
                break;
            case '\n':
                r += "\\n";
                break;
            case '\r':
                r += "\\r";
                break;
            case '\t':
                r += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char b[8];
                    std::snprintf(b, sizeof b, "\\u%04x", c);
                    r += b;
                } else {
                    r += static_cast<char>(c);
                }
        }
    }
    return r + "\"";
}

bool AbrePDVSoLeitura(db::Connection& c, const ConfigPDV& config, const std::string& ip,
                      const std::string& nomedb, std::string& erro) {
    try {
        // Any exception here, from connecting or from setting the session read-only, becomes false
        // with its text in erro.
        ConectaSoLeitura(c, ip, nomedb, config);
        return true;
    } catch (const std::exception& e) {
        erro = e.what();
        return false;
    }
}

}  // namespace pdv
