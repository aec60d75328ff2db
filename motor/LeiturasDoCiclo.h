#pragma once
// Reads that the PDVs of one cycle, served side by side, need alike: each is made once, by the
// first worker that needs it, while the others that need it meanwhile wait for its rows; later
// ones take the same rows. The object lives for one cycle, so no rows outlive it.
#include <condition_variable>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/Query.h"

namespace pdv {

class LeiturasDoCiclo {
public:
    static constexpr std::size_t kLimitePadrao = 64u << 20;

    // `pdvs`: how many PDVs the cycle serves; rows that all of them took are let go.
    // `limiteBytes`: what the rows kept may take; past it the oldest are let go, and a PDV that
    // needs them afterwards reads them again.
    explicit LeiturasDoCiclo(int pdvs, std::size_t limiteBytes = kLimitePadrao);
    LeiturasDoCiclo(const LeiturasDoCiclo&) = delete;
    LeiturasDoCiclo& operator=(const LeiturasDoCiclo&) = delete;

    // The rows of `texto` with `valores`: those already read in this cycle, else read now on
    // `conexao` (the caller's own). A read that fails is raised to the worker that made it
    // alone; one that waited for it then reads for itself.
    // `estado` names the state of the central database the rows are read in (the versions a
    // PDV is brought to): rows are shared only between reads of the same state, so that a
    // worker never takes rows read before a change it must see.
    db::Result le(db::Connection& conexao, const std::string& texto,
                  const std::vector<db::Value>& valores, const std::string& estado = {});
    // Makes every open of `q` take its rows through le, in `estado`.
    void leAtravesDe(db::Query& q, const std::string& estado = {});

    // Reads sent to the server, and opens served from rows another open had read.
    std::size_t lidas() const;
    std::size_t servidas() const;

private:
    struct Leitura {
        bool pronta = false;
        db::Result linhas;
        int usos = 0;
        std::size_t bytes = 0;
        std::list<std::string>::iterator naOrdem;
    };

    void solta(std::map<std::string, std::shared_ptr<Leitura>>::iterator it);

    const int pdvs_;
    const std::size_t limite_;
    mutable std::mutex m_;
    std::condition_variable pronta_;
    std::map<std::string, std::shared_ptr<Leitura>> leituras_;
    std::list<std::string> ordem_;  // reads done and kept, oldest first
    std::size_t bytes_ = 0;
    std::size_t lidas_ = 0;
    std::size_t servidas_ = 0;
};

}  // namespace pdv
