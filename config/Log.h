#pragma once
// The two writers of the error log. Each entry opens the file (creating it when missing),
// appends and closes it. Failures to create, open, write or close are raised
// (std::system_error, of which std::filesystem::filesystem_error is one).
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace pdv {

// Source of "now"; empty means the system clock. Tests pass a fixed one.
using Relogio = std::function<std::chrono::system_clock::time_point()>;

// "<rotulo> <date-time>:<mensagem>\n" followed by 70 '-'. On a thread serving a PDV beside
// others, the label names it as the connection's label does ("<rotulo> IP: <ip> NOMEDB:
// <nomedb>"), unless it names one already.
// Writes nothing once FalhasDaParada() holds.
void GravaLog(const std::string& rotulo, const std::string& mensagem, const Relogio& relogio = {});

// A stop request (SIGTERM, SIGINT) cancels the statement under way and every later one. From
// the first statement it cancelled (or connection it kept from opening), what fails is the
// stop's doing, not a failure of a row: GravaLog leaves it out, and whoever ran the run writes
// the stop once with GravaLogParada.
bool FalhasDaParada();
void GravaLogParada(const std::string& rotulo, const std::string& mensagem,
                    const Relogio& relogio = {});
// GravaLog for a failure that is no doing of the stop (the run's lock lost on the way, say):
// written whether or not a stop came.
void GravaLogAlheioAParada(const std::string& rotulo, const std::string& mensagem,
                           const Relogio& relogio = {});

// Eight-line entry between two separators; creates the LOG folder; when `mostra` is set,
// shows `mensagem` afterwards in an alert of kind TAPressioneESC.
void GravaLogDetalhado(const std::string& modulo, const std::string& tabela,
                       const std::string& funcao, const std::string& mensagem, bool mostra,
                       const Relogio& relogio = {});

// Every text that goes into a log passes here: line breaks and the other control characters
// (C0, DEL, and the Unicode line breaks U+0085, U+2028, U+2029) become backslash escapes
// ("\n", "\r", "\t", "\x1b", "\u2028"), and a backslash is doubled, so no text from a
// database can start a line or an entry of its own.
std::string EscapaLog(const std::string& texto);

// The label as GravaLog writes it on the calling thread.
std::string RotuloDaThread(const std::string& rotulo);

// Entries written to the error log by either writer since the process started.
std::uint64_t EntradasGravadasLog();

}  // namespace pdv
