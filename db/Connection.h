#pragma once
// One connection to a PostgreSQL database over libpq.
//
// Disconnected mode: once its parameters are set, a statement that finds the connection down
// connects again with the same parameters before it is sent. A statement whose connection
// breaks while it is under way is reported as failed and never sent again, since it may
// already have run on the server.
#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/Result.h"

namespace db {

using Value = std::optional<std::string>;  // a value in the server's text form; nullopt is NULL

struct ColumnInfo {
    std::string name;
    Oid type = 0;
    std::string typeName;      // format_type(), for casts
    std::string defaultExpr;   // empty when the column has no default
    bool primaryKey = false;
};

struct TableInfo {
    std::string name;  // as the catalog resolved it
    std::vector<ColumnInfo> columns;
    const ColumnInfo* column(const std::string& lowerName) const;
    std::vector<std::string> primaryKey() const;
};

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void setServer(const std::string& v) { server_ = v; }
    void setPort(int v) { port_ = v; }
    void setDatabase(const std::string& v) { database_ = v; }
    void setUsername(const std::string& v) { username_ = v; }
    void setPassword(const std::string& v) { password_ = v; }
    void setApplicationName(const std::string& v) { applicationName_ = v; }
    // Seconds to wait for the server when connecting; 0 waits for ever.
    void setConnectTimeout(int seconds) { connectTimeout_ = seconds; }
    // libpq's sslmode and sslrootcert, passed as they are; empty leaves libpq's own default.
    void setSslMode(const std::string& v) { sslMode_ = v; }
    void setSslRootCert(const std::string& v) { sslRootCert_ = v; }
    // Seconds a statement may run; 0 sets no limit. The server cancels a statement that runs
    // longer itself; when no answer at all has come kStatementGraceSeconds later, the path to
    // the server is taken as lost and the connection is dropped. Applies from the next connect.
    void setStatementTimeout(int seconds) { statementTimeout_ = seconds; }

    const std::string& server() const { return server_; }
    int port() const { return port_; }
    const std::string& database() const { return database_; }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    const std::string& applicationName() const { return applicationName_; }
    int connectTimeout() const { return connectTimeout_; }
    const std::string& sslMode() const { return sslMode_; }
    const std::string& sslRootCert() const { return sslRootCert_; }
    int statementTimeout() const { return statementTimeout_; }

    static constexpr int kStatementGraceSeconds = 5;
    // How long a statement cancelled by a stop request may take to answer before its
    // connection is dropped.
    static constexpr int kCancelGraceSeconds = 3;

    // Asked while a statement waits for its answer. Once it says true, the running statement
    // is cancelled on the server and the call fails (with the server's "canceling statement"
    // error, or, when no answer comes, by dropping the connection); a connection that is down
    // is not opened again. One check for the whole process: the front end's stop request.
    static void setStopCheck(std::function<bool()> check);
    // True once the stop check has cancelled a statement or kept a connection from opening
    // again: what fails from then on is the stop's doing. setStopCheck starts it afresh.
    static bool stopHasActed();

    // Copies server, password, user, port, database, the two time-outs, application name and
    // the TLS settings.
    void copyParametersFrom(const Connection& other);
    // True when a connect would reach the same server, database and user, with the same
    // password, time-outs and TLS settings (the application name aside).
    bool sameParametersAs(const Connection& other) const;

    void connect();  // throws ConnectionError with libpq's message
    // Also drops writes a WriteBehind still holds, and a failure not yet reported.
    void disconnect();
    bool connected() const;

    // Why the connection is down, when a failure took it down: the break of a statement under
    // way, or a connect that failed. Empty while it is up, before its first connect, and after
    // disconnect().
    std::string lostReason() const;
    // The last attempt to connect failed, and none has succeeded since.
    bool connectFailed() const { return connectFailed_; }
    // Called with the reason it was down for whenever a connect succeeds on a connection that a
    // failure had taken down (a statement connecting it again, or connect() itself).
    void setOnReconnect(std::function<void(const std::string& reason)> onReconnect) {
        onReconnect_ = std::move(onReconnect);
    }

    // Runs one statement with `$n` parameters, sent as text of unknown type so that the
    // server infers each from its place. Throws DatabaseError or ConnectionError.
    Result exec(const std::string& sql, const std::vector<Value>& params = {});
    // Runs a text through the simple protocol (no parameters).
    Result execSimple(const std::string& sql);

    // Columns, defaults and primary key of a table, read from the catalog once per database.
    const TableInfo& tableInfo(const std::string& table);
    void forgetTableInfo() {
        tables_.clear();
        ++tableInfoGeneration_;
    }
    // Changes whenever the cached table info is dropped, so that what was derived from it goes.
    unsigned tableInfoGeneration() const { return tableInfoGeneration_; }

    // The live handle, connecting first when needed (for COPY).
    PGconn* handle();
    // Turns a result into an exception when it is not a success.
    Result check(PGresult* r, const std::string& sql);

    // Sends a read now, so that the exec() with the same text and parameters that comes later
    // takes its answer without a round trip of its own; any other statement first lets it go.
    // Does nothing while writes are queued or a transaction is under way.
    void prefetch(const std::string& sql, const std::vector<Value>& params);

    // Sends a statement to run on its own (autocommit) and returns without its answer, so that
    // the caller goes on meanwhile. The answer is read by takeAhead() or, at the latest, before
    // the connection's next statement, and handed to `done` (a result, or the failure).
    // Outside a transaction block only.
    using AheadDone = std::function<void(const Result&, std::exception_ptr)>;
    void execAhead(const std::string& sql, const std::vector<Value>& params, AheadDone done);
    // Reads the answer of the statement sent ahead, if any, and hands it on. Never throws.
    void takeAhead();

    // Whether a WriteBehind is queueing this connection's row writes.
    bool writingBehind() const { return writeBehindDepth_ > 0; }

    // A statement with `$n` parameters, for execTransaction.
    struct Statement {
        std::string sql;
        std::vector<Value> params;
    };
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
    std::optional<std::vector<Statement>> takeTransactionBehind();
    // Takes the writes a WriteBehind holds out of its queue, unsent, for the caller to run
    // (here or on another connection). Their "no row matched" check goes with them: meant for
    // INSERTs.
    std::vector<Statement> takeQueuedWrites();

private:
    friend class WriteBehind;
    friend class Query;
    friend class Transaction;

    // A row write held back by a WriteBehind.
    struct QueuedWrite {
        std::string sql;
        std::vector<Value> params;
        std::string noRowMessage;  // not empty: an answer that touched no row fails with it
        // A one-row INSERT whose text is this head ("INSERT INTO t (a, b) VALUES ") and one
        // value list: neighbours with the same head go as one multi-row INSERT.
        std::string insertHead;
        // A one-row UPDATE by key that sets none of its key columns: the table and the set and
        // key columns (quoted), its parameters being the set values, then the key values, of
        // these types. Neighbours of the same shape and different keys go as one UPDATE.
        std::string updateTable;
        std::vector<std::string> updateSets;
        std::vector<std::string> updateKeys;
        std::vector<Oid> types;
        // Rows the write stands for: an UPDATE or DELETE that touched fewer fails.
        long rows = 1;
    };
    // Queues a write; sends the queue once it reaches the WriteBehind's limit.
    void queueWrite(QueuedWrite write);
    // The queue with runs of one-row INSERTs into the same columns joined into multi-row ones:
    // the rows, their order and their triggers stay; only the statements are fewer.
    static std::vector<QueuedWrite> mergeInserts(std::vector<QueuedWrite> queue);
    // The same for runs of one-row UPDATEs of one shape: one UPDATE ... FROM (VALUES ...) per
    // run, a run ending where a key comes again, so each row is written once with its own values.
    static std::vector<QueuedWrite> mergeUpdates(std::vector<QueuedWrite> queue);
    // Sends the queue into the connection's pipeline, opening it first, without waiting for
    // the answers; takes those already in. A failure an ended WriteBehind left is raised first.
    void pushQueue();
    // Sends what is queued, ends the pipeline and checks every answer; throws the first
    // failure. A failure reported by an ended WriteBehind is raised here first.
    void sendQueue();
    // Reads the next answer of the statements in flight (or its closing null result).
    void takeAnswer();
    struct Waiting;
    // Reads every answer still in flight, waiting for them.
    void takeAnswers(Waiting& wait);
    // Syncs the pipeline, reads every answer left and leaves pipeline mode; the failure met,
    // if any, stays in pipelineFailure_.
    void endPipeline();
    [[noreturn]] void pipelineLost();
    // Reads the sync point that ends what was sent, every answer before it taken, and leaves
    // pipeline mode.
    void leavePipeline(Waiting& wait);
    // For a WriteBehind that an exception ends: what is queued or in flight goes, and the
    // connection's next statement (unless a rollback) says so. Never throws.
    void abandonWrites();
    // The name `sql` is prepared under on the session, preparing it now (and waiting) when it
    // is new; a failure to prepare is thrown as the statement's own.
    std::string preparedName(const std::string& sql, int params);
    // The name a pipeline runs a statement under: one already prepared, one being prepared
    // earlier in the same pipeline (`preparing`), or a new one whose PREPARE is sent now
    // (`preparedNow`, its answer to be read in turn); empty when it goes unprepared.
    std::string pipelineName(const std::string& sql, int params, const Oid* types,
                             std::map<std::string, std::string>& preparing, bool& preparedNow);
    // The name `sql` runs under now, counting the run; null when it is not prepared or is due
    // to be planned again (prepared anew under another name).
    const std::string* preparedFor(const std::string& sql);
    // `sql` is prepared under `name` on the server from now on.
    void rememberPrepared(const std::string& sql, const std::string& name);
    // Runs a statement after the writes in flight without ending the pipeline.
    Result execInPipeline(const std::string& sql, const std::vector<Value>& params = {});
    // A transaction block is open, or a Transaction's BEGIN waits to go with the next statement.
    bool inBlock() const;
    // Something held back waits to go before the next statement: a BEGIN, or savepoint steps.
    bool controlPending() const { return beginPending_ || !pendingSteps_.empty(); }
    // The held BEGIN and steps, in order; taken, so that they are sent once.
    std::vector<std::string> takeControl();
    // A statement after held control statements: all go in one round trip.
    Result execAfterControl(const std::string& sql, const std::vector<const char*>& values);
    // For a savepoint whose SAVEPOINT is still held (nothing ran in it): drops it, and anything
    // held after it; false when it was sent already.
    bool dropHeldSavepoint(const std::string& name);
    // Holds RELEASE SAVEPOINT for the next statement when it cannot fail: nothing in flight and
    // the block sound. False, holding nothing, otherwise.
    bool holdRelease(const std::string& name);
    // Commits a transaction whose row writes went behind with the COMMIT in the same pipeline.
    // False, doing nothing, when that is not safe: nothing went behind, or a write's outcome
    // is only known from its row count, which the server cannot refuse the COMMIT for.
    bool commitBehind();
    // For ROLLBACK and ROLLBACK TO: what is queued, and a failure not yet reported, belong to
    // the work being undone.
    Result execRollback(const std::string& sql);
    // Column defaults read nothing the queued writes change: evaluated without sending them.
    Result execBesideQueue(const std::string& sql);

    // Waits until a whole result can be taken without blocking, sending what libpq still holds
    // to send. Gives up, dropping the connection, after a silence longer than the statement
    // time-out or soon after a stop request.
    void waitForResult(Waiting& w);
    void ensureConnected();
    std::string identity() const;
    // Waits for the answer of what was just sent (`sent` is the PQsend... result) and returns
    // its last result, as PQexec does. Gives up, dropping the connection, after a silence
    // longer than the statement time-out or soon after a stop request.
    PGresult* awaitResult(int sent);
    [[noreturn]] void giveUp(const std::string& why);
    // libpq would print every server notice on standard error. Only what the server says as it
    // ends the session (an immediate shutdown, another backend's crash, a termination) is kept,
    // for the failure that the lost connection then raises; NOTICEs and ordinary WARNINGs of
    // scripts are dropped.
    static void receiveNotice(void* self, const PGresult* notice);
    // The message of a lost connection, with the server's parting words when it left some.
    std::string lostWith(std::string message);
    // Reads away what an earlier direct use of the handle (a COPY) left unread, as PQexec
    // does before it sends.
    void discardPending();

    std::string server_ = "localhost";
    int port_ = 5432;
    std::string database_;
    std::string username_ = "postgres";
    std::string password_;
    std::string applicationName_;
    int connectTimeout_ = 0;
    std::string sslMode_;
    std::string sslRootCert_;
    int statementTimeout_ = 0;

    PGconn* conn_ = nullptr;
    std::string partingWords_;  // see receiveNotice
    std::string lost_;  // see lostReason()
    bool connectFailed_ = false;
    std::function<void(const std::string&)> onReconnect_;
    // Statements prepared on this session, by text: the runs send the same few texts for
    // every row, so each is parsed and planned once, and again after 16, 64, 256... runs:
    // a plan chosen while a table was nearly empty (a scan of it) stays the server's generic
    // plan however large the table grows, and the session lives for a whole run.
    struct Prepared {
        std::string name;
        std::uint64_t runs = 0;
        std::uint64_t planAgainAt = 16;
    };
    std::map<std::string, Prepared> prepared_;
    unsigned preparedSeq_ = 0;
    // Statements the session holds on the server, those left behind by planning again included.
    std::size_t preparedOnServer_ = 0;
    std::string tablesOf_;  // identity of the database the cached table info came from
    std::map<std::string, TableInfo> tables_;
    unsigned tableInfoGeneration_ = 0;

    // A Transaction began and nothing has run in it yet: its BEGIN goes with the first
    // statement (in its pipeline), and a transaction that runs nothing costs no round trip.
    bool beginPending_ = false;
    // SAVEPOINT and RELEASE SAVEPOINT of nested Transactions, held the same way (after the
    // BEGIN, when that is held too): a step costs no round trip of its own.
    std::vector<std::string> pendingSteps_;
    int writeBehindDepth_ = 0;
    std::size_t queueLimit_ = 0;
    std::vector<QueuedWrite> queue_;
    bool queueInBlock_ = false;      // the first queued write came inside a transaction block
    // A statement sent in the pipeline whose answer is still to be read.
    struct InFlight {
        std::string sql;
        std::string prepared;      // a statement name being prepared, not yet usable
        std::string noRowMessage;  // as QueuedWrite
        long rows = 1;
        bool answered = false;     // its result was read; its closing null result is next
        bool commit = false;       // the COMMIT that ends the writes' transaction
    };
    bool pipelineOpen_ = false;
    bool pipelineOwnBlock_ = false;  // the pipeline began the transaction block itself
    std::deque<InFlight> inFlight_;
    std::map<std::string, std::string> preparing_;
    std::exception_ptr pipelineFailure_;  // the first failure among the answers read
    // A read sent ahead, its answer not yet taken.
    std::optional<std::pair<std::string, std::vector<Value>>> prefetched_;
    // A statement sent by execAhead, its answer not yet taken.
    struct Ahead {
        std::string sql;
        AheadDone done;
        std::exception_ptr failed;  // failed before it could be sent
    };
    std::optional<Ahead> ahead_;
    std::exception_ptr unreported_;  // a failure an ended WriteBehind could not throw
};

}  // namespace db
