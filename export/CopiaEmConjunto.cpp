#include "export/CopiaEmConjunto.h"

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "config/FrontEnd.h"
#include "db/BulkLoader.h"
#include "db/Error.h"
#include "db/SqlText.h"
#include "db/Transaction.h"
#include "export/PassosDeLinha.h"
#include "motor/SessaoPDV.h"
#include "motor/Transferencia.h"

namespace pdv {

namespace {

std::atomic<bool> copiaEmConjunto{true};

const char* const kOrdem = "vex_ordem";

// One copied column: how CopiaRegistro reads, compares and assigns it, written in SQL over
// the central value S and the PDV value A.
struct Coluna {
    std::string nome;  // quoted
    std::string tipo;  // format_type(), for casts
    db::FieldGroup grupo;
    std::string zero;     // the group's zero value, as the typed reading takes a NULL
    std::string leitura;  // the typed reading, with %s for the value
};

std::string aplica(const std::string& modelo, const std::string& valor) {
    std::string s;
    for (std::size_t i = 0; i < modelo.size(); ++i) {
        if (modelo[i] == '%' && i + 1 < modelo.size() && modelo[i + 1] == '%') {
            s += '%';
            ++i;
        } else if (modelo[i] == '%' && i + 1 < modelo.size() && modelo[i + 1] == 's') {
            s += valor;
            ++i;
        } else {
            s += modelo[i];
        }
    }
    return s;
}

// The precision of "numeric(15,2)"; an unconstrained numeric has none within reach.
int precisaoNumerica(const std::string& tipo) {
    const auto abre = tipo.find('(');
    if (abre == std::string::npos) return 1000;
    return std::atoi(tipo.c_str() + abre + 1);
}

// How a column of the given type is read and compared; nothing for a type whose reading this
// path does not reproduce (the row paths then copy the table).
std::optional<Coluna> colunaPara(const db::Field& campo, const db::ColumnInfo& info) {
    Coluna c{db::quoteIdentifier(info.name), info.typeName, campo.group(), {}, {}};
    switch (campo.group()) {
        case db::FieldGroup::Text:
        case db::FieldGroup::Bytes:
            if (campo.type() == db::FieldType::Boolean) return std::nullopt;
            // A cast to text drops the padding of char(n), which the client reads.
            c.leitura = info.type == 1042 || info.type == 18 ? "format('%%s', %s)"
                                                             : "coalesce((%s)::text, '')";
            return c;
        case db::FieldGroup::Integer:
            // The 32-bit reading: a value beyond it fails the statement, as it fails the copy.
            if (info.type != 20 && info.type != 21 && info.type != 23) return std::nullopt;
            c.leitura = "coalesce((%s)::int4, 0)";
            return c;
        case db::FieldGroup::Boolean:
            c.leitura = "coalesce(%s, false)";
            return c;
        case db::FieldGroup::Floating:
            // float4 is read from its shortest text, as the client reads it.
            if (info.type == 700)
                c.leitura = "coalesce((%s)::text::float8, 0)";
            else if (info.type == 701)
                c.leitura = "coalesce(%s, 0)";
            // Up to 15 digits a numeric reads as a double without merging two values: compared
            // as it is, without a conversion per value.
            else if (info.type == 1700 && precisaoNumerica(info.typeName) <= 15)
                c.leitura = "coalesce(%s, 0)";
            else if (info.type == 1700)
                c.leitura = "coalesce((%s)::float8, 0)";
            else
                return std::nullopt;
            return c;
        case db::FieldGroup::DateTime:
            if (info.type == 1082)
                c.zero = "'1899-12-30'::date";
            else if (info.type == 1083)
                c.zero = "'00:00:00'::time";
            else if (info.type == 1114)
                c.zero = "'1899-12-30 00:00:00'::timestamp";
            else
                return std::nullopt;
            c.leitura = "coalesce(%s, " + c.zero + ")";
            return c;
        case db::FieldGroup::Other:
            c.leitura = "(%s)::text";
            return c;
    }
    return std::nullopt;
}

// Whether the copy assigns a value that differs from the field's own, for the record copy's
// reading of the group (a NULL reads as the group's zero).
std::string difere(const Coluna& c, const std::string& s, const std::string& a) {
    const std::string vs = aplica(c.leitura, s), va = aplica(c.leitura, a);
    switch (c.grupo) {
        case db::FieldGroup::Floating:
            // NaN on either side counts as different.
            return "(" + vs + " <> " + va + " OR " + vs + " = 'NaN' OR " + va + " = 'NaN')";
        case db::FieldGroup::Other:
            return "(" + vs + " IS DISTINCT FROM " + va + ")";
        default:
            return "(" + vs + " <> " + va + ")";
    }
}

// Whether the copy changes the field: what makes the row's UPDATE. A floating zero written
// next to a zero changes only a NULL, and NaN written over NaN changes nothing (the server's
// NaN equals NaN, as the written text equals the old one).
std::string muda(const Coluna& c, const std::string& s, const std::string& a) {
    if (c.grupo != db::FieldGroup::Floating) return difere(c, s, a);
    const std::string vs = aplica(c.leitura, s), va = aplica(c.leitura, a);
    return "(" + vs + " <> " + va + " OR (" + vs + " = 0 AND " + a + " IS NULL))";
}

// The value the field holds after the copy.
std::string valor(const Coluna& c, const std::string& s, const std::string& a) {
    const std::string vs = aplica(c.leitura, s);
    switch (c.grupo) {
        case db::FieldGroup::Floating:
            // Written from the shortest text of the double, as the client writes it; a zero
            // source leaves a zero, which replaces a NULL.
            return "CASE WHEN " + difere(c, s, a) + " THEN (CASE WHEN " + vs +
                   " = 0 THEN 0::" + c.tipo + " ELSE " + vs + "::text::" + c.tipo + " END) WHEN " +
                   vs + " = 0 AND " + a + " IS NULL THEN 0::" + c.tipo + " ELSE " + a + " END";
        case db::FieldGroup::Other:
            return "CASE WHEN " + difere(c, s, a) + " THEN " + s + " ELSE " + a + " END";
        default:
            return "CASE WHEN " + difere(c, s, a) + " THEN " + vs + "::" + c.tipo + " ELSE " + a +
                   " END";
    }
}

class CopiaEmConjunto {
public:
    CopiaEmConjunto(SessaoPDV& s, const TabelaExportada& t, db::Query& central, db::Query& pdv)
        : s_(s), t_(t), central_(central), pdv_(pdv), destino_(pdv.connection()) {}

    bool executa() {
        if (!t_.camposPDV.empty() || !db::parseParameters(central_.sql()).params.empty())
            return false;
        const std::string sqlPDV = pdv_.sql();
        const bool preparada = colunas();
        pdv_.close();
        pdv_.setSql(sqlPDV);
        if (!preparada) return false;
        paraSePedido();
        try {
            return escreve();
        } catch (const ExportacaoInterrompida&) {
            throw;
        } catch (const db::ConnectionError&) {
            throw;
        } catch (const std::exception&) {
            // Undone whole: the row paths meet the same row again and decide as they do.
            return false;
        }
    }

private:
    // The copied columns: the PDV dataset's fields, less the ignored ones and those the central
    // query lacks, each of the same type on both sides.
    bool colunas() {
        const db::TableInfo& info = destino_.tableInfo(t_.tabela);
        const std::vector<std::string> pk = info.primaryKey();
        chave_ = db::lowerAscii(t_.chavePDV.coluna);
        // The row the key condition opens is the one the row's UPDATE writes.
        if (pk.size() != 1 || db::lowerAscii(pk[0]) != chave_ ||
            db::lowerAscii(t_.chaveCentral.coluna) != chave_)
            return false;

        db::Result fonte =
            central_.connection().exec("select * from (" + central_.sql() + ") vex_fonte limit 0");
        pdv_.close();
        pdv_.deleteWhere();
        pdv_.addWhere("1 = 0");
        pdv_.open();
        bool chaveCopiada = false;
        for (const db::Field& campo : pdv_.fields()) {
            const std::string nome = db::lowerAscii(campo.name());
            const db::ColumnInfo* col = info.column(nome);
            if (!col) return false;  // a computed field: not a column this path writes
            if (CampoIgnorado(campo.name(), t_.ignoraCopia)) continue;
            int j = -1;
            for (int k = 0; k < fonte.columns() && j < 0; ++k)
                if (db::equalsIgnoreCase(fonte.columnName(k), campo.name())) j = k;
            if (j < 0) continue;
            if (fonte.columnType(j) != col->type) return false;
            std::optional<Coluna> c = colunaPara(campo, *col);
            if (!c) return false;
            for (const Coluna& outra : copiadas_)
                if (outra.nome == c->nome) return false;
            chaveCopiada = chaveCopiada || nome == chave_;
            copiadas_.push_back(*c);
            // In the column's type: the catalogue may keep a bare literal ("0" for a double).
            padroes_.push_back("(" + (col->defaultExpr.empty() ? "NULL" : col->defaultExpr) +
                               ")::" + col->typeName);
        }
        return chaveCopiada;
    }

    bool escreve() {
        const std::string tabela = db::quoteQualifiedName(t_.tabela);
        const std::string carga = "vex_copia_" + db::lowerAscii(t_.tabela);
        const std::string chave = db::quoteIdentifier(chave_);
        db::Transaction escrita(destino_);
        destino_.exec("CREATE TEMP TABLE " + carga + " ON COMMIT DROP AS SELECT * FROM " + tabela +
                      " WITH NO DATA");
        // The central order, for the inserts (and the sequences they draw) to follow it.
        destino_.exec("ALTER TABLE " + carga + " ADD " + kOrdem +
                      " bigint GENERATED ALWAYS AS IDENTITY");
        db::BulkLoader carregador(destino_);
        carregador.setTableName(carga);
        const std::int64_t linhas = carregador.loadFromQuery(central_.connection(), central_.sql());
        paraSePedido();
        // A key twice, or none: each row would see the one written before it.
        const db::Result repetida =
            destino_.exec("SELECT EXISTS (SELECT 1 FROM " + carga + " WHERE " + chave +
                          " IS NULL) OR EXISTS "
                          "(SELECT 1 FROM " +
                          carga + " GROUP BY " + chave + " HAVING count(*) > 1)");
        if (repetida.value(0, 0)[0] == 't') return false;

        std::string sets, alguma, colunas, valores, padroes;
        for (std::size_t i = 0; i < copiadas_.size(); ++i) {
            const Coluna& c = copiadas_[i];
            const std::string s = "s." + c.nome, a = "p." + c.nome, d = "d." + c.nome;
            const std::string sep = i ? ", " : "";
            sets += sep + c.nome + " = " + valor(c, s, a);
            alguma += (i ? " OR " : "") + muda(c, s, a);
            colunas += sep + c.nome;
            valores += sep + valor(c, s, d);
            padroes += sep + padroes_[i] + " AS " + c.nome;
        }
        destino_.exec("UPDATE " + tabela + " AS p SET " + sets + " FROM " + carga +
                      " AS s WHERE p." + chave + " = s." + chave + " AND (" + alguma + ")");
        paraSePedido();
        // A new row's fields first hold the column defaults, drawn once per row: the reference
        // to the row keeps the defaults from being evaluated once for all.
        destino_.exec("INSERT INTO " + tabela + " (" + colunas + ") SELECT " + valores + " FROM " +
                      carga + " AS s CROSS JOIN LATERAL (SELECT " + padroes + ", s." + kOrdem +
                      " OFFSET 0) AS d " + "WHERE NOT EXISTS (SELECT 1 FROM " + tabela +
                      " AS p WHERE p." + chave + " = s." + chave + ") ORDER BY s." + kOrdem);
        paraSePedido();
        escrita.commit();
        ContaLinhasEnviadas(s_, linhas);
        if (t_.usaProgresso) {
            s_.frontEnd().setProgressMax(static_cast<int>(linhas));
            s_.frontEnd().setProgressPosition(static_cast<int>(linhas));
            s_.frontEnd().processEvents();
        }
        return true;
    }

    SessaoPDV& s_;
    const TabelaExportada& t_;
    db::Query& central_;
    db::Query& pdv_;
    db::Connection& destino_;
    std::string chave_;
    std::vector<Coluna> copiadas_;
    std::vector<std::string> padroes_;
};

}  // namespace

void DefineCopiaEmConjunto(bool ativa) { copiaEmConjunto = ativa; }
bool CopiaEmConjuntoAtiva() { return copiaEmConjunto; }

bool CopiaCompletaEmConjunto(SessaoPDV& s, const TabelaExportada& t, db::Query& central,
                             db::Query& pdv) {
    return CopiaEmConjunto(s, t, central, pdv).executa();
}

}  // namespace pdv
