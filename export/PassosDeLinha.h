#pragma once
// The row steps of the table export: reading a row by key, copying a central row onto the PDV's,
// writing or deleting it, counting it, honouring a stop. The strategies of the table step (full
// copy set-based, in batches or row by row; incremental in batches or entry by entry) are made
// of these. Here too are the row-by-row full copy and the entry-by-entry incremental path,
// which the batched strategies answer to and fall back on.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "db/Query.h"
#include "export/DescricaoTabela.h"
#include "motor/Transferencia.h"

namespace pdv {

// PostgreSQL's "character has no equivalent in the target encoding".
inline constexpr const char* kSemEquivalente = "22P05";

using AntesDeAplicar = std::function<void(db::Query& pdv, db::Query& central)>;

// Raises ExportacaoInterrompida when the front end asks to stop.
void paraSePedido();
// Reopens `q` on the one row whose key equals `valor`.
void abreNaChave(db::Query& q, const Chave& chave, int valor);
// Copies the central row onto the PDV row being edited or appended; a part-copied row is
// cancelled and raised as an error, never applied.
void copiaOuFalha(db::Query& pdv, db::Query& central, const ListaIgnora& ignora);
// Appends (empty dataset) or edits (first row) the PDV row from the central one and applies it.
void gravaLinha(db::Query& pdv, db::Query& central, const ListaIgnora& ignora,
                const AntesDeAplicar& antesDeAplicar = {});
// gravaLinha, except that a row the PDV's encoding cannot hold is logged and left out.
void gravaOuRegistra(const TabelaExportada& t, int codigo, db::Query& pdv, db::Query& central,
                     const ListaIgnora& ignora, const AntesDeAplicar& antesDeAplicar = {});
void executaNoPDV(SessaoPDV& s, const std::string& script);

// Counts one row (or `linhas` rows) written or deleted for the run's table at hand.
void ContaLinhaEnviada(SessaoPDV& s);
void ContaLinhasEnviadas(SessaoPDV& s, long long linhas);
// The run's table at hand, for as long as it lives: the rows counted meanwhile are told to the
// front end (linhasEnviadas) when it ends.
class ContaLinhas {
public:
    ContaLinhas(SessaoPDV& s, const std::string& tabela);
    ~ContaLinhas();
    ContaLinhas(const ContaLinhas&) = delete;
    ContaLinhas& operator=(const ContaLinhas&) = delete;

private:
    SessaoPDV& s_;
    const std::string& tabela_;
};

// The row-by-row full copy over the rows of `central`, open: per row the PDV row of its key is
// read and written at once.
void copiaPorLinha(SessaoPDV& s, const TabelaExportada& t, db::Query& central, db::Query& pdv);

// One entry of a change log, as the change-log query lists it.
struct EntradaAlteracao {
    int codigo = 0;
    bool deletado = false;
};

// The entry-by-entry path over entries [inicio, fim): per entry the PDV row and the central row
// are read by key and the write is applied at once. `apagados` receives the codes that
// antesDeApagar ran for.
void incrementalPorEntrada(SessaoPDV& s, const TabelaExportada& t,
                           const std::vector<EntradaAlteracao>& entradas, std::size_t inicio,
                           std::size_t fim, db::Query& central, db::Query& pdv,
                           std::vector<int>& apagados);

// "any('{3,5,8}'::int[])": the codes as one condition, written after a key condition's " = ".
std::string QualquerDe(const std::vector<int>& codigos);
// "{3,5,8}": the codes as the text of an int[] parameter.
std::string ListaDeChaves(const std::vector<int>& codigos);

}  // namespace pdv
