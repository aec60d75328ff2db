#pragma once
// One connection to a PostgreSQL database over libpq: the one object callers hold, made of
// pieces that each keep their own state, lowest first:
//   Session             the handle, connecting, time-outs, cancel, why it went down (Session.h)
//   PreparedStatements  the prepared-plan cache and the stale-plan retry (PreparedStatements.h)
//   SentAhead           the one answer owed by a prefetch or an execAhead (SentAhead.h)
//   TransactionBlock    held BEGIN and savepoint steps, a block a write failed (TransactionBlock.h)
//   PipelinedWriter     the write-behind queue and its pipeline, pipelined transactions
//                       (PipelinedWriter.h, WriteQueue.h)
// This class routes each statement through them in order: what is owed or queued goes first,
// then the statement, in the pipeline behind the writes when it belongs there.
//
// Disconnected mode: once its parameters are set, a statement that finds the connection down
// connects again with the same parameters before it is sent. A statement whose connection
// breaks while it is under way is reported as failed and never sent again, since it may
// already have run on the server.
#include <libpq-fe.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/PipelinedWriter.h"
#include "db/PreparedStatements.h"
#include "db/Result.h"
#include "db/SentAhead.h"
#include "db/Session.h"
#include "db/Statement.h"
#include "db/TableInfo.h"
#include "db/TransactionBlock.h"

namespace db {

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void setServer(const std::string& v) { session_.setServer(v); }
    void setPort(int v) { session_.setPort(v); }
    void setDatabase(const std::string& v) { session_.setDatabase(v); }
    void setUsername(const std::string& v) { session_.setUsername(v); }
    void setPassword(const std::string& v) { session_.setPassword(v); }
    void setApplicationName(const std::string& v) { session_.setApplicationName(v); }
    // Seconds to wait for the server when connecting; 0 waits for ever.
    void setConnectTimeout(int seconds) { session_.setConnectTimeout(seconds); }
    // libpq's sslmode and sslrootcert, passed as they are; empty leaves libpq's own default.
    void setSslMode(const std::string& v) { session_.setSslMode(v); }
    void setSslRootCert(const std::string& v) { session_.setSslRootCert(v); }
    // Seconds a statement may run; 0 sets no limit. The server cancels a statement that runs
    // longer itself; when no answer at all has come kStatementGraceSeconds later, the path to
    // the server is taken as lost and the connection is dropped. Applies from the next connect.
    void setStatementTimeout(int seconds) { session_.setStatementTimeout(seconds); }

    const std::string& server() const { return session_.server(); }
    int port() const { return session_.port(); }
    const std::string& database() const { return session_.database(); }
    const std::string& username() const { return session_.username(); }
    const std::string& password() const { return session_.password(); }
    const std::string& applicationName() const { return session_.applicationName(); }
    int connectTimeout() const { return session_.connectTimeout(); }
    const std::string& sslMode() const { return session_.sslMode(); }
    const std::string& sslRootCert() const { return session_.sslRootCert(); }
    int statementTimeout() const { return session_.statementTimeout(); }

    static constexpr int kStatementGraceSeconds = Session::kStatementGraceSeconds;
    // How long a statement cancelled by a stop request may take to answer before its
    // connection is dropped.
    static constexpr int kCancelGraceSeconds = Session::kCancelGraceSeconds;

    // Asked while a statement waits for its answer. Once it says true, the running statement
    // is cancelled on the server and the call fails (with the server's "canceling statement"
    // error, or, when no answer comes, by dropping the connection); a connection that is down
    // is not opened again. One check for the whole process: the front end's stop request.
    static void setStopCheck(std::function<bool()> check) {
        Session::setStopCheck(std::move(check));
    }
    // True once the stop check has cancelled a statement or kept a connection from opening
    // again: what fails from then on is the stop's doing. setStopCheck starts it afresh.
    static bool stopHasActed() { return Session::stopHasActed(); }

    // Copies server, password, user, port, database, the two time-outs, application name and
    // the TLS settings.
    void copyParametersFrom(const Connection& other) {
        session_.copyParametersFrom(other.session_);
    }
    // True when a connect would reach the same server, database and user, with the same
    // password, time-outs and TLS settings (the application name aside).
    bool sameParametersAs(const Connection& other) const {
        return session_.sameParametersAs(other.session_);
    }

    void connect() { session_.connect(); }  // throws ConnectionError with libpq's message
    // Also drops writes a WriteBehind still holds, and a failure not yet reported.
    void disconnect() { session_.close(); }
    bool connected() const { return session_.connected(); }

    // Why the connection is down, when a failure took it down: the break of a statement under
    // way, or a connect that failed. Empty while it is up, before its first connect, and after
    // disconnect().
    std::string lostReason() const { return session_.lostReason(); }
    // The last attempt to connect failed, and none has succeeded since.
    bool connectFailed() const { return session_.connectFailed(); }
    // Called with the reason it was down for whenever a connect succeeds on a connection that a
    // failure had taken down (a statement connecting it again, or connect() itself).
    void setOnReconnect(std::function<void(const std::string& reason)> onReconnect) {
        session_.setOnReconnect(std::move(onReconnect));
    }

    // Runs one statement with `$n` parameters, sent as text of unknown type so that the
    // server infers each from its place. Throws DatabaseError or ConnectionError.
    Result exec(const std::string& sql, const std::vector<Value>& params = {});
    // Runs a text through the simple protocol (no parameters).
    Result execSimple(const std::string& sql);
    // ROLLBACK or ROLLBACK TO SAVEPOINT (for Transaction): what is queued, and a failure not
    // yet reported, belong to the work being undone; a rollback runs in a block a write failed.
    Result execRollback(const std::string& sql);
    // Column defaults read nothing the queued writes change: evaluated without sending them.
    Result execBesideQueue(const std::string& sql);

    // Columns, defaults and primary key of a table, read from the catalog once per database.
    const TableInfo& tableInfo(const std::string& table);
    void forgetTableInfo() { catalog_.forget(); }
    // Changes whenever the cached table info is dropped, so that what was derived from it goes.
    unsigned tableInfoGeneration() const { return catalog_.generation(); }

    // The live handle, connecting first when needed (for COPY).
    PGconn* handle();
    // Turns a result into an exception when it is not a success.
    Result check(PGresult* r, const std::string& sql) { return session_.check(r, sql); }

    // Sends a read now, so that the exec() with the same text and parameters that comes later
    // takes its answer without a round trip of its own; any other statement first lets it go.
    // Does nothing while writes are queued or a transaction is under way.
    void prefetch(const std::string& sql, const std::vector<Value>& params);

    // Sends a statement to run on its own (autocommit) and returns without its answer, so that
    // the caller goes on meanwhile. The answer is read by takeAhead() or, at the latest, before
    // the connection's next statement, and handed to `done` (a result, or the failure).
    // Outside a transaction block only.
    using AheadDone = SentAhead::Done;
    void execAhead(const std::string& sql, const std::vector<Value>& params, AheadDone done);
    // Reads the answer of the statement sent ahead, if any, and hands it on. Never throws.
    void takeAhead() { sentAhead_.takeAhead(); }

    // Whether a WriteBehind is queueing this connection's row writes.
    bool writingBehind() const { return writer_.writingBehind(); }

    // A statement with `$n` parameters, for execTransaction.
    using Statement = db::Statement;
    // Runs the statements as one transaction of their own (BEGIN, the statements, COMMIT) sent
    // in one pipeline: a single round trip. The first failure is thrown as exec would throw it,
    // with the transaction rolled back and nothing of it kept. Only outside a transaction block.
    void execTransaction(const std::vector<Statement>& statements);
    // Several such transactions, one after the other, in one pipeline. The first failure stops
    // the run: the transactions before it are committed, it is rolled back, and those after it
    // are not run at all. Returns how many were committed; `failure` gets the first failure.
    std::size_t execTransactions(const std::vector<std::vector<Statement>>& transactions,
                                 std::exception_ptr& failure);
    // The writes of the Transaction under way, when it has run nothing else and none of them
    // needs its row count checked (INSERTs): taken out of the queue, unsent, for the caller to
    // run as one transaction elsewhere (execTransactions). Nothing of it then reaches this
    // connection, and ending the Transaction costs no round trip. Otherwise nullopt.
    std::optional<std::vector<Statement>> takeTransactionBehind() {
        return writer_.takeTransactionBehind();
    }
    // Takes the writes a WriteBehind holds out of its queue, unsent, for the caller to run
    // (here or on another connection). Their "no row matched" check goes with them: meant for
    // INSERTs.
    std::vector<Statement> takeQueuedWrites() { return writer_.takeQueued(); }

    // The pieces, for the scopes that work on them (WriteBehind, Transaction, Query's writes).
    Session& session() { return session_; }
    PipelinedWriter& writer() { return writer_; }
    TransactionBlock& block() { return block_; }

private:
    // Before a statement of its own: what is queued goes and is checked, a block a write failed
    // refuses it, the session connects when down, and what is owed is read.
    void readyFor(const std::string& sql);

    Session session_;
    PreparedStatements prepared_{session_};
    SentAhead sentAhead_{session_, prepared_};
    TransactionBlock block_{session_, prepared_};
    PipelinedWriter writer_{session_, prepared_, sentAhead_, block_};
    TableCatalog catalog_;
};

}  // namespace db
