#pragma once
// The row steps that the table export's paths share: the entry-by-entry path of the engine and
// the batched ones beside it.
#include <functional>
#include <cstddef>
#include <string>
#include <vector>

#include "db/Query.h"
#include "export/MotorExportacao.h"
#include "motor/Transferencia.h"

namespace pdv {

// PostgreSQL's "character has no equivalent in the target encoding".
inline constexpr const char* kSemEquivalente = "22P05";

using AntesDeAplicar = std::function<void(db::Query& pdv, db::Query& central)>;

// Raises ExportacaoInterrompida when the front end asks to stop.
void paraSePedido();
// Reopens `q` on the one row whose key condition ("c.codgrupo = ") equals `valor`.
void abreNaChave(db::Query& q, const std::string& condicao, int valor);
// Copies the central row onto the PDV row being edited or appended; a part-copied row is
// cancelled and raised as an error, never applied.
void copiaOuFalha(db::Query& pdv, db::Query& central, const ListaIgnora& ignora);
// Appends (empty dataset) or edits (first row) the PDV row from the central one and applies it.
void gravaLinha(db::Query& pdv, db::Query& central, const ListaIgnora& ignora,
                const AntesDeAplicar& antesDeAplicar = {});
// gravaLinha, except that a row the PDV's encoding cannot hold is logged and left out.
void gravaOuRegistra(const TabelaExportada& t, int codigo, db::Query& pdv, db::Query& central,
                     const ListaIgnora& ignora, const AntesDeAplicar& antesDeAplicar = {});
void executaNoPDV(const std::string& script);
// Counts one row written or deleted for the table at hand.
void ContaLinhaEnviada();

// One entry of a change log, as the change-log query lists it.
struct EntradaAlteracao {
    int codigo = 0;
    bool deletado = false;
};

// The entry-by-entry path over entries [inicio, fim): per entry the PDV row and the central row
// are read by key and the write is applied at once. `apagados` receives the codes that
// antesDeApagar ran for.
void incrementalPorEntrada(const TabelaExportada& t, const std::vector<EntradaAlteracao>& entradas,
                           std::size_t inicio, std::size_t fim, db::Query& central, db::Query& pdv,
                           std::vector<int>& apagados);

// "any('{3,5,8}'::int[])": the codes as one condition, written after a key condition's " = ".
std::string QualquerDe(const std::vector<int>& codigos);
// "{3,5,8}": the codes as the text of an int[] parameter.
std::string ListaDeChaves(const std::vector<int>& codigos);

}  // namespace pdv
