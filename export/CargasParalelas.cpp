/*
 * Loads some exported tables into the PDV ahead of the export's steps, on threads that each have
 * their own central and PDV connections. The constructor keeps only tables that independentes()
 * finds untied to the other exported ones, sorts them largest first, and starts up to `conexoes`
 * threads running carrega(). Each thread takes a pending load, loads it inside a transaction, and
 * waits with that transaction open. Then toma(), called at the table's step, has it commit and
 * returns the result, or hands the table back to the step. One mutex and the condition variable
 * mudou guard every load's phase; the destructor rolls back undecided loads and joins the threads.
 */
#include "export/CargasParalelas.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "config/FrontEnd.h"
#include "db/BulkLoader.h"

namespace pdv {

namespace {

// DefineCargasParalelas stores a negative request as this default and keeps zero as given.
constexpr int kConexoesPadrao = 2;
std::atomic<int> conexoesDefinidas{kConexoesPadrao};

// The words of a trigger function's text, lower case, as names of relations may appear in it.
std::set<std::string> palavras(const std::string& texto) {
    // Splits at any byte that is not a letter, digit, '_', '$' or a byte of 0x80 and above, so
    // multibyte UTF-8 names stay whole. For example, "insert into Mov_X(a)" gives {"insert",
    // "into", "mov_x", "a"}.
    std::set<std::string> r;
    std::string atual;
    for (char ch : texto) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '_' || c == '$' || c >= 0x80) {
            atual += static_cast<char>(std::tolower(c));
        } else if (!atual.empty()) {
            r.insert(std::move(atual));
            atual.clear();
        }
    }
    if (!atual.empty()) r.insert(std::move(atual));
    return r;
}

// The exported tables that may load apart from all the others: no foreign key to or from
// another exported table, and no trigger that ties it to one (its triggers naming another
// exported table or a relation that another exported table's triggers name too, or another
// exported table's triggers naming it). Read from the PDV's catalogue.
std::set<std::string> independentes(db::Connection& pdv,
                                    const std::vector<std::string>& exportadas) {
    // Collects the names of every table, partitioned table, view, materialized view and foreign
    // table outside the system schemas. Only these names count when trigger texts are read.
    std::set<std::string> relacoes;
    {
        const db::Result r = pdv.exec(
            "select c.relname from pg_class c join pg_namespace n on n.oid = c.relnamespace "
            "where c.relkind in ('r', 'p', 'v', 'm', 'f') and n.nspname <> 'information_schema' "
            "and n.nspname not like 'pg\\_%'");
        for (int i = 0; i < r.rows(); ++i) relacoes.insert(r.value(i, 0));
    }
    const std::set<std::string> nossas(exportadas.begin(), exportadas.end());
    std::set<std::string> presas;
    {
        const db::Result r = pdv.exec(
            "select a.relname, b.relname from pg_constraint k join pg_class a on a.oid = "
            "k.conrelid "
            "join pg_class b on b.oid = k.confrelid where k.contype = 'f' and a.oid <> b.oid");
        // A foreign key between two exported tables, in either direction, ties both of them. A key
        // to a table that is not exported does not count, and the query leaves out keys from a
        // table to itself.
        for (int i = 0; i < r.rows(); ++i) {
            const std::string de = r.value(i, 0), para = r.value(i, 1);
            if (nossas.count(de) && nossas.count(para)) {
                presas.insert(de);
                presas.insert(para);
            }
        }
    }
    // The relations each exported table's triggers name.
    std::map<std::string, std::set<std::string>> tocadas;
    {
        const db::Result r = pdv.exec(
            "select c.relname, p.prosrc from pg_trigger g join pg_class c on c.oid = g.tgrelid "
            "join pg_proc p on p.oid = g.tgfoid where not g.tgisinternal");
        // Only triggers on exported tables are read, and of their function text only the words
        // that name a known relation are kept.
        for (int i = 0; i < r.rows(); ++i) {
            const std::string tabela = r.value(i, 0);
            if (!nossas.count(tabela)) continue;
            for (const std::string& p : palavras(r.value(i, 1)))
                if (relacoes.count(p)) tocadas[tabela].insert(p);
        }
    }
    std::set<std::string> livres;
    for (const std::string& t : exportadas) {
        if (presas.count(t)) continue;
        // tocadas[t] adds an empty set for a table without triggers, so these lookups always find
        // an entry.
        const std::set<std::string>& deT = tocadas[t];
        bool livre = true;
        for (const std::string& x : exportadas) {
            if (x == t) continue;
            const std::set<std::string>& deX = tocadas[x];
            // t is tied to x when t's triggers name x, when x's triggers name t, or when both name
            // a common relation. For example, two tables whose triggers both touch one stock table
            // never load apart.
            if (deT.count(x) || deX.count(t) ||
                std::any_of(deT.begin(), deT.end(),
                            [&](const std::string& r) { return deX.count(r) > 0; })) {
                livre = false;
                break;
            }
        }
        if (livre) livres.insert(t);
    }
    return livres;
}

// The statement through libpq itself: the loads must not answer the stop check halfway (a
// load under way finishes, as the load at the export's own step does).
db::Result executa(db::Connection& c, const std::string& sql) {
    // The statement goes straight through PQexec on the handle, while check() handles its result
    // as the connection's other calls do.
    return c.check(PQexec(c.handle(), sql.c_str()), sql);
}

void desfaz(db::Connection& c) {
    // Rolls back only a connection that is connected and not idle. A failure of the rollback
    // itself is swallowed.
    try {
        if (c.connected() && PQtransactionStatus(c.handle()) != PQTRANS_IDLE)
            executa(c, "ROLLBACK");
    } catch (const std::exception&) {
        // A connection that broke has dropped its transaction with it.
    }
}

}  // namespace

void DefineCargasParalelas(int conexoes) {
    conexoesDefinidas = conexoes < 0 ? kConexoesPadrao : conexoes;
}

int CargasParalelasDefinidas() { return conexoesDefinidas; }

// This state is shared by the CargasParalelas object and its threads. Phases and decisions change
// only under `mutex`, and every such change notifies mudou.
struct CargasParalelas::Estado {
    enum class Fase {
        Pendente,    // no thread has taken it
        Carregando,  // a thread loads it
        Pronta,      // loaded, its transaction open until the step decides
        Encerrada,   // committed, rolled back, failed or found not empty
        DaEtapa,     // the step loads it itself
    };
    // vazia starts true and is set from the count. decidida and confirma are set by toma()
    // (commit) or the destructor (rollback) and read by the thread that waits in Pronta.
    struct Carga {
        CargaPrevista prevista;
        long long tamanho = 0;
        Fase fase = Fase::Pendente;
        bool vazia = true;
        std::int64_t linhas = 0;
        std::string falha;
        bool decidida = false, confirma = false;
    };
    struct Carregador {
        db::Connection central, pdv;
        // These are the cancel handles for the current connections. cancelamentos() replaces them
        // under the mutex so that the destructor can fire them from its own thread.
        PGcancel* cancelaCentral = nullptr;
        PGcancel* cancelaPDV = nullptr;
        std::thread thread;
    };

    std::mutex mutex;
    std::condition_variable mudou;
    // Pointers to these elements are kept across unlocks. The vector is filled in the constructor
    // before any thread starts and is not resized afterwards.
    std::vector<Carga> cargas;  // in the order the threads take them
    std::vector<std::unique_ptr<Carregador>> carregadores;
    bool encerrando = false;

    void carrega(Carregador& c);
    void cancelamentos(Carregador& c);
};

void CargasParalelas::Estado::cancelamentos(Carregador& c) {
    // The cancel objects are made outside the lock and swapped in under it, freeing those of an
    // earlier load. A connection that is not connected gets none.
    PGcancel* central = c.central.connected() ? PQgetCancel(c.central.handle()) : nullptr;
    PGcancel* pdv = c.pdv.connected() ? PQgetCancel(c.pdv.handle()) : nullptr;
    const std::lock_guard<std::mutex> trava(mutex);
    if (c.cancelaCentral) PQfreeCancel(c.cancelaCentral);
    if (c.cancelaPDV) PQfreeCancel(c.cancelaPDV);
    c.cancelaCentral = central;
    c.cancelaPDV = pdv;
}

void CargasParalelas::Estado::carrega(Carregador& c) {
    for (;;) {
        Carga* carga = nullptr;
        {
            const std::lock_guard<std::mutex> trava(mutex);
            if (encerrando) return;
            // Takes the first pending load, which is the largest one left because the constructor
            // sorted them. When no load is pending, the thread ends.
            for (Carga& k : cargas)
                if (k.fase == Fase::Pendente) {
                    carga = &k;
                    break;
                }
            if (!carga) return;
            carga->fase = Fase::Carregando;
        }
        try {
            // If handle() or cancelamentos() throws, the load goes back to Pendente and this
            // thread ends, so toma() finds the load pending and the step loads the table itself.
            c.pdv.handle();
            c.central.handle();
            cancelamentos(c);
        } catch (const std::exception&) {
            // Without connections of its own the table waits for its step, as before.
            const std::lock_guard<std::mutex> trava(mutex);
            carga->fase = Fase::Pendente;
            mudou.notify_all();
            return;
        }
        const TabelaExportada& t = *carga->prevista.tabela;
        std::string falha;
        std::int64_t linhas = 0;
        bool vazia = true;
        try {
            executa(c.pdv, "BEGIN");
            // The load goes ahead only into an empty table. A non-zero count leaves vazia false,
            // and toma() then returns nothing so that the step deals with the table.
            vazia = std::stoll(executa(c.pdv, t.sqlContador).value(0, 0)) == 0;
            bool segue = vazia;
            {
                const std::lock_guard<std::mutex> trava(mutex);
                // A destructor that started in the meantime stops the load before it begins, and
                // the transaction is rolled back below.
                if (encerrando) segue = false;
            }
            if (segue) {
                db::BulkLoader carregador(c.pdv);
                carregador.setTableName(t.tabela);
                linhas = carregador.loadFromQuery(c.central, t.sqlCentral);
            }
        } catch (const std::exception& e) {
            falha = e.what();
        }
        std::unique_lock<std::mutex> trava(mutex);
        carga->vazia = vazia;
        carga->linhas = linhas;
        carga->falha = falha;
        // A failure, a table that was not empty, or a stop ends the load at once. The lock is
        // released around desfaz() so that the rollback does not hold up toma() or the other
        // threads.
        if (!falha.empty() || !vazia || encerrando) {
            trava.unlock();
            desfaz(c.pdv);
            trava.lock();
            carga->fase = Fase::Encerrada;
            mudou.notify_all();
            continue;
        }
        // A loaded table keeps its transaction open while this thread waits for decidida. The
        // thread takes no other load in the meantime.
        carga->fase = Fase::Pronta;
        mudou.notify_all();
        mudou.wait(trava, [carga] { return carga->decidida; });
        const bool confirma = carga->confirma;
        trava.unlock();
        // A failed COMMIT replaces falha, and toma() then reports 0 rows together with that
        // message.
        if (confirma) {
            try {
                executa(c.pdv, "COMMIT");
            } catch (const std::exception& e) {
                falha = e.what();
            }
        } else {
            desfaz(c.pdv);
        }
        trava.lock();
        carga->falha = falha;
        carga->fase = Fase::Encerrada;
        mudou.notify_all();
    }
}

CargasParalelas::CargasParalelas() : estado_(std::make_shared<Estado>()) {}

CargasParalelas::CargasParalelas(db::Connection& central, db::Connection& pdv,
                                 const std::vector<CargaPrevista>& previstas,
                                 const std::vector<std::string>& exportadas, int conexoes)
    : estado_(std::make_shared<Estado>()) {
    // Zero or fewer connections, or nothing planned, leaves the state empty, and then toma() and
    // alvo() find no load.
    if (conexoes <= 0 || previstas.empty()) return;
    const std::set<std::string> livres = independentes(pdv, exportadas);
    std::vector<Estado::Carga> cargas;
    // nomes becomes an array literal such as {a,b}, which is sent as one parameter and cast to
    // text[].
    std::string nomes = "{";
    for (const CargaPrevista& p : previstas) {
        if (!livres.count(p.tabela->tabela)) continue;
        Estado::Carga carga;
        carga.prevista = p;
        cargas.push_back(std::move(carga));
        if (nomes.size() > 1) nomes += ',';
        nomes += p.tabela->tabela;
    }
    if (cargas.empty()) return;
    // The largest first: the export waits at its last table for whatever is still loading.
    const db::Result r = central.exec(
        "select c.relname, max(pg_total_relation_size(c.oid)) from pg_class c "
        "where c.relkind = 'r' and c.relname = any($1::text[]) group by 1",
        {nomes + "}"});
    // A table not found on the central keeps tamanho 0, and the stable sort places it after the
    // sized ones in its planned order.
    for (int i = 0; i < r.rows(); ++i)
        for (Estado::Carga& k : cargas)
            if (k.prevista.tabela->tabela == r.value(i, 0)) k.tamanho = std::stoll(r.value(i, 1));
    std::stable_sort(
        cargas.begin(), cargas.end(),
        [](const Estado::Carga& a, const Estado::Carga& b) { return a.tamanho > b.tamanho; });
    estado_->cargas = std::move(cargas);
    // There are never more threads than loads; for example, 4 connections for 2 tables start 2
    // threads.
    const std::size_t n = std::min(static_cast<std::size_t>(conexoes), estado_->cargas.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto c = std::make_unique<Estado::Carregador>();
        // Each thread gets connections of its own, set up from the caller's by
        // copyParametersFrom(); the caller's connections themselves are never used by the threads.
        c->central.copyParametersFrom(central);
        c->pdv.copyParametersFrom(pdv);
        estado_->carregadores.push_back(std::move(c));
    }
    // Threads start only after every Carregador exists. The raw pointers they receive stay valid
    // because the destructor joins all threads before estado_ is released.
    for (auto& c : estado_->carregadores) {
        Estado::Carregador* carregador = c.get();
        Estado* estado = estado_.get();
        c->thread = std::thread([estado, carregador] { estado->carrega(*carregador); });
    }
}

CargasParalelas::~CargasParalelas() {
    Estado& e = *estado_;
    {
        const std::lock_guard<std::mutex> trava(e.mutex);
        // Ready loads still undecided are told to roll back, which releases their threads from the
        // wait. encerrando stops threads from taking any further load.
        e.encerrando = true;
        for (Estado::Carga& k : e.cargas)
            if (k.fase == Estado::Fase::Pronta && !k.decidida) {
                k.decidida = true;
                k.confirma = false;
            }
        // A load under way is stopped on both servers; its transaction is rolled back.
        for (Estado::Carga& k : e.cargas)
            if (k.fase == Estado::Fase::Carregando) {
                // When any load is under way, the cancel is sent to every thread's central and PDV
                // connections, once, and the loop ends.
                for (auto& c : e.carregadores) {
                    char erro[256];
                    if (c->cancelaCentral) PQcancel(c->cancelaCentral, erro, sizeof erro);
                    if (c->cancelaPDV) PQcancel(c->cancelaPDV, erro, sizeof erro);
                }
                break;
            }
        e.mudou.notify_all();
    }
    // Threads are joined before their cancel handles are freed, so no thread can replace a handle
    // afterwards.
    for (auto& c : e.carregadores) {
        if (c->thread.joinable()) c->thread.join();
        if (c->cancelaCentral) PQfreeCancel(c->cancelaCentral);
        if (c->cancelaPDV) PQfreeCancel(c->cancelaPDV);
    }
}

std::optional<int> CargasParalelas::alvo(const TabelaExportada& t) const {
    const std::lock_guard<std::mutex> trava(estado_->mutex);
    // Only a table planned for a thread has an answer; any other table gives nullopt.
    for (const Estado::Carga& k : estado_->cargas)
        if (k.prevista.tabela == &t) return k.prevista.alvo;
    return std::nullopt;
}

std::optional<CargasParalelas::Resultado> CargasParalelas::toma(const TabelaExportada& t) {
    Estado& e = *estado_;
    std::unique_lock<std::mutex> trava(e.mutex);
    Estado::Carga* carga = nullptr;
    for (Estado::Carga& k : e.cargas)
        if (k.prevista.tabela == &t) carga = &k;
    // A load that no thread has taken goes to the step. DaEtapa keeps every thread from taking it
    // later, and nullopt tells the step to load the table itself.
    if (!carga || carga->fase == Estado::Fase::DaEtapa) return std::nullopt;
    if (carga->fase == Estado::Fase::Pendente) {
        carga->fase = Estado::Fase::DaEtapa;
        return std::nullopt;
    }
    // The window keeps answering while the step waits, as it does between rows.
    const auto espera = [&](auto pronto) {
        // Waits in 50 ms slices and releases the lock while the front end processes events, so the
        // window keeps answering during a long load.
        while (!e.mudou.wait_for(trava, std::chrono::milliseconds(50), pronto)) {
            trava.unlock();
            frontEnd().processEvents();
            trava.lock();
        }
    };
    espera([carga] { return carga->fase != Estado::Fase::Carregando; });
    if (carga->fase == Estado::Fase::Pendente) {
        // Its thread could not connect: the step loads it.
        carga->fase = Estado::Fase::DaEtapa;
        return std::nullopt;
    }
    // The load's thread does the commit. The step waits for Encerrada so that the commit's outcome
    // is known before toma() returns.
    if (carga->fase == Estado::Fase::Pronta) {
        carga->decidida = true;
        carga->confirma = true;
        e.mudou.notify_all();
        espera([carga] { return carga->fase == Estado::Fase::Encerrada; });
    }
    // Returns nullopt for a table found not empty. Otherwise it returns the rows loaded, or 0 with
    // the message when the load or its commit failed.
    if (!carga->vazia) return std::nullopt;
    return Resultado{carga->falha.empty() ? carga->linhas : 0, carga->falha};
}

}  // namespace pdv
