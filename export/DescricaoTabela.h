#pragma once
// What a table export is described by: the version slots, and per table its statements, keys,
// ignore lists and hooks. The table step, its strategies and the row steps below them all read
// these; this header includes nothing of the export.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/Query.h"
#include "motor/Transferencia.h"

namespace pdv {

class SessaoPDV;

inline constexpr int kSlotsVersao = 22;

// Slot order of the table versions held during one PDV's export.
enum SlotVersao {
    SConfiguracao, SConfiguracao2, SConfiguracaoNfce, SFuncionario, SModeloSerie, SCaixa,
    SEmitente, SCliente, SPlanoConta, SFormaPagamento, SCFOP, SAliquotaECF, SSetor, SGrupo,
    SProduto, SCodigoBarra, SProdutoOrigemFinal, SPromocao, SPromocaoProduto, SCorCaixa,
    SConfigScanntech, SPromocaoScanntech,
};

// What each version slot follows, in slot order: the central change log it reads (as the
// version statement names it: offline_<log>), the PDV's caixa column that holds it, and the
// PDV table it versions. Everything per slot is derived from this table.
struct DescricaoSlot {
    const char* log;
    const char* coluna;
    const char* tabela;
};
inline constexpr std::array<DescricaoSlot, kSlotsVersao> kSlots = {{
    {"configuracao", "versao_configuracao", "configuracao"},
    {"configuracao2", "versao_configuracao2", "configuracao2"},
    {"configuracaonfce", "versao_configuracaonfce", "configuracaonfce"},
    {"funcionario", "versao_funcionario", "funcionario"},
    {"modeloserie", "versao_modeloserie", "modeloserie"},
    {"caixa", "versao_caixa", "caixa"},
    {"emitente", "versao_emitente", "emitente"},
    {"cliente", "versao_cliente", "cliente"},
    {"planoconta", "versao_planoconta", "planoconta"},
    {"formapagamento", "versao_formapagamento", "formapagamento"},
    {"cfop", "versao_cfop", "cfop"},
    {"aliquotaecf", "versao_aliquotaecf", "aliquotaecf"},
    {"setor", "versao_setor", "setor"},
    {"grupo", "versao_grupo", "grupo"},
    {"produto", "versao_produto", "produto"},
    {"codigobarra", "versao_codigobarra", "codigobarra"},
    {"produtoorigemfinal", "versao_produtoorigemfinal", "produtoorigemfinal"},
    {"promocao", "versao_promocao", "promocao"},
    {"promocaoproduto", "versao_promocaoproduto", "promocaoproduto"},
    {"corcaixa", "versao_corcaixa", "configuracaocorcaixa"},
    {"config_scanntech", "versao_config_scanntech", "config_scanntech"},
    {"Promocaoscanntech", "versao_promocaoscanntech", "promocaoscanntech"},
}};

// The caixa column of a slot ("versao_produto") and the PDV table it versions.
inline const char* ColunaDoSlot(int slot) { return kSlots[static_cast<std::size_t>(slot)].coluna; }
inline const char* TabelaDoSlot(int slot) { return kSlots[static_cast<std::size_t>(slot)].tabela; }

// Central change log of a version slot ("offline_corcaixa" for SCorCaixa), in lower case.
std::string LogDoSlot(int slot);

// A table's key as the export's statements name it: the column, with the alias the statement
// gives its table ("c" in c.codcliente). Its texts are built from it: the expression
// ("c.codcliente") and the condition a value or an any(...) follows ("c.codcliente = "). A few
// PDV conditions have no space after the "=" ("codfuncionario =5"); the statements keep that.
struct Chave {
    std::string alias;  // empty: the column alone
    std::string coluna;
    bool espacoAposIgual = true;

    std::string expressao() const;
    std::string condicao() const;
};

enum class Variante { Simples, Protegida };

struct TabelaExportada {
    int slot = 0;
    std::string tabela;         // PDV table of the bulk load
    std::string status;         // empty: no status text
    bool statusSoNaCopiaCompleta = false;
    bool usaProgresso = true;
    std::string rotulo;

    std::string nomeCentral, sqlCentral;
    std::string nomePDV, sqlPDV;
    std::vector<db::FieldDef> camposPDV;  // empty: the columns the statement returns
    Chave chaveCentral, chavePDV;
    std::optional<Chave> chavePDVIncremental;  // none: chavePDV
    std::string nomeAlteracoes, sqlAlteracoes;
    std::string nomeContador, sqlContador;  // empty: never bulk-loaded

    std::vector<std::string> antesDaCopia;  // scripts run on the PDV before a full copy
    std::vector<int> slotsEsvaziados;       // slots of other tables those scripts empty
    ListaIgnora ignoraCopia, ignoraIncremental;
    Variante variante = Variante::Simples;

    // The hooks work in the PDV's run they are called for.
    std::function<void(SessaoPDV& s, int codigo)> antesDeApagar;
    // antesDeApagar for all the codes a batch deletes, run before the batch's writes; it raises
    // its failure instead of logging it. A table with antesDeApagar alone goes entry by entry.
    std::function<void(SessaoPDV& s, const std::vector<int>& codigos)> antesDeApagarEmLote;
    // Runs after the last change-log entry with the codes that antesDeApagar was run for.
    std::function<void(SessaoPDV& s, const std::vector<int>& apagados)> depoisDoIncremental;
    std::function<void(db::Query& pdv, db::Query& central)> antesDeAplicarIncremental;
    std::function<bool(const SessaoPDV& s, int codigo)> aceitaEntrada;  // empty: every entry
    std::function<std::string(const SessaoPDV& s)> condicaoCopiaCompleta;  // empty: every row
    std::function<std::string(const SessaoPDV& s, const std::string& erro, db::Query& central)>
        textoFalha;

    // The PDV key of the incremental path.
    const Chave& chavePDVNoIncremental() const {
        return chavePDVIncremental ? *chavePDVIncremental : chavePDV;
    }
};

struct TabelaLinhaUnica {
    int slot = 0;
    std::string status, rotulo;
    std::string nomeCentral, sqlCentral;
    std::string nomePDV, sqlPDV;
    ListaIgnora ignora;
    std::string chave;  // taken from the central row when the PDV row is appended
};

// Raised between rows when the front end asks to stop.
struct ExportacaoInterrompida {};

}  // namespace pdv
