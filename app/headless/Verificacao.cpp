/*
 * Runs the read-only check of central and every roster PDV. Verifica reads central's schema
 * version, and each log's highest id as the central version and lowest id as the oldest entry
 * kept. It also reads the roster. verificaPDV then reads each PDV's schema version, pending
 * counts, ncm count and the per-table versions from its own caixa row, and counts the central log
 * entries above each version. From these it decides whether each table and each PDV is current.
 * The lowest PDV version per log is filled in only when every PDV's versions were read.
 * ExecutaVerificacao prints the result as text or JSON and turns it into an exit code.
 */
#include "app/headless/Verificacao.h"

#include "app/headless/HeadlessFrontEnd.h"

#include <algorithm>
#include <array>
#include <map>
#include <ostream>

#include "app/headless/SoLeitura.h"
#include "config/AppPaths.h"
#include "config/Settings.h"
#include "db/Connection.h"
#include "export/Catalogo.h"
#include "export/MotorExportacao.h"
#include "export/Retencao.h"
#include "motor/Conexao.h"
#include "schema/AtualizaBanco.h"
#include "schema/Catalogue.h"

namespace pdv {
namespace {

// The roster as the runs read it.
const char* kRoster =
    "select c.codcaixa, c.numerocaixa, c.ip, c.nomedb, c.datahoraexportacao, "
    "c.datahoraimportacao from caixa c "
    "inner join modeloserie ms on ms.codmodeloserie = c.codmodeloserie "
    "where ms.modelo = '65' and c.pdvoffline is true order by c.numerocaixa";

}  // namespace

// The sales and movements the import would take (the register's current sale stays).
const char* const kVendasPendentes =
    "select count(*) from venda v inner join caixa c on c.codcaixa = v.codcaixa where "
    "v.sincronizado is false and cast(v.codvenda as varchar(15)) <> c.codvenda";

namespace {

// Counts closed movements, those with datafinal set, that are not yet exported.
const char* kMovimentosPendentes =
    "select count(*) from movimentoacumulado ma where ma.exportado is false and "
    "ma.datafinal is not null";

// NULL reads as an empty string, which the printers show as "nunca" or as JSON null.
std::string texto(const db::Result& r, int linha, int coluna) {
    return r.isNull(linha, coluna) ? std::string() : std::string(r.value(linha, coluna));
}

// Returns the first cell as a number, or 0 when there is no row or the cell is NULL; std::stoll
// throws on non-numeric text.
long long numero(db::Connection& c, const std::string& sql,
                 const std::vector<db::Value>& params = {}) {
    const db::Result r = c.exec(sql, params);
    return r.rows() && !r.isNull(0, 0) ? std::stoll(r.value(0, 0)) : 0;
}

std::optional<int> versaoEsquema(db::Connection& c) {
    const int v = LeVersaoBanco(c);  // -1: none stored
    if (v < 0) return std::nullopt;
    return v;
}

// Returns a map from column name to value; the map is empty when there is no row. A NULL becomes a
// default db::Value, which the version reading below treats as 0.
std::map<std::string, db::Value> linhaCaixa(db::Connection& c, int codcaixa) {
    std::map<std::string, db::Value> linha;
    const db::Result r = c.exec("select * from caixa where codcaixa = $1", {std::to_string(codcaixa)});
    if (!r.rows()) return linha;
    for (int k = 0; k < r.columns(); ++k)
        linha[r.columnName(k)] = r.isNull(0, k) ? db::Value() : db::Value(r.value(0, k));
    return linha;
}

// True when the PDV's caixa row holds what the central one would send it, leaving aside what
// only the runs write: the versions and the two stamps.
bool caixaIgual(const std::map<std::string, db::Value>& central,
                const std::map<std::string, db::Value>& pdv) {
    // A missing row on either side counts as different.
    if (central.empty() || pdv.empty()) return false;
    // Walks the PDV's columns; a column central lacks is not compared.
    for (const auto& [coluna, valor] : pdv) {
        // rfind with position 0 tests only for a prefix, so every versao_ column is skipped.
        if (coluna.rfind("versao_", 0) == 0 || coluna == "datahoraexportacao" ||
            coluna == "datahoraimportacao" || CampoIgnorado(coluna, IgnoraCaixaIncremental()))
            continue;
        const auto c = central.find(coluna);
        if (c != central.end() && c->second != valor) return false;
    }
    return true;
}

void verificaPDV(db::Connection& central, const Settings& s, const std::vector<int>& versoesCentrais,
                 const std::vector<std::optional<int>>& maisAntigas, PDVVerificado& p) {
    db::Connection con;
    // When the session cannot be opened, alcancado stays false and erro holds the reason.
    if (!AbrePDVSoLeitura(con, s.pdv, p.ip, p.nomedb, p.erro)) return;
    p.alcancado = true;
    try {
        p.versaoEsquema = versaoEsquema(con);
        p.vendasPendentes = numero(con, kVendasPendentes);
        p.movimentosPendentes = numero(con, kMovimentosPendentes);
        p.ncmCentral = numero(central, "select count(*) from ncm");
        p.ncmPDV = numero(con, "select count(*) from ncm");

        // The versions as the export loads them: no own row reads -1, NULL reads 0.
        const auto caixaPDV = linhaCaixa(con, p.codcaixa);
        for (std::size_t i = 0; i < kSlotsVersao; ++i) {
            TabelaVerificada t;
            t.tabela = kSlots[i].tabela;
            t.versaoCentral = versoesCentrais[i];
            if (!caixaPDV.empty()) {
                const auto v = caixaPDV.find(kSlots[i].coluna);
                // A missing version column fails the whole PDV instead of reading as 0.
                if (v == caixaPDV.end()) throw std::runtime_error(std::string("caixa sem a coluna ") + kSlots[i].coluna);
                t.versaoPDV = v->second ? std::stoi(*v->second) : 0;
            }
            // The same rule as the export's: a version below what pruning left is a gap.
            t.lacunaPodada = FaltamEntradasPodadas(t.versaoPDV, maisAntigas[i]);
            // Log ids act as versions: each central entry with an id above the PDV's version is
            // still owed to it.
            const std::vector<db::Value> desde{std::to_string(t.versaoPDV)};
            if (i == SCaixa) {
                // The export takes only the entries of the PDV's own row; those written by the
                // runs' stamps alone leave the row as the PDV has it, so they are not owed.
                t.pendentes = numero(central,
                                     "select count(*) from offline_caixa where id > $1 and "
                                     "codigo = $2",
                                     {desde[0], std::to_string(p.codcaixa)});
                // For example, 4 entries above the PDV's version with the rows equal give
                // pendentes 0 and somenteCarimbos 4. This applies only when the PDV has its own
                // row, so a PDV at version -1 still owes them.
                if (t.pendentes > 0 && t.versaoPDV != -1 &&
                    caixaIgual(linhaCaixa(central, p.codcaixa), caixaPDV)) {
                    t.somenteCarimbos = t.pendentes;
                    t.pendentes = 0;
                }
            } else {
                t.pendentes = numero(central, "select count(*) from " + LogDoSlot(static_cast<int>(i)) + " where id > $1", desde);
            }
            p.tabelas.push_back(t);
        }
    } catch (const std::exception& e) {
        // Values read before the failure stay, p.tabelas may be partial, and the return skips
        // setting atual.
        p.erro = e.what();
        return;
    }
    bool tabelasAtuais = true;
    for (const auto& t : p.tabelas) tabelasAtuais = tabelasAtuais && t.atual();
    // A PDV is current when its schema is at the newest catalogue version, every table is current,
    // and both ncm counts were read and are equal.
    p.atual = p.versaoEsquema == kCatalogueSize - 1 && tabelasAtuais && p.ncmCentral == p.ncmPDV;
}

// An empty string is written as JSON null.
std::string jsonOuNulo(const std::string& s) { return s.empty() ? "null" : TextoJson(s); }

template <class T>
std::string jsonOuNulo(const std::optional<T>& v) {
    return v ? std::to_string(*v) : "null";
}

}  // namespace

// Central must be reached and every listed PDV current.
bool Verificacao::ok() const {
    if (!centralAlcancado) return false;
    for (const auto& p : pdvs)
        if (!p.atual) return false;
    return true;
}

Verificacao Verifica(const std::filesystem::path& arquivoIni) {
    Verificacao v;
    v.arquivoIni = arquivoIni;
    v.versaoEsquemaAtual = kCatalogueSize - 1;
    const Settings s = LeSettings(arquivoIni);
    v.host = s.central.host;
    v.porta = s.central.porta;
    v.banco = s.central.nome;
    v.usuario = s.central.login;

    db::Connection central;
    std::vector<int> versoesCentrais;
    try {
        // What would stop a run stops the check before it connects anywhere.
        ValidaSettings(s);
        ConectaSoLeitura(central, s.central.host, s.central.nome, s.central);
        v.centralAlcancado = true;
        v.versaoEsquemaCentral = versaoEsquema(central);
        for (std::size_t i = 0; i < kSlotsVersao; ++i) {
            RetencaoVerificada ret;
            ret.log = LogDoSlot(static_cast<int>(i));
            // An empty log reads as central version 0 with no oldest entry.
            const db::Result r = central.exec("select coalesce(max(id), 0), min(id) from " + ret.log);
            versoesCentrais.push_back(std::stoi(r.value(0, 0)));
            if (!r.isNull(0, 1)) ret.maisAntiga = std::stoi(r.value(0, 1));
            v.retencao.push_back(ret);
        }
        const db::Result r = central.exec(kRoster);
        for (int i = 0; i < r.rows(); ++i) {
            PDVVerificado p;
            p.codcaixa = std::stoi(r.value(i, 0));
            p.numerocaixa = texto(r, i, 1);
            p.ip = texto(r, i, 2);
            p.nomedb = texto(r, i, 3);
            p.ultimaExportacao = texto(r, i, 4);
            p.ultimaImportacao = texto(r, i, 5);
            v.pdvs.push_back(std::move(p));
        }
    } catch (const std::exception& e) {
        v.centralAlcancado = false;
        v.erroCentral = e.what();
        return v;
    }
    std::vector<std::optional<int>> maisAntigas;
    for (const auto& r : v.retencao) maisAntigas.push_back(r.maisAntiga);
    for (auto& p : v.pdvs) verificaPDV(central, s, versoesCentrais, maisAntigas, p);
    // What pruning could delete now: only when every PDV's versions were read.
    const bool todosLidos = !v.pdvs.empty() && std::all_of(v.pdvs.begin(), v.pdvs.end(), [](const PDVVerificado& p) {
        return p.tabelas.size() == kSlotsVersao;
    });
    if (todosLidos) {
        for (std::size_t i = 0; i < kSlotsVersao; ++i) {
            // Takes the lowest version per log across PDVs; for example, 12, 8 and -1 give -1.
            int menor = v.pdvs.front().tabelas[i].versaoPDV;
            for (const auto& p : v.pdvs) menor = std::min(menor, p.tabelas[i].versaoPDV);
            v.retencao[i].menorVersao = menor;
        }
    }
    return v;
}

void ImprimeVerificacao(const Verificacao& v, std::ostream& out) {
    out << "Verificação (somente leitura)" << std::endl;
    out << "Banco central " << v.banco << " em " << v.host << ":" << v.porta << ": ";
    if (!v.centralAlcancado) {
        out << "inacessível: " << NumaLinha(v.erroCentral) << std::endl;
        return;
    }
    out << "esquema " << jsonOuNulo(v.versaoEsquemaCentral) << " de " << v.versaoEsquemaAtual
        << std::endl;
    int atuais = 0;
    for (const auto& p : v.pdvs) {
        // Each current PDV adds 1 to the count, since the bool converts to 0 or 1.
        atuais += p.atual;
        out << p.numerocaixa << " " << p.nomedb << " (" << p.ip << "): ";
        if (!p.alcancado) {
            out << "inacessível: " << NumaLinha(p.erro) << std::endl;
            continue;
        }
        out << (p.atual ? "atual" : "atrasado") << std::endl;
        if (!p.erro.empty()) out << "    erro na leitura: " << NumaLinha(p.erro) << std::endl;
        out << "    esquema " << jsonOuNulo(p.versaoEsquema) << " de " << v.versaoEsquemaAtual
            << "; vendas a importar " << jsonOuNulo(p.vendasPendentes)
            << ", movimentos fechados a importar " << jsonOuNulo(p.movimentosPendentes)
            << std::endl;
        out << "    última exportação " << (p.ultimaExportacao.empty() ? "nunca" : p.ultimaExportacao)
            << ", última importação " << (p.ultimaImportacao.empty() ? "nunca" : p.ultimaImportacao)
            << std::endl;
        int emDia = 0;
        for (const auto& t : p.tabelas) {
            if (t.atual()) {
                ++emDia;
                continue;
            }
            // Only tables that are behind are listed. The suffix flags a full copy, owed either
            // because the PDV has no version or because pruning removed the entries it needs.
            out << "    " << t.tabela << ": versão " << t.versaoPDV << " de " << t.versaoCentral
                << ", " << t.pendentes << " alterações a enviar"
                << (t.versaoPDV == -1 ? " (cópia completa)"
                    : t.lacunaPodada ? " (cópia completa: entradas já podadas)" : "")
                << std::endl;
        }
        if (!p.tabelas.empty())
            out << "    " << emDia << " de " << p.tabelas.size() << " tabelas em dia" << std::endl;
        // Printed only when both counts were read and they differ.
        if (p.ncmCentral && p.ncmPDV && *p.ncmCentral != *p.ncmPDV)
            out << "    ncm: " << *p.ncmPDV << " linhas no PDV, " << *p.ncmCentral
                << " no central" << std::endl;
    }
    out << "Retenção (entrada mais antiga / menor versão dos PDVs):";
    for (const auto& r : v.retencao)
        out << " " << r.log.substr(8) << " " << jsonOuNulo(r.maisAntiga) << "/"
            << jsonOuNulo(r.menorVersao);
    out << std::endl;
    out << "Resultado: " << atuais << " de " << v.pdvs.size() << " PDVs atuais" << std::endl;
}

// The JSON is built by hand. Each array element after the first is preceded by a comma, and a
// closing bracket gets its own line only when the array has elements.
void ImprimeVerificacaoJson(const Verificacao& v, std::ostream& out) {
    out << "{\n  \"configuracao\": " << TextoJson(v.arquivoIni.string()) << ",\n"
        << "  \"ok\": " << (v.ok() ? "true" : "false") << ",\n"
        << "  \"versao_esquema_atual\": " << v.versaoEsquemaAtual << ",\n"
        << "  \"central\": {\"host\": " << TextoJson(v.host) << ", \"porta\": " << TextoJson(v.porta)
        << ", \"banco\": " << TextoJson(v.banco) << ", \"usuario\": " << TextoJson(v.usuario)
        << ", \"alcancado\": " << (v.centralAlcancado ? "true" : "false")
        << ", \"erro\": " << jsonOuNulo(v.erroCentral)
        << ", \"versao_esquema\": " << jsonOuNulo(v.versaoEsquemaCentral) << "},\n"
        << "  \"pdvs\": [";
    for (std::size_t i = 0; i < v.pdvs.size(); ++i) {
        const PDVVerificado& p = v.pdvs[i];
        out << (i ? "," : "") << "\n    {\"codcaixa\": " << p.codcaixa
            << ", \"numerocaixa\": " << TextoJson(p.numerocaixa) << ", \"ip\": " << TextoJson(p.ip)
            << ", \"nomedb\": " << TextoJson(p.nomedb)
            << ",\n     \"alcancado\": " << (p.alcancado ? "true" : "false")
            << ", \"erro\": " << jsonOuNulo(p.erro) << ", \"atual\": " << (p.atual ? "true" : "false")
            << ", \"versao_esquema\": " << jsonOuNulo(p.versaoEsquema)
            << ",\n     \"vendas_pendentes\": " << jsonOuNulo(p.vendasPendentes)
            << ", \"movimentos_pendentes\": " << jsonOuNulo(p.movimentosPendentes)
            << ", \"ncm\": ";
        // ncm is null unless both counts were read.
        if (p.ncmCentral && p.ncmPDV)
            out << "{\"central\": " << *p.ncmCentral << ", \"pdv\": " << *p.ncmPDV << "}";
        else
            out << "null";
        out << ",\n     \"ultima_exportacao\": " << jsonOuNulo(p.ultimaExportacao)
            << ", \"ultima_importacao\": " << jsonOuNulo(p.ultimaImportacao)
            << ",\n     \"tabelas\": [";
        for (std::size_t k = 0; k < p.tabelas.size(); ++k) {
            const TabelaVerificada& t = p.tabelas[k];
            out << (k ? "," : "") << "\n      {\"tabela\": " << TextoJson(t.tabela)
                << ", \"versao_pdv\": " << t.versaoPDV << ", \"versao_central\": " << t.versaoCentral
                << ", \"pendentes\": " << t.pendentes << ", \"somente_carimbos\": " << t.somenteCarimbos
                << ", \"copia_completa\": " << (t.copiaCompleta() ? "true" : "false")
                << ", \"atual\": " << (t.atual() ? "true" : "false") << "}";
        }
        out << (p.tabelas.empty() ? "" : "\n     ") << "]}";
    }
    out << (v.pdvs.empty() ? "" : "\n  ") << "],\n  \"retencao\": [";
    for (std::size_t i = 0; i < v.retencao.size(); ++i) {
        const RetencaoVerificada& r = v.retencao[i];
        out << (i ? "," : "") << "\n    {\"log\": " << TextoJson(r.log)
            << ", \"mais_antiga\": " << jsonOuNulo(r.maisAntiga)
            << ", \"menor_versao_pdv\": " << jsonOuNulo(r.menorVersao) << "}";
    }
    out << (v.retencao.empty() ? "" : "\n  ") << "]\n}" << std::endl;
}

int ExecutaVerificacao(bool json, std::ostream& saida) {
    const Verificacao v = Verifica(CaminhoArquivoIni());
    if (json)
        ImprimeVerificacaoJson(v, saida);
    else
        ImprimeVerificacao(v, saida);
    // Exit code 2 means central was not reached, 1 means some PDV is behind or unreachable, and 0
    // means everything is current.
    if (!v.centralAlcancado) return 2;
    return v.ok() ? 0 : 1;
}

}  // namespace pdv
