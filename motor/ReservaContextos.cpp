/*
 * Keeps one process-wide pool of PDV contexts under a single mutex. TomaContextos hands out kept
 * contexts first and builds new ones for the rest; DevolveContextos returns them with their PDV
 * connections closed; DescartaContextos empties the pool. AquecimentoContextos takes contexts,
 * connects their central sessions on a thread of its own, and returns them on destruction. A pass
 * that then calls TomaContextos can find those sessions already open.
 */
#include "motor/ReservaContextos.h"

#include <exception>
#include <mutex>

namespace pdv {

namespace {
std::mutex mutexReserva;
std::vector<std::unique_ptr<ContextoPDV>> reserva;
}  // namespace

std::vector<std::unique_ptr<ContextoPDV>> TomaContextos(std::size_t n) {
    std::vector<std::unique_ptr<ContextoPDV>> contextos;
    {
        std::lock_guard<std::mutex> l(mutexReserva);
        while (contextos.size() < n && !reserva.empty()) {
            contextos.push_back(std::move(reserva.back()));
            reserva.pop_back();
        }
    }
    // Only the kept contexts are realigned, and this happens outside the lock.
    for (auto& c : contextos) c->alinhaComPrincipal();
    while (contextos.size() < n) contextos.push_back(std::make_unique<ContextoPDV>());
    return contextos;
}

void DevolveContextos(std::vector<std::unique_ptr<ContextoPDV>> contextos) {
    for (auto& c : contextos) {
        c->defineLeituras(nullptr);
        c->dm1().ConPDV.disconnect();
    }
    std::lock_guard<std::mutex> l(mutexReserva);
    for (auto& c : contextos) reserva.push_back(std::move(c));
}

void DescartaContextos() {
    std::vector<std::unique_ptr<ContextoPDV>> fim;
    {
        std::lock_guard<std::mutex> l(mutexReserva);
        // The contexts are swapped out under the lock, so they and their sessions are destroyed
        // when fim goes out of scope, after the lock is released.
        fim.swap(reserva);
    }
}

std::size_t ContextosGuardados() {
    std::lock_guard<std::mutex> l(mutexReserva);
    return reserva.size();
}

AquecimentoContextos::AquecimentoContextos(std::size_t n, bool retaguarda) {
    if (n < 2) return;
    contextos_ = TomaContextos(n);
    thread_ = std::thread([this, retaguarda] {
        try {
            for (auto& c : contextos_) {
                if (!c->dm1().ZConnection1.connected()) c->dm1().ZConnection1.connect();
                if (retaguarda && !c->dmConexao().DBPostgres.connected())
                    c->dmConexao().DBPostgres.connect();
            }
        } catch (const std::exception&) {
            // The worker that takes the context connects again and reports what it meets.
        }
    });
}

AquecimentoContextos::~AquecimentoContextos() {
    // The thread still uses contextos_, so it is joined before they go back to the pool.
    if (thread_.joinable()) thread_.join();
    if (!contextos_.empty()) DevolveContextos(std::move(contextos_));
}

}  // namespace pdv
