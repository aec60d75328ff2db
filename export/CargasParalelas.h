#pragma once
// A new PDV's bulk loads side by side.
//
// The tables that one PDV's export would bulk-load into empty PDV tables one after another are
// loaded at once, each on a PDV connection and a central connection of its own, while the
// export walks its steps in their order. A load stays in a transaction of its own until the
// export reaches its table and takes it (then it commits): the PDV sees its tables arrive in
// the steps' order, the export logs and counts each table at its own step, and a load the
// export never reaches (a stop, the PDV lost) is rolled back and leaves the table empty.
//
// Only tables that nothing else of the export depends on go side by side: a table linked to
// another exported table by a foreign key (either way), or whose triggers name another
// exported table, or shares a table with another exported table's triggers, or is named by
// one, is loaded by the export at its own step as before.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/Connection.h"
#include "export/DescricaoTabela.h"

namespace pdv {

// Connections (each a PDV and a central session) that load beside the export's own; 0 loads
// every table at its step on the export's connections. Process-wide; a negative value
// restores the default (2).
void DefineCargasParalelas(int conexoes);
int CargasParalelasDefinidas();

// A table the export will bulk-load if its PDV table is empty, with the version its slot may
// take once its rows are read after this was worked out.
struct CargaPrevista {
    const TabelaExportada* tabela = nullptr;
    int alvo = 0;
};

class CargasParalelas {
public:
    // Nothing is loaded ahead.
    CargasParalelas();
    // Starts loading the tables of `previstas` that may go side by side, on new connections
    // with the parameters of `central` and `pdv` (the calling thread's; their catalogues are
    // read here). `exportadas` names every table the export writes.
    CargasParalelas(db::Connection& central, db::Connection& pdv,
                    const std::vector<CargaPrevista>& previstas,
                    const std::vector<std::string>& exportadas, int conexoes);
    // Rolls back every load not taken and waits for the loading threads.
    ~CargasParalelas();
    CargasParalelas(const CargasParalelas&) = delete;
    CargasParalelas& operator=(const CargasParalelas&) = delete;

    // The version worked out for a table loaded here, before any of its rows were read.
    std::optional<int> alvo(const TabelaExportada& t) const;

    struct Resultado {
        std::int64_t linhas = 0;
        std::string falha;  // empty: loaded and committed
    };
    // At the table's step, its PDV table being empty: waits for its load and commits it.
    // Nothing when the table is not loaded here (not started yet, it then never is; or its
    // PDV table was not empty): the step loads it itself.
    std::optional<Resultado> toma(const TabelaExportada& t);

private:
    struct Estado;
    std::shared_ptr<Estado> estado_;
};

}  // namespace pdv
