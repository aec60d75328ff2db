/*
 * Fixes which central columns the sale import reads and writes, and prepares the one-by-one
 * queries. The PDV queries read the pending sales and, by sale code, each sale's receipts, XMLs,
 * items and log rows. The central queries find the matching rows by the sale's key, or by sale
 * code plus an optional narrower value. Each central dataset gets an explicit field list, typed
 * from the central table metadata and limited to the listed columns the table has.
 * CamposCentraisVenda exposes those same lists to the batched queries.
 */
#include "import/DadosVenda.h"

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace pdv {

namespace {

// Only these columns travel: the central tables have others (venda.obscomandos,
// produtovenda.estoquesecundario) that the import must never write.
const std::initializer_list<const char*> kCamposVenda = {
    "codvenda", "codmodeloserie", "codformapagamento", "codvendedor", "codtransportadora",
    "codcliente", "codcfop", "numeronf", "dataemisao", "datasaida", "horasaida",
    "descontoacrescimoproduto", "valortotalproduto", "cfps", "basecalculoicms", "valoricms",
    "basecalculost", "valorst", "valoriss", "valorfrete", "valorseguro", "valoroutrasdespesas",
    "valoripi", "valortotalnf", "pagopor", "placa", "uf", "quantidade", "especie", "marca",
    "numerovolume", "pesobruto", "pesoliquido", "informacaocomplementaradicional",
    "informacaocomplementarfisco", "tipo", "ecf", "loja", "acrescimo", "exportado", "situacao",
    "ccf", "coddav", "coodav", "mesclado", "impresso", "cnpjcpf", "nome", "endereco", "coocupom",
    "hash", "md5r04", "valorpis", "valorcofins", "compraexportada", "qtdcartacorrecao",
    "totalimpostoibtp", "codpedido", "codvendaorigem", "mesacancelada", "emmanutencao",
    "devcodcompra", "codestoqueauxiliar", "finalidade", "nfreferencia", "modelonfrerencia",
    "codvendanfrerenciada", "chavedeacessonfreferencia", "aammref", "serieref", "cnpjref",
    "ufref", "codcidaderef", "presencacomprador", "refecfmod", "refecfnecf", "refecfcoo",
    "tiporef", "refnfpcuf", "refnfpaamm", "refnfpcnpj", "refnfpie", "refnfpmod", "refnfpserie",
    "refnfpnnf", "statusepec", "msgepec", "chaveepec", "nprotepec", "datahoraepec", "lxmlepec",
    "porcentagemcomissao", "valorcomisao", "vfcpufdest", "vicmsufdest", "vicmsufremet", "iss",
    "nprotextemporaneo", "tipoemissaonf", "dhemi", "dhsaient", "dhcont", "xjust", "trocovenda",
    "codcaixa", "totalibpt", "horaemissao", "entrega", "inautorizacaosolicitacao",
    "autorizacaofp", "retornoconfirmacaofp", "cupomvinculadofp", "mensagemretornofp",
    "nuautorizacao", "codfarmaciapopular", "naoenviardatahorasaida", "vfcp", "vfcpst",
    "vfcpstret", "codvendaorigemcontigencia", "vendaemcontigencia", "motivocontigencia",
    "datahoraentradacontigencia", "cnfe", "codoperador", "justificativacancelamento",
    "trocosolidario", "arquivoxml", "intermediador", "codfornecedorintermediario",
    "codpromocao", "qtdcupompromocao", "codmovimentoacumulado", "sincronizado",
    "scanntech_desconto", "scanntech_enviado", "scanntech_cancelamento",
    "scanntech_promocaoativa"};

// The child table lists pass through the same Campos filter. A list may therefore name columns
// that a given central database lacks without making the open fail.
const std::initializer_list<const char*> kCamposNFCe = {
    "codnfce", "codvenda", "nprot", "recibo", "chnfe", "status", "cstat", "xmotivo", "dhrecibo",
    "dthoraretransmissao", "datanfce", "xmlnfc", "xmlcancelamento", "xmlinutilizacao",
    "statusanterior", "naoconfirmada", "xmotivoanterior", "cont_dhcont", "cont_xjust",
    "cont_iddest", "cont_tpemis", "cont_finnfe", "cont_indfinal", "cont_indpres"};

const std::initializer_list<const char*> kCamposXML = {
    "codxmlvenda", "codvenda", "arquivoxml", "data", "cstat", "status", "xmotivo", "valido",
    "ambiente"};

const std::initializer_list<const char*> kCamposProdutoVenda = {
    "codproduto", "codvenda", "codcfop", "quantidade", "valorunitario", "valortotal",
    "aliquotaicms", "baseicms", "basest", "valorst", "aliquotaipi", "valoripi", "cst",
    "valoricms", "mva", "reducao", "desconto", "acrescimo", "codprodutovenda", "situacao", "cti",
    "piscofins", "hash", "sequencia", "statusatualizado", "statusatualizacao", "codigobarra",
    "quantidadeproduto", "codbaixar", "codbaixaratualizado", "codbaixaratualizadocancelado",
    "datavenda", "naoalteraestoque", "pesoliquidototal", "valorpis", "valorcofins",
    "valorimpostoibpt", "descontosped", "acrescimosped", "emmanutencao", "exportacaoproduto",
    "valorfrete", "valorseguro", "codcupomimportado", "ajustepositivo", "ajustenegativo",
    "outrasdespesas", "frete", "seguro", "pesobruto", "marcador", "codbaixarnoestoque",
    "quantidadebaixar", "tipoproduto", "vbcufdest", "pfcpufdest", "picmsufdest", "picmsinter",
    "picmsinterpart", "vfcpufdest", "vicmsufdest", "vicmsufremet", "codnfimportado",
    "codnfimportadovenda", "codnfimportadocompra", "unidademedidavenda", "cstpisvenda",
    "cstcofinsvenda", "cestvenda", "ncmvenda", "descricaoextra", "codpedidoimportado",
    "alterousaldo", "obsproduto", "vbcfcp", "pfcp", "vfcp", "vbcfcpst", "pfcpst", "vfcpst", "pst",
    "vbcfcpstret", "pfcpstret", "vfcpstret", "unidademedidatrib", "codigoanp", "descanp",
    "percentualglpderivadopetroleo", "percentualgasnatual", "percentualgastnaturalimportado",
    "valorpartilhaglp", "descontoitem", "acrescimoitem", "voltouestoque", "desmembrado",
    "xpednumeropedido", "nitemped", "infadprod", "estoquealterado",
    "codloteprodutoinfadicionalproduto", "aliquotapis", "aliquotacofins", "basepis",
    "basecofins", "codproducao", "aliquotaicmsst", "baixouestoque", "scanntech_unitario_anterior",
    "scanntech_valor_total_anterior", "scanntech_desconto_item_anterior", "scanntech_desconto",
    "scanntech_codpromo"};

const std::initializer_list<const char*> kCamposLogST = {
    "id", "tipo", "datahorasolicitacao", "tempogasto", "baseurl", "resource", "resposta",
    "codigoresposta", "codvenda", "codmovimentoacumulado"};

// The field list with each column's type as the central table defines it; a column the
// table lacks is left out rather than failing every open.
std::vector<db::FieldDef> Campos(db::Connection& central, const std::string& tabela,
                                 std::initializer_list<const char*> nomes) {
    // The column types come from the central connection's table metadata. Each listed name is
    // mapped from its type oid to a field type, so the declared type follows the database, not the
    // PDV row.
    const db::TableInfo& info = central.tableInfo(tabela);
    std::vector<db::FieldDef> campos;
    for (const char* nome : nomes) {
        // The result keeps the order of the list with the missing names skipped. For example, if
        // the central venda has no cnfe column, the list yields one entry fewer and the rest stay
        // in the listed order.
        if (const db::ColumnInfo* c = info.column(nome))
            campos.push_back({nome, db::fieldTypeForOid(c->type)});
    }
    return campos;
}

}  // namespace

// The table name picks its list by exact comparison. Any other name throws invalid_argument
// carrying that name, for example "pgtomovimentoecf", whose lists come from CamposPagamento
// instead.
std::vector<db::FieldDef> CamposCentraisVenda(db::Connection& central, const std::string& tabela) {
    if (tabela == "venda") return Campos(central, tabela, kCamposVenda);
    if (tabela == "nfce") return Campos(central, tabela, kCamposNFCe);
    if (tabela == "xmlvenda") return Campos(central, tabela, kCamposXML);
    if (tabela == "produtovenda") return Campos(central, tabela, kCamposProdutoVenda);
    if (tabela == "logst") return Campos(central, tabela, kCamposLogST);
    throw std::invalid_argument("tabela sem lista de campos: " + tabela);
}

TDadosVenda::TDadosVenda(db::Connection& pdv, db::Connection& central)
    : QVendas(pdv, "QVendas"),
      QNFCe(pdv, "QNFCe"),
      QXMLs(pdv, "QXMLs"),
      QProdutoVenda(pdv, "QProdutoVenda"),
      QLogST(pdv, "QLogST"),
      QVendaSincronizada(pdv, "QVendaSincronizada"),
      TabVenda(central, "TabVenda"),
      TabNFCe(central, "TabNFCe"),
      TabXML(central, "TabXML"),
      TabProdutoVenda(central, "TabProdutoVenda"),
      TabLogST(central, "TabLogST") {
    // xmin: the row version that the mark compares, so a sale changed meanwhile stays pending.
    QVendas.setSql(
        "select v.*, v.xmin from venda v inner join caixa c on c.codcaixa =v.codcaixa where "
        "v.sincronizado is false and cast(v.codvenda as varchar(15)) <> c.codvenda");
    // Each child query takes the single codvenda of the PDV sale being imported.
    QNFCe.setSql("select * from nfce where codvenda =:codvenda");
    QXMLs.setSql("select * from xmlvenda where codvenda =:codvenda");
    // Items come in sequencia order, the same order the batched QProdutoVenda uses.
    QProdutoVenda.setSql("select * from produtovenda where codvenda =:codvenda order by sequencia");
    QLogST.setSql("select * from logst where codvenda =:codvenda");
    // For example, if the sale was read with xmin 1234 and the PDV row was updated afterwards, its
    // xmin no longer matches. The update then touches zero rows and sincronizado stays false for a
    // later run.
    QVendaSincronizada.setSql(
        "update venda set sincronizado = true where codvenda =:codvenda and xmin =:xmin");

    // Each condition fed from the PDV also takes NULL, for values that read as zero: the
    // rows the copy sees as equal are picked afterwards (import/OcorrenciaChave.h). Here the
    // NULL branch names the zero itself, so that it never brings a register's every sale.
    TabVenda.setSql(
        "select * from venda v where (v.codmodeloserie =:codmodeloserie or :codmodeloserie is "
        "null and coalesce(v.codmodeloserie, 0) = 0) and (v.numeronf =:numeronf or :numeronf "
        "is null and coalesce(v.numeronf, 0) = 0) and (v.codcaixa =:codcaixa or :codcaixa is "
        "null and coalesce(v.codcaixa, 0) = 0)");
    // As a worked case of the key condition: with codmodeloserie NULL, numeronf 55 and codcaixa 3,
    // it matches rows whose codmodeloserie is NULL or 0, whose numeronf is 55 and whose codcaixa
    // is 3.
    TabVenda.declareFields(Campos(central, "venda", kCamposVenda));
    TabNFCe.setSql("select * from nfce n where n.codvenda=:codvenda");
    TabNFCe.declareFields(Campos(central, "nfce", kCamposNFCe));
    // A NULL :data skips the date filter, so the dataset returns every XML of the central sale.
    TabXML.setSql(
        "select * from xmlvenda x where x.codvenda =:codvenda and (x.data =:data or :data is "
        "null)");
    TabXML.declareFields(Campos(central, "xmlvenda", kCamposXML));
    // A NULL :codprodutovenda returns every item of the sale; otherwise only the items with that
    // code are returned.
    TabProdutoVenda.setSql(
        "select * from produtovenda pv where pv.codvenda =:codvenda and (pv.codprodutovenda "
        "=:codprodutovenda or :codprodutovenda is null)");
    TabProdutoVenda.declareFields(Campos(central, "produtovenda", kCamposProdutoVenda));
    // A NULL :datahorasolicitacao returns every log row of the sale; otherwise only the rows with
    // that exact request time are returned.
    TabLogST.setSql(
        "select * from logst l where l.codvenda =:codvenda and (l.datahorasolicitacao "
        "=:datahorasolicitacao or :datahorasolicitacao is null)");
    TabLogST.declareFields(Campos(central, "logst", kCamposLogST));
}

}  // namespace pdv
