#include "import/Movimento.h"

#include <exception>
#include <string>

#include "config/FrontEnd.h"
#include "config/Log.h"
#include "import/DMMovimentoPDV.h"
#include "import/ImportaLinha.h"
#include "import/MovimentoPassos.h"
#include "import/OcorrenciaChave.h"
#include "motor/SessaoPDV.h"
#include "motor/Transferencia.h"

namespace pdv {

MovimentoCentral getCodMovimento(SessaoPDV& s, std::optional<int> codmovimentoPDV, bool propaga) {
    MovimentoCentral resultado;
    // No PDV movement to map: no central movement either.
    if (!codmovimentoPDV) {
        resultado.ok = true;
        return resultado;
    }
    TDMMovimentoPDV& dm = DMMovimentoPDV(s);
    db::Query& pdv = dm.QMovimentoAcumulado;
    db::Query& central = dm.TabMovimentoAcumulado;
    std::optional<int> codigo;
    resultado.ok = ImportaLinhas(
        s,
        {.rotulo = "getCodMovimento",
         .pdv = pdv,
         .central = central,
         .parametrosPDV = [&] { pdv.param("codmovimento").setInteger(*codmovimentoPDV); },
         .chave = {{"codcaixa", "codcaixa"}, {"datainicial", "datainicial"}},
         .ordem = "codmovimentoacumulado",
         .ignora = {"codmovimentoacumulado"},
         .antesDeGravar =
             [&] { codigo = central.fieldByName("codmovimentoacumulado").asInteger(); },
         .depoisDeGravar =
             [&] {
                 if (!central.fieldByName("datafinal").isNull())
                     RecebeLogSTMovimento(s, central.fieldByName("codcaixa").value(),
                                          central.fieldByName("datafinal").value(),
                                          *codmovimentoPDV, *codigo, propaga);
                 return Seguimento::Segue;
             },
         .propagaFalha = propaga});
    // Without the header written there is no code to point rows at.
    if (resultado.ok) resultado.codigo = codigo;
    return resultado;
}

void RecebeLogSTMovimento(SessaoPDV& s, const db::Value& codcaixa,
                          const db::Value& datafechamento, int codmovimentoPDV,
                          int codmovimentoCentral, bool propaga) {
    TDMMovimentoPDV& dm = DMMovimentoPDV(s);
    db::Query& pdv = dm.QLogSTMovimento;
    db::Query& central = dm.TabLogSTMovimento;
    // The rows are found by the closing's day, so a register that closed twice that day
    // brings the other closing's rows here too: only this movement's rows are pointed at its
    // central code; the others are pointed by their own closing and are not moved here.
    const auto apontaMovimento = [&] {
        const db::Field& doPDV = pdv.fieldByName("codmovimentoacumulado");
        db::Field& destino = central.fieldByName("codmovimentoacumulado");
        if (doPDV.isNull())
            destino.setNull();
        else if (doPDV.asInteger() == codmovimentoPDV)
            destino.setInteger(codmovimentoCentral);
    };
    ImportaLinhas(s, {.rotulo = "RecebeLogSTMovimento",
                      .status = "Recebe Log Movimento ScannTech",
                      .pdv = pdv,
                      .central = central,
                      .parametrosPDV =
                          [&] {
                              pdv.param("datafechamento").setValue(datafechamento);
                              pdv.param("codcaixa").setValue(codcaixa);
                          },
                      .chave = {{"datahorasolicitacao", "datahorasolicitacao"}},
                      .ordem = "id",
                      .ignora = {"id", "codmovimentoacumulado"},
                      .paraAPedido = true,
                      .parametrosCentral =
                          [&] {
                              central.param("datafechamento").setValue(datafechamento);
                              central.param("codcaixa").setValue(codcaixa);
                          },
                      .antesDeGravar = apontaMovimento,
                      .propagaFalha = propaga});
}

bool MovimentoSincronizado(SessaoPDV& s, int codmovimento) {
    MostraStatus("Movimento Sincronizado");
    try {
        db::Query& q = DMMovimentoPDV(s).QMovimentoSincronizado;
        q.param("codmovimento").setInteger(codmovimento);
        q.execute();
        frontEnd().movimentoImportado();
        return true;
    } catch (const std::exception& e) {
        GravaFalhaDaLinha(s, "MovimentoSincronizado", e);
        return false;
    }
}

bool RecebeMovimento(SessaoPDV& s) {
    MostraStatus("Recebe Movimento");
    // A connection that is gone (the PDV's or a central one) ends the pass with one entry.
    auto perdida = [&s] {
        LogConexaoPerdida(s, "RecebeMovimento", "os movimentos restantes");
        return false;
    };
    try {
        TDMMovimentoPDV& dm = DMMovimentoPDV(s);
        db::Query& movimentos = dm.QMovimento;
        movimentos.close();
        movimentos.open();

        db::Query& operadores = dm.QOperadordeCaixa;
        db::Query& central = dm.TabOperadordeCaixa;
        for (int linhaMovimento : OrdemPorChave(movimentos, "codmovimentoacumulado")) {
            if (frontEnd().stopRequested()) return true;
            // Not asked again for the movements after one whose mark lost it.
            if (ConexaoPerdida(s)) return perdida();
            Posiciona(movimentos, linhaMovimento);
            const int codPDV = movimentos.fieldByName("codmovimentoacumulado").asInteger();
            const MovimentoCentral mapeado = getCodMovimento(s, codPDV);
            if (ConexaoPerdida(s)) return perdida();
            // Without a central header there is nothing to hang the operator rows on; the
            // movement stays pending for the next run.
            if (!mapeado.ok || !mapeado.codigo) continue;
            const int codCentral = *mapeado.codigo;

            int numero = 0;
            const bool completo = ImportaLinhas(
                s,
                {.rotulo = "RecebeMovimento",
                 .pdv = operadores,
                 .central = central,
                 .parametrosPDV =
                     [&] { operadores.param("codmovimentoacumulado").setInteger(codPDV); },
                 .chave = {{"datahoraaberutra", "datahoraaberutra"}},
                 .ordem = "codoperadordecaixa",
                 .paraAPedido = true,
                 .aCadaLinha =
                     [&] {
                         MostraStatus("Importando Suprimento / Sangria " +
                                      std::to_string(++numero));
                     },
                 .parametrosCentral = [&] { central.param("codmovimento").setInteger(codCentral); },
                 .antesDeGravar =
                     [&] { central.fieldByName("codmovimentoacumulado").setInteger(codCentral); }});
            // A failure (logged) ends the pass; a stop leaves the movement unmarked, so its
            // rows come again next run.
            if (!completo) return ConexaoPerdida(s) ? perdida() : true;
            MovimentoSincronizado(s, codPDV);
        }
    } catch (const std::exception& e) {
        if (FalhaDePerda(s, e)) return perdida();
        GravaLog("RecebeMovimento", e.what());
    }
    return ConexaoPerdida(s) ? perdida() : true;
}

}  // namespace pdv
