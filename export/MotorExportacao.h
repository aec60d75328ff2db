#pragma once
// The generic table export: a table is described once, and the versioned and single-row
// procedures run from that description.
#include <array>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "db/Query.h"
#include "motor/Transferencia.h"

namespace pdv {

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

std::array<int, kSlotsVersao>& Versoes();

// Central change log of a version slot ("offline_corcaixa" for SCorCaixa), in lower case.
std::string LogDoSlot(int slot);

// The field a key condition names: "c.codcliente = " names codcliente.
std::string CampoDaChave(const std::string& condicao);

// QVersao of the central side (current central versions, read once per run) and of the PDV
// side (the PDV's own caixa row).
db::Query& QVersaoCentral();
db::Query& QVersaoPDV();

// The central versions the calling thread read, as a statement that gives them back without
// reading any change log, with what the wait after that read left open; UsaVersoesLidas makes
// them the calling thread's own. Workers that serve PDVs side by side share the one read of
// the run this way.
struct VersoesLidas {
    std::string sql;
    std::set<std::string> logsEmAberto;
    std::string inicioDaLeitura;
};
VersoesLidas VersoesCentraisLidas();
void UsaVersoesLidas(const VersoesLidas& lidas);

// Reads the current central versions on the calling thread's central connection and waits
// for the writers that may still commit below them (AguardaGravacoesPendentes).
void LeVersoesCentrais();

// Change-log ids are taken before commit, so a transaction still open may commit an entry
// below the version just read. Called right after the central versions are read: waits a
// bounded time for the open transactions that have written a change log; for the logs that
// such a transaction still writes afterwards, no version is stored at or past the first id it
// may still commit (an id that a rolled-back transaction left holds nothing back), so the next
// run reads again from there.
void AguardaGravacoesPendentes();
// The bound of that wait; a negative value restores the default.
void DefineEsperaMaximaGravacoes(int milissegundos);
// Whether the slot's change log was still being written by such a transaction when the wait
// ended.
bool GravacaoEmAberto(int slot);

// After a step of a PDV's export: a PDV connection that went down with it gets one new
// connection (reported to the front end as a reconnection). False when none can be had, then
// or by the step itself: the PDV is lost, which is logged once here, and its remaining tables
// wait for the next run.
bool PDVSegueNaExportacao();
// The PDV at hand could not be reached again after its connection went down: nothing is to be
// stored on it, and it gets no stamp.
bool PDVPerdidoNaExportacao();

// Both read the roster's current codcaixa. CarregaVersoes returns false after logging a
// failure: the PDV must then get no export, no store and no stamp.
bool CarregaVersoes();
void SalvaVersoes();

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
    std::string chaveCentral, chavePDV;  // "codgrupo = "
    std::string chavePDVIncremental;     // empty: chavePDV
    std::string nomeAlteracoes, sqlAlteracoes;
    std::string nomeContador, sqlContador;  // empty: never bulk-loaded

    std::vector<std::string> antesDaCopia;  // scripts run on the PDV before a full copy
    std::vector<int> slotsEsvaziados;       // slots of other tables those scripts empty
    ListaIgnora ignoraCopia, ignoraIncremental;
    Variante variante = Variante::Simples;

    std::function<void(int codigo)> antesDeApagar;
    // antesDeApagar for all the codes a batch deletes, run before the batch's writes; it raises
    // its failure instead of logging it. A table with antesDeApagar alone goes entry by entry.
    std::function<void(const std::vector<int>& codigos)> antesDeApagarEmLote;
    // Runs after the last change-log entry with the codes that antesDeApagar was run for.
    std::function<void(const std::vector<int>& apagados)> depoisDoIncremental;
    std::function<void(db::Query& pdv, db::Query& central)> antesDeAplicarIncremental;
    std::function<bool(int codigo)> aceitaEntrada;          // empty: every entry
    std::function<std::string()> condicaoCopiaCompleta;     // empty: every central row
    std::function<std::string(const std::string& erro, db::Query& central)> textoFalha;
};

struct TabelaLinhaUnica {
    int slot = 0;
    std::string status, rotulo;
    std::string nomeCentral, sqlCentral;
    std::string nomePDV, sqlPDV;
    ListaIgnora ignora;
    std::string chave;  // taken from the central row when the PDV row is appended
};

// Returns false when a stop was requested before the table finished (its slot unmoved).
bool ExportaTabela(const TabelaExportada& t);
class CargasParalelas;
struct CargaPrevista;
// The same, a full copy's bulk load being taken from `cargas` when it was loaded there.
bool ExportaTabela(const TabelaExportada& t, CargasParalelas* cargas);
// Of `tabelas`, those that this PDV's export will bulk-load if their PDV table is empty (a
// full copy into an empty table, nothing run before it), each with the version its slot may
// take once its rows are read after this call.
std::vector<CargaPrevista> CargasPrevistas(const std::vector<const TabelaExportada*>& tabelas);
// Writes the central rows of the table that meet the condition into the PDV, as the
// incremental path writes one entry's row; does nothing while the table awaits its full copy.
void EnviaLinhas(const TabelaExportada& t, const std::string& condicao);
// The same whatever the slot; an empty condition takes every central row.
void GravaLinhas(const TabelaExportada& t, const std::string& condicao);
void ExportaLinhaUnica(const TabelaLinhaUnica& t);
// Writes central's row of a single-row table into the PDV's, as ExportaLinhaUnica does, with
// no version; raises what fails.
void GravaLinhaUnica(const TabelaLinhaUnica& t);

// Raised between rows when the front end asks to stop.
struct ExportacaoInterrompida {};

}  // namespace pdv
