#include "export/MotorExportacao.h"

#include <memory>

#include "app/shell/FrontEnd.h"
#include "config/DataModules.h"
#include "config/Log.h"
#include "db/Script.h"
#include "export/Exportacao.h"

namespace pdv {

const std::array<const char*, kSlotsVersao> kColunasVersao = {
    "versao_configuracao", "versao_configuracao2", "versao_configuracaonfce",
    "versao_funcionario", "versao_modeloserie", "versao_caixa", "versao_emitente",
    "versao_cliente", "versao_planoconta", "versao_formapagamento", "versao_cfop",
    "versao_aliquotaecf", "versao_setor", "versao_grupo", "versao_produto",
    "versao_codigobarra", "versao_produtoorigemfinal", "versao_promocao",
    "versao_promocaoproduto", "versao_corcaixa", "versao_config_scanntech",
    "versao_promocaoscanntech",
};

namespace {

const char* const kLogsCentrais[] = {
    "configuracao", "configuracao2", "configuracaonfce", "funcionario", "modeloserie", "caixa",
    "regimetributario", "emitente", "cliente", "planoconta", "formapagamento", "cfop",
    "aliquotaecf", "setor", "grupo", "produto", "codigobarra", "produtoorigemfinal", "promocao",
    "promocaoproduto", "corcaixa", "config_scanntech", "Promocaoscanntech",
};

std::string sqlVersaoCentral() {
    std::string sql = "SELECT";
    bool primeiro = true;
    for (const char* log : kLogsCentrais) {
        sql += primeiro ? " " : ", ";
        primeiro = false;
        sql += std::string("(select COALESCE(max(id),0) from offline_") + log + ") as versao_" + log;
    }
    return sql;
}

std::string sqlVersaoPDV() {
    std::string sql = "SELECT codcaixa";
    for (const char* log : kLogsCentrais) {
        std::string nome = log;
        if (nome == "Promocaoscanntech") nome = "promocaoscanntech";
        sql += ", versao_" + nome;
    }
    return sql + " FROM caixa c where c.codcaixa =:codcaixa";
}

struct DMVersoes {
    DMVersoes()
        : QVersaoCentral(DM1().ZConnection1, "QVersao"), QVersaoPDV(DM1().ConPDV, "QVersao") {
        QVersaoCentral.setSql(sqlVersaoCentral());
        QVersaoPDV.setSql(sqlVersaoPDV());
        std::vector<db::FieldDef> campos{{"codcaixa", db::FieldType::Integer}};
        for (const char* log : kLogsCentrais) {
            std::string nome = log;
            if (nome == "Promocaoscanntech") nome = "promocaoscanntech";
            campos.push_back({"versao_" + nome, db::FieldType::Integer, "(-1)"});
        }
        QVersaoPDV.declareFields(std::move(campos));
    }
    db::Query QVersaoCentral;
    db::Query QVersaoPDV;
};

// Rebuilt when the data modules are recreated (tests do that), since the queries hold their
// connections by reference.
DMVersoes& dmVersoes() {
    static std::unique_ptr<DMVersoes> dm;
    static const TDM1* dono = nullptr;
    if (!dm || dono != &DM1()) {
        dm.reset();
        dm = std::make_unique<DMVersoes>();
        dono = &DM1();
    }
    return *dm;
}

int codcaixaAtual() { return DM1().QListaCaixa.fieldByName("codcaixa").asInteger(); }

void status(const std::string& texto) {
    frontEnd().setStatus(texto);
    frontEnd().processEvents();
}

// Rows the table at hand wrote or deleted on the PDV, told to the front end when it ends.
long long linhasDaTabela = 0;
struct ContaLinhas {
    const std::string& tabela;
    explicit ContaLinhas(const std::string& t) : tabela(t) { linhasDaTabela = 0; }
    ~ContaLinhas() {
        if (linhasDaTabela > 0) frontEnd().linhasEnviadas(tabela, linhasDaTabela);
    }
};

void paraSePedido() {
    if (frontEnd().stopRequested()) throw ExportacaoInterrompida{};
}

// "c.codcliente = " names the field codcliente.
std::string campoDaChave(const std::string& condicao) {
    std::string campo = condicao.substr(0, condicao.find('='));
    while (!campo.empty() && campo.back() == ' ') campo.pop_back();
    if (auto ponto = campo.rfind('.'); ponto != std::string::npos) campo = campo.substr(ponto + 1);
    return campo;
}

void abreNaChave(db::Query& q, const std::string& condicao, int valor) {
    q.close();
    q.deleteWhere();
    q.addWhere(condicao + std::to_string(valor));
    q.open();
}

void gravaLinha(db::Query& pdv, db::Query& central, const ListaIgnora& ignora,
                const std::function<void(db::Query&, db::Query&)>& antesDeAplicar = {}) {
    if (pdv.isEmpty()) {
        pdv.append();
    } else {
        pdv.first();
        pdv.edit();
    }
    CopiaRegistro(pdv, central, ignora);
    if (antesDeAplicar) antesDeAplicar(pdv, central);
    pdv.applyUpdates();
}

void executaNoPDV(const std::string& script) {
    db::Script s(DM1().ConPDV);
    s.setSql(script);
    s.execute();
}

// False when the bulk load failed: the table then stays at -1 and is copied again next run.
bool copiaCompleta(const TabelaExportada& t, db::Query& central, db::Query& pdv) {
    for (int slot : t.slotsEsvaziados) Versoes()[static_cast<std::size_t>(slot)] = -1;
    for (const auto& script : t.antesDaCopia) executaNoPDV(script);
    if (!t.sqlContador.empty()) {
        db::Query contador(DM1().ConPDV, t.nomeContador);
        contador.setSql(t.sqlContador);
        contador.open();
        if (contador.fieldByName("total").asLargeInt() == 0) return CopiaTabela(t.tabela, central);
    }
    central.close();
    central.deleteWhere();
    if (t.condicaoCopiaCompleta) central.addWhere(t.condicaoCopiaCompleta());
    central.open();
    if (t.usaProgresso) IniciaProgresso(central);
    const std::string chave = campoDaChave(t.chaveCentral);
    for (central.first(); !central.eof(); central.next()) {
        paraSePedido();
        abreNaChave(pdv, t.chavePDV, central.fieldByName(chave).asInteger());
        gravaLinha(pdv, central, t.ignoraCopia);
        ++linhasDaTabela;
        if (t.usaProgresso) AvancaProgresso();
    }
    return true;
}

void incremental(const TabelaExportada& t, int versao, db::Query& central, db::Query& pdv) {
    db::Query alteracoes(DM1().ZConnection1, t.nomeAlteracoes);
    alteracoes.setSql(t.sqlAlteracoes);
    AbreAlteracoes(alteracoes, versao);
    if (t.usaProgresso) IniciaProgresso(alteracoes);
    const std::string& chavePDV = t.chavePDVIncremental.empty() ? t.chavePDV : t.chavePDVIncremental;
    for (alteracoes.first(); !alteracoes.eof(); alteracoes.next()) {
        paraSePedido();
        const int codigo = alteracoes.fieldByName("codigo").asInteger();
        const bool deletado = alteracoes.fieldByName("deletado").asBoolean();
        if (!t.aceitaEntrada || t.aceitaEntrada(codigo)) {
            ++linhasDaTabela;
            abreNaChave(pdv, chavePDV, codigo);
            abreNaChave(central, t.chaveCentral, codigo);
            if (!deletado && !central.isEmpty()) {
                gravaLinha(pdv, central, t.ignoraIncremental, t.antesDeAplicarIncremental);
            } else if (t.variante == Variante::Protegida) {
                if (t.antesDeApagar) t.antesDeApagar(codigo);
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

}  // namespace

std::array<int, kSlotsVersao>& Versoes() {
    static std::array<int, kSlotsVersao> versoes = [] {
        std::array<int, kSlotsVersao> v{};
        v.fill(-1);
        return v;
    }();
    return versoes;
}

db::Query& QVersaoCentral() { return dmVersoes().QVersaoCentral; }
db::Query& QVersaoPDV() { return dmVersoes().QVersaoPDV; }

bool CarregaVersoes() {
    try {
        db::Query& q = QVersaoPDV();
        q.close();
        q.param("codcaixa").setInteger(codcaixaAtual());
        q.open();
        status("Carregando Versões");
        for (std::size_t i = 0; i < kSlotsVersao; ++i)
            Versoes()[i] = q.isEmpty() ? -1 : q.fieldByName(kColunasVersao[i]).asInteger();
        return true;
    } catch (const std::exception& e) {
        GravaLog("CarregaVersoes", e.what());
        return false;
    }
}

void SalvaVersoes() {
    try {
        status("Salvando Versões");
        EsperaExportacao(500);
        db::Query& q = QVersaoPDV();
        const int codcaixa = codcaixaAtual();
        q.close();
        q.param("codcaixa").setInteger(codcaixa);
        q.open();
        if (q.isEmpty()) {
            // The caixa export of this run failed after emptying the table: the next run
            // treats the PDV as new, so a row of versions alone would only mislead.
            GravaLog("SalvaVersoes", "caixa sem registro para codcaixa " + std::to_string(codcaixa));
            return;
        }
        q.edit();
        for (std::size_t i = 0; i < kSlotsVersao; ++i)
            q.fieldByName(kColunasVersao[i]).setInteger(Versoes()[i]);
        q.applyUpdates();
        EsperaExportacao(500);
    } catch (const std::exception& e) {
        GravaLog("SalvaVersoes", e.what());
    }
}

bool ExportaTabela(const TabelaExportada& t) {
    int& slot = Versoes()[static_cast<std::size_t>(t.slot)];
    const int central = QVersaoCentral().fieldByName(kColunasVersao[static_cast<std::size_t>(t.slot)]).asInteger();
    if (slot >= central) return true;
    const ContaLinhas conta(t.tabela);
    db::Query qCentral(DM1().ZConnection1, t.nomeCentral);
    qCentral.setSql(t.sqlCentral);
    db::Query qPDV(DM1().ConPDV, t.nomePDV);
    qPDV.setSql(t.sqlPDV);
    if (!t.camposPDV.empty()) qPDV.declareFields(t.camposPDV);
    try {
        const bool completa = slot == -1;
        if (!t.status.empty() && (completa || !t.statusSoNaCopiaCompleta)) status(t.status);
        const bool ok = completa ? copiaCompleta(t, qCentral, qPDV)
                                 : (incremental(t, slot, qCentral, qPDV), true);
        if (ok) slot = central;
    } catch (const ExportacaoInterrompida&) {
        return false;
    } catch (const std::exception& e) {
        GravaLog(t.rotulo, t.textoFalha ? t.textoFalha(e.what(), qCentral) : std::string(e.what()));
    }
    return true;
}

void ExportaLinhaUnica(const TabelaLinhaUnica& t) {
    int& slot = Versoes()[static_cast<std::size_t>(t.slot)];
    const int central = QVersaoCentral().fieldByName(kColunasVersao[static_cast<std::size_t>(t.slot)]).asInteger();
    if (slot >= central) return;
    try {
        status(t.status);
        db::Query qCentral(DM1().ZConnection1, t.nomeCentral);
        qCentral.setSql(t.sqlCentral);
        db::Query qPDV(DM1().ConPDV, t.nomePDV);
        qPDV.setSql(t.sqlPDV);
        qCentral.open();
        qPDV.open();
        if (qPDV.recordCount() < 1) {
            qPDV.append();
        } else {
            qPDV.first();
            qPDV.edit();
        }
        CopiaRegistro(qPDV, qCentral, t.ignora);
        qPDV.applyUpdates();
        frontEnd().linhasEnviadas(std::string(kColunasVersao[static_cast<std::size_t>(t.slot)]).substr(7), 1);
        slot = central;
    } catch (const std::exception& e) {
        GravaLog(t.rotulo, e.what());
    }
}

}  // namespace pdv
