/*
 * Builds the schema-update catalogue once, on the first call to AtualizacaoBanco1: kCatalogueSize
 * empty entries are added first, then each embedded entry's bytes are split into lines and stored
 * at that entry's position. TSql::text rejoins those lines with "\n" for the runner. SQLBanco
 * checks bounds, so a generated entry with a bad position throws while the catalogue is being
 * built.
 */
#include "schema/Catalogue.h"

#include <stdexcept>

namespace pdv {

std::string TSql::text() const {
    std::string result;
    for (std::size_t i = 0; i < SQL.size(); ++i) {
        // The separator goes only between lines, so {"a","b"} gives "a\nb" with no final break.
        if (i > 0) result += '\n';
        result += SQL[i];
    }
    return result;
}

bool TSql::empty() const {
    for (const auto& line : SQL) {
        // Only a line holding something besides spaces and tabs counts as content; an entry with
        // no lines at all is empty too.
        if (line.find_first_not_of(" \t") != std::string::npos) return false;
    }
    return true;
}

TSql& TSqlS::Add() { return items_.emplace_back(); }

TSql& TSqlS::SQLBanco(int index) {
    if (index < 0 || index >= Count())
        throw std::out_of_range("catalogue position " + std::to_string(index) + " out of range");
    return items_[static_cast<std::size_t>(index)];
}

const TSql& TSqlS::SQLBanco(int index) const { return const_cast<TSqlS*>(this)->SQLBanco(index); }

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(current));
            current.clear();
            // "\r\n" is one break, so "a\r\nb" gives {"a","b"}, not an empty line between them.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            current += c;
        }
    }
    // Only a non-empty tail is kept, so "a\n" gives {"a"}, while "a\n\n" still gives {"a",""}.
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

namespace {

TAtualizacaoBanco buildCatalogue() {
    TAtualizacaoBanco catalogue;
    for (int i = 0; i < kCatalogueSize; ++i) catalogue.ListaAtualizacoes.Add();
    for (std::size_t i = 0; i < detail::kEmbeddedEntryCount; ++i) {
        const auto& entry = detail::kEmbeddedEntries[i];
        // An entry without data keeps the empty TSql added above and still occupies its position.
        if (entry.data == nullptr) continue;
        const std::string text(reinterpret_cast<const char*>(entry.data), entry.size);
        catalogue.ListaAtualizacoes.SQLBanco(entry.position).SQL = splitLines(text);
    }
    return catalogue;
}

}  // namespace

const TAtualizacaoBanco& AtualizacaoBanco1() {
    // A function-local static is initialised once, and the language guards that initialisation
    // against concurrent first calls.
    static const TAtualizacaoBanco instance = buildCatalogue();
    return instance;
}

}  // namespace pdv
