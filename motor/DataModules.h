#pragma once
// The data modules: the connections and the queries that every run shares, one global
// instance each, created at start-up in a fixed order and kept until exit.
#include <map>
#include <memory>
#include <typeindex>

#include "config/Settings.h"
#include "db/Connection.h"
#include "db/Query.h"

namespace pdv {

class LeiturasDoCiclo;

// The modules of the layers above built on connections they do not own: one of each kind per
// owner (a PDV's run for its versions, movement, stock and prescription queries; a set of data
// modules for the central versions it read), made on first use and freed with the owner, so a
// module is never taken for another owner's, nor outlives the connections it holds.
class ModulosAnexos {
public:
    template <class Modulo, class Fabrica>
    Modulo& obtem(Fabrica&& fabrica) {
        std::shared_ptr<void>& m = modulos_[std::type_index(typeid(Modulo))];
        if (!m) m = std::shared_ptr<Modulo>(fabrica());
        return *static_cast<Modulo*>(m.get());
    }

private:
    std::map<std::type_index, std::shared_ptr<void>> modulos_;
};

// Central connection, current PDV connection, roster, interval and stamps.
class TDM1 {
public:
    TDM1();

    db::Connection ZConnection1;  // central database
    db::Connection ConPDV;        // the PDV being worked on
    db::Query QListaCaixa;
    db::Query QConfiguracao2Tempo;
    db::Query QAtualizaDataHoraExportacao;
    db::Query QAtualizaDataHoraImportacao;

    // The PDV connection parameters read at start-up (the same for every PDV).
    ConfigPDV configPDV;
    // The [sincronismo] section read at start-up.
    ConfigSincronismo configSincronismo;

    // Last, so that they go before the connections they use: the central versions read.
    ModulosAnexos anexos;
};

// Second central connection, used by the stock and lot statements of the import.
class TDMConexao {
public:
    TDMConexao();

    db::Connection DBPostgres;
    db::Query QFuncionarioLogado;
    db::Query QConfiguracao;
    db::Query QConfiguracaoNFCe;
    db::Query TabEmitente;
};

// The main modules, which the front ends and the runs' own steps on the calling thread use. A
// PDV's work reaches its modules through its run (SessaoPDV); on a worker thread these raise.
TDM1& DM1();
TDMConexao& DMConexao();

// Creates the data modules in start-up order (DMConexao before DM1) and frees them.
void CriaDataModules();
void LiberaDataModules();

// The modules of the PDVs a worker thread serves: central connections with the parameters of
// the global ones, a PDV connection and a roster of its own. Built on the calling thread from
// the global modules; connects nothing.
class ContextoPDV {
public:
    ContextoPDV();
    ~ContextoPDV();
    ContextoPDV(const ContextoPDV&) = delete;
    ContextoPDV& operator=(const ContextoPDV&) = delete;

    TDM1& dm1() { return *dm1_; }
    TDMConexao& dmConexao() { return *dmConexao_; }
    // The central reads its cycle shares between the PDVs served side by side (none: each
    // reads its own); set by the run that serves them, which outlives the context's work.
    LeiturasDoCiclo* leituras() const { return leituras_; }
    void defineLeituras(LeiturasDoCiclo* leituras) { leituras_ = leituras; }

    // Takes the main modules' connection parameters and settings again, for a context kept
    // from an earlier pass; a central session opened with other parameters is closed.
    void alinhaComPrincipal();

private:
    std::unique_ptr<TDMConexao> dmConexao_;
    std::unique_ptr<TDM1> dm1_;
    LeiturasDoCiclo* leituras_ = nullptr;
};

// Held by a worker thread while it serves PDVs in a context of its own: DM1() and DMConexao()
// raise on it, so that a statement meant for its PDV cannot go through the main modules.
class ThreadDeTrabalho {
public:
    ThreadDeTrabalho();
    ~ThreadDeTrabalho();
    ThreadDeTrabalho(const ThreadDeTrabalho&) = delete;
    ThreadDeTrabalho& operator=(const ThreadDeTrabalho&) = delete;
};

}  // namespace pdv
