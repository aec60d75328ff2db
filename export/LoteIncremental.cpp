#include "export/LoteIncremental.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "config/FrontEnd.h"
#include "db/SqlText.h"
#include "db/Transaction.h"
#include "db/WriteBehind.h"
#include "export/LeituraCompartilhada.h"
#include "motor/SessaoPDV.h"
#include "motor/Transferencia.h"

namespace pdv {

namespace {

constexpr int kTamanhoPadrao = 2000;
// Settings of the process, not state of a run: every PDV's export reads them alike.
std::atomic<bool> emLotes{true};
std::atomic<int> tamanhoLote{kTamanhoPadrao};

// The copy of one entry's row failed (the alert is already shown): its batch was rolled back.
struct CopiaFalhou {
    std::size_t entrada;
    std::string falha;
};

// The rows of a batch's dataset by key, kept in step with the dataset's visible rows as
// entries append and delete, so that an entry finds what the entries before it left.
class LinhasPorChave {
public:
    LinhasPorChave(db::Query& q, const std::string& campo) : q_(q) {
        db::Field& chave = q.fieldByName(campo);
        for (q.first(); !q.eof(); q.next()) chaves_.push_back(chave.asInteger());
        q.first();
        indexa();
    }

    bool tem(int chave) { return posicao(chave) >= 0; }

    // Makes the key's first row the current one; false when the dataset holds none.
    bool posiciona(int chave) {
        const int p = posicao(chave);
        if (p < 0) return false;
        // Out of step with the dataset, this raises, and the batch goes entry by entry.
        q_.moveTo(p);
        return true;
    }

    // After a row of the key was appended (it is the last one).
    void anexada(int chave) {
        chaves_.push_back(chave);
        primeira_.emplace(chave, static_cast<int>(chaves_.size()) - 1);
    }
    // Before the current row is deleted: the rows after it move up one place.
    void apagaAtual() {
        chaves_.erase(chaves_.begin() + q_.recNo());
        desatualizado_ = true;
    }

private:
    int posicao(int chave) {
        if (desatualizado_) indexa();
        const auto it = primeira_.find(chave);
        return it == primeira_.end() ? -1 : it->second;
    }
    void indexa() {
        primeira_.clear();
        for (std::size_t i = 0; i < chaves_.size(); ++i)
            primeira_.emplace(chaves_[i], static_cast<int>(i));
        desatualizado_ = false;
    }

    db::Query& q_;
    std::vector<int> chaves_;
    std::unordered_map<int, int> primeira_;  // key -> its first row
    bool desatualizado_ = false;
};

// The keys go as one parameter: the text stays short and the same for every batch.
void preparaNasChaves(db::Query& q, const Chave& chave, const std::string& chaves) {
    q.close();
    q.deleteWhere();
    q.addWhere(chave.condicao() + "any(:vex_chaves::int[])");
    q.param("vex_chaves").setString(chaves);
}

void abreNasChaves(db::Query& q, const Chave& chave, const std::string& chaves) {
    preparaNasChaves(q, chave, chaves);
    q.open();
}

std::vector<bool> aceitasDe(const SessaoPDV& s, const TabelaExportada& t,
                            const std::vector<EntradaAlteracao>& entradas, std::size_t inicio,
                            std::size_t fim) {
    std::vector<bool> aceitas(fim - inicio);
    for (std::size_t i = inicio; i < fim; ++i)
        aceitas[i - inicio] = !t.aceitaEntrada || t.aceitaEntrada(s, entradas[i].codigo);
    return aceitas;
}

// The keys a batch reads, each once, in the order of their first entry.
std::vector<int> chavesDoLote(const std::vector<EntradaAlteracao>& entradas,
                              const std::vector<bool>& aceitas, std::size_t inicio,
                              std::size_t fim) {
    std::vector<int> chaves;
    std::set<int> vistas;
    for (std::size_t i = inicio; i < fim; ++i)
        if (aceitas[i - inicio] && vistas.insert(entradas[i].codigo).second)
            chaves.push_back(entradas[i].codigo);
    return chaves;
}

// Applies entries [inicio, fim) in one transaction on the PDV and commits it. Any failure
// leaves the PDV as it was: the transaction is rolled back on the way out.
// `seguintes`: the keys of the next batch, whose central read is sent ahead before this batch
// waits for its commit, so that the central server works while the PDV's does.
void aplicaLote(SessaoPDV& s, const TabelaExportada& t,
                const std::vector<EntradaAlteracao>& entradas,
                const std::vector<bool>& aceitas, std::size_t inicio, std::size_t fim,
                const std::vector<int>& seguintes, std::vector<int>& apagadosDoLote) {
    const std::vector<int> chaves = chavesDoLote(entradas, aceitas, inicio, fim);
    if (chaves.empty()) return;
    const std::string todas = ListaDeChaves(chaves);

    db::Query central(s.central(), t.nomeCentral);
    central.setSql(t.sqlCentral);
    LeNoCiclo(s, t, central);
    // The central read goes now (unless the previous batch sent it already) and the central
    // server answers it while the PDV reads its own rows.
    preparaNasChaves(central, t.chaveCentral, todas);
    central.prefetch();

    db::Connection& conexao = s.conPDV();
    db::Transaction transacao(conexao);
    // From here a write's failure may surface at a later statement or at the commit, and no
    // write's RETURNING is read.
    db::WriteBehind escritas(conexao);
    db::Query pdv(conexao, t.nomePDV);
    pdv.setSql(t.sqlPDV);
    if (!t.camposPDV.empty()) pdv.declareFields(t.camposPDV);
    const Chave& chavePDV = t.chavePDVNoIncremental();
    abreNasChaves(pdv, chavePDV, todas);

    central.open();
    LinhasPorChave centrais(central, t.chaveCentral.coluna);

    // Which entries delete does not depend on the PDV's rows, so their cascades can all run
    // first: they touch only other tables, which the batch's own writes never do.
    std::vector<int> cascata;
    if (t.variante == Variante::Protegida && t.antesDeApagarEmLote) {
        std::set<int> feitas;
        for (std::size_t i = inicio; i < fim; ++i) {
            const auto& e = entradas[i];
            if (aceitas[i - inicio] && (e.deletado || !centrais.tem(e.codigo)) &&
                feitas.insert(e.codigo).second)
                cascata.push_back(e.codigo);
        }
    }

    LinhasPorChave linhas(pdv, chavePDV.coluna);
    {
        // The defaults of the rows the batch appends, in one read.
        std::set<int> novas;
        for (std::size_t i = inicio; i < fim; ++i) {
            const auto& e = entradas[i];
            if (aceitas[i - inicio] && !e.deletado && centrais.tem(e.codigo) &&
                !linhas.tem(e.codigo))
                novas.insert(e.codigo);
        }
        if (!novas.empty()) pdv.reserveAppends(static_cast<int>(novas.size()));
    }
    if (!cascata.empty()) t.antesDeApagarEmLote(s, cascata);

    for (std::size_t i = inicio; i < fim; ++i) {
        if (!aceitas[i - inicio]) continue;
        const int codigo = entradas[i].codigo;
        if (!entradas[i].deletado && centrais.posiciona(codigo)) {
            const bool existe = linhas.posiciona(codigo);
            if (existe)
                pdv.edit();
            else
                pdv.append();
            std::string falha;
            if (!CopiaRegistro(pdv, central, t.ignoraIncremental, falha)) {
                pdv.cancel();
                throw CopiaFalhou{i, falha};
            }
            if (t.antesDeAplicarIncremental) t.antesDeAplicarIncremental(pdv, central);
            pdv.applyUpdates();
            if (!existe) linhas.anexada(codigo);
        } else {
            // Both variants delete a row the PDV holds and pass over one it lacks.
            if (t.variante == Variante::Protegida && t.antesDeApagar)
                apagadosDoLote.push_back(codigo);
            if (linhas.posiciona(codigo)) {
                linhas.apagaAtual();
                pdv.deleteRecord();
                pdv.applyUpdates();
            }
        }
    }
    if (!seguintes.empty()) {
        db::Query proxima(s.central(), t.nomeCentral);
        proxima.setSql(t.sqlCentral);
        LeNoCiclo(s, t, proxima);
        preparaNasChaves(proxima, t.chaveCentral, ListaDeChaves(seguintes));
        proxima.prefetch();
    }
    transacao.commit();
}

// One batch, with the entry-by-entry path wherever the batch cannot stand for it.
void aplicaFaixa(SessaoPDV& s, const TabelaExportada& t,
                 const std::vector<EntradaAlteracao>& entradas, std::size_t inicio,
                 std::size_t fim, db::Query& central, db::Query& pdv, std::vector<int>& apagados,
                 const std::vector<int>& seguintes = {}) {
    if (inicio >= fim) return;
    const std::vector<bool> aceitas = aceitasDe(s, t, entradas, inicio, fim);
    std::vector<int> apagadosDoLote;
    try {
        aplicaLote(s, t, entradas, aceitas, inicio, fim, seguintes, apagadosDoLote);
    } catch (const CopiaFalhou& f) {
        // The entries before it are applied again on their own, and the failure is raised as
        // the entry-by-entry path raises it, without copying (and alerting) a second time.
        aplicaFaixa(s, t, entradas, inicio, f.entrada, central, pdv, apagados);
        paraSePedido();
        ContaLinhaEnviada(s);
        abreNaChave(central, t.chaveCentral, entradas[f.entrada].codigo);
        throw std::runtime_error(f.falha);
    } catch (const std::exception&) {
        // Rolled back: the entries go one by one, so the failing one is met (or passed over,
        // as a row the encoding cannot hold is) exactly as that path meets it.
        incrementalPorEntrada(s, t, entradas, inicio, fim, central, pdv, apagados);
        return;
    }
    for (bool aceita : aceitas)
        if (aceita) ContaLinhaEnviada(s);
    apagados.insert(apagados.end(), apagadosDoLote.begin(), apagadosDoLote.end());
    if (t.usaProgresso) {
        s.frontEnd().setProgressPosition(s.frontEnd().progressPosition() +
                                         static_cast<int>(fim - inicio));
        s.frontEnd().processEvents();
    }
}

}  // namespace

void DefineExportacaoEmLotes(bool valor) { emLotes = valor; }
bool ExportacaoEmLotes() { return emLotes; }

void DefineTamanhoLote(int entradas) { tamanhoLote = entradas > 0 ? entradas : kTamanhoPadrao; }
int TamanhoLote() { return tamanhoLote; }

void IncrementalEmLotes(SessaoPDV& s, const TabelaExportada& t,
                        const std::vector<EntradaAlteracao>& entradas, db::Query& central,
                        db::Query& pdv, std::vector<int>& apagados) {
    // A cascade that logs its own failure cannot run inside a batch that may be replayed.
    if (t.antesDeApagar && !t.antesDeApagarEmLote) {
        incrementalPorEntrada(s, t, entradas, 0, entradas.size(), central, pdv, apagados);
        return;
    }
    const auto tamanho = static_cast<std::size_t>(TamanhoLote());
    for (std::size_t inicio = 0; inicio < entradas.size(); inicio += tamanho) {
        paraSePedido();
        const std::size_t fim = std::min(inicio + tamanho, entradas.size());
        const std::size_t fimSeguinte = std::min(fim + tamanho, entradas.size());
        const std::vector<int> seguintes =
            chavesDoLote(entradas, aceitasDe(s, t, entradas, fim, fimSeguinte), fim, fimSeguinte);
        aplicaFaixa(s, t, entradas, inicio, fim, central, pdv, apagados, seguintes);
    }
}

void AplicaEntradas(SessaoPDV& s, const TabelaExportada& t,
                    const std::vector<EntradaAlteracao>& entradas, db::Query& central,
                    db::Query& pdv) {
    std::vector<int> apagados;
    if (ExportacaoEmLotes())
        IncrementalEmLotes(s, t, entradas, central, pdv, apagados);
    else
        incrementalPorEntrada(s, t, entradas, 0, entradas.size(), central, pdv, apagados);
    if (t.depoisDoIncremental) t.depoisDoIncremental(s, apagados);
}

}  // namespace pdv
