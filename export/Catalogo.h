#pragma once
// The 23 table exports of one PDV, in run order, and the product's dependent-row cleanup.
#include <string>
#include <vector>

#include "export/MotorExportacao.h"
#include "motor/Transferencia.h"

namespace pdv {

void ExportaNCM();
void ExportaConfiguracao();
void ExportaConfiguracao2();
void ExportaConfiguracaoNFce();
bool ExportaFuncionario();
bool ExportaModeloSerie();
bool ExportaCaixa();
bool ExportaEmitente();
bool ExportaCliente();
bool ExportaPlanoConta();
bool ExportaFormaPagamento();
bool ExportaCFOP();
bool ExportaAliquotaECF();
bool ExportaSetor();
bool ExportaGrupo();
bool ExportaProduto();
bool ExportaCodigobarra();
bool ExportaProdutoOrigemFinal();
bool ExportaPromocao();
bool ExportaPromocaoProduto();
bool ExportaCorCaixa();
bool Exportaconfig_scanntech();
bool Exportapromocaoscanntech();

// Steps 2 to 24 in order; false when a stop was requested (the rest is left for next run).
bool ExportaTabelas();

void ApagarVinculadosProduto(const std::string& codproduto);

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
