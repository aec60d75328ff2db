#pragma once
// Texts and the countdown step of the automatic cycle, free of any toolkit.
#include <cstdint>
#include <string>

namespace pdv {

// Caption of cbAutomatico for an interval of t ms: whole seconds as hh:mm:ss, hours not
// limited to two digits ("... a cada 100:00:00").
std::string LegendaAutomatico(std::int64_t tMs);

// Text of lbTempo: Tempo in the C library's current LC_NUMERIC general format
// (60 -> "60"; 90.5 -> "90,5" with a comma decimal separator).
std::string TextoContagem(double tempo);

// The countdown's start value, t / 1000 not rounded.
inline double TempoInicial(std::int64_t tMs) { return static_cast<double>(tMs) / 1000.0; }

// One tick: Tempo - 1, or back to the start value when that is not greater than 1.
double PassoContagem(double tempo, std::int64_t tMs);

}  // namespace pdv
