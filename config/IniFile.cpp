/*
 * Parses an INI-style file once, in the constructor, into ordered sections of raw key/value
 * entries with their line numbers, and answers lookups case-insensitively. A missing or unreadable
 * file leaves no sections, so every readString returns its default. Values are trimmed, unquoted
 * and cut to kMaxValueChars characters only at lookup time, in cleanValue.
 */
#include "config/IniFile.h"

#include <fstream>
#include <sstream>

#include "db/SqlText.h"

namespace pdv {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Cuts at a character boundary so a multibyte UTF-8 sequence is never split.
std::string truncateChars(const std::string& s, std::size_t maxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        bool lead = (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
        // Example: "aé b" with maxChars 2 skips é's continuation byte and cuts at the space's lead
        // byte, returning "aé".
        if (lead && chars++ == maxChars) return s.substr(0, i);
    }
    return s;
}

}  // namespace

IniFile::IniFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    // Drops a UTF-8 byte-order mark so it cannot stick to the first section name.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);

    std::istringstream lines(text);
    std::string line;
    Section* current = nullptr;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Handles CRLF line ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = trim(line);
        // Only ';' starts a comment, tested after trimming.
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            std::size_t close = line.find(']');
            // Without ']' the rest of the line is the name; text after ']' is dropped: "[ pdv ] x"
            // gives "pdv".
            std::string name = trim(line.substr(1, close == std::string::npos ? std::string::npos
                                                                              : close - 1));
            // A repeated section name gets a second section, which lookups never reach.
            sections_.push_back({std::move(name), number, {}});
            current = &sections_.back();
            continue;
        }
        if (!current) continue;  // pairs before the first section belong to none
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            // A line without '=' becomes a key with an empty value.
            current->entries.push_back({line, std::string(), number});
        } else {
            // Split at the first '=', with the value left raw: "a = b=c" gives key "a" and raw "
            // b=c".
            current->entries.push_back({trim(line.substr(0, eq)), line.substr(eq + 1), number});
        }
    }
}

std::string IniFile::readString(const std::string& section, const std::string& key,
                                const std::string& padrao) const {
    for (const Section& s : sections_) {
        if (!db::equalsIgnoreCase(s.name, section)) continue;
        for (const Entry& e : s.entries)
            if (db::equalsIgnoreCase(e.key, key)) return cleanValue(e.raw);
        return padrao;  // like the platform reader, only the first matching section counts
    }
    return padrao;
}

std::string IniFile::cleanValue(const std::string& raw) {
    std::string value = trim(raw);
    // Quotes are stripped only when both ends carry the same kind: 'x' gives x, while "x' is kept
    // as is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    // The limit counts characters, not bytes.
    return truncateChars(value, kMaxValueChars);
}

}  // namespace pdv
