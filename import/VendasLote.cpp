// The sale import in batches: the PDV rows of a batch of sales are read with one statement
// per table, and so are the central rows they match, so that a sale costs its writes and its
// stock effects instead of a lookup per row. The results are those of the one-by-one path
// (import/Vendas.cpp), which stays the replay path: a sale that meets any failure is undone
// and imported again by it alone, so that what it meets is logged by the one path that
// defines those entries.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/FrontEnd.h"
#include "db/Transaction.h"
#include "db/WriteBehind.h"
#include "import/DadosLote.h"
#include "import/DadosVenda.h"
#include "import/Estoque.h"
#include "import/ImportaLinha.h"
#include "import/ItensDoLote.h"
#include "import/Movimento.h"
#include "import/OcorrenciaChave.h"
#include "import/VendaPassos.h"
#include "import/Vendas.h"
#include "motor/SessaoPDV.h"
#include "motor/Transferencia.h"

namespace pdv {

namespace {

const std::vector<CampoChave> kChaveVenda = {
    {"codmodeloserie", "codmodeloserie"}, {"numeronf", "numeronf"}, {"codcaixa", "codcaixa"}};

const std::vector<int> kNenhuma;

const std::vector<int>& Linhas(const Indice& indice, std::int64_t a, std::int64_t b = 0) {
    auto it = indice.find({a, b});
    return it == indice.end() ? kNenhuma : it->second;
}

// Opens `q` on the codes and indexes its rows (see IndexaPor).
Indice AbreIndexado(db::Query& q, const std::vector<std::int64_t>& codigos,
                    const std::string& coluna, const std::string& ordem,
                    const std::string& coluna2 = {}) {
    q.close();
    q.param("codigos").setString(ArrayDeCodigos(codigos));
    q.open();
    return IndexaPor(q, coluna, ordem, coluna2);
}

// The PDV rows of one batch of sales, by PDV sale code (payments' rows by PDV payment code).
struct LotePDV {
    Indice nfce, xml, itens, logs, pagamentos, contas, cheques, livros;
    std::map<std::int64_t, std::vector<std::int64_t>> pagamentosDaVenda;

    void le(TDadosLote& l, const std::vector<std::int64_t>& vendas) {
        nfce = AbreIndexado(l.QNFCe, vendas, "codvenda", "codnfce");
        xml = AbreIndexado(l.QXMLs, vendas, "codvenda", "codxmlvenda");
        itens = AbreIndexado(l.QProdutoVenda, vendas, "codvenda", "sequencia");
        logs = AbreIndexado(l.QLogST, vendas, "codvenda", "id");
        pagamentos = AbreIndexado(l.QPGTOs, vendas, "codvenda", "codpgtomovimentoecf");
        std::vector<std::int64_t> pgtos;
        pagamentosDaVenda.clear();
        for (auto& q = l.QPGTOs; !q.eof(); q.next()) {
            pgtos.push_back(q.fieldByName("codpgtomovimentoecf").asLargeInt());
            pagamentosDaVenda[q.fieldByName("codvenda").asLargeInt()].push_back(pgtos.back());
        }
        contas = AbreIndexado(l.QContasReceber, pgtos, "codpgtomovimentoecf", "codcontasarecebeer");
        cheques = AbreIndexado(l.QCheque, pgtos, "codpgtomovimentoecf", "codcheque");
        livros = AbreIndexado(l.QLivroCaixa, pgtos, "codpgtomovimentoecf", "codlivrocaixa");
    }
};

// The defaults of the new central rows of a batch, drawn for all of them in one statement per
// table (as many rows as the PDV has, at most one new central row each): the sequence codes
// then come in the order the rows are appended, as a draw per append gives them. Codes drawn
// for rows that were matched instead are left unused.
class PadroesDoLote {
public:
    void sorteia(db::Query& q, int linhas) {
        linhas_.clear();
        proxima_ = 0;
        const auto expressoes = q.defaultExpressions();
        if (expressoes.empty() || linhas <= 0) return;
        std::string sql = "select ";
        for (std::size_t k = 0; k < expressoes.size(); ++k)
            sql += (k ? ", " : "") + expressoes[k].second;
        sql += " from generate_series(1, " + std::to_string(linhas) + ")";
        const db::Result r = q.connection().exec(sql);
        for (int i = 0; i < r.rows(); ++i) {
            std::vector<std::pair<std::size_t, db::Value>> linha;
            for (std::size_t k = 0; k < expressoes.size(); ++k) {
                const int c = static_cast<int>(k);
                linha.emplace_back(expressoes[k].first,
                                   r.isNull(i, c)
                                       ? db::Value()
                                       : db::Value(std::string(
                                             r.value(i, c),
                                             static_cast<std::size_t>(r.length(i, c)))));
            }
            linhas_.push_back(std::move(linha));
        }
    }
    // Appends a row with the next drawn defaults (drawn now when none is left).
    void insere(db::Query& q) {
        if (proxima_ < linhas_.size())
            q.appendWithDefaults(linhas_[proxima_++]);
        else
            q.append();
    }

private:
    std::vector<std::vector<std::pair<std::size_t, db::Value>>> linhas_;
    std::size_t proxima_ = 0;
};

// The central rows that the sales from a point of the batch on match, as they stand before
// the first of them is imported. Each central sale is written by one sale of the batch at
// most: a second sale that goes to the same central sale has the rows read again first.
struct EstadoCentral {
    std::map<std::vector<db::Value>, std::vector<int>> vendas;  // by the key as read
    Indice nfce, xml, itens, logs, pagamentos, contas, cheques, livros;
    std::set<std::int64_t> escritas;  // central sales written since the rows were read
    std::map<const db::Query*, PadroesDoLote> padroes;

    void insere(db::Query& q) { padroes[&q].insere(q); }

    void le(TDadosLote& l, const LotePDV& lote, db::Query& pdvVendas, int de, int ate) {
        std::vector<db::Value> ms, nf, cx;
        for (int i = de; i < ate; ++i) {
            Posiciona(pdvVendas, i);
            ms.push_back(ValorDaChave(pdvVendas.fieldByName("codmodeloserie")));
            nf.push_back(ValorDaChave(pdvVendas.fieldByName("numeronf")));
            cx.push_back(ValorDaChave(pdvVendas.fieldByName("codcaixa")));
        }
        db::Query& v = l.TabVenda;
        v.close();
        v.param("ms").setString(ArrayDeValores(ms));
        v.param("nf").setString(ArrayDeValores(nf));
        v.param("cx").setString(ArrayDeValores(cx));
        v.open();
        vendas.clear();
        std::vector<std::int64_t> codigos;
        int posicao = 0;
        for (v.first(); !v.eof(); v.next(), ++posicao) {
            vendas[ChaveLida(kChaveVenda, v, v)].push_back(posicao);
            codigos.push_back(v.fieldByName("codvenda").asLargeInt());
        }
        escritas.clear();
        // The rows that hang on the central sales found; none for a new central sale.
        nfce = AbreIndexado(l.TabNFCe, codigos, "codvenda", "codnfce");
        xml = AbreIndexado(l.TabXML, codigos, "codvenda", "codxmlvenda");
        itens = AbreIndexado(l.TabProdutoVenda, codigos, "codvenda", "sequencia");
        logs = AbreIndexado(l.TabLogST, codigos, "codvenda", "id");
        pagamentos = AbreIndexado(l.TabPGTO, codigos, "codvenda", "codpgtomovimentoecf");
        contas = AbreIndexado(l.TabContaReceber, codigos, "codvenda", "codcontasarecebeer",
                           "codpgtomovimentoecf");
        cheques = AbreIndexado(l.TabCheque, codigos, "codvenda", "codcheque", "codpgtomovimentoecf");
        livros = AbreIndexado(l.TabLivroCaixa, codigos, "codpgtomovimentoecf", "codlivrocaixa");

        // At most one new central row per PDV row.
        int nNFCe = 0, nXML = 0, nItens = 0, nPgtos = 0, nContas = 0, nCheques = 0,
            nLivros = 0;
        for (int i = de; i < ate; ++i) {
            Posiciona(pdvVendas, i);
            const std::int64_t p = pdvVendas.fieldByName("codvenda").asLargeInt();
            nNFCe += Linhas(lote.nfce, p).empty() ? 0 : 1;
            nXML += static_cast<int>(Linhas(lote.xml, p).size());
            nItens += static_cast<int>(Linhas(lote.itens, p).size());
            auto it = lote.pagamentosDaVenda.find(p);
            if (it == lote.pagamentosDaVenda.end()) continue;
            for (std::int64_t g : it->second) {
                ++nPgtos;
                nContas += static_cast<int>(Linhas(lote.contas, g).size());
                nCheques += static_cast<int>(Linhas(lote.cheques, g).size());
                nLivros += static_cast<int>(Linhas(lote.livros, g).size());
            }
        }
        padroes.clear();
        padroes[&l.TabVenda].sorteia(l.TabVenda, ate - de);
        padroes[&l.TabNFCe].sorteia(l.TabNFCe, nNFCe);
        padroes[&l.TabXML].sorteia(l.TabXML, nXML);
        padroes[&l.TabProdutoVenda].sorteia(l.TabProdutoVenda, nItens);
        // Not the partner logs: a movement's closing logs go into the same table, drawn as
        // they are written, and the codes must keep the order the rows were written in.
        padroes[&l.TabPGTO].sorteia(l.TabPGTO, nPgtos);
        padroes[&l.TabContaReceber].sorteia(l.TabContaReceber, nContas);
        padroes[&l.TabCheque].sorteia(l.TabCheque, nCheques);
        padroes[&l.TabLivroCaixa].sorteia(l.TabLivroCaixa, nLivros);
    }
};

// One kind of row of one parent: its PDV rows (positions in key order) written into the
// central rows read beforehand for the parent (none for a new parent), with the one-by-one
// path's match, copy and order. Throws what stopped it; false when a stop request cut it.
struct Filhos {
    const char* status;
    db::Query& pdv;
    const std::vector<int>& linhasPDV;
    db::Query& central;
    const std::vector<int>& linhasCentral;
    std::vector<CampoChave> chave = {};
    const char* ordem;
    ListaIgnora ignora = IgnoraImportacao();
    bool paraAPedido = false;
    std::function<void()> aCadaLinha = {};
    std::function<void()> antesDeGravar = {};
    std::function<void()> depoisDeGravar = {};
    EstadoCentral* estado = nullptr;  // draws the defaults of new rows, when given
};

bool GravaFilhos(const Filhos& f) {
    if (f.status) MostraStatus(f.status);
    CasamentoMemoria casamento(f.chave, f.ordem);
    for (int linha : f.linhasPDV) {
        if (f.paraAPedido && frontEnd().stopRequested()) return false;
        Posiciona(f.pdv, linha);
        if (f.aCadaLinha) f.aCadaLinha();
        const int posicao = casamento.posicao(f.central, f.linhasCentral, f.pdv);
        if (posicao >= 0) {
            Posiciona(f.central, posicao);
            f.central.edit();
        } else if (f.estado) {
            f.estado->insere(f.central);
        } else {
            f.central.append();
        }
        CopiaLinha(f.central, f.pdv, f.ignora);
        if (f.antesDeGravar) f.antesDeGravar();
        f.central.applyUpdates();
        if (f.depoisDeGravar) f.depoisDeGravar();
    }
    return true;
}

void DefineOpcional(db::Field& campo, std::optional<int> valor) {
    if (valor)
        campo.setInteger(*valor);
    else
        campo.setNull();
}

enum class Desfecho {
    Feita,       // imported (and marked when all of it went through)
    Releitura,   // its central sale was written earlier in the batch: read the rows again first
    Referencia,  // to be imported by the one-by-one path (then the rows are read again)
};

// The central movement of the previous sale of the batch, which a sale of the same PDV
// movement takes without mapping it again: a second mapping would find every row as the
// first one left it and write nothing.
struct MovimentoDoLote {
    bool valido = false;
    std::optional<int> pdv;
    std::optional<int> central;
};

// Points the central row at central sale `codvenda` before it is written.
std::function<void()> NaVenda(db::Query& q, int codvenda) {
    return [&q, codvenda] { q.fieldByName("codvenda").setInteger(codvenda); };
}

// The central sale that a sale of the batch was written into, as the rows that hang on it
// need it.
struct VendaGravada {
    std::int64_t codvendaPDV;
    int codvenda;
    std::int64_t lida;  // the central sale whose rows were read: none (-1) for a new one
    std::optional<int> codmovimento;
};

// A payment just written, as its receivables, cheques and cash-book entries need it.
struct PagamentoGravado {
    std::int64_t codpgtoPDV = 0;
    std::int64_t codpgto = 0;  // as the row held it before the write
    bool existia = false;

    // The central payment whose rows were read: none (-1) for a new one.
    std::int64_t lido() const { return existia ? codpgto : -1; }
};

class ImportadorLote {
public:
    ImportadorLote(SessaoPDV& s, TDadosVenda& d, TDadosLote& l) : s_(s), d_(d), l_(l) {}

    bool executa();

private:
    Desfecho importa(int linha);
    // Reads the central rows of the sales [de, ate) of the batch; false when it failed. Leaves
    // QVendas on sale `de`.
    bool leEstado(int de, int ate);
    // Writes the sale row and what hangs on it except the items, in one transaction. Throws
    // what stopped it; false when a stop request cut the payments short.
    bool gravaVenda(int posicao, std::int64_t& codvenda);
    // The items one by one, each committed before its stock effect. Throws what stopped it.
    void gravaItens(std::int64_t codvenda, std::int64_t codvendaPDV, bool existia);

    // The steps of gravaVenda, in their order. The sale row goes into the central sale at
    // `posicao` of the rows read (a new one when negative).
    VendaGravada gravaLinhaDaVenda(int posicao);
    std::optional<int> movimentoDaVenda(std::optional<int> movimentoPDV);
    void gravaNFCe(const VendaGravada& venda);
    void gravaXMLs(const VendaGravada& venda);
    // The payments, each with its receivables, cheques and cash-book entries; false when a
    // stop request cut them short.
    bool gravaPagamentos(const VendaGravada& venda);
    bool gravaContasReceber(const VendaGravada& venda, const PagamentoGravado& pagamento);
    bool gravaCheques(const VendaGravada& venda, const PagamentoGravado& pagamento);
    bool gravaLivroCaixa(const PagamentoGravado& pagamento);
    void gravaLogsST(const VendaGravada& venda);
    // Commits the sale's rows, or keeps them to go ahead of its items' transactions.
    void encerraVenda(db::Transaction& transacao);

    // The products the batch's items sell, as their decrease reads them; read again in each
    // item's transaction, which falls back to the one-by-one decrease when one changed.
    void leProdutos();

    SessaoPDV& s_;
    TDadosVenda& d_;
    TDadosLote& l_;
    // A new sale's transaction, its rows all INSERTs, not yet run: it goes first in the
    // pipeline of its items' transactions on the stock connection (gravaItens).
    std::vector<db::Connection::Statement> vendaPendente_;
    LotePDV pdv_;
    ProdutosDaBaixa produtos_;
    EstadoCentral central_;
    MovimentoDoLote movimento_;
};

bool ImportadorLote::executa() {
    // The last sale's mark is answered before the run goes on to anything else.
    struct UltimaMarca {
        db::Connection& pdv;
        ~UltimaMarca() { pdv.takeAhead(); }
    } ultimaMarca{d_.QVendaSincronizada.connection()};
    // The PDV is used again only once the mark sent ahead has answered and found it there, and
    // a sale goes to the one-by-one path only while central is there too.
    auto conexoesPresentes = [this] {
        d_.QVendaSincronizada.connection().takeAhead();
        if (!ConexaoPerdida(s_)) return true;
        LogVendasPerdidas(s_);
        return false;
    };
    db::Query& vendas = d_.QVendas;
    const int total = vendas.recordCount();
    const int tamanho = TamanhoLoteImportacao();
    for (int inicio = 0; inicio < total; inicio += tamanho) {
        const int fim = std::min(total, inicio + tamanho);
        if (frontEnd().stopRequested()) return true;
        std::vector<std::int64_t> codigos;
        for (int i = inicio; i < fim; ++i) {
            Posiciona(vendas, i);
            codigos.push_back(vendas.fieldByName("codvenda").asLargeInt());
        }
        if (!conexoesPresentes()) return false;
        try {
            pdv_.le(l_, codigos);
        } catch (const std::exception&) {
            if (ConexaoPerdida(s_)) {
                LogVendasPerdidas(s_);
                return false;
            }
            throw;
        }
        leProdutos();
        // The products' read gives way to the one-by-one decrease, but not to a lost central.
        if (!conexoesPresentes()) return false;
        bool releitura = true;
        for (int i = inicio; i < fim; ++i) {
            // Between sales only: the sale at hand is finished or left pending, never half-marked.
            if (frontEnd().stopRequested()) return true;
            Desfecho desfecho = Desfecho::Releitura;
            if (!releitura) {
                Posiciona(vendas, i);
                desfecho = importa(i);
            }
            if (desfecho == Desfecho::Releitura) {
                // Central state that cannot be read (a sequence used up, say) leaves the sale
                // to the one-by-one path, which meets and logs the failure at the step it fails.
                desfecho = leEstado(i, fim) ? importa(i) : Desfecho::Referencia;
                releitura = false;
            }
            if (desfecho != Desfecho::Feita) {
                if (!conexoesPresentes()) return false;
                Posiciona(vendas, i);
                if (!RecebeVendaReferencia(s_, d_)) return false;
                releitura = true;
            }
            if (ConexaoPerdida(s_)) {
                LogVendasPerdidas(s_);
                return false;
            }
            AvancaProgresso();
        }
    }
    return conexoesPresentes();
}

void ImportadorLote::leProdutos() {
    db::Query& itens = l_.QProdutoVenda;
    std::set<std::int64_t> codigos;
    for (int n = 0; n < itens.recordCount(); ++n) {
        Posiciona(itens, n);
        codigos.insert(itens.fieldByName("codproduto").asLargeInt());
    }
    try {
        produtos_ = LeProdutosDaBaixa(s_, {codigos.begin(), codigos.end()});
    } catch (const std::exception&) {
        // Every item then takes the one-by-one decrease, which meets the failure itself.
        produtos_.clear();
    }
}

bool ImportadorLote::leEstado(int de, int ate) {
    db::Query& vendas = d_.QVendas;
    movimento_ = {};
    bool lido = true;
    try {
        central_.le(l_, pdv_, vendas, de, ate);
    } catch (const std::exception&) {
        lido = false;
    }
    Posiciona(vendas, de);
    return lido;
}

Desfecho ImportadorLote::importa(int linha) {
    db::Query& vendas = d_.QVendas;
    const std::int64_t codvendaPDV = vendas.fieldByName("codvenda").asLargeInt();

    // The central sale it goes to: the first of its key, as the one-by-one path finds it.
    int posicao = -1;
    {
        auto it = central_.vendas.find(ChaveLida(kChaveVenda, l_.TabVenda, vendas));
        if (it != central_.vendas.end()) {
            CasamentoMemoria casamento(kChaveVenda, "codvenda");
            posicao = casamento.posicao(l_.TabVenda, it->second, vendas);
        }
    }
    if (posicao >= 0) {
        Posiciona(l_.TabVenda, posicao);
        if (central_.escritas.count(l_.TabVenda.fieldByName("codvenda").asLargeInt()))
            return Desfecho::Releitura;
        // The clean-up of a cancelled receipt deletes central rows on the other connection
        // between the receipt and the payments: the one-by-one path does it in that order.
        for (int n : Linhas(pdv_.nfce, codvendaPDV)) {
            Posiciona(l_.QNFCe, n);
            if (StatusCancelaPagamentos(l_.QNFCe.fieldByName("status").asString()))
                return Desfecho::Referencia;
            break;
        }
    }
    MostraStatus("Recebe Venda " + vendas.fieldByName("numeronf").asString());

    std::int64_t codvenda = 0;
    bool completa = false;
    // A failure here is met again, and shown, by the replay.
    const SemAlertaDeCopia semAlerta;
    try {
        completa = gravaVenda(posicao, codvenda);
    } catch (const std::exception&) {
        return Desfecho::Referencia;
    }
    try {
        gravaItens(codvenda, codvendaPDV, posicao >= 0);
    } catch (const std::exception&) {
        // The rows written so far stay: the replay finds them under their keys, as a second
        // run would, and meets the same failure where this pass met it.
        return Desfecho::Referencia;
    }
    if (completa)
        VendaSincronizadaAdiante(s_, d_, static_cast<int>(codvendaPDV),
                                 vendas.fieldByName("xmin").value());
    return Desfecho::Feita;
}

bool ImportadorLote::gravaVenda(int posicao, std::int64_t& codvenda) {
    // One transaction for the sale's rows: a failure leaves nothing of them for the replay.
    // Its writes go behind: none needs its answer (new rows take their codes from the drawn
    // defaults, not from RETURNING), every failure in it, at whatever later statement or at
    // the commit, sends the sale to the replay, and the items, whose stock effects need them
    // committed, come after the commit.
    db::Transaction transacao(s_.central());
    db::WriteBehind escritas(s_.central());
    const VendaGravada venda = gravaLinhaDaVenda(posicao);
    codvenda = venda.codvenda;
    gravaNFCe(venda);
    gravaXMLs(venda);
    const bool completa = gravaPagamentos(venda);
    // The partner logs come after the items on the one-by-one path; they touch nothing the
    // items do, so they go here, inside the transaction.
    gravaLogsST(venda);
    encerraVenda(transacao);
    return completa;
}

VendaGravada ImportadorLote::gravaLinhaDaVenda(int posicao) {
    db::Query& vendas = d_.QVendas;
    db::Query& venda = l_.TabVenda;
    const std::int64_t codvendaPDV = vendas.fieldByName("codvenda").asLargeInt();
    const bool existia = posicao >= 0;
    if (existia) {
        Posiciona(venda, posicao);
        venda.edit();
    } else {
        central_.insere(venda);
    }
    CopiaLinha(venda, vendas, IgnoraImportacao());
    const std::optional<int> codmovimento =
        movimentoDaVenda(InteiroOuVazio(vendas.fieldByName("codmovimentoacumulado")));
    const int codvenda = venda.fieldByName("codvenda").asInteger();
    DefineOpcional(venda.fieldByName("codmovimentoacumulado"), codmovimento);
    venda.applyUpdates();
    central_.escritas.insert(codvenda);
    if (!existia)
        central_.vendas[ChaveLida(kChaveVenda, venda, venda)].push_back(venda.recNo());
    return {codvendaPDV, codvenda, existia ? codvenda : -1, codmovimento};
}

std::optional<int> ImportadorLote::movimentoDaVenda(std::optional<int> movimentoPDV) {
    if (!movimento_.valido || movimento_.pdv != movimentoPDV) {
        const MovimentoCentral m = getCodMovimento(s_, movimentoPDV, true);
        if (!m.ok) throw std::runtime_error("movimento não mapeado");
        movimento_ = {true, movimentoPDV, m.codigo};
    }
    return movimento_.central;
}

// The receipt: one row per sale, the first of each side.
void ImportadorLote::gravaNFCe(const VendaGravada& venda) {
    MostraStatus("Recebe NFC-e ");
    const std::vector<int>& nfcePDV = Linhas(pdv_.nfce, venda.codvendaPDV);
    if (nfcePDV.empty()) return;
    db::Query& nfce = l_.TabNFCe;
    Posiciona(l_.QNFCe, nfcePDV.front());
    const std::vector<int>& nfceCentral = Linhas(central_.nfce, venda.lida);
    if (!nfceCentral.empty()) {
        Posiciona(nfce, nfceCentral.front());
        nfce.edit();
    } else {
        central_.insere(nfce);
    }
    CopiaLinha(nfce, l_.QNFCe, IgnoraImportacao());
    nfce.fieldByName("codvenda").setInteger(venda.codvenda);
    nfce.applyUpdates();
    // A cancelled receipt of a sale that existed went the one-by-one way; a new sale has no
    // central payment to clean up.
}

void ImportadorLote::gravaXMLs(const VendaGravada& venda) {
    GravaFilhos({.status = "Recebe XML",
                 .pdv = l_.QXMLs,
                 .linhasPDV = Linhas(pdv_.xml, venda.codvendaPDV),
                 .central = l_.TabXML,
                 .linhasCentral = Linhas(central_.xml, venda.lida),
                 .chave = {{"data", "data"}},
                 .ordem = "codxmlvenda",
                 .antesDeGravar = NaVenda(l_.TabXML, venda.codvenda),
                 .estado = &central_});
}

bool ImportadorLote::gravaPagamentos(const VendaGravada& venda) {
    db::Query& pgto = l_.TabPGTO;
    PagamentoGravado pagamento;
    bool completa = true;
    const bool pagamentosCompletos = GravaFilhos(
        {.status = "Recebe PGTO",
         .pdv = l_.QPGTOs,
         .linhasPDV = Linhas(pdv_.pagamentos, venda.codvendaPDV),
         .central = pgto,
         .linhasCentral = Linhas(central_.pagamentos, venda.lida),
         .chave = {{"codformapagamento", "codformapagamento"}, {"datahora", "datahora"}},
         .ordem = "codpgtomovimentoecf",
         .paraAPedido = true,
         .aCadaLinha =
             [&] {
                 pagamento.codpgtoPDV = l_.QPGTOs.fieldByName("codpgtomovimentoecf").asLargeInt();
             },
         .antesDeGravar =
             [&] {
                 pagamento.existia = pgto.state() == db::Query::State::Edit;
                 pagamento.codpgto = pgto.fieldByName("codpgtomovimentoecf").asInteger();
                 pgto.fieldByName("codvenda").setInteger(venda.codvenda);
                 DefineOpcional(pgto.fieldByName("codmovimentoacumulado"), venda.codmovimento);
             },
         .depoisDeGravar =
             [&] {
                 completa &= gravaContasReceber(venda, pagamento);
                 completa &= gravaCheques(venda, pagamento);
                 completa &= gravaLivroCaixa(pagamento);
             },
         .estado = &central_});
    return completa && pagamentosCompletos;
}

bool ImportadorLote::gravaContasReceber(const VendaGravada& venda,
                                        const PagamentoGravado& pagamento) {
    db::Query& conta = l_.TabContaReceber;
    return GravaFilhos(
        {.status = "Recebe Conta a Receber",
         .pdv = l_.QContasReceber,
         .linhasPDV = Linhas(pdv_.contas, pagamento.codpgtoPDV),
         .central = conta,
         .linhasCentral = Linhas(central_.contas, venda.lida, pagamento.lido()),
         .chave = {{"documento", "documento"}},
         .ordem = "codcontasarecebeer",
         .paraAPedido = true,
         .antesDeGravar =
             [&] {
                 conta.fieldByName("codvenda").setInteger(venda.codvenda);
                 conta.fieldByName("codpgtomovimentoecf")
                     .setInteger(static_cast<int>(pagamento.codpgto));
                 DefineOpcional(conta.fieldByName("codmovimentoacumulado"), venda.codmovimento);
             },
         .estado = &central_});
}

bool ImportadorLote::gravaCheques(const VendaGravada& venda, const PagamentoGravado& pagamento) {
    db::Query& cheque = l_.TabCheque;
    return GravaFilhos({.status = "Recebe Cheque",
                        .pdv = l_.QCheque,
                        .linhasPDV = Linhas(pdv_.cheques, pagamento.codpgtoPDV),
                        .central = cheque,
                        .linhasCentral = Linhas(central_.cheques, venda.lida, pagamento.lido()),
                        .ordem = "codcheque",
                        .paraAPedido = true,
                        .antesDeGravar =
                            [&] {
                                cheque.fieldByName("codvenda").setInteger(venda.codvenda);
                                cheque.fieldByName("codpgtomovimentoecf")
                                    .setInteger(static_cast<int>(pagamento.codpgto));
                            },
                        .estado = &central_});
}

bool ImportadorLote::gravaLivroCaixa(const PagamentoGravado& pagamento) {
    db::Query& livro = l_.TabLivroCaixa;
    return GravaFilhos({.status = "Recebe Livro Caixa",
                        .pdv = l_.QLivroCaixa,
                        .linhasPDV = Linhas(pdv_.livros, pagamento.codpgtoPDV),
                        .central = livro,
                        .linhasCentral = Linhas(central_.livros, pagamento.lido()),
                        .ordem = "codlivrocaixa",
                        .paraAPedido = true,
                        .antesDeGravar =
                            [&] {
                                livro.fieldByName("codpgtomovimentoecf")
                                    .setInteger(static_cast<int>(pagamento.codpgto));
                            },
                        .estado = &central_});
}

void ImportadorLote::gravaLogsST(const VendaGravada& venda) {
    GravaFilhos({.status = "Recebe Log ScannTech",
                 .pdv = l_.QLogST,
                 .linhasPDV = Linhas(pdv_.logs, venda.codvendaPDV),
                 .central = l_.TabLogST,
                 .linhasCentral = Linhas(central_.logs, venda.lida),
                 .chave = {{"datahorasolicitacao", "datahorasolicitacao"}},
                 .ordem = "id",
                 .ignora = {"id"},
                 .antesDeGravar = NaVenda(l_.TabLogST, venda.codvenda),
                 .estado = &central_});
}

void ImportadorLote::encerraVenda(db::Transaction& transacao) {
    // Rows that are all new, with nothing read in between, need no answer before the items:
    // their transaction goes ahead of the items' in one pipeline instead of a commit here.
    // Nothing of it reached this connection, so ending the Transaction undoes nothing.
    if (auto venda = s_.central().takeTransactionBehind(); venda && !venda->empty()) {
        vendaPendente_ = std::move(*venda);
        return;
    }
    transacao.commit();
}

void ImportadorLote::gravaItens(std::int64_t codvendaLong, std::int64_t codvendaPDV, bool existia) {
    const int codvenda = static_cast<int>(codvendaLong);
    db::Query& pdv = l_.QProdutoVenda;
    ItensDaVenda itens(s_, l_, produtos_, vendaPendente_);
    try {
        GravaFilhos({.status = "Recebe Produto Venda",
                     .pdv = pdv,
                     .linhasPDV = Linhas(pdv_.itens, codvendaPDV),
                     .central = l_.TabProdutoVenda,
                     .linhasCentral = existia ? Linhas(central_.itens, codvenda) : kNenhuma,
                     .chave = {{"codprodutovenda", "codprodutovenda"}},
                     .ordem = "sequencia",
                     .aCadaLinha = [&] { VerificaQuantidades(pdv); },
                     .antesDeGravar = [&] { itens.antesDeGravar(codvenda); },
                     .depoisDeGravar = [&] { itens.depoisDeGravar(); },
                     .estado = &central_});
        itens.termina();
    } catch (...) {
        itens.descarta();
        throw;
    }
}

}  // namespace

bool RecebeVendasEmLotes(SessaoPDV& s, TDadosVenda& d) {
    TDadosLote l(s.conPDV(), s.central());
    ImportadorLote importador(s, d, l);
    if (!importador.executa()) return false;
    return !ConexaoPerdida(s);
}

}  // namespace pdv
