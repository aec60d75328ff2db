#pragma once
// Reader of the settings file with the rules of a Windows profile-string reader.
#include <filesystem>
#include <string>
#include <vector>

namespace pdv {

class IniFile {
public:
    // Most characters of a value that are returned.
    static constexpr std::size_t kMaxValueChars = 2047;

    // Reads the whole file at once; a missing or unreadable file reads as empty.
    explicit IniFile(const std::filesystem::path& path);

    // Section and key names match without regard to (ASCII) case; the value comes back
    // without surrounding blanks, without one pair of enclosing quotes (single or double,
    // the same at both ends) and cut to kMaxValueChars characters. A missing section or key yields `padrao`.
    std::string readString(const std::string& section, const std::string& key,
                           const std::string& padrao) const;

    struct Entry {
        std::string key;
        std::string raw;  // as written after the '='
        int line = 0;     // from 1
    };
    struct Section {
        std::string name;
        int line = 0;
        std::vector<Entry> entries;
    };
    // Every section in file order, a repeated one as often as it occurs (readString sees only
    // the first), for a reader that checks what the file holds.
    const std::vector<Section>& sections() const { return sections_; }

    // A raw value as readString returns it.
    static std::string cleanValue(const std::string& raw);

private:
    std::vector<Section> sections_;
};

}  // namespace pdv
