#include "import/ImportaLinha.h"

#include <exception>
#include <stdexcept>

#include "config/FrontEnd.h"
#include "config/Log.h"
#include "db/Error.h"
#include "import/OcorrenciaChave.h"
#include "motor/DataModules.h"

namespace pdv {

void InsereOuEditaLinha(db::Query& dataset) {
    if (dataset.recordCount() < 1) {
        dataset.append();
    } else {
        dataset.first();
        dataset.edit();
    }
}

void InsereOuEdita(db::Query& dataset) {
    try {
        InsereOuEditaLinha(dataset);
    } catch (const std::exception& e) {
        GravaLog("InsereOuEdita", e.what());
    }
}

void GetIgnora(ListaIgnora& lista) {
    lista.clear();
    for (const char* campo :
         {"codvenda", "codmovimentoacumulado", "codnfce", "codxmlvenda", "codpgtomovimentoecf",
          "codcontasarecebeer", "codcheque", "sequencia", "codoperadordecaixa", "voltouestoque",
          "baixouestoque", "codproducao", "codlivrocaixa"})
        AdicionaTexto(campo, lista);
}

ListaIgnora IgnoraImportacao() {
    ListaIgnora lista;
    GetIgnora(lista);
    return lista;
}

bool PDVPerdido() { return !DM1().ConPDV.connected(); }

bool CentralPerdida() {
    return !DM1().ZConnection1.lostReason().empty() || !DMConexao().DBPostgres.lostReason().empty();
}

bool ConexaoPerdida() { return PDVPerdido() || CentralPerdida(); }

bool FalhaDePerda(const std::exception& e) {
    return dynamic_cast<const db::ConnectionError*>(&e) && ConexaoPerdida();
}

void GravaFalhaDaLinha(const std::string& rotulo, const std::exception& e,
                       const std::string& prefixo) {
    if (!FalhaDePerda(e)) GravaLog(rotulo, prefixo + e.what());
}

void LogConexaoPerdida(const std::string& rotulo, const std::string& restantes) {
    const bool pdv = PDVPerdido();
    std::string motivo = DMConexao().DBPostgres.lostReason();
    if (pdv)
        motivo = DM1().ConPDV.lostReason();
    else if (!DM1().ZConnection1.lostReason().empty())
        motivo = DM1().ZConnection1.lostReason();
    GravaLog(rotulo, std::string("conexão com o ") + (pdv ? "PDV" : "banco central") +
                         " perdida; " + restantes + " ficam pendentes para a próxima importação" +
                         (motivo.empty() ? "" : ": " + motivo));
}

void CopiaLinha(db::Query& central, db::Query& pdv, const ListaIgnora& ignora) {
    std::string motivo;
    if (CopiaRegistro(central, pdv, ignora, motivo)) return;
    central.cancel();
    throw std::runtime_error("cópia incompleta de " + pdv.name() + " para " + central.name() +
                             "; a linha não foi gravada (campo " + motivo + ")");
}

bool ImportaLinhas(const Importador& im) {
    if (im.status) MostraStatus(im.status);
    try {
        im.pdv.close();
        if (im.parametrosPDV) im.parametrosPDV();
        im.pdv.open();
        CasamentoChave casamento(im.chave, im.ordem);
        bool ok = true;
        for (int linha : OrdemPorChave(im.pdv, im.ordem)) {
            if (im.paraAPedido && frontEnd().stopRequested()) return false;
            Posiciona(im.pdv, linha);
            if (im.aCadaLinha) im.aCadaLinha();
            im.central.close();
            if (im.parametrosCentral) im.parametrosCentral();
            casamento.defineParametros(im.central, im.pdv);
            im.central.open();
            casamento.insereOuEdita(im.central, im.pdv);
            CopiaLinha(im.central, im.pdv, im.ignora);
            if (im.antesDeGravar) im.antesDeGravar();
            im.central.applyUpdates();
            const Seguimento depois =
                im.depoisDeGravar ? im.depoisDeGravar() : Seguimento::Segue;
            if (depois == Seguimento::Para) return false;
            if (depois == Seguimento::Falhou) ok = false;
            im.central.close();
        }
        return ok;
    } catch (const std::exception& e) {
        if (im.propagaFalha) throw;
        GravaFalhaDaLinha(im.rotulo, e);
        return false;
    }
}

}  // namespace pdv
