#include "config/Paralelo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "config/Conexao.h"
#include "config/DataModules.h"
#include "config/LeiturasDoCiclo.h"
#include "config/ReservaContextos.h"
#include "config/Settings.h"

namespace pdv {

namespace {
std::optional<int> opcaoParalelos;
}  // namespace

int LeParalelos(const std::string& texto) {
    int n = 0;
    try {
        n = ConverteInteiro(texto);
    } catch (const std::exception& e) {
        throw std::runtime_error(e.what());
    }
    if (n < 1 || n > kMaxParalelos)
        throw std::runtime_error("'" + texto + "' fora do intervalo de 1 a " +
                                 std::to_string(kMaxParalelos));
    return n;
}

int ParalelosEfetivos(std::optional<int> opcao, const std::string& ajuste, int tamanhoRoster) {
    int n = kParalelosPadrao;
    if (opcao)
        n = *opcao;
    else if (!ajuste.empty())
        n = LeParalelos(ajuste);
    return std::max(1, std::min(n, tamanhoRoster));
}

void DefineParalelosOpcao(std::optional<int> n) { opcaoParalelos = n; }

int ParalelosDoCiclo(int tamanhoRoster) {
    return ParalelosEfetivos(opcaoParalelos, DM1().configSincronismo.paralelos, tamanhoRoster);
}

namespace {

// The places of a ServePDVs call: how many PDVs may still start their work.
struct Vagas {
    std::mutex m;
    std::condition_variable livre;
    int livres = 0;
};

// The place the calling worker holds, if any, and the places of the pass it works in: both
// belong to the worker thread, whatever PDV it serves.
thread_local Vagas* vagaDoWorker = nullptr;
thread_local Vagas* vagasDoWorker = nullptr;

// The worker's roster: the one row of the PDV at hand, as the runs read it.
void PosicionaRoster(int codcaixa) {
    db::Query& roster = DM1().QListaCaixa;
    roster.close();
    roster.deleteWhere();
    roster.addWhere("c.codcaixa = " + std::to_string(codcaixa));
    roster.open();
}

}  // namespace

std::size_t WorkersDoPasse(std::size_t pdvs, int paralelos, int emEspera) {
    if (paralelos <= 1) return 0;
    return std::min(pdvs, static_cast<std::size_t>(paralelos + std::max(0, emEspera)));
}

std::size_t WorkersDoRosterLido(bool comEspera) {
    const int pdvs = DM1().QListaCaixa.recordCount();
    const int paralelos = ParalelosDoCiclo(pdvs);
    return WorkersDoPasse(static_cast<std::size_t>(pdvs), paralelos, comEspera ? paralelos : 0);
}

void CedeVagaDoPDV() {
    Vagas* v = vagaDoWorker;
    if (!v) return;
    vagaDoWorker = nullptr;
    {
        std::lock_guard<std::mutex> l(v->m);
        ++v->livres;
    }
    v->livre.notify_one();
}

bool RetomaVagaDoPDV() {
    Vagas* v = vagasDoWorker;
    if (!v || vagaDoWorker) return true;
    std::unique_lock<std::mutex> l(v->m);
    while (v->livres == 0) {
        if (frontEnd().stopRequested()) return false;
        v->livre.wait_for(l, std::chrono::milliseconds(20));
    }
    --v->livres;
    vagaDoWorker = v;
    return true;
}

void ServePDVs(Fase fase, const std::vector<PDVNaExecucao>& pdvs, int paralelos,
               const std::function<bool(const PDVNaExecucao&)>& trabalho, int emEspera) {
    if (pdvs.empty()) return;
    FrontEnd& real = frontEnd();
    paralelos = std::max(1, paralelos);
    const std::size_t n = std::max<std::size_t>(1, WorkersDoPasse(pdvs.size(), paralelos, emEspera));
    Vagas vagas;
    vagas.livres = paralelos;
    // One per cycle, so that no worker is served rows of another cycle; a worker alone
    // shares with nobody and reads as one PDV after another does.
    std::unique_ptr<LeiturasDoCiclo> leituras;
    if (n > 1) leituras = std::make_unique<LeiturasDoCiclo>(static_cast<int>(pdvs.size()));
    // Taken here, in line with the main modules, and given back only after every worker has
    // ended, their central sessions open for the next pass.
    std::vector<std::unique_ptr<ContextoPDV>> contextos = TomaContextos(n);
    for (auto& c : contextos) c->defineLeituras(leituras.get());

    std::atomic<std::size_t> proximo{0};
    std::atomic<int> feitos{0};
    std::atomic<bool> parar{false};
    std::mutex m;
    std::condition_variable fim;
    std::size_t ativos = n;
    std::exception_ptr erro;

    {
        std::lock_guard<std::recursive_mutex> trava(MutexFrontEnd());
        real.setProgressMax(static_cast<int>(pdvs.size()));
        real.setProgressPosition(0);
    }
    std::vector<std::thread> workers;
    for (std::size_t k = 0; k < n; ++k) {
        workers.emplace_back([&, k] {
            ContextoAtivo ativo(*contextos[k]);
            FrontEndDoPDV fe(real);
            vagasDoWorker = &vagas;
            // A place for each PDV taken; the work gives it back early or it goes back here.
            auto ocupaVaga = [&] {
                std::unique_lock<std::mutex> l(vagas.m);
                while (vagas.livres == 0) {
                    if (parar || proximo >= pdvs.size()) return false;
                    vagas.livre.wait_for(l, std::chrono::milliseconds(20));
                    if (fe.stopRequested()) parar = true;
                }
                --vagas.livres;
                vagaDoWorker = &vagas;
                return true;
            };
            try {
                while (!parar) {
                    if (fe.stopRequested()) {
                        parar = true;
                        break;
                    }
                    if (!ocupaVaga()) break;
                    const std::size_t i = proximo++;
                    if (i >= pdvs.size()) break;
                    fe.definePDV(fase, pdvs[i]);
                    PosicionaRoster(pdvs[i].codcaixa);
                    const PosicaoNaPassagem posicao(static_cast<int>(i));
                    const bool segue = trabalho(pdvs[i]);
                    CedeVagaDoPDV();
                    ++feitos;
                    if (!segue) parar = true;
                }
            } catch (...) {
                std::lock_guard<std::mutex> l(m);
                if (!erro) erro = std::current_exception();
                parar = true;
            }
            CedeVagaDoPDV();
            vagasDoWorker = nullptr;
            vagas.livre.notify_all();  // workers waiting for a place see the end
            contextos[k]->dm1().ConPDV.disconnect();
            std::lock_guard<std::mutex> l(m);
            --ativos;
            fim.notify_all();
        });
    }

    // This thread owns the front end: it keeps handling events while the workers run. A worker
    // that waits on the front end (a modal alert) holds its lock, so the bar is only moved
    // when the lock is free.
    int mostrados = -1;
    std::unique_lock<std::mutex> l(m);
    while (ativos > 0) {
        l.unlock();
        const int agora = feitos.load();
        if (agora != mostrados) {
            std::unique_lock<std::recursive_mutex> trava(MutexFrontEnd(), std::try_to_lock);
            if (trava.owns_lock()) {
                real.setProgressPosition(agora);
                mostrados = agora;
            }
        }
        real.processEvents();
        l.lock();
        fim.wait_for(l, std::chrono::milliseconds(20), [&] { return ativos == 0; });
    }
    l.unlock();
    for (std::thread& t : workers) t.join();
    {
        std::lock_guard<std::recursive_mutex> trava(MutexFrontEnd());
        real.setProgressPosition(feitos.load());
    }
    // Contexts of a pass that an error ended are not kept: their sessions end with them.
    if (erro) std::rethrow_exception(erro);
    DevolveContextos(std::move(contextos));
}

}  // namespace pdv
