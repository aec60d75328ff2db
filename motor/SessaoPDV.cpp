/*
 * Stores what a PDV's run works through. The one-argument form takes the main modules, the
 * thread's front end and no pass.
 */
#include "motor/SessaoPDV.h"

#include <utility>

namespace pdv {

SessaoPDV::SessaoPDV(TDM1& dm1, TDMConexao& dmConexao, PDVNaExecucao pdv, FrontEnd& frontEnd,
                     NaPassagem passagem)
    : dm1_(dm1),
      dmConexao_(dmConexao),
      pdv_(std::move(pdv)),
      frontEnd_(frontEnd),
      passagem_(passagem) {}

SessaoPDV::SessaoPDV(PDVNaExecucao pdv)
    : SessaoPDV(DM1(), DMConexao(), std::move(pdv), pdv::frontEnd()) {}

}  // namespace pdv
