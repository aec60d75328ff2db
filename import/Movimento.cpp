#include "import/Movimento.h"

#include <exception>
#include <string>

#include "config/DataModules.h"
#include "config/FrontEnd.h"
#include "config/Log.h"
#include "config/Transferencia.h"
#include "import/DMMovimentoPDV.h"
#include "import/ImportaLinha.h"
#include "import/MovimentoPassos.h"
#include "import/OcorrenciaChave.h"

namespace pdv {

namespace {

void status(const std::string& texto) {
    frontEnd().setStatus(texto);
    frontEnd().processEvents();
}

}  // namespace

MovimentoCentral getCodMovimento(std::optional<int> codmovimentoPDV) {
    MovimentoCentral resultado;
    // No PDV movement to map: no central movement either.
    if (!codmovimentoPDV) {
        resultado.ok = true;
        return resultado;
    }
    try {
        TDMMovimentoPDV& dm = DMMovimentoPDV();
        ListaIgnora ignora;
        AdicionaTexto("codmovimentoacumulado", ignora);

        db::Query& pdv = dm.QMovimentoAcumulado;
        pdv.close();
        pdv.param("codmovimento").setInteger(*codmovimentoPDV);
        pdv.open();
        if (pdv.isEmpty()) {
            resultado.ok = true;
            return resultado;
        }

        db::Query& central = dm.TabMovimentoAcumulado;
        CasamentoChave casamento({{"codcaixa", "codcaixa"}, {"datainicial", "datainicial"}},
                                 "codmovimentoacumulado");
        central.close();
        casamento.defineParametros(central, pdv);
        central.open();
        // The first central movement of the key (in central key order), or a new one.
        casamento.insereOuEdita(central, pdv);
        CopiaLinha(central, pdv, ignora);
        const int codigo = central.fieldByName("codmovimentoacumulado").asInteger();
        central.applyUpdates();
        resultado.ok = true;
        resultado.codigo = codigo;

        if (!central.fieldByName("datafinal").isNull())
            RecebeLogSTMovimento(central.fieldByName("codcaixa").value(),
                                 central.fieldByName("datafinal").value());
    } catch (const std::exception& e) {
        GravaLog("getCodMovimento", e.what());
        // The header may not have been written: no code to point rows at.
        resultado.ok = false;
        resultado.codigo.reset();
    }
    return resultado;
}

void RecebeLogSTMovimento(const db::Value& codcaixa, const db::Value& datafechamento) {
    status("Recebe Log Movimento ScannTech");
    try {
        TDMMovimentoPDV& dm = DMMovimentoPDV();
        ListaIgnora ignora;
        AdicionaTexto("id", ignora);

        db::Query& pdv = dm.QLogSTMovimento;
        pdv.close();
        pdv.param("datafechamento").setValue(datafechamento);
        pdv.param("codcaixa").setValue(codcaixa);
        pdv.open();

        db::Query& central = dm.TabLogSTMovimento;
        CasamentoChave casamento({{"datahorasolicitacao", "datahorasolicitacao"}}, "id");
        for (int linha : OrdemPorChave(pdv, "id")) {
            if (frontEnd().stopRequested()) break;
            Posiciona(pdv, linha);
            central.close();
            casamento.defineParametros(central, pdv);
            central.param("datafechamento").setValue(datafechamento);
            central.param("codcaixa").setValue(codcaixa);
            central.open();
            casamento.insereOuEdita(central, pdv);
            CopiaLinha(central, pdv, ignora);
            central.applyUpdates();
        }
    } catch (const std::exception& e) {
        GravaLog("RecebeLogSTMovimento", e.what());
    }
}

bool MovimentoSincronizado(int codmovimento) {
    status("Movimento Sincronizado");
    try {
        db::Query& q = DMMovimentoPDV().QMovimentoSincronizado;
        q.param("codmovimento").setInteger(codmovimento);
        q.execute();
        frontEnd().movimentoImportado();
        return true;
    } catch (const std::exception& e) {
        GravaLog("MovimentoSincronizado", e.what());
        return false;
    }
}

void RecebeMovimento() {
    status("Recebe Movimento");
    try {
        TDMMovimentoPDV& dm = DMMovimentoPDV();
        db::Query& movimentos = dm.QMovimento;
        movimentos.close();
        movimentos.open();

        db::Query& operadores = dm.QOperadordeCaixa;
        db::Query& central = dm.TabOperadordeCaixa;
        ListaIgnora ignora;
        for (int linhaMovimento : OrdemPorChave(movimentos, "codmovimentoacumulado")) {
            if (frontEnd().stopRequested()) return;
            Posiciona(movimentos, linhaMovimento);
            const int codPDV = movimentos.fieldByName("codmovimentoacumulado").asInteger();
            const MovimentoCentral mapeado = getCodMovimento(codPDV);
            // A PDV that is gone is not asked again for the movements after this one.
            if (!DM1().ConPDV.connected()) {
                GravaLog("RecebeMovimento",
                         "conexão com o PDV perdida; os movimentos restantes "
                         "ficam pendentes para a próxima importação");
                return;
            }
            // Without a central header there is nothing to hang the operator rows on; the
            // movement stays pending for the next run.
            if (!mapeado.ok || !mapeado.codigo) continue;
            const int codCentral = *mapeado.codigo;

            operadores.close();
            operadores.param("codmovimentoacumulado").setInteger(codPDV);
            operadores.open();
            CasamentoChave casamento({{"datahoraaberutra", "datahoraaberutra"}},
                                     "codoperadordecaixa");
            int numero = 0;
            for (int linha : OrdemPorChave(operadores, "codoperadordecaixa")) {
                // Stopping here leaves the movement unmarked: its rows come again next run.
                if (frontEnd().stopRequested()) return;
                Posiciona(operadores, linha);
                status("Importando Suprimento / Sangria " + std::to_string(++numero));
                central.close();
                central.param("codmovimento").setInteger(codCentral);
                casamento.defineParametros(central, operadores);
                central.open();
                casamento.insereOuEdita(central, operadores);
                GetIgnora(ignora);
                CopiaLinha(central, operadores, ignora);
                central.fieldByName("codmovimentoacumulado").setInteger(codCentral);
                central.applyUpdates();
            }
            MovimentoSincronizado(codPDV);
        }
    } catch (const std::exception& e) {
        GravaLog("RecebeMovimento", e.what());
    }
}

}  // namespace pdv
