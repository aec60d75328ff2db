#pragma once
// PDV contexts kept from one pass over the roster to the next, so that a worker's central
// sessions last as long as the main modules' do rather than one pass: a new session costs
// the server a process, its caches and the pages it maps again.
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "motor/DataModules.h"

namespace pdv {

// `n` contexts for a pass: kept ones first, new ones when short. Each is in line with the main
// modules (connection parameters, settings) and shares no cycle's reads.
std::vector<std::unique_ptr<ContextoPDV>> TomaContextos(std::size_t n);
// Keeps the contexts of a pass that has ended for the next; their PDV connections are closed.
void DevolveContextos(std::vector<std::unique_ptr<ContextoPDV>> contextos);
// Ends every kept context, and its sessions with it.
void DescartaContextos();
// How many contexts are kept.
std::size_t ContextosGuardados();

// While the caller waits out a run's fixed pause, opens on a thread of its own the central
// sessions of the contexts that a pass of `n` PDVs will take (with `retaguarda`, each one's
// second central connection too); the destructor waits for that thread. A session that does
// not open here is left to the worker, whose own connect meets the failure and reports it with
// the PDV at hand.
// Fewer than two PDVs take no context: nothing is done.
class AquecimentoContextos {
public:
    AquecimentoContextos(std::size_t n, bool retaguarda);
    ~AquecimentoContextos();
    AquecimentoContextos(const AquecimentoContextos&) = delete;
    AquecimentoContextos& operator=(const AquecimentoContextos&) = delete;

private:
    std::vector<std::unique_ptr<ContextoPDV>> contextos_;
    std::thread thread_;
};

}  // namespace pdv
