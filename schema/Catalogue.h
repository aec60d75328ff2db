#pragma once
// The schema-update catalogue: 1450 SQL entries whose position is the schema version stored
// in configuracao.versaobanco. The entry texts are data (schema/catalogue/entries/NNNN.sql),
// embedded at build time; a position without a file is an empty entry that still counts.
#include <cstddef>
#include <string>
#include <vector>

namespace pdv {

inline constexpr int kCatalogueSize = 1450;

// One entry. Only SQL is read by the runner; VarsaoBanco and Observacoes are carried as the
// catalogue has them (0 and empty).
class TSql {
public:
    int VarsaoBanco = 0;
    std::vector<std::string> Observacoes;
    std::vector<std::string> SQL;

    // The script the runner executes: the SQL lines joined with "\n" (a "--" comment ends at
    // the line break, so the line structure matters).
    std::string text() const;
    bool empty() const;
};

// The ordered entries; SQLBanco(i) is the entry at position i.
class TSqlS {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    TSql& Add();
    // Throws std::out_of_range for a position outside 0..Count()-1.
    TSql& SQLBanco(int index);
    const TSql& SQLBanco(int index) const;

private:
    std::vector<TSql> items_;
};

class TAtualizacaoBanco {
public:
    TSqlS ListaAtualizacoes;
};

// The one catalogue instance, built from the embedded entry files on first use.
const TAtualizacaoBanco& AtualizacaoBanco1();

// Splits a text into lines at "\n", "\r\n" or "\r"; a final line break adds no empty line.
std::vector<std::string> splitLines(const std::string& text);

namespace detail {
// Filled by the source generated from the entry files.
struct EmbeddedEntry {
    int position;
    const unsigned char* data;
    std::size_t size;
};
extern const EmbeddedEntry kEmbeddedEntries[];
extern const std::size_t kEmbeddedEntryCount;
}  // namespace detail

}  // namespace pdv
