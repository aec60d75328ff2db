/*
 * Describes each table the export copies from the central database to a PDV and runs those copies
 * in a fixed order. Each description is built once, in a function-local static, mostly through
 * `simples`, which derives dataset names and default SQL from a `TabelaPorChave`; the caller then
 * overrides fields and adds hooks such as deletions before a full copy, columns to ignore, and
 * work before deleting or after an incremental pass. The `Exporta*` wrappers pass a description to
 * `ExportaTabela` or `ExportaLinhaUnica`. `ExportaTabelas` may first start a `CargasParalelas` so
 * that bulk loads of empty PDV tables run beside the steps, then walks the steps in order.
 * `TabelasExportadas` hands the same descriptions out in that same order.
 */
#include "export/Catalogo.h"

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "config/FrontEnd.h"
#include "config/Log.h"
#include "db/Script.h"
#include "export/CargasParalelas.h"
#include "export/MotorExportacao.h"
#include "export/PassosDeLinha.h"
#include "motor/DataModules.h"
#include "motor/SessaoPDV.h"

namespace pdv {

namespace {

// Reads every change-log entry after the last id handled, in log order, duplicates included; e.g.
// "offline_setor" gives "select codigo, deletado from offline_setor where id > :id order by id".
std::string logOrdenado(const std::string& log) {
    return "select codigo, deletado from " + log + "\nwhere id > :id\norder by id";
}

// Collapses repeated entries for the same code and deletion flag into one row, ordered by
// `deletado` descending and then by code, so each code is handled once per flag instead of once
// per change.
std::string logAgrupado(const std::string& log) {
    return "select codigo, deletado from " + log +
           "\nwhere id > :id\ngroup by 1,2\norder by deletado desc ,codigo";
}

// Counting query whose single column is named `total`; e.g. "cliente" gives "select count(*) as
// total from cliente".
std::string contador(const std::string& tabela) {
    return "select count(*) as total from " + tabela;
}


// What tells apart the tables copied whole by key on both sides.
struct TabelaPorChave {
    // The table's slot, used by slot-based lookups such as `LogDoSlot` and `slotsEsvaziados`.
    int slot;
    const char* tabela;
    // Shared by both dataset names, so "Setor" yields "QSetor" and "TabSetor".
    const char* sufixo;  // of the dataset names: "Q" centrally, "Tab" on the PDV
    const char* status;
    const char* rotulo;
    // `simples` uses this one key for the central side and the PDV side alike; callers override
    // either side afterwards.
    Chave chave;
    const char* log;        // the change log table
    const char* sufixoLog;  // of the change log dataset's name
    // Only set by tables that need the protected variant; every other table keeps `Simples`.
    Variante variante = Variante::Simples;
};

// Builds the default description: both sides read "select * from" the table, both use the same
// key, and the change-log dataset is "QCodigo_" plus `sufixoLog` reading the ordered log. For
// example, table "setor" with suffix "Setor" and log "offline_setor" gives "QSetor", "TabSetor"
// and "QCodigo_Setor".
TabelaExportada simples(const TabelaPorChave& d) {
    const std::string tabela = d.tabela;
    TabelaExportada t;
    t.slot = d.slot;
    t.tabela = tabela;
    t.status = d.status;
    t.rotulo = d.rotulo;
    t.nomeCentral = std::string("Q") + d.sufixo;
    t.sqlCentral = "select * from " + tabela;
    t.nomePDV = std::string("Tab") + d.sufixo;
    t.sqlPDV = "select * from " + tabela;
    t.chaveCentral = d.chave;
    t.chavePDV = d.chave;
    t.nomeAlteracoes = std::string("QCodigo_") + d.sufixoLog;
    t.sqlAlteracoes = logOrdenado(d.log);
    t.variante = d.variante;
    return t;
}

// Columns left untouched when the caixa row is copied whole. The lambda runs once, on the first
// call, and every caller shares the same static list for the life of the program.
const ListaIgnora& ignoraCaixaBase() {
    static const ListaIgnora lista = [] {
        ListaIgnora l;
        // Every version column, those of tables added later included: the PDV's versions are
        // written by the version store alone, so a run cut short after this step leaves them
        // as they were instead of at the central row's -1 (a full copy next run).
        for (const char* c :
             {"versao_*", "largura_item", "largura_codigo", "largura_descricao",
              "largura_quantidade", "largura_un", "largura_unitario", "largura_total"})
            AdicionaTexto(c, l);
        return l;
    }();
    return lista;
}

// Starts from a copy of the base list and adds the columns an incremental update of caixa must not
// overwrite, so it is a superset of `ignoraCaixaBase`.
const ListaIgnora& ignoraCaixaIncremental() {
    static const ListaIgnora lista = [] {
        ListaIgnora l = ignoraCaixaBase();
        for (const char* c :
             {"status", "codvenda", "modeloimpressoragaveta", "portaimpressoragaveta",
              "tamanhofontelistaprodutos", "negritofontelistaprodutos", "diaaberto",
              "datadiaaberto", "operadoraberto", "codfuncionarioaberturadia", "emcontigencia",
              "datahoraentradacontigencia", "qtdemcontigencia", "atualizarcontigencia",
              "codmovimentoacumulado", "tamanhofontelistaprodutos", "negritofontelistaprodutos"})
            AdicionaTexto(c, l);
        return l;
    }();
    return lista;
}

// Explicit product column list, used as-is for both the central and the PDV query, so only these
// columns are read and compared; the names must match the columns exactly as written.
const char* const kColunasProduto =
    "codproduto, codgrupo, descricao, unidademedida, quantidade, preco, cst, cti, ncm, inativo, "
    "tipo, precorevenda, cstcofins, cstpis, csosn, aliquotaicms, origem, modalidadest, codigoanp, "
    "classe, codalternativoa, codalternativob, codalternativoc, aliquotadiferenciadapis, "
    "aliquotadiferenciadacofins, aliquotaporunidadepis, aliquotaporunidadecofisn, precorevista, "
    "precominimo, permitivendernegativo, descanp, percentualglpderivadopetroleo, "
    "percentualgasnatual, percentualgastnaturalimportado, valorpartilhaglp, unidademedidatrib, "
    "codcfop";

// Prefixed with the alias `c` because the central client query joins receivables; the same text is
// reused in the select and in its group by.
const char* const kColunasCliente =
    "c.codcliente, c.cnpjcpf, c.razaosocialnome, c.telefone, c.cep, c.logradouro, c.numero, "
    "c.complemento, c.bairro, c.limite, c.inativo, c.codcidade";

}  // namespace

// Has no slot and no change log; `ExportaNCM` only uses it for the row-by-row fallback, and
// `tabelasEscritas` reads its table name.
const TabelaExportada& descricaoNCM() {
    static const TabelaExportada t = [] {
        TabelaExportada t;
        t.tabela = "ncm";
        t.rotulo = "ExportaNCM";
        t.nomeCentral = "QNCM";
        t.sqlCentral = "select * from ncm";
        t.nomePDV = "TabNCM";
        t.sqlPDV = "select * from ncm";
        t.chaveCentral = t.chavePDV = Chave{.coluna = "codncm"};
        return t;
    }();
    return t;
}

// Compares row counts on both sides; when they differ it empties the PDV table and loads it with
// one bulk copy, falling back to writing rows one by one. Errors are logged and never propagated,
// so in `ExportaTabelas` this step always counts as done. Example: 5000 central rows against 4998
// on the PDV empties and reloads the table.
void ExportaNCM(SessaoPDV& s) {
    try {
        db::Query contaCentral(s.central(), "QContaNCM");
        db::Query contaPDV(s.conPDV(), "QContaNCM");
        contaCentral.setSql("SELECT COUNT(*) as qtd FROM NCM");
        contaPDV.setSql("SELECT COUNT(*) as qtd FROM NCM");
        contaCentral.open();
        contaPDV.open();
        // Equal counts are taken as in sync, so a row changed centrally without changing the count
        // is not sent.
        if (contaCentral.fieldByName("qtd").asLargeInt() == contaPDV.fieldByName("qtd").asLargeInt())
            return;
        // The deletion runs before the copy so the copy always lands in an empty table.
        db::Script deleta(s.conPDV());
        deleta.setSql("delete from ncm");
        deleta.execute();
        // CopiaTabela reopens the query itself and streams it: no need to read it here.
        db::Query qncm(s.central(), "QNCM");
        qncm.setSql("select * from ncm");
        if (CopiaTabela(s.conPDV(), "ncm", qncm)) return;
        // The load is one COPY and left the table empty: the rows go one by one, so that a
        // row the PDV cannot hold keeps out only itself.
        GravaLinhas(s, descricaoNCM(), "");
    } catch (const ExportacaoInterrompida&) {
        // The run sees the stop request itself.
    } catch (const std::exception& e) {
        // Only the message is logged; the PDV table may be left empty if the deletion succeeded
        // and the copy then failed.
        GravaLog("ExportaNCM", e.what());
    }
}

// Single-row configuration; `versaobanco` and the key `codconfiguracao` are in `ignora`, so those
// two columns are never written over on the PDV.
const TabelaLinhaUnica& descricaoConfiguracao() {
    static const TabelaLinhaUnica t{.slot = SConfiguracao,
        .status = "Exportando Configuração",
        .rotulo = "ExportaConfiguracao",
        .nomeCentral = "QConfiguracao",
        .sqlCentral = "select * from configuracao",
        .nomePDV = "TabConfiguracao",
        .sqlPDV = "select * from configuracao",
        .ignora = {"versaobanco", "codconfiguracao"},
        .chave = "codconfiguracao"};
    return t;
}

// Each single-row step logs its own failures inside `ExportaLinhaUnica`; the step list treats it
// as always done.
void ExportaConfiguracao(SessaoPDV& s) { ExportaLinhaUnica(s, descricaoConfiguracao()); }

// Same shape as `descricaoConfiguracao`, except that only the key is ignored.
const TabelaLinhaUnica& descricaoConfiguracao2() {
    static const TabelaLinhaUnica t{.slot = SConfiguracao2,
        .status = "Exportando Configuração 2",
        .rotulo = "ExportaConfiguracao2",
        .nomeCentral = "QConfiguracao2",
        .sqlCentral = "select * from configuracao2",
        .nomePDV = "TabConfiguracao2",
        .sqlPDV = "select * from configuracao2",
        .ignora = {"codconfiguracao"},
        .chave = "codconfiguracao"};
    return t;
}

void ExportaConfiguracao2(SessaoPDV& s) { ExportaLinhaUnica(s, descricaoConfiguracao2()); }

// Same shape as `descricaoConfiguracao2`, for the NFC-e configuration.
const TabelaLinhaUnica& descricaoConfiguracaoNFce() {
    static const TabelaLinhaUnica t{.slot = SConfiguracaoNfce,
        .status = "Exportando Configuração NFCE",
        .rotulo = "ExportaConfiguracaoNFce",
        .nomeCentral = "QConfiguracaoNfce",
        .sqlCentral = "select * from configuracaonfce",
        .nomePDV = "TabConfiguracaoNfce",
        .sqlPDV = "select * from configuracaonfce",
        .ignora = {"codconfiguracao"},
        .chave = "codconfiguracao"};
    return t;
}

void ExportaConfiguracaoNFce(SessaoPDV& s) { ExportaLinhaUnica(s, descricaoConfiguracaoNFce()); }

// The PDV key is written without a space after the equals sign, and a failure message names the
// central row being copied.
const TabelaExportada& descricaoFuncionario() {
    static const TabelaExportada t = [] {
        TabelaExportada t = simples({.slot = SFuncionario,
                                     .tabela = "funcionario",
                                     .sufixo = "Funcionario",
                                     .status = "Exportando Funcionários",
                                     .rotulo = "ExportaFuncionario",
                                     .chave = {.coluna = "codfuncionario"},
                                     .log = "offline_funcionario",
                                     .sufixoLog = "Funcionario"});
        t.chavePDV = Chave{.coluna = "codfuncionario", .espacoAposIgual = false};
        // The code is left empty when the central query is closed or has no row; e.g. error "E",
        // code 7 and caixa "3" give "E - CODFUNCIONARIO:7 - CAIXA: 3".
        t.textoFalha = [](const SessaoPDV& s, const std::string& erro, db::Query& central) {
            std::string cod;
            if (central.active() && !central.isEmpty())
                cod = central.fieldByName("codfuncionario").asString();
            return erro + " - CODFUNCIONARIO:" + cod + " - CAIXA: " + s.pdv().numerocaixa;
        };
        return t;
    }();
    return t;
}

bool ExportaFuncionario(SessaoPDV& s) { return ExportaTabela(s, descricaoFuncionario()); }

// A full copy empties the whole PDV table first, while an incremental pass leaves `numeroinicionf`
// to the hook below instead of the generic update.
const TabelaExportada& descricaoModeloSerie() {
    static const TabelaExportada t = [] {
        TabelaExportada t = simples({.slot = SModeloSerie,
                                     .tabela = "modeloserie",
                                     .sufixo = "ModeloSerie",
                                     .status = "Exportando Modelo / Série",
                                     .rotulo = "ExportaModeloSerie",
                                     .chave = {.coluna = "codmodeloserie"},
                                     .log = "offline_modeloserie",
                                     .sufixoLog = "ModeloSerie"});
        t.antesDaCopia = {"DELETE FROM MODELOSERIE"};
        t.ignoraIncremental = {"numeroinicionf"};
        // The PDV's receipt numbering only grows through the export.
        t.antesDeAplicarIncremental = [](db::Query& pdv, db::Query& central) {
            db::Field& destino = pdv.fieldByName("numeroinicionf");
            const db::Field& origem = central.fieldByName("numeroinicionf");
            // Compared as numbers: a PDV value of 120 stays when the central row holds 100, and
            // becomes 150 when it holds 150.
            if (origem.asFloat() > destino.asFloat()) destino.setValue(origem.value());
        };
        return t;
    }();
    return t;
}

bool ExportaModeloSerie(SessaoPDV& s) { return ExportaTabela(s, descricaoModeloSerie()); }

// The full copy empties the PDV table and then copies only this PDV's own row, and change-log
// entries for any other caixa code are not accepted.
const TabelaExportada& descricaoCaixa() {
    static const TabelaExportada t = [] {
        TabelaExportada t = simples({.slot = SCaixa,
                                     .tabela = "caixa",
                                     .sufixo = "Caixa",
                                     .status = "Exportando Caixa",
                                     .rotulo = "ExportaCaixa",
                                     .chave = {.coluna = "codcaixa"},
                                     .log = "offline_caixa",
                                     .sufixoLog = "Caixa"});
        t.antesDaCopia = {"DELETE FROM CAIXA"};
        t.ignoraCopia = ignoraCaixaBase();
        t.ignoraIncremental = ignoraCaixaIncremental();
        t.aceitaEntrada = [](const SessaoPDV& s, int codigo) { return codigo == s.codcaixa(); };
        t.condicaoCopiaCompleta = [](const SessaoPDV& s) {
            // For caixa code 4 the full copy reads only the rows matching "codcaixa = 4".
            return "codcaixa = " + std::to_string(s.codcaixa());
        };
        return t;
    }();
    return t;
}

bool ExportaCaixa(SessaoPDV& s) { return ExportaTabela(s, descricaoCaixa()); }

// The status line shows only during a full copy, and no progress is reported for this table.
const TabelaExportada& descricaoEmitente() {
    static const TabelaExportada t = [] {
        TabelaExportada t = simples({.slot = SEmitente,
                                     .tabela = "emitente",
                                     .sufixo = "Emitente",
                                     .status = "Exportando Emitente",
                                     .rotulo = "ExportaEmitente",
                                     .chave = {.coluna = "codemitente"},
                                     .log = "offline_emitente",
                                     .sufixoLog = "Emitente"});
        t.statusSoNaCopiaCompleta = true;
        t.usaProgresso = false;
        return t;
    }();
    return t;
}

bool ExportaEmitente(SessaoPDV& s) { return ExportaTabela(s, descricaoEmitente()); }

// The central query computes each client's available limit, and the PDV stores it in
// `limitecalculado`; `camposPDV` declares the PDV fields with their types and, for `limite` and
// `inativo`, their defaults.
const TabelaExportada& descricaoCliente() {
    static const TabelaExportada t = [] {
        TabelaExportada t = simples({.slot = SCliente,
                                     .tabela = "cliente",
                                     .sufixo = "Cliente",
                                     .status = "Exportando Clientes",
                                     .rotulo = "ExportaCliente",
                                     .chave = {.alias = "c", .coluna = "codcliente"},
                                     .log = "offline_cliente",
                                     .sufixoLog = "Cliente"});
        // The left join keeps clients without open receivables, whose sum is COALESCEd to 0; e.g.
        // limit 1000 with open entries of 200 and 300 gives 500, and with none it gives 1000.
        t.sqlCentral = std::string("select ") + kColunasCliente +
                       ", c.limite-SUM(COALESCE(CR.VALOR,0)) as limitecalculado\n"
                       "from cliente c\n"
                       "left join CONTASARECEBER CR on cr.codcliente=c.codcliente AND "
                       "CR.VALORRECEBIDO=0.00\n"
                       "group by " + kColunasCliente + ", c.limite";
        t.sqlPDV = std::string("select ") + kColunasCliente + ", c.limitecalculado\nfrom cliente c";
        t.camposPDV = {{"codcliente", db::FieldType::Integer},
                       {"cnpjcpf", db::FieldType::String},
                       {"razaosocialnome", db::FieldType::String},
                       {"telefone", db::FieldType::String},
                       {"cep", db::FieldType::String},
                       {"logradouro", db::FieldType::String},
                       {"numero", db::FieldType::String},
                       {"complemento", db::FieldType::String},
                       {"bairro", db::FieldType::String},
                       {"limite", db::FieldType::Float, "0"},
                       {"inativo", db::FieldType::Boolean, "false"},
                       {"codcidade", db::FieldType::Integer},
                       {"limitecalculado", db::FieldType::Float}};
        // Groups repeated entries per code and flag and sorts on the `deletado` column descending,
        // without a second sort key.
        t.sqlAlteracoes = "select codigo, deletado from offline_cliente\nwhere id > :id\n"
                          "group by 1,2\norder by 2 desc";
        t.nomeContador = "QContaCliente";
        t.sqlContador = contador("cliente");
        return t;
    }();
    return t;
}

bool ExportaCliente(SessaoPDV& s) { return ExportaTabela(s, descricaoCliente()); }

// Only the PDV key of the incremental pass drops the space after the equals sign; the full copy
// keeps the default key.
const TabelaExportada& descricaoPlanoConta() {
    static const TabelaExportada t = [] {
        TabelaExportada t = simples({.slot = SPlanoConta,
                                     .tabela = "planoconta",
                                     .sufixo = "PlanoConta",
                                     .status = "Exportando Plano de Contas",
                                     .rotulo = "ExportaPlanoConta",
                                     .chave = {.coluna = "codplanoconta"},
                                     .log = "offline_planoconta",
                                     .sufixoLog = "Planoconta"});
        t.chavePDVIncremental = Chave{.coluna = "codplanoconta", .espacoAposIgual = false};
        return t;
    }();
    return t;
}

bool ExportaPlanoConta(SessaoPDV& s) { return ExportaTabela(s, descricaoPlanoConta()); }

const TabelaExportada& descricaoFormaPagamento() {
    static const TabelaExportada t =
        simples({.slot = SFormaPagamento,
                 .tabela = "formapagamento",
                 .sufixo = "FormaPagamento",
                 .status = "Exportando Formas de Pagamento",
                 .rotulo = "ExportaFormaPagamento",
                 .chave = {.coluna = "codformapagamento"},
                 .log = "offline_formapagamento",
                 .sufixoLog = "FormaPagamento"});
    return t;
}

bool ExportaFormaPagamento(SessaoPDV& s) { return ExportaTabela(s, descricaoFormaPagamento()); }

const TabelaExportada& descricaoCFOP() {
    static const TabelaExportada t = [] {
        TabelaExportada t = simples({.slot = SCFOP,
                                     .tabela = "cfop",
                                     .sufixo = "CFOP",
                                     .status = "Exportando CFOP",
                                     .rotulo = "ExportaCFOP",
                                     .chave = {.coluna = "codcfop"},
                                     .log = "offline_cfop",
                                     .sufixoLog = "CFOP"});
        // Tax rates are deleted before CFOP within the same full copy, so both PDV tables are
        // emptied together.
        t.antesDaCopia = {"DELETE FROM ALIQUOTAECF", "DELETE FROM CFOP"};
        // Emptied here, so the tax rates are copied in full in this same run.
        t.slotsEsvaziados = {SAliquotaECF};
        return t;
    }();
    return t;
}

bool ExportaCFOP(SessaoPDV& s) { return ExportaTabela(s, descricaoCFOP()); }

const TabelaExportada& descricaoAliquotaECF() {
    static const TabelaExportada t = [] {
        TabelaExportada t = simples({.slot = SAliquotaECF,
                                     .tabela = "aliquotaecf",
                                     .sufixo = "AliquotaECF",
                                     .status = "Exportando Aliquotas",
                                     .rotulo = "ExportaAliquotaECF",
                                     .chave = {.coluna = "codaliquotaecf"},
                                     .log = "offline_aliquotaecf",
                                     .sufixoLog = "AliquotaECF"});
        t.antesDaCopia = {"DELETE FROM ALIQUOTAECF"};
        return t;
    }();
    return t;
}

bool ExportaAliquotaECF(SessaoPDV& s) { return ExportaTabela(s, descricaoAliquotaECF()); }

const TabelaExportada& descricaoSetor() {
    static const TabelaExportada t = simples({.slot = SSetor,
                                              .tabela = "setor",
                                              .sufixo = "Setor",
                                              .status = "Exportando Setor",
                                              .rotulo = "ExportaSetor",
                                              .chave = {.coluna = "codsetor"},
                                              .log = "offline_setor",
                                              .sufixoLog = "Setor"});
    return t;
}

bool ExportaSetor(SessaoPDV& s) { return ExportaTabela(s, descricaoSetor()); }

const TabelaExportada& descricaoGrupo() {
    static const TabelaExportada t = simples({.slot = SGrupo,
                                              .tabela = "grupo",
                                              .sufixo = "Grupo",
                                              .status = "Exportando Grupo",
                                              .rotulo = "ExportaGrupo",
                                              .chave = {.coluna = "codgrupo"},
                                              .log = "offline_grupo",
                                              .sufixoLog = "Grupo"});
    return t;
}

bool ExportaGrupo(SessaoPDV& s) { return ExportaTabela(s, descricaoGrupo()); }

namespace {

// The five deletions of the links of the products that `c` names on the PDV: one code, or
// any of a batch's. The status line keeps the text for the rest of the product export.
void apagaVinculos(SessaoPDV& s, const std::string& c) {
    s.frontEnd().setStatus("Apagando Vínculos Produtos");
    s.frontEnd().processEvents();
    db::Script executa(s.conPDV());
    executa.setSql("");
    executa.setSql("delete from produtoorigemfinal where codprodutoorigem = " + c + ";" +
                   "delete from produtoorigemfinal where codprodutofinal  = " + c + ";" +
                   "delete from alteracaoquantidade where codproduto      = " + c + ";" +
                   "delete from codigobarra where codproduto              = " + c + ";" +
                   "delete from promocaoproduto where codproduto          = " + c + ";");
    executa.execute();
}

}  // namespace

// Failures are logged and swallowed here, unlike the batch form, whose failure reaches the caller.
void ApagarVinculadosProduto(SessaoPDV& s, const std::string& c) {
    try {
        apagaVinculos(s, c);
    } catch (const std::exception& e) {
        GravaLog("ApagarVinculadosProduto", e.what());
    }
}

namespace {

// ApagarVinculadosProduto for a batch of products, each deletion naming every code of the
// batch; its failure is raised, so the batch is replayed product by product.
void apagaVinculadosProdutos(SessaoPDV& s, const std::vector<int>& codigos) {
    apagaVinculos(s, QualquerDe(codigos));
}

// Declared ahead because `reenviaVinculos` uses these descriptions before they are defined below.
const TabelaExportada& tabelaCodigobarra();
const TabelaExportada& tabelaProdutoOrigemFinal();
const TabelaExportada& tabelaPromocaoProduto();

// A product deleted and created again keeps its links centrally, whose own logs then hold
// nothing new: what the deletion removed on the PDV is sent again from the central rows.
void reenviaVinculos(SessaoPDV& s, const std::vector<int>& apagados) {
    std::set<int> feitos;
    for (int codigo : apagados) {
        if (!feitos.insert(codigo).second) continue;
        const std::string c = std::to_string(codigo);
        db::Query existe(s.central(), "QProduto");
        existe.setSql("select codproduto from produto where codproduto = " + c);
        existe.open();
        if (existe.isEmpty()) continue;
        EnviaLinhas(s, tabelaCodigobarra(), "codproduto = " + c);
        EnviaLinhas(s, tabelaProdutoOrigemFinal(),
                    "(codprodutoorigem = " + c + " or codprodutofinal = " + c + ")");
        EnviaLinhas(s, tabelaPromocaoProduto(), "codproduto = " + c);
    }
}
}  // namespace

// Reads the explicit product column list on both sides and uses the grouped change log. Deleting a
// product first removes its links on the PDV, one code or a whole batch at a time, and after the
// incremental pass the links of recreated products are sent again.
const TabelaExportada& descricaoProduto() {
    static const TabelaExportada t = [] {
        TabelaExportada t = simples({.slot = SProduto,
                                     .tabela = "produto",
                                     .sufixo = "Produto",
                                     .status = "Exportando Produto",
                                     .rotulo = "ExportaProduto",
                                     .chave = {.coluna = "codproduto"},
                                     .log = "offline_produto",
                                     .sufixoLog = "Produto"});
        t.sqlCentral = std::string("SELECT ") + kColunasProduto + " FROM produto";
        t.sqlPDV = t.sqlCentral;
        t.sqlAlteracoes = logAgrupado("offline_produto");
        t.nomeContador = "QContaProduto";
        t.sqlContador = contador("produto");
        t.variante = Variante::Protegida;
        // The code comes from the integer change-log key, so it is written as an integer.
        t.antesDeApagar = [](SessaoPDV& s, int codigo) {
            ApagarVinculadosProduto(s, std::to_string(codigo));
        };
        t.antesDeApagarEmLote = apagaVinculadosProdutos;
        t.depoisDoIncremental = reenviaVinculos;
        return t;
    }();
    return t;
}

bool ExportaProduto(SessaoPDV& s) { return ExportaTabela(s, descricaoProduto()); }

namespace {

// Link table for products; its rows are also removed by `apagaVinculos` and resent by
// `reenviaVinculos`.
const TabelaExportada& tabelaCodigobarra() {
    static const TabelaExportada t = [] {
        TabelaExportada t = simples({.slot = SCodigoBarra,
                                     .tabela = "codigobarra",
                                     .sufixo = "CodigoBarra",
                                     .status = "Exportando Códigos de Barras",
                                     .rotulo = "ExportaCodigobarra",
                                     .chave = {.coluna = "codcodigobarra"},
                                     .log = "offline_codigobarra",
                                     .sufixoLog = "Codigobarra"});
        t.sqlAlteracoes = logAgrupado("offline_codigobarra");
        t.nomeContador = "QContaCodBarras";
        t.sqlContador = contador("codigobarra");
        t.variante = Variante::Protegida;
        return t;
    }();
    return t;
}

// Keyed by `id`; its rows are matched from either product column when deleted or resent.
const TabelaExportada& tabelaProdutoOrigemFinal() {
    static const TabelaExportada t = [] {
        TabelaExportada t = simples({.slot = SProdutoOrigemFinal,
                                     .tabela = "produtoorigemfinal",
                                     .sufixo = "ProdutoOrigemFinal",
                                     .status = "Exportando Produto Origem Final",
                                     .rotulo = "ExportaProdutoOrigemFinal",
                                     .chave = {.coluna = "id"},
                                     .log = "offline_produtoorigemfinal",
                                     .sufixoLog = "ProdutoOrigemFinal"});
        t.nomeContador = "QContaProdutoOrigemFinal";
        t.sqlContador = contador("produtoorigemfinal");
        t.variante = Variante::Protegida;
        return t;
    }();
    return t;
}

}  // namespace

bool ExportaCodigobarra(SessaoPDV& s) { return ExportaTabela(s, tabelaCodigobarra()); }

bool ExportaProdutoOrigemFinal(SessaoPDV& s) { return ExportaTabela(s, tabelaProdutoOrigemFinal()); }

const TabelaExportada& descricaoPromocao() {
    static const TabelaExportada t = [] {
        TabelaExportada t = simples({.slot = SPromocao,
                                     .tabela = "promocao",
                                     .sufixo = "Promocao",
                                     .status = "Exportando Promocao",
                                     .rotulo = "ExportaPromocao",
                                     .chave = {.coluna = "codpromocao"},
                                     .log = "offline_promocao",
                                     .sufixoLog = "Promocao"});
        // Items are deleted before promotions, in one script, so a full copy leaves both PDV
        // tables empty.
        t.antesDaCopia = {"delete from promocaoproduto;delete from promocao;"};
        // Emptied here, so the promotion items are copied in full in this same run.
        t.slotsEsvaziados = {SPromocaoProduto};
        t.variante = Variante::Protegida;
        // Deleting a promotion first removes its items on the PDV, either one code bound as a
        // parameter or a batch through `QualquerDe`.
        t.antesDeApagar = [](SessaoPDV& s, int codigo) {
            db::Query deleta(s.conPDV(), "QDeletaPromocaoProduto");
            deleta.setSql("delete from promocaoproduto where codpromocao=:codpromocao");
            deleta.param("codpromocao").setInteger(codigo);
            deleta.execute();
        };
        t.antesDeApagarEmLote = [](SessaoPDV& s, const std::vector<int>& codigos) {
            executaNoPDV(s,
                         "delete from promocaoproduto where codpromocao = " + QualquerDe(codigos));
        };
        return t;
    }();
    return t;
}

bool ExportaPromocao(SessaoPDV& s) { return ExportaTabela(s, descricaoPromocao()); }

namespace {
const TabelaExportada& tabelaPromocaoProduto() {
    static const TabelaExportada t =
        simples({.slot = SPromocaoProduto,
                 .tabela = "promocaoproduto",
                 .sufixo = "PromocaoProduto",
                 .status = "Exportando Promocao Produto",
                 .rotulo = "ExportaPromocaoProduto",
                 .chave = {.coluna = "id"},
                 .log = "offline_promocaoproduto",
                 .sufixoLog = "PromocaoProduto",
                 .variante = Variante::Protegida});
    return t;
}
}  // namespace

bool ExportaPromocaoProduto(SessaoPDV& s) { return ExportaTabela(s, tabelaPromocaoProduto()); }

const TabelaExportada& descricaoCorCaixa() {
    static const TabelaExportada t =
        simples({.slot = SCorCaixa,
                 .tabela = "configuracaocorcaixa",
                 .sufixo = "CorCaixa",
                 .status = "Exportando Configuracao de Cores",
                 .rotulo = "ExportaCorCaixa",
                 .chave = {.coluna = "codconfiguracaocorcaixa"},
                 .log = "offline_corcaixa",
                 .sufixoLog = "CorCaixa",
                 .variante = Variante::Protegida});
    return t;
}

bool ExportaCorCaixa(SessaoPDV& s) { return ExportaTabela(s, descricaoCorCaixa()); }

const TabelaExportada& descricaoconfig_scanntech() {
    static const TabelaExportada t = [] {
        TabelaExportada t = simples({.slot = SConfigScanntech,
                                     .tabela = "config_scanntech",
                                     .sufixo = "Config_Scanntech",
                                     .status = "Exportando Configuracao Scanntech",
                                     .rotulo = "Exportaconfig_scanntech",
                                     .chave = {.coluna = "id"},
                                     .log = "offline_config_scanntech",
                                     .sufixoLog = "Config_Scanntech",
                                     .variante = Variante::Protegida});
        // Overrides the PDV dataset name that `simples` would derive, which differs only in letter
        // case.
        t.nomePDV = "TabConfig_scanntech";
        return t;
    }();
    return t;
}

bool Exportaconfig_scanntech(SessaoPDV& s) { return ExportaTabela(s, descricaoconfig_scanntech()); }

const TabelaExportada& descricaopromocaoscanntech() {
    static const TabelaExportada t =
        simples({.slot = SPromocaoScanntech,
                 .tabela = "promocaoscanntech",
                 .sufixo = "Promocaoscanntech",
                 .status = "Exportando Promoção ScannTech",
                 .rotulo = "Exportapromocaoscanntech",
                 .chave = {.coluna = "id"},
                 .log = "offline_promocaoscanntech",
                 .sufixoLog = "Promocaoscanntech",
                 .variante = Variante::Protegida});
    return t;
}

bool Exportapromocaoscanntech(SessaoPDV& s) { return ExportaTabela(s, descricaopromocaoscanntech()); }

namespace {

// Every table the export writes on the PDV.
std::vector<std::string> tabelasEscritas(const TabelasDoCatalogo& c) {
    std::vector<std::string> nomes{c.ncm->tabela};
    for (const TabelaLinhaUnica* t : c.linhaUnica)
        nomes.push_back(LogDoSlot(t->slot).substr(std::char_traits<char>::length("offline_")));
    for (const TabelaExportada* t : c.porChave) nomes.push_back(t->tabela);
    return nomes;
}

}  // namespace

// Bulk loads are planned only when the process-wide setting is above 0, and `CargasPrevistas`
// picks the tables. If the constructor throws, an empty `CargasParalelas` takes its place and
// every table loads at its own step. Returning from here destroys `cargas`, which rolls back any
// load no step took.
bool ExportaTabelas(SessaoPDV& s) {
    const TabelasDoCatalogo catalogo = TabelasExportadas();
    // A new PDV's large tables load side by side while the steps below run in their order.
    const std::vector<CargaPrevista> previstas =
        CargasParalelasDefinidas() > 0 ? CargasPrevistas(s, catalogo.porChave)
                                       : std::vector<CargaPrevista>{};
    std::unique_ptr<CargasParalelas> cargas;
    try {
        cargas = previstas.empty()
                     ? std::make_unique<CargasParalelas>()
                     : std::make_unique<CargasParalelas>(s.central(), s.conPDV(),
                                                         previstas, tabelasEscritas(catalogo),
                                                         CargasParalelasDefinidas());
    } catch (const std::exception&) {
        // Whatever kept them from starting, each table loads at its step as before.
        cargas = std::make_unique<CargasParalelas>();
    }
    using Passo = std::function<bool()>;
    // Captures `cargas` by reference, so each step sees the object built above; `t` refers to a
    // function-local static, so the reference outlives the steps.
    const auto tabela = [&s, &cargas](const TabelaExportada& t) -> Passo {
        return [&s, &cargas, &t] { return ExportaTabela(s, t, cargas.get()); };
    };
    // Order matters: CFOP before tax rates, promotions before their items, and products before
    // their link tables, so that each emptied slot is seen later in this same run. The first four
    // steps always report success.
    const Passo passos[] = {
        [&s] { ExportaNCM(s); return true; },
        [&s] { ExportaConfiguracao(s); return true; },
        [&s] { ExportaConfiguracao2(s); return true; },
        [&s] { ExportaConfiguracaoNFce(s); return true; },
        tabela(descricaoFuncionario()), tabela(descricaoModeloSerie()), tabela(descricaoCaixa()),
        tabela(descricaoEmitente()), tabela(descricaoCliente()), tabela(descricaoPlanoConta()),
        tabela(descricaoFormaPagamento()), tabela(descricaoCFOP()), tabela(descricaoAliquotaECF()),
        tabela(descricaoSetor()), tabela(descricaoGrupo()), tabela(descricaoProduto()),
        tabela(tabelaCodigobarra()), tabela(tabelaProdutoOrigemFinal()),
        tabela(descricaoPromocao()), tabela(tabelaPromocaoProduto()), tabela(descricaoCorCaixa()),
        tabela(descricaoconfig_scanntech()), tabela(descricaopromocaoscanntech()),
    };
    // A stop request is checked before every step, and a step returning false ends the run with
    // false. A PDV that can no longer be reached ends it with true, which skips the remaining
    // steps and rolls back their pending loads.
    for (const Passo& passo : passos) {
        if (s.frontEnd().stopRequested()) return false;
        if (!passo()) return false;
        // A PDV that cannot be reached again gets none of the tables left.
        if (!s.frontEnd().stopRequested() && !PDVSegueNaExportacao(s)) return true;
    }
    return true;
}

// Public access to the incremental caixa list, built on the first call of either accessor.
const ListaIgnora& IgnoraCaixaIncremental() { return ignoraCaixaIncremental(); }

// Lists the descriptions in the same order as the steps of `ExportaTabelas`. The pointers refer to
// function-local statics, so they stay valid for the life of the program.
TabelasDoCatalogo TabelasExportadas() {
    TabelasDoCatalogo r;
    r.ncm = &descricaoNCM();
    r.linhaUnica = {&descricaoConfiguracao(), &descricaoConfiguracao2(),
                    &descricaoConfiguracaoNFce()};
    r.porChave = {&descricaoFuncionario(), &descricaoModeloSerie(), &descricaoCaixa(),
                  &descricaoEmitente(), &descricaoCliente(), &descricaoPlanoConta(),
                  &descricaoFormaPagamento(), &descricaoCFOP(), &descricaoAliquotaECF(),
                  &descricaoSetor(), &descricaoGrupo(), &descricaoProduto(),
                  &tabelaCodigobarra(), &tabelaProdutoOrigemFinal(), &descricaoPromocao(),
                  &tabelaPromocaoProduto(), &descricaoCorCaixa(), &descricaoconfig_scanntech(),
                  &descricaopromocaoscanntech()};
    return r;
}

}  // namespace pdv
