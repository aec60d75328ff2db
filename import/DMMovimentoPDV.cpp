/*
 * Builds, once per PDV session, the queries that read a register's movements on the PDV and look
 * up the matching rows on central. The Q members run on the PDV connection. QMovimento lists
 * movements with exportado false and a datafinal. The other Q members read one movement and the
 * operator, logst, payment, receivable, cheque and cash-book rows tied to it by key, and
 * QMovimentoSincronizado sets a movement's exportado to true. The Tab members run on central and
 * match by the same values, some filters dropping when their parameter is NULL. Each table's
 * column list comes from a builder here, and only the central side gets default expressions.
 */
#include "import/DMMovimentoPDV.h"

#include <memory>

#include "motor/SessaoPDV.h"

namespace pdv {

namespace {

using db::FieldDef;
using T = db::FieldType;

// Column list of movimentoacumulado. comScanntech appends scanntech_enviado; comPadroes fills the
// third element with default text (the sequence's nextval, 0, false) and leaves it empty
// otherwise. Only TabMovimentoAcumulado asks for both, QMovimento takes the scanntech column
// without defaults, and QMovimentoAcumulado takes neither.
std::vector<FieldDef> camposMovimento(bool comScanntech, bool comPadroes) {
    std::vector<FieldDef> f = {
        {"codmovimentoacumulado", T::Integer,
         comPadroes ? "nextval('movimentoacumulado_codmovimentoacumulado_seq'::regclass)" : ""},
        {"codcaixa", T::Integer},
        {"codfuncionario", T::Integer},
        {"datainicial", T::DateTime},
        {"datafinal", T::DateTime},
        {"saldofinal", T::Float, comPadroes ? "0" : ""},
        {"supervisor", T::Boolean, comPadroes ? "false" : ""},
        {"exportado", T::Boolean, comPadroes ? "false" : ""},
    };
    if (comScanntech) f.push_back({"scanntech_enviado", T::Boolean, comPadroes ? "false" : ""});
    return f;
}

// Has no defaults, so the PDV and central operator queries declare the same list.
std::vector<FieldDef> camposOperador() {
    return {
        {"codoperadordecaixa", T::Integer},  {"codimpressorafiscais", T::Integer},
        {"codfuncionario", T::Integer},      {"datahoraaberutra", T::DateTime},
        {"datahorafechamento", T::DateTime}, {"tipo", T::String},
        {"codformapagamento", T::Integer},   {"motivo", T::String},
        {"valoroperacao", T::Float},         {"marcador", T::Boolean},
        {"gerado", T::Boolean},              {"verificado", T::Boolean},
        {"codcaixa", T::Integer},            {"codfuncionarioliberacao", T::Integer},
        {"codvenda", T::Integer},            {"offline", T::Boolean},
        {"exportado", T::Boolean},           {"codmovimentoacumulado", T::Integer},
        {"fechamento", T::Boolean},
    };
}

// Declared only on QLogSTMovimento; the central TabLogSTMovimento takes whatever columns its table
// has.
std::vector<FieldDef> camposLogST() {
    return {
        {"id", T::Integer},           {"tipo", T::String},
        {"datahorasolicitacao", T::DateTime}, {"tempogasto", T::Integer},
        {"baseurl", T::Memo},         {"resource", T::Memo},
        {"resposta", T::Memo},        {"codigoresposta", T::Integer},
        {"codvenda", T::Integer},     {"codmovimentoacumulado", T::Integer},
        {"codcaixafechamento", T::Integer}, {"datafechamento", T::Date},
    };
}

// p turns a default text into an empty string unless comPadroes, so one list serves both sides:
// QPGTOs declares it plain, and TabPGTO declares it with the sequence and the 0/false defaults.
std::vector<FieldDef> camposPagamento(bool comPadroes) {
    auto p = [comPadroes](const char* e) { return comPadroes ? std::string(e) : std::string(); };
    return {
        {"codpgtomovimentoecf", T::Integer,
         p("nextval('pgtomovimentoecf_codpgtomovimentoecf_seq'::regclass)")},
        {"codmovimentoecf", T::Integer},
        {"formapagamento", T::String},
        {"valorpago", T::Float},
        {"estorno", T::String},
        {"valorestornado", T::Float},
        {"hash", T::String},
        {"codformapagamento", T::Integer},
        {"troco", T::Float, p("0")},
        {"valordescontocupom", T::Float},
        {"valoracrescimocupom", T::Float},
        {"codvenda", T::Integer},
        {"ecf", T::String},
        {"emmanutencao", T::Boolean},
        {"vinculado", T::Boolean, p("false")},
        {"cancelado", T::Boolean, p("false")},
        {"cupomvinculado", T::Memo},
        {"datahora", T::DateTime},
        {"cupomgerencial", T::Memo},
        {"nsu", T::String},
        {"rede", T::String},
        {"datahoratransacao", T::DateTime},
        {"numeroautotef", T::String},
        {"numerodocumentotef", T::String},
        {"copomgerencialcancelamento", T::Memo},
        {"copomgvinculadocancelamento", T::Memo},
        {"cupomgerencialcancelamento", T::Memo},
        {"cupomvinculadocancelamento", T::Memo},
        {"conferido", T::Boolean, p("false")},
        {"codfuncionario", T::Integer},
        {"codcaixa", T::Integer},
        {"prazo", T::Boolean, p("false")},
        {"cheque", T::Boolean, p("false")},
        {"tef", T::Boolean, p("false")},
        {"guiacheque", T::Boolean, p("false")},
        {"cnpjcredenciadora", T::String},
        {"bandeira", T::String},
        {"autorizacao", T::String},
        {"codcredenciadora", T::String},
        {"donocartao", T::String},
        {"dataexpiracao", T::String},
        {"ultimosquatrodigitos", T::String},
        {"cartaopos", T::Boolean},
        {"codmovimentoacumulado", T::Integer},
        {"status", T::String},
    };
}

// Shared unchanged by QContasReceber and TabContaReceber, and exposed through CamposContaReceber.
std::vector<FieldDef> camposContaReceber() {
    return {
        {"codcontasarecebeer", T::Integer},
        {"codplanoconta", T::Integer},
        {"codcliente", T::Integer},
        {"observacao", T::String},
        {"documento", T::String},
        {"dataemissao", T::Date},
        {"datavencimento", T::Date},
        {"valor", T::Float},
        {"datarecebido", T::Date},
        {"valorrecebido", T::Float},
        {"portador", T::String},
        {"nossonumero", T::String},
        {"valorresto", T::Float},
        {"situacao", T::String},
        {"valorjuros", T::Float},
        {"porcentagemjuros", T::Float},
        {"valortotal", T::Float},
        {"parcela", T::String},
        {"codformapagamento", T::Integer},
        {"porcentagemjurostotal", T::Float},
        {"valordesconto", T::Float},
        {"porcentagemdesconto", T::Float},
        {"codvendedor", T::Integer},
        {"exportado", T::Boolean},
        {"vinculo", T::String},
        {"geradopor", T::Integer},
        {"geradavariasparcelas", T::String},
        {"emmanutencao", T::Boolean},
        {"codvenda", T::Integer},
        {"codformapagamentonorecebimento", T::Integer},
        {"marcador", T::Boolean},
        {"valorjurostotal", T::Float},
        {"valormulta", T::Float},
        {"valordescontoporcentagem", T::Float},
        {"resto", T::Integer},
        {"relatorio", T::Boolean},
        {"dataatualextenso", T::String},
        {"datavencextenso", T::String},
        {"valorextenso", T::String},
        {"local", T::String},
        {"codpedidovenda", T::Integer},
        {"marcadorguia", T::Boolean},
        {"creditoutilizado", T::Float},
        {"codusuario", T::Integer},
        {"codvendedorquitacao", T::Integer},
        {"dataquitacao", T::Date},
        {"horaquitacao", T::String},
        {"codcarne", T::Integer},
        {"codgeracaoparcela", T::Integer},
        {"codpgtoncfe", T::Integer},
        {"codpgtomovimentoecf", T::Integer},
        {"numerodocartao", T::String},
        {"numeropedidointerno", T::String},
        {"codboleto", T::Integer},
        {"fiscal", T::Boolean},
        {"convertido", T::Boolean},
        {"obsquitacao", T::String},
        {"boleto", T::Boolean},
        {"codpgtopedidovenda", T::Integer},
        {"numeroosexterna", T::String},
        {"codmovimentoacumulado", T::Integer},
        {"codfuncionarioquitacao", T::Integer},
        {"codentrega", T::Integer},
        {"codpagamentoparcial", T::Integer},
    };
}

// Shared unchanged by QCheque and TabCheque, and exposed through CamposCheque.
std::vector<FieldDef> camposCheque() {
    return {
        {"codcheque", T::Integer},
        {"codcliente", T::Integer},
        {"bandamagnetica", T::String},
        {"cnpjcpfproprietario", T::String},
        {"valor", T::Float},
        {"dataemissao", T::Date},
        {"observacoes", T::String},
        {"bompara", T::Date},
        {"proprietario", T::String},
        {"status", T::String},
        {"exportado", T::Boolean},
        {"valorextenso", T::String},
        {"tipocheque", T::String},
        {"codfornecedor", T::Integer},
        {"datacompensado", T::Date},
        {"numerocheque", T::String},
        {"codvenda", T::Integer},
        {"numerosequenciacheque", T::Integer},
        {"marcador", T::Boolean},
        {"codgrupopagamentocheque", T::Integer},
        {"codbanco", T::Integer},
        {"devolucao", T::Boolean},
        {"linha", T::Memo},
        {"codpgtoncfe", T::Integer},
        {"codpgtomovimentoecf", T::Integer},
        {"nometerceiros", T::String},
        {"agencia", T::String},
        {"conta", T::String},
        {"bancocheque", T::String},
        {"datadevolucao", T::Date},
        {"codpedidovenda", T::Integer},
        {"devolucaoressarcida", T::Boolean},
        {"ressarcidopor", T::String},
        {"chequeentregue", T::String},
        {"dataterceiros", T::Date},
        {"documentocar", T::Memo},
        {"codpgtocontasareceber", T::Integer},
        {"dataentrada", T::Date},
    };
}

// Uses the same p pattern as camposPagamento; with comPadroes the central side also gets now() for
// datahoralancamento and false for the flag columns.
std::vector<FieldDef> camposLivroCaixa(bool comPadroes) {
    auto p = [comPadroes](const char* e) { return comPadroes ? std::string(e) : std::string(); };
    return {
        {"codlivrocaixa", T::Integer, p("nextval('livrocaixa_codlivrocaixa_seq'::regclass)")},
        {"codplanoconta", T::Integer},
        {"tipo", T::String},
        {"datalancamento", T::Date},
        {"valor", T::Float, p("0")},
        {"descricao", T::String},
        {"valorsaldo", T::Float},
        {"saldoacumulado", T::Float},
        {"marcador", T::Integer},
        {"codcontasapagar", T::Integer},
        {"codcontasareceber", T::Integer},
        {"codcliente", T::Integer},
        {"codfornecedor", T::Integer},
        {"codpedidovenda", T::Integer},
        {"lancadomanual", T::Boolean, p("false")},
        {"tipoambos", T::FixedChar},
        {"entradanavenda", T::Boolean, p("false")},
        {"datacompensado", T::Date},
        {"codpgtomovimentoecf", T::Integer},
        {"datahoralancamento", T::DateTime, p("now()")},
        {"codformapagamento", T::Integer},
        {"codfuncionario", T::Integer},
        {"codpgtopedidovenda", T::Integer},
        {"codcomprafornecedor", T::Integer},
        {"codcheque", T::Integer},
        {"fiscal", T::Boolean, p("false")},
        {"codoperadordecaixa", T::Integer},
        {"codlivrocaixaestornado", T::Integer},
        {"codlivrocaixaestorno", T::Integer},
        {"codveiculo", T::Integer},
        {"codgrupopagamentocheque", T::Integer},
        {"offline", T::Boolean},
        {"exportado", T::Boolean},
        {"codfolhapagamentofuncionario", T::Integer},
        {"codfolhapagamento", T::Integer},
        {"codcaixasorigem", T::Integer},
        {"codcaixasdestino", T::Integer},
        {"exportarpainelnuvem", T::Boolean, p("false")},
        {"codcontrolediarioveiculo", T::Integer},
        {"codrota", T::Integer},
    };
}


}  // namespace

// Each Q member is bound to the PDV connection and each Tab member to central; the SQL text and
// the field lists are set here, once per module.
TDMMovimentoPDV::TDMMovimentoPDV(db::Connection& pdv, db::Connection& central)
    : QMovimento(pdv, "QMovimento"),
      QMovimentoAcumulado(pdv, "QMovimentoAcumulado"),
      QOperadordeCaixa(pdv, "QOperadordeCaixa"),
      QLogSTMovimento(pdv, "QLogSTMovimento"),
      QMovimentoSincronizado(pdv, "QMovimentoSincronizado"),
      QPGTOs(pdv, "QPGTOs"),
      QContasReceber(pdv, "QContasReceber"),
      QCheque(pdv, "QCheque"),
      QLivroCaixa(pdv, "QLivroCaixa"),
      TabMovimentoAcumulado(central, "TabMovimentoAcumulado"),
      TabOperadordeCaixa(central, "TabOperadordeCaixa"),
      TabLogSTMovimento(central, "TabLogSTMovimento"),
      TabPGTO(central, "TabPGTO"),
      TabContaReceber(central, "TabContaReceber"),
      TabCheque(central, "TabCheque"),
      TabLivroCaixa(central, "TabLivroCaixa") {
    // Only rows with exportado FALSE and a datafinal are listed; a row whose exportado is NULL is
    // left out too, because `is FALSE` is false for NULL.
    QMovimento.setSql(
        "select * from movimentoacumulado ma where ma.exportado is FALSE and ma.datafinal is not "
        "null");
    QMovimento.declareFields(camposMovimento(true, false));
    // Reads one movement by :codmovimento; its field list leaves out scanntech_enviado.
    QMovimentoAcumulado.setSql(
        "select * from movimentoacumulado ma where ma.codmovimentoacumulado =:codmovimento");
    QMovimentoAcumulado.declareFields(camposMovimento(false, false));
    // Binds :codmovimentoacumulado, while the central TabOperadordeCaixa binds :codmovimento for
    // its movement key, so each query's parameter must be set by its own name.
    QOperadordeCaixa.setSql(
        "select * from operadordecaixa o where o.codmovimentoacumulado =:codmovimentoacumulado");
    QOperadordeCaixa.declareFields(camposOperador());
    // Matches logst rows by closing date and :codcaixa, not by movement.
    QLogSTMovimento.setSql(
        "select * from logst where datafechamento =:datafechamento and "
        "codcaixafechamento=:codcaixa");
    QLogSTMovimento.declareFields(camposLogST());
    // An update with no field list: it sets exportado to true on the one movement given by
    // :codmovimento.
    QMovimentoSincronizado.setSql(
        "update movimentoacumulado set exportado = true where codmovimentoacumulado=:codmovimento");

    // Payments of one sale by :codvenda; the three queries below take codpgtomovimentoecf as their
    // parameter.
    QPGTOs.setSql("select * from pgtomovimentoecf where codvenda=:codvenda");
    QPGTOs.declareFields(camposPagamento(false));
    QContasReceber.setSql(
        "select * from contasareceber cr where cr.codpgtomovimentoecf =:codpgtomovimentoecf");
    QContasReceber.declareFields(camposContaReceber());
    QCheque.setSql("select * from cheque where codpgtomovimentoecf =:codpgtomovimentoecf");
    QCheque.declareFields(camposCheque());
    QLivroCaixa.setSql(
        "select * from livrocaixa l where l.codpgtomovimentoecf =:codpgtomovimentoecf");
    QLivroCaixa.declareFields(camposLivroCaixa(false));

    // As for the sale: the NULL branches name the zero, not to bring a register's every movement.
    TabMovimentoAcumulado.setSql(
        "select * from movimentoacumulado ma where (ma.codcaixa =:codcaixa or :codcaixa is null "
        "and coalesce(ma.codcaixa, 0) = 0) and (ma.datainicial =:datainicial or :datainicial is "
        "null and coalesce(ma.datainicial, '1899-12-30') = '1899-12-30')");
    // Example for the SQL above: :codcaixa 7 matches only codcaixa 7, while a NULL :codcaixa
    // matches only rows whose codcaixa is NULL or 0, never every register; a NULL :datainicial
    // likewise matches only NULL or '1899-12-30'. The declared list has the scanntech column and
    // the defaults.
    TabMovimentoAcumulado.declareFields(camposMovimento(true, true));
    // A NULL :datahoraaberutra drops that filter, so every operator row of the movement matches;
    // when it is set, only the row opened at that time matches.
    TabOperadordeCaixa.setSql(
        "select * from operadordecaixa o where o.codmovimentoacumulado =:codmovimento and "
        "(o.datahoraaberutra =:datahoraaberutra or :datahoraaberutra is null)");
    TabOperadordeCaixa.declareFields(camposOperador());
    // Every column of the central logst, on purpose: no field list.
    TabLogSTMovimento.setSql(
        "select * from logst l where (l.datahorasolicitacao =:datahorasolicitacao or "
        ":datahorasolicitacao is null) and l.datafechamento =:datafechamento and "
        "l.codcaixafechamento=:codcaixa");

    // :codvenda is required; :codformapagamento and :datahora each drop their filter when NULL, so
    // with both NULL every payment of the sale matches.
    TabPGTO.setSql(
        "select * from pgtomovimentoecf pg where pg.codvenda =:codvenda and "
        "(pg.codformapagamento =:codformapagamento or :codformapagamento is null) and "
        "(pg.datahora =:datahora or :datahora is null)");
    TabPGTO.declareFields(camposPagamento(true));
    // Binds :codpgto, not :codpgtomovimentoecf as QContasReceber does; a NULL :documento drops the
    // document filter.
    TabContaReceber.setSql(
        "select * from contasareceber cr where cr.codvenda =:codvenda and cr.codpgtomovimentoecf "
        "=:codpgto and (cr.documento =:documento or :documento is null)");
    TabContaReceber.declareFields(camposContaReceber());
    // Both :codvenda and :codpgto are required, with no NULL branch.
    TabCheque.setSql(
        "select * from cheque c where c.codvenda =:codvenda and c.codpgtomovimentoecf = :codpgto");
    TabCheque.declareFields(camposCheque());
    // Matched by :codpgto alone; declared with the defaults, which QLivroCaixa lacks.
    TabLivroCaixa.setSql("select * from livrocaixa l where l.codpgtomovimentoecf =:codpgto");
    TabLivroCaixa.declareFields(camposLivroCaixa(true));
}

// Public access to four of the lists; camposMovimento, camposOperador and camposLogST are used
// only inside this file.
std::vector<db::FieldDef> CamposPagamento(bool comPadroes) { return camposPagamento(comPadroes); }
std::vector<db::FieldDef> CamposContaReceber() { return camposContaReceber(); }
std::vector<db::FieldDef> CamposCheque() { return camposCheque(); }
std::vector<db::FieldDef> CamposLivroCaixa(bool comPadroes) { return camposLivroCaixa(comPadroes); }

// One module per session, fetched through the session's modules; the factory passes the PDV
// connection first and central second, in the constructor's order.
TDMMovimentoPDV& DMMovimentoPDV(SessaoPDV& s) {
    return s.modulos().obtem<TDMMovimentoPDV>(
        [&s] { return std::make_unique<TDMMovimentoPDV>(s.conPDV(), s.central()); });
}

}  // namespace pdv
