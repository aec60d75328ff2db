#pragma once
// The table step of the export and the versions it moves. From a table's description the step
// chooses how the table goes (a full copy by bulk load, set-based, in batches or row by row; an
// incremental one in batches or entry by entry) and calls that strategy, which works through
// the row steps below it.
#include <array>
#include <set>
#include <string>
#include <vector>

#include "db/Query.h"
#include "export/DescricaoTabela.h"
#include "motor/Transferencia.h"

namespace pdv {

class SessaoPDV;
class TDM1;

// The PDV's version slots as its run holds them (CarregaVersoes); -1: a full copy.
std::array<int, kSlotsVersao>& Versoes(SessaoPDV& s);

// QVersao of the central side (the current central versions, read once per run on the data
// modules' central connection) and of the PDV side (the PDV's own caixa row).
db::Query& QVersaoCentral(TDM1& dm);
db::Query& QVersaoCentral(SessaoPDV& s);
db::Query& QVersaoPDV(SessaoPDV& s);

// The central versions the modules read, as a statement that gives them back without reading
// any change log, with what the wait after that read left open; UsaVersoesLidas makes them
// another set of modules' own. Workers that serve PDVs side by side share the one read of the
// run this way.
struct VersoesLidas {
    std::string sql;
    std::set<std::string> logsEmAberto;
    std::string inicioDaLeitura;
};
VersoesLidas VersoesCentraisLidas(TDM1& dm);
void UsaVersoesLidas(TDM1& dm, const VersoesLidas& lidas);

// Reads the current central versions on the modules' central connection and waits for the
// writers that may still commit below them (AguardaGravacoesPendentes).
void LeVersoesCentrais(TDM1& dm);

// Change-log ids are taken before commit, so a transaction still open may commit an entry
// below the version just read. Called right after the central versions are read: waits a
// bounded time for the open transactions that have written a change log; for the logs that
// such a transaction still writes afterwards, no version is stored at or past the first id it
// may still commit (an id that a rolled-back transaction left holds nothing back), so the next
// run reads again from there.
void AguardaGravacoesPendentes(TDM1& dm);
// The bound of that wait; a negative value restores the default.
void DefineEsperaMaximaGravacoes(int milissegundos);
// Whether the slot's change log was still being written by such a transaction when the wait
// after the modules' read ended.
bool GravacaoEmAberto(TDM1& dm, int slot);

// After a step of a PDV's export: a PDV connection that went down with it gets one new
// connection (reported to the front end as a reconnection). False when none can be had, then
// or by the step itself: the PDV is lost, which is logged once here, and its remaining tables
// wait for the next run.
bool PDVSegueNaExportacao(SessaoPDV& s);
// The PDV at hand could not be reached again after its connection went down: nothing is to be
// stored on it, and it gets no stamp.
bool PDVPerdidoNaExportacao(SessaoPDV& s);

// The versions of the session's PDV (its codcaixa). CarregaVersoes returns false after logging
// a failure: the PDV must then get no export, no store and no stamp.
bool CarregaVersoes(SessaoPDV& s);
void SalvaVersoes(SessaoPDV& s);

// Returns false when a stop was requested before the table finished (its slot unmoved).
bool ExportaTabela(SessaoPDV& s, const TabelaExportada& t);
class CargasParalelas;
struct CargaPrevista;
// The same, a full copy's bulk load being taken from `cargas` when it was loaded there.
bool ExportaTabela(SessaoPDV& s, const TabelaExportada& t, CargasParalelas* cargas);
// Of `tabelas`, those that this PDV's export will bulk-load if their PDV table is empty (a
// full copy into an empty table, nothing run before it), each with the version its slot may
// take once its rows are read after this call.
std::vector<CargaPrevista> CargasPrevistas(SessaoPDV& s,
                                           const std::vector<const TabelaExportada*>& tabelas);
// Writes the central rows of the table that meet the condition into the PDV, as the
// incremental path writes one entry's row; does nothing while the table awaits its full copy.
void EnviaLinhas(SessaoPDV& s, const TabelaExportada& t, const std::string& condicao);
// The same whatever the slot; an empty condition takes every central row.
void GravaLinhas(SessaoPDV& s, const TabelaExportada& t, const std::string& condicao);
void ExportaLinhaUnica(SessaoPDV& s, const TabelaLinhaUnica& t);
// Writes central's row of a single-row table into the PDV's, as ExportaLinhaUnica does, with
// no version; raises what fails.
void GravaLinhaUnica(SessaoPDV& s, const TabelaLinhaUnica& t);

}  // namespace pdv
