#pragma once
// Ids missing from a central change log that an open transaction may still commit.
//
// Change-log ids come from a sequence before commit, so an id below the version read may be
// missing for two reasons: its transaction rolled back (the id stays missing for ever) or it
// is still open (the entry may appear later). Only the second kind may hold a PDV's stored
// version back; telling them apart by "some writer of the log is open" alone let one long,
// unrelated transaction hold back a rolled-back id, and with it every entry above, run after
// run.
#include <string>

#include "db/Connection.h"

namespace pdv {

// The highest version a PDV that holds `atual` may store for `log` once its entries above
// `atual` are read after this call: `versaoCentral`, or just below the first missing id in
// (atual, versaoCentral] that a transaction still open has written. `inicioDaLeitura` is a
// server time (seconds since the epoch, as text) taken after the central versions were read.
//
// An id is held when inserting it again would wait for its writer: each missing id is probed
// that way (inserted with a short lock time-out and rolled back, never kept). Where that cannot
// tell, a writer of the log may be between drawing an id and inserting it, or the probe
// fails, every missing id counts as held: the first one bounds the version.
//
// Callers on several threads are served one at a time, so that their probes do not wait for
// each other; the answer for the same log, `atual` and `versaoCentral` is remembered.
int VersaoSemLacunaAberta(db::Connection& central, const std::string& log, int atual,
                          int versaoCentral, const std::string& inicioDaLeitura);

// Forgets the remembered answers (a new run reads new versions).
void EsqueceLacunasAbertas();

}  // namespace pdv
