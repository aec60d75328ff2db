#pragma once
// The writes of a connection that go without waiting for their answers: the queue a WriteBehind
// fills, the pipeline it is sent in, and whole transactions sent in one pipeline.
//
// Contract (see db/WriteBehind.h for the caller's side): the queue exists while a WriteBehind
// lives and is sent, joined (db/WriteQueue.h), into the session's pipeline when it reaches its
// limit and before any other statement; its answers are read as they come and, at the latest,
// when the pipeline ends. The pipeline either opens its own transaction block (outside one),
// which it commits or rolls back itself, or runs inside the caller's; which one is fixed when it
// opens. The first failure among the answers is kept and raised when the writes end (send(),
// commitBehind()) or by a statement run behind them (runInPipeline()). A failure that leaves the
// caller's block open on the server (a write that matched no row) marks the block failed
// (db/TransactionBlock.h), which then refuses every statement but a rollback. A failure that no
// statement could raise yet (unreported) is raised by the next one, unless that is a rollback.
#include <cstddef>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "db/PreparedStatements.h"
#include "db/Result.h"
#include "db/RowWrite.h"
#include "db/Session.h"
#include "db/Statement.h"
#include "db/WriteQueue.h"

namespace db {

class SentAhead;
class TransactionBlock;

class PipelinedWriter {
public:
    PipelinedWriter(Session& session, PreparedStatements& prepared, SentAhead& sentAhead,
                    TransactionBlock& block)
        : session_(session), prepared_(prepared), sentAhead_(sentAhead), block_(block) {}
    PipelinedWriter(const PipelinedWriter&) = delete;
    PipelinedWriter& operator=(const PipelinedWriter&) = delete;

    // A WriteBehind begins and ends; nested ones share the outermost one's queue and limit.
    // The outermost one's end sends what is left, or drops it when an exception unwinds it.
    void beginWriteBehind(std::size_t limit);
    void endWriteBehind(bool unwinding);
    bool writingBehind() const { return queue_.has_value(); }
    std::size_t queued() const { return queue_ ? queue_->size() : 0; }
    // Nothing queued and nothing in flight.
    bool idle() const { return queued() == 0 && !pipeline_; }
    bool pipelineOpen() const { return pipeline_.has_value(); }

    // Queues a write (only while writingBehind()); sends the queue once it is full.
    void queue(const RowWrite& write);
    void queue(Statement statement);

    // Whether the next statement belongs behind the writes, in their pipeline: they run inside
    // the caller's block and no failure waits to be reported first.
    bool statementGoesBehind() const;
    // Runs a statement after the writes in flight without ending the pipeline (so that it
    // sees them, and their failure is raised here).
    Result runInPipeline(const std::string& sql, const std::vector<Value>& params = {});

    // Sends the queue into the pipeline, opening it first, without waiting for the answers;
    // takes those already in. A failure not yet reported is raised first.
    void push();
    // Sends what is queued, ends the pipeline and checks every answer; throws the first failure.
    void send();
    // Commits a transaction whose row writes went behind with the COMMIT in the same pipeline.
    // False, doing nothing, when that is not safe: nothing went behind, or a write's outcome
    // is only known from its row count, which the server cannot refuse the COMMIT for.
    bool commitBehind();
    // For a rollback: what is queued, writes in flight (read and let go) and a failure not yet
    // reported belong to the work being undone.
    void undo();
    // Queued writes that never reached the server, dropped with what they belonged to.
    void dropQueued() {
        if (queue_) queue_->clear();
    }
    void forgetUnreported() { unreported_ = nullptr; }

    // The queued writes, unsent, as plain statements, for the caller to run elsewhere.
    std::vector<Statement> takeQueued();
    // The writes of a transaction whose BEGIN is still held and which has run nothing else,
    // when none needs its row count checked; otherwise nullopt, taking nothing.
    std::optional<std::vector<Statement>> takeTransactionBehind();
    // The queue with its writes set aside while `run` works beside them, then put back.
    template <class Run>
    auto besideQueue(Run run) {
        std::optional<WriteQueue> held;
        held.swap(queue_);
        struct Restore {
            std::optional<WriteQueue>& queue;
            std::optional<WriteQueue>& held;
            ~Restore() { queue.swap(held); }
        } restore{queue_, held};
        return run();
    }

    // Runs transactions (each BEGIN, its statements, COMMIT) one after the other in one
    // pipeline, on a connected session with no block open; see Connection::execTransactions.
    std::size_t runTransactions(const std::vector<std::vector<Statement>>& transactions,
                                std::exception_ptr& failure);

    // The session is closing: the queue, the pipeline and a failure not reported go with it
    // (the failure written to stderr, its last chance to be seen).
    void sessionClosing();

private:
    // A statement sent in the pipeline whose answer is still to be read.
    struct InFlight {
        std::string sql;
        std::string prepared;      // a statement name being prepared, not yet usable
        std::string noRowMessage;  // as QueuedWrite
        long rows = 1;
        bool answered = false;  // its result was read; its closing null result is next
        bool commit = false;    // the COMMIT that ends the writes' transaction
    };
    struct OpenPipeline {
        bool ownBlock = false;  // the pipeline began the transaction block itself
        std::deque<InFlight> inFlight;
        PreparedStatements::Preparing preparing;
        std::exception_ptr failure;  // the first failure among the answers read
    };

    // For a WriteBehind that an exception ends: what is queued or in flight goes, and the
    // connection's next statement (unless a rollback) says so. Never throws.
    void abandon();
    // Reads the next answer of the statements in flight (or its closing null result).
    void takeAnswer();
    void takeAnswers(Session::Waiting& wait);
    // Syncs the pipeline, reads every answer left and leaves pipeline mode; returns the first
    // failure met.
    std::exception_ptr end();

    Session& session_;
    PreparedStatements& prepared_;
    SentAhead& sentAhead_;
    TransactionBlock& block_;
    std::optional<WriteQueue> queue_;       // while a WriteBehind lives
    std::optional<OpenPipeline> pipeline_;  // while writes are in flight
    std::exception_ptr unreported_;         // a failure an ended WriteBehind could not throw
};

}  // namespace db
