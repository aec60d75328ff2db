#pragma once
// The 23 table exports of one PDV, in run order, and the product's dependent-row cleanup.
#include <string>
#include <vector>

#include "export/MotorExportacao.h"
#include "motor/Transferencia.h"

namespace pdv {

class SessaoPDV;

void ExportaNCM(SessaoPDV& s);
void ExportaConfiguracao(SessaoPDV& s);
void ExportaConfiguracao2(SessaoPDV& s);
void ExportaConfiguracaoNFce(SessaoPDV& s);
bool ExportaFuncionario(SessaoPDV& s);
bool ExportaModeloSerie(SessaoPDV& s);
bool ExportaCaixa(SessaoPDV& s);
bool ExportaEmitente(SessaoPDV& s);
bool ExportaCliente(SessaoPDV& s);
bool ExportaPlanoConta(SessaoPDV& s);
bool ExportaFormaPagamento(SessaoPDV& s);
bool ExportaCFOP(SessaoPDV& s);
bool ExportaAliquotaECF(SessaoPDV& s);
bool ExportaSetor(SessaoPDV& s);
bool ExportaGrupo(SessaoPDV& s);
bool ExportaProduto(SessaoPDV& s);
bool ExportaCodigobarra(SessaoPDV& s);
bool ExportaProdutoOrigemFinal(SessaoPDV& s);
bool ExportaPromocao(SessaoPDV& s);
bool ExportaPromocaoProduto(SessaoPDV& s);
bool ExportaCorCaixa(SessaoPDV& s);
bool Exportaconfig_scanntech(SessaoPDV& s);
bool Exportapromocaoscanntech(SessaoPDV& s);

// Steps 2 to 24 in order; false when a stop was requested (the rest is left for next run).
bool ExportaTabelas(SessaoPDV& s);

void ApagarVinculadosProduto(SessaoPDV& s, const std::string& codproduto);

// Columns of caixa that the incremental caixa export leaves alone on the PDV.
const ListaIgnora& IgnoraCaixaIncremental();

// The descriptions the exports run from, for reading a PDV's tables as the export writes them.
struct TabelasDoCatalogo {
    const TabelaExportada* ncm = nullptr;
    std::vector<const TabelaLinhaUnica*> linhaUnica;  // slot order
    std::vector<const TabelaExportada*> porChave;     // slot order
};
TabelasDoCatalogo TabelasExportadas();

}  // namespace pdv
