#pragma once
// The building blocks every record importer shares.
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "db/Query.h"
#include "import/OcorrenciaChave.h"
#include "motor/Transferencia.h"

namespace pdv {

class SessaoPDV;

// Appends a row when the opened central dataset has none, else edits its first row; throws
// what stopped it, so that the importer reports the real cause.
void InsereOuEditaLinha(db::Query& dataset);
// The same step on its own: logs its failure under "InsereOuEdita" and leaves the dataset
// in browse mode.
void InsereOuEdita(db::Query& dataset);
// The common ignore list, rebuilt from empty.
void GetIgnora(ListaIgnora& lista);
// The common ignore list, as a value.
ListaIgnora IgnoraImportacao();

// True once the run's PDV connection was lost: nothing more is sent to that PDV (the connection
// would otherwise open again on the next statement).
bool PDVPerdido(const SessaoPDV& s);
// True once a failure took down a central connection of the run (central(), or retaguarda() of
// the stock statements): nothing more is written for this PDV in this run.
bool CentralPerdida(const SessaoPDV& s);
// PDVPerdido or CentralPerdida: the PDV's import ends where it is.
bool ConexaoPerdida(const SessaoPDV& s);
// A failure that is the loss of one of those connections. It is not logged where it is met:
// the pass that it ends logs it once, with LogConexaoPerdida.
bool FalhaDePerda(const SessaoPDV& s, const std::exception& e);
// A row's failure under `rotulo` (its text after `prefixo`), unless FalhaDePerda: that one the
// pass it ends logs once.
void GravaFalhaDaLinha(const SessaoPDV& s, const std::string& rotulo, const std::exception& e,
                       const std::string& prefixo = "");
// The one entry of a pass that a lost connection ended: which connection, that `restantes`
// wait for the next import, and the failure's own text.
void LogConexaoPerdida(const SessaoPDV& s, const std::string& rotulo, const std::string& restantes);
// CopiaRegistro for the import: a row that could only be part-copied is not written (its
// change is cancelled) and fails the importer; throws a message naming the dataset.
void CopiaLinha(db::Query& central, db::Query& pdv, const ListaIgnora& ignora);

// What the rows after one row do, once it was written.
enum class Seguimento { Segue, Falhou, Para };

// One kind of PDV row brought into its central table. The PDV query is reopened, then each
// of its rows, in key order: the central dataset is reopened with the row's match key, the
// row is appended or edited (the n-th PDV row of a key goes to the n-th central row of it),
// copied, pointed at its central parents and applied.
struct Importador {
    const char* rotulo;              // the label a failure is logged under, once
    const char* status = nullptr;    // announced before the PDV rows are read
    db::Query& pdv;
    db::Query& central;
    std::function<void()> parametrosPDV = {};  // the PDV query's parameters
    std::vector<CampoChave> chave = {};        // match key fed from the PDV row
    const char* ordem;  // integer key column that orders the rows of one key, on both sides
    ListaIgnora ignora = IgnoraImportacao();
    bool paraAPedido = false;             // a stop request ends the rows, unsuccessfully
    std::function<void()> aCadaLinha = {};     // on the PDV row, before the central one is opened
    std::function<void()> parametrosCentral = {};  // those not fed from the PDV row
    std::function<void()> antesDeGravar = {};      // points the copy at its central parents
    std::function<Seguimento()> depoisDeGravar = {};
    // Throws the failure instead of logging it: for a caller that undoes the whole sale and
    // replays it, so that the failure is logged once, by the replay.
    bool propagaFalha = false;
};

// False when a row failed (logged under the importer's label) or the rows were cut short.
bool ImportaLinhas(const SessaoPDV& s, const Importador& importador);

}  // namespace pdv
