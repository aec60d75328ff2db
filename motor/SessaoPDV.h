#pragma once
// One PDV's run. Every step of a PDV's import and export takes it, and reads from it which PDV
// it works on, which connections its statements go through and whom it reports to; nothing of
// a PDV's state is found on the thread.
#include "config/FrontEnd.h"
#include "motor/DataModules.h"

namespace pdv {

class LeiturasDoCiclo;

class SessaoPDV {
public:
    // `dm1` and `dmConexao`: the modules the run's statements go through (the main ones, or a
    // worker's own); `posicao`: the PDV's row in a pass served side by side (-1 when the PDVs
    // go one after another, or outside a pass).
    SessaoPDV(TDM1& dm1, TDMConexao& dmConexao, PDVNaExecucao pdv, FrontEnd& frontEnd,
              LeiturasDoCiclo* leituras = nullptr, int posicao = -1, bool modulosProprios = false);
    // A run on the main modules and the calling thread's front end, outside any pass: a PDV
    // named on the command line, the pruning pass, a test.
    explicit SessaoPDV(PDVNaExecucao pdv);
    SessaoPDV(const SessaoPDV&) = delete;
    SessaoPDV& operator=(const SessaoPDV&) = delete;

    // The PDV's roster row.
    const PDVNaExecucao& pdv() const { return pdv_; }
    int codcaixa() const { return pdv_.codcaixa; }

    TDM1& dm1() const { return dm1_; }
    TDMConexao& dmConexao() const { return dmConexao_; }
    // Central (sales, versions, roster stamps), central's second session (stock and lots) and
    // the PDV's.
    db::Connection& central() const { return dm1_.ZConnection1; }
    db::Connection& retaguarda() const { return dmConexao_.DBPostgres; }
    db::Connection& conPDV() const { return dm1_.ConPDV; }

    FrontEnd& frontEnd() const { return frontEnd_; }
    // The central reads the PDVs of its cycle share; nullptr when each reads its own.
    LeiturasDoCiclo* leituras() const { return leituras_; }
    int posicao() const { return posicao_; }
    // Whether the run works in a worker's own modules rather than the main ones, which the
    // calling thread prepared for the pass (the central versions read, say).
    bool modulosProprios() const { return modulosProprios_; }

    // The PDV's modules of the layers above (the versions, the movement, stock and prescription
    // queries), made on first use and freed with the run.
    ModulosAnexos& modulos() { return modulos_; }

private:
    TDM1& dm1_;
    TDMConexao& dmConexao_;
    const PDVNaExecucao pdv_;
    FrontEnd& frontEnd_;
    LeiturasDoCiclo* const leituras_;
    const int posicao_;
    const bool modulosProprios_;
    ModulosAnexos modulos_;
};

}  // namespace pdv
