#pragma once
// Small fixtures shared by the tests of this folder.
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace pdv::test {

// A fresh folder removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vexcfgXXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets one locale category for the life of the object.
class LocaleGuard {
public:
    LocaleGuard(int category, const char* name) : category_(category) {
        const char* old = std::setlocale(category, nullptr);
        old_ = old ? old : "C";
        ok_ = std::setlocale(category, name) != nullptr;
    }
    ~LocaleGuard() { std::setlocale(category_, old_.c_str()); }
    bool ok() const { return ok_; }

private:
    int category_;
    std::string old_;
    bool ok_;
};

inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace pdv::test
