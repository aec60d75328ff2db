#include "export/LeituraCompartilhada.h"

#include "config/DataModules.h"
#include "config/Transferencia.h"

namespace pdv {

LeiturasDoCiclo* LeiturasDaTabela(const TabelaExportada& t) {
    LeiturasDoCiclo* leituras = LeiturasDoCicloAtual();
    if (!leituras || GravacaoEmAberto(t.slot)) return nullptr;
    return leituras;
}

void AbreAlteracoesDoCiclo(const TabelaExportada& t, db::Query& alteracoes, int versao) {
    LeiturasDoCiclo* leituras = LeiturasDaTabela(t);
    if (!leituras) {
        AbreAlteracoes(alteracoes, versao);
        return;
    }
    alteracoes.close();
    alteracoes.param("id").setInteger(versao);
    leituras->abre(alteracoes);
}

}  // namespace pdv
