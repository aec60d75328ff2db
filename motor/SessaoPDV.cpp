#include "motor/SessaoPDV.h"

#include <utility>

namespace pdv {

SessaoPDV::SessaoPDV(TDM1& dm1, TDMConexao& dmConexao, PDVNaExecucao pdv, FrontEnd& frontEnd,
                     LeiturasDoCiclo* leituras, int posicao, bool modulosProprios)
    : dm1_(dm1),
      dmConexao_(dmConexao),
      pdv_(std::move(pdv)),
      frontEnd_(frontEnd),
      leituras_(leituras),
      posicao_(posicao),
      modulosProprios_(modulosProprios) {}

SessaoPDV::SessaoPDV(PDVNaExecucao pdv)
    : SessaoPDV(DM1(), DMConexao(), std::move(pdv), pdv::frontEnd()) {}

}  // namespace pdv
