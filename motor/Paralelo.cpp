#include "motor/Paralelo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "config/Settings.h"
#include "motor/Conexao.h"
#include "motor/DataModules.h"
#include "motor/LeiturasDoCiclo.h"
#include "motor/ReservaContextos.h"
#include "motor/SessaoPDV.h"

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

// A worker's place among the pass's: taken for each PDV, given up early by the PDV's work or
// after it.
class VagaDoWorker final : public VagaNaPassagem {
public:
    explicit VagaDoWorker(Vagas& vagas) : vagas_(vagas) {}

    void ocupada() { ocupada_ = true; }

    void cede() override {
        if (!ocupada_) return;
        ocupada_ = false;
        {
            std::lock_guard<std::mutex> l(vagas_.m);
            ++vagas_.livres;
        }
        vagas_.livre.notify_one();
    }

    bool retoma() override {
        if (ocupada_) return true;
        std::unique_lock<std::mutex> l(vagas_.m);
        while (vagas_.livres == 0) {
            if (frontEnd().stopRequested()) return false;
            vagas_.livre.wait_for(l, std::chrono::milliseconds(20));
        }
        --vagas_.livres;
        ocupada_ = true;
        return true;
    }

private:
    Vagas& vagas_;
    bool ocupada_ = false;
};

// What the workers of one ServePDVs call share: the list, the next PDV to take, the places,
// whether to stop and the first error.
struct Passagem {
    Passagem(Fase fase, const std::vector<PDVNaExecucao>& pdvs, int paralelos,
             const std::function<bool(SessaoPDV&)>& trabalho)
        : fase(fase), pdvs(pdvs), trabalho(trabalho) {
        vagas.livres = paralelos;
    }

    const Fase fase;
    const std::vector<PDVNaExecucao>& pdvs;
    const std::function<bool(SessaoPDV&)>& trabalho;
    Vagas vagas;
    std::atomic<std::size_t> proximo{0};
    std::atomic<int> feitos{0};
    std::atomic<bool> parar{false};
    std::mutex m;
    std::exception_ptr erro;
};

// Serves the pass's PDVs, one after another, until none is left or the pass stops. With a
// context, on a thread of its own: its modules and a FrontEndDoPDV over `real`.
// Without one, on the calling thread, in the main modules and straight on the front end: the
// PDVs one at a time, as the roster walk has them.
class Worker {
public:
    Worker(Passagem& passagem, ContextoPDV* contexto, FrontEnd& real)
        : p_(passagem), contexto_(contexto), real_(real), vaga_(passagem.vagas) {}

    void serve() {
        std::optional<ThreadDeTrabalho> naThread;
        std::optional<FrontEndDoPDV> fe;
        if (contexto_) {
            naThread.emplace();
            fe.emplace(real_);
        }
        try {
            while (!p_.parar) {
                if (frontEnd().stopRequested()) {
                    p_.parar = true;
                    break;
                }
                if (!ocupaVaga()) break;
                const std::size_t i = p_.proximo++;
                if (i >= p_.pdvs.size()) break;
                const PDVNaExecucao& pdv = p_.pdvs[i];
                if (fe) fe->definePDV(p_.fase, pdv);
                posicionaRoster(pdv);
                const int posicao = static_cast<int>(i);
                const PosicaoNaPassagem naPassagem(posicao);
                SessaoPDV sessao(
                    contexto_ ? contexto_->dm1() : DM1(),
                    contexto_ ? contexto_->dmConexao() : DMConexao(), pdv,
                    fe ? static_cast<FrontEnd&>(*fe) : real_,
                    {contexto_ ? contexto_->leituras() : nullptr, posicao, contexto_ != nullptr,
                     &vaga_});
                const bool segue = p_.trabalho(sessao);
                vaga_.cede();
                ++p_.feitos;
                if (!segue) p_.parar = true;
            }
        } catch (...) {
            std::lock_guard<std::mutex> l(p_.m);
            if (!p_.erro) p_.erro = std::current_exception();
            p_.parar = true;
        }
        vaga_.cede();
        p_.vagas.livre.notify_all();  // workers waiting for a place see the end
        // The calling thread's PDV connection stays on the last PDV reached, as after a walk.
        if (contexto_) contexto_->dm1().ConPDV.disconnect();
    }

private:
    // A place for each PDV taken; the work gives it back early or it goes back after it.
    bool ocupaVaga() {
        Vagas& vagas = p_.vagas;
        std::unique_lock<std::mutex> l(vagas.m);
        while (vagas.livres == 0) {
            if (p_.parar || p_.proximo >= p_.pdvs.size()) return false;
            vagas.livre.wait_for(l, std::chrono::milliseconds(20));
            if (frontEnd().stopRequested()) p_.parar = true;
        }
        --vagas.livres;
        vaga_.ocupada();
        return true;
    }

    // One at a time, the main roster, which the window shows, keeps its rows and moves to the
    // PDV at hand; PDVs served side by side have their rows in their runs alone.
    void posicionaRoster(const PDVNaExecucao& pdv) {
        if (contexto_) return;
        db::Query& roster = DM1().QListaCaixa;
        if (!roster.active()) return;
        for (roster.first(); !roster.eof(); roster.next())
            if (roster.fieldByName("codcaixa").asInteger() == pdv.codcaixa) return;
    }

    Passagem& p_;
    ContextoPDV* const contexto_;
    FrontEnd& real_;
    VagaDoWorker vaga_;
};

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

void CedeVagaDoPDV(SessaoPDV& s) {
    if (s.vaga()) s.vaga()->cede();
}

bool RetomaVagaDoPDV(SessaoPDV& s) { return s.vaga() ? s.vaga()->retoma() : true; }

void ServePDVs(Fase fase, const std::vector<PDVNaExecucao>& pdvs, int paralelos,
               const std::function<bool(SessaoPDV&)>& trabalho, int emEspera) {
    if (pdvs.empty()) return;
    FrontEnd& real = frontEnd();
    paralelos = std::max(1, paralelos);
    Passagem passagem(fase, pdvs, paralelos, trabalho);
    const std::size_t n = WorkersDoPasse(pdvs.size(), paralelos, emEspera);
    if (n == 0) {
        // One at a time: the one worker is the calling thread, which the work keeps responsive.
        Worker(passagem, nullptr, real).serve();
        if (passagem.erro) std::rethrow_exception(passagem.erro);
        return;
    }
    // One per cycle, so that no worker is served rows of another cycle; a worker alone
    // shares with nobody and reads as one PDV after another does.
    std::unique_ptr<LeiturasDoCiclo> leituras;
    if (n > 1) leituras = std::make_unique<LeiturasDoCiclo>(static_cast<int>(pdvs.size()));
    // Taken here, in line with the main modules, and given back only after every worker has
    // ended, their central sessions open for the next pass.
    std::vector<std::unique_ptr<ContextoPDV>> contextos = TomaContextos(n);
    for (auto& c : contextos) c->defineLeituras(leituras.get());

    std::mutex m;
    std::condition_variable fim;
    std::size_t ativos = n;

    {
        std::lock_guard<std::recursive_mutex> trava(MutexFrontEnd());
        real.setProgressMax(static_cast<int>(pdvs.size()));
        real.setProgressPosition(0);
    }
    std::vector<std::thread> workers;
    for (std::size_t k = 0; k < n; ++k) {
        workers.emplace_back([&, k] {
            Worker(passagem, contextos[k].get(), real).serve();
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
        const int agora = passagem.feitos.load();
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
        real.setProgressPosition(passagem.feitos.load());
    }
    // Contexts of a pass that an error ended are not kept: their sessions end with them.
    if (passagem.erro) std::rethrow_exception(passagem.erro);
    DevolveContextos(std::move(contextos));
}

}  // namespace pdv
