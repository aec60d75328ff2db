/*
 * Builds the automatic cycle's caption and countdown text and steps the countdown, restarting it
 * from the interval in seconds.
 */
#include "app/shell/SchedulerText.h"

#include <cstdio>

namespace pdv {

std::string LegendaAutomatico(std::int64_t tMs) {
    std::int64_t s = tMs / 1000;  // truncates towards zero
    char hms[64];
    // 3725000 ms gives s = 3725, so 01:02:05.
    std::snprintf(hms, sizeof hms, "%.2lld:%.2lld:%.2lld", static_cast<long long>(s / 3600),
                  static_cast<long long>((s / 60) % 60), static_cast<long long>(s % 60));
    return "Envio / Recebimento Automático a cada " + std::string(hms);
}

std::string TextoContagem(double tempo) {
    char numero[64];
    // 15 significant digits, as a general float-to-text conversion gives.
    std::snprintf(numero, sizeof numero, "%.15g", tempo);
    return "Envio / Recebimento Automático " + std::string(numero);
}

double PassoContagem(double tempo, std::int64_t tMs) {
    tempo -= 1;
    // From 2 the tick gives 1, which is not above 1, so the countdown restarts: 60000 ms gives 60.
    return tempo > 1 ? tempo : TempoInicial(tMs);
}

}  // namespace pdv
