#include "export/CopiaEmLotes.h"

#include <atomic>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "config/FrontEnd.h"
#include "db/Error.h"
#include "db/SqlText.h"
#include "db/Transaction.h"
#include "db/WriteBehind.h"
#include "export/PassosDeLinha.h"
#include "motor/SessaoPDV.h"
#include "motor/Transferencia.h"

namespace pdv {

namespace {

// Settings of the process, not state of a run: every worker reads the same.
std::atomic<bool> copiaEmLotes{true};
std::atomic<int> tamanhoLote{kTamanhoLoteCopiaPadrao};

const char* const kCursor = "vex_copia_completa";


class CopiaEmLotes {
public:
    CopiaEmLotes(SessaoPDV& s, const TabelaExportada& t, db::Query& central, db::Query& pdv)
        : s_(s),
          t_(t),
          central_(central),
          pdv_(pdv),
          chave_(t.chaveCentral.coluna),
          chavePDV_(t.chavePDV.coluna),
          sqlPDV_(pdv.sql()),
          sqlLotePDV_(db::addWhere(db::deleteWhere(sqlPDV_),
                                   t.chavePDV.expressao() + " = any(:vex_chaves::int[])")) {}

    void executa() {
        db::Connection& origem = central_.connection();
        const std::string texto = central_.sql();
        db::Transaction leitura(origem);  // the cursor lives as long as it
        if (t_.usaProgresso) {
            db::Result total =
                origem.exec("select count(*) from (" + texto + ") vex_total");
            s_.frontEnd().setProgressPosition(0);
            s_.frontEnd().setProgressMax(std::stoi(total.value(0, 0)));
        }
        origem.execSimple(std::string("DECLARE ") + kCursor + " NO SCROLL CURSOR FOR " + texto);
        central_.setSql("FETCH FORWARD " + std::to_string(tamanhoLote.load()) + " FROM " + kCursor);
        for (;;) {
            paraSePedido();
            central_.close();
            central_.open();
            if (central_.isEmpty()) break;
            lote();
        }
        origem.execSimple(std::string("CLOSE ") + kCursor);
        leitura.commit();
    }

private:
    // One batch: written whole, or undone and replayed entry by entry.
    void lote() {
        std::vector<int> codigos;
        codigos.reserve(static_cast<std::size_t>(central_.recordCount()));
        for (central_.first(); !central_.eof(); central_.next())
            codigos.push_back(central_.fieldByName(chave_).asInteger());
        try {
            // A copy failure is shown by the replay that meets it again, once.
            const SemAlertaDeCopia semAlerta;
            gravaLote(codigos);
        } catch (const ExportacaoInterrompida&) {
            throw;
        } catch (const db::ConnectionError&) {
            // The batch went with the connection; the entry-by-entry path would have stopped
            // the table at the row in flight, and so does this one.
            throw;
        } catch (const std::exception&) {
            paraSePedido();
            repete();
            return;
        }
        for (int i = 0; i < central_.recordCount(); ++i) {
            ContaLinhaEnviada(s_);
            if (t_.usaProgresso) AvancaProgresso();
        }
    }

    void gravaLote(const std::vector<int>& codigos) {
        db::Transaction escrita(pdv_.connection());
        pdv_.close();
        pdv_.setSql(sqlLotePDV_);
        pdv_.param("vex_chaves").setString(ListaDeChaves(codigos));
        pdv_.open();
        // The first PDV row of each key, as the key condition would open it.
        std::unordered_map<int, int> linhaDaChave;
        for (pdv_.first(); !pdv_.eof(); pdv_.next())
            linhaDaChave.emplace(pdv_.fieldByName(chavePDV_).asInteger(), pdv_.recNo());
        std::unordered_set<int> novas;
        for (int codigo : codigos)
            if (!linhaDaChave.count(codigo)) novas.insert(codigo);
        pdv_.reserveAppends(static_cast<int>(novas.size()));

        db::WriteBehind fila(pdv_.connection());
        int i = 0;
        for (central_.first(); !central_.eof(); central_.next(), ++i) {
            const int codigo = codigos[static_cast<std::size_t>(i)];
            const auto achada = linhaDaChave.find(codigo);
            if (achada == linhaDaChave.end()) {
                pdv_.append();
            } else {
                pdv_.moveTo(achada->second);
                pdv_.edit();
            }
            copiaOuFalha(pdv_, central_, t_.ignoraCopia);
            pdv_.applyUpdates();
            // A key that comes again in the batch edits the row just written.
            if (achada == linhaDaChave.end()) linhaDaChave.emplace(codigo, pdv_.recNo());
        }
        fila.flush();
        escrita.commit();
    }

    // The entry-by-entry path over the batch's rows.
    void repete() {
        pdv_.close();
        pdv_.setSql(sqlPDV_);
        copiaPorLinha(s_, t_, central_, pdv_);
    }

    SessaoPDV& s_;
    const TabelaExportada& t_;
    db::Query& central_;
    db::Query& pdv_;
    const std::string chave_, chavePDV_;
    const std::string sqlPDV_, sqlLotePDV_;
};

}  // namespace

void DefineCopiaEmLotes(bool ativa) { copiaEmLotes = ativa; }
bool CopiaEmLotesAtiva() { return copiaEmLotes; }

void DefineTamanhoLoteCopia(int linhas) {
    tamanhoLote = linhas > 0 ? linhas : kTamanhoLoteCopiaPadrao;
}

bool CopiaCompletaEmLotes(SessaoPDV& s, const TabelaExportada& t, db::Query& central,
                          db::Query& pdv) {
    if (!db::parseParameters(central.sql()).params.empty()) return false;
    CopiaEmLotes(s, t, central, pdv).executa();
    return true;
}

}  // namespace pdv
