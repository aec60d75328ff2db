#pragma once
// One PDV's run. Every step of a PDV's import and export takes it, and reads from it which PDV
// it works on, which connections its statements go through and whom it reports to; nothing of
// a PDV's state is found on the thread.
#include "config/FrontEnd.h"
#include "motor/DataModules.h"

namespace pdv {

class LeiturasDoCiclo;

// The PDV's place among those a pass serves at once.
class VagaNaPassagem {
public:
    virtual ~VagaNaPassagem() = default;
    // Gives the place to the next PDV of the pass (nothing when it is not held).
    virtual void cede() = 0;
    // Takes a place again, waiting for one to free; false when a stop request came meanwhile.
    virtual bool retoma() = 0;
};

// Where a PDV's run stands in the roster pass that serves it.
struct NaPassagem {
    // The central reads the PDVs of its cycle share; nullptr when each reads its own.
    LeiturasDoCiclo* leituras = nullptr;
    // The PDV's row in the pass; -1 outside one.
    int posicao = -1;
    // The run works in a worker's own modules rather than the main ones, which the calling
    // thread prepared for the pass (the central versions read, say).
    bool modulosProprios = false;
    // Its place among those served at once; nullptr outside a pass.
    VagaNaPassagem* vaga = nullptr;
};

class SessaoPDV {
public:
    // `dm1` and `dmConexao`: the modules the run's statements go through (the main ones, or a
    // worker's own).
    SessaoPDV(TDM1& dm1, TDMConexao& dmConexao, PDVNaExecucao pdv, FrontEnd& frontEnd,
              NaPassagem passagem = {});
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
    LeiturasDoCiclo* leituras() const { return passagem_.leituras; }
    int posicao() const { return passagem_.posicao; }
    bool modulosProprios() const { return passagem_.modulosProprios; }
    VagaNaPassagem* vaga() const { return passagem_.vaga; }

    // The PDV's modules of the layers above (the versions, the movement, stock and prescription
    // queries), made on first use and freed with the run.
    ModulosAnexos& modulos() { return modulos_; }

private:
    TDM1& dm1_;
    TDMConexao& dmConexao_;
    const PDVNaExecucao pdv_;
    FrontEnd& frontEnd_;
    const NaPassagem passagem_;
    ModulosAnexos modulos_;
};

}  // namespace pdv
