#include "export/PassosDeLinha.h"

#include <stdexcept>

#include "config/FrontEnd.h"
#include "config/Log.h"
#include "db/Error.h"
#include "db/Script.h"
#include "db/SqlText.h"
#include "motor/SessaoPDV.h"

namespace pdv {

namespace {

// Rows the table at hand wrote or deleted on the PDV, told to the front end when it ends.
struct LinhasDaTabela {
    long long n = 0;
};

long long& linhasDaTabela(SessaoPDV& s) {
    return s.modulos()
        .obtem<LinhasDaTabela>([] { return std::make_unique<LinhasDaTabela>(); })
        .n;
}

}  // namespace

void ContaLinhaEnviada(SessaoPDV& s) { ++linhasDaTabela(s); }
void ContaLinhasEnviadas(SessaoPDV& s, long long linhas) { linhasDaTabela(s) += linhas; }

ContaLinhas::ContaLinhas(SessaoPDV& s, const std::string& tabela) : s_(s), tabela_(tabela) {
    linhasDaTabela(s_) = 0;
}

ContaLinhas::~ContaLinhas() {
    const long long n = linhasDaTabela(s_);
    if (n > 0) s_.frontEnd().linhasEnviadas(tabela_, n);
}

void paraSePedido() {
    if (frontEnd().stopRequested()) throw ExportacaoInterrompida{};
}

void abreNaChave(db::Query& q, const Chave& chave, int valor) {
    q.close();
    q.deleteWhere();
    q.addWhere(chave.condicao() + std::to_string(valor));
    q.open();
}

// A part-copied row is never applied: the table export fails there and keeps its slot.
void copiaOuFalha(db::Query& pdv, db::Query& central, const ListaIgnora& ignora) {
    std::string falha;
    if (!CopiaRegistro(pdv, central, ignora, falha)) {
        pdv.cancel();
        throw std::runtime_error(falha);
    }
}

void gravaLinha(db::Query& pdv, db::Query& central, const ListaIgnora& ignora,
                const AntesDeAplicar& antesDeAplicar) {
    if (pdv.isEmpty()) {
        pdv.append();
    } else {
        pdv.first();
        pdv.edit();
    }
    copiaOuFalha(pdv, central, ignora);
    if (antesDeAplicar) antesDeAplicar(pdv, central);
    pdv.applyUpdates();
}

// A row that the PDV's encoding cannot hold is logged with its key and left out: one such
// row must not hold back the rest of its table.
void gravaOuRegistra(const TabelaExportada& t, int codigo, db::Query& pdv, db::Query& central,
                     const ListaIgnora& ignora, const AntesDeAplicar& antesDeAplicar) {
    try {
        gravaLinha(pdv, central, ignora, antesDeAplicar);
    } catch (const db::DatabaseError& e) {
        if (e.sqlState() != kSemEquivalente) throw;
        GravaLog(t.rotulo, t.chaveCentral.condicao() + std::to_string(codigo) + " - " + e.what());
    }
}

void executaNoPDV(SessaoPDV& s, const std::string& script) {
    db::Script roteiro(s.conPDV());
    roteiro.setSql(script);
    roteiro.execute();
}

void copiaPorLinha(SessaoPDV& s, const TabelaExportada& t, db::Query& central, db::Query& pdv) {
    const std::string& chave = t.chaveCentral.coluna;
    for (central.first(); !central.eof(); central.next()) {
        paraSePedido();
        const int codigo = central.fieldByName(chave).asInteger();
        abreNaChave(pdv, t.chavePDV, codigo);
        gravaOuRegistra(t, codigo, pdv, central, t.ignoraCopia);
        ContaLinhaEnviada(s);
        if (t.usaProgresso) AvancaProgresso();
    }
}

// What a batch stands for, and the replay of one that failed.
void incrementalPorEntrada(SessaoPDV& s, const TabelaExportada& t,
                           const std::vector<EntradaAlteracao>& entradas, std::size_t inicio,
                           std::size_t fim, db::Query& central, db::Query& pdv,
                           std::vector<int>& apagados) {
    const Chave& chavePDV = t.chavePDVNoIncremental();
    for (std::size_t i = inicio; i < fim; ++i) {
        paraSePedido();
        const int codigo = entradas[i].codigo;
        const bool deletado = entradas[i].deletado;
        if (!t.aceitaEntrada || t.aceitaEntrada(s, codigo)) {
            ContaLinhaEnviada(s);
            abreNaChave(pdv, chavePDV, codigo);
            abreNaChave(central, t.chaveCentral, codigo);
            if (!deletado && !central.isEmpty()) {
                gravaOuRegistra(t, codigo, pdv, central, t.ignoraIncremental,
                                t.antesDeAplicarIncremental);
            } else if (t.variante == Variante::Protegida) {
                if (t.antesDeApagar) {
                    t.antesDeApagar(s, codigo);
                    apagados.push_back(codigo);
                }
                ApagaRegistro(pdv);
            } else if (!pdv.isEmpty()) {
                // Plain variant: a row the PDV lacks is already where the entry wants it, and
                // a row gone centrally is deleted rather than overwritten with zero values.
                pdv.deleteRecord();
                pdv.applyUpdates();
            }
        }
        if (t.usaProgresso) AvancaProgresso();
    }
}

std::string ListaDeChaves(const std::vector<int>& codigos) { return db::integerArrayLiteral(codigos); }

std::string QualquerDe(const std::vector<int>& codigos) {
    return "any('" + ListaDeChaves(codigos) + "'::int[])";
}

}  // namespace pdv
