#include "db/PipelinedWriter.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "db/Answer.h"
#include "db/Error.h"
#include "db/SentAhead.h"
#include "db/TransactionBlock.h"

namespace db {

namespace {

std::string messageOf(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown failure";
    }
}

bool sendControl(PGconn* c, const std::string& sql) {
    return PQsendQueryParams(c, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) != 0;
}

}  // namespace

void PipelinedWriter::beginWriteBehind(std::size_t limit) {
    if (queue_) {
        queue_->enter();
    } else {
        queue_.emplace(limit);
    }
}

void PipelinedWriter::endWriteBehind(bool unwinding) {
    if (!queue_ || !queue_->leave()) return;
    if (unwinding) {
        abandon();
    } else {
        try {
            send();
        } catch (...) {
            // Raised by the connection's next statement.
            if (!unreported_) unreported_ = std::current_exception();
        }
    }
    queue_.reset();
}

void PipelinedWriter::abandon() {
    const std::size_t dropped = queued() + (pipeline_ ? pipeline_->inFlight.size() : 0);
    dropQueued();
    if (pipeline_) {
        const bool ownBlock = pipeline_->ownBlock;
        try {
            // Their answers are read and let go; a block the pipeline opened itself has no
            // one else to roll it back.
            end();
            if (ownBlock) PQclear(session_.run("ROLLBACK"));
        } catch (...) {
            // The connection was given up: nothing of it stays.
        }
    }
    if (dropped > 0 && !unreported_) {
        unreported_ = std::make_exception_ptr(
            ClientError(std::to_string(dropped) +
                        " queued writes were dropped when an exception ended their write-behind"));
    }
}

void PipelinedWriter::queue(const RowWrite& write) {
    if (queue_->empty()) queue_->setCameInBlock(block_.open());
    queue_->add(write);
    if (queue_->full()) push();
}

void PipelinedWriter::queue(Statement statement) {
    if (queue_->empty()) queue_->setCameInBlock(block_.open());
    queue_->add(std::move(statement));
    if (queue_->full()) push();
}

bool PipelinedWriter::statementGoesBehind() const {
    if (unreported_) return false;
    return pipeline_ ? !pipeline_->ownBlock : queued() > 0 && block_.open();
}

void PipelinedWriter::push() {
    if (unreported_) {
        std::exception_ptr e = unreported_;
        unreported_ = nullptr;
        dropQueued();
        std::rethrow_exception(e);
    }
    // Held control statements go into an open pipeline even with no write behind them, so
    // that what follows there runs where it belongs (inside a savepoint, say).
    if (queued() == 0 && !(pipeline_ && block_.pending())) return;
    // Nothing more runs in a block a write already failed.
    if (queued() > 0) block_.requireSound("queued write");
    const bool cameInBlock = queue_ && queue_->cameInBlock();
    std::vector<QueuedWrite> writes = queue_ ? queue_->take() : std::vector<QueuedWrite>();
    auto refused = [this](const char* what) {
        // The pipeline is in an unknown state: nothing of it is sent again.
        session_.giveUp(std::string(what) + ": " + session_.lastError());
    };
    if (!pipeline_) {
        if (!session_.connected()) {
            // Writes of a transaction that the lost connection took with it go nowhere else.
            if (cameInBlock)
                throw ConnectionError("connection lost with " + std::to_string(writes.size()) +
                                      " queued writes of its transaction not sent");
            session_.ensureConnected();
        }
        sentAhead_.settle();
        session_.discardLeftovers();
        // Outside a transaction block the queue holds or fails as a whole, as inside one.
        const bool ownBlock = !block_.open();
        // Non-blocking while the pipeline is open, so that sending never waits on a server
        // that is itself waiting for its answers to be read.
        PGconn* c = session_.raw();
        PQsetnonblocking(c, 1);
        if (PQenterPipelineMode(c) != 1) {
            PQsetnonblocking(c, 0);
            throw ClientError(session_.lastError());
        }
        pipeline_.emplace();
        pipeline_->ownBlock = ownBlock;
        // A Transaction's held BEGIN goes first as well; the Transaction then ends the block.
        if (ownBlock) {
            if (!sendControl(c, "BEGIN")) refused("BEGIN not sent");
            pipeline_->inFlight.push_back({"BEGIN", {}, {}, 1, true});
        }
    }
    PGconn* c = session_.raw();
    // Held control statements go before the writes that came after them.
    for (std::string& step : block_.take()) {
        if (!sendControl(c, step)) refused("statement not sent");
        pipeline_->inFlight.push_back({std::move(step), {}, {}, 1, false});
    }
    for (QueuedWrite& w : writes) {
        const std::vector<const char*> values = parameterPointers(w.params);
        const Oid* types = w.types.empty() ? nullptr : w.types.data();
        bool preparedNow = false;
        const std::string name = prepared_.nameInPipeline(w.sql, static_cast<int>(values.size()),
                                                          types, pipeline_->preparing, preparedNow);
        if (preparedNow) pipeline_->inFlight.push_back({w.sql, name, {}, 1, false});
        if (!sendStatement(c, name, w.sql, values, types)) refused("statement not sent");
        pipeline_->inFlight.push_back(
            {std::move(w.sql), {}, std::move(w.noRowMessage), w.rows, false});
    }
    // Hands the server what it can take now and keeps what it already answered; the rest is
    // read when the pipeline ends, so the caller goes on with its work meanwhile.
    if (PQflush(c) < 0) refused("pipeline not sent");
    if (!PQconsumeInput(c)) session_.lost();
    while (!pipeline_->inFlight.empty() && !PQisBusy(c)) takeAnswer();
}

void PipelinedWriter::takeAnswer() {
    PGconn* c = session_.raw();
    InFlight& s = pipeline_->inFlight.front();
    PGresult* got = PQgetResult(c);
    if (PQstatus(c) != CONNECTION_OK) {
        PQclear(got);
        session_.lost();
    }
    if (s.answered) {
        // Each statement's answers end with a null result.
        if (got) {
            PQclear(got);
        } else {
            pipeline_->inFlight.pop_front();
        }
        return;
    }
    Result r(got);
    if (!r) session_.giveUp("pipeline answers out of step");
    s.answered = true;
    std::exception_ptr& failure = pipeline_->failure;
    if (PQresultStatus(r.get()) == PGRES_PIPELINE_ABORTED) {
        // Skipped by the server after the first failure.
    } else if (answerSucceeded(r.get())) {
        if (s.commit && std::strcmp(PQcmdStatus(r.get()), "ROLLBACK") == 0 && !failure) {
            failure = std::make_exception_ptr(
                ClientError("COMMIT rolled back: a statement of the transaction had failed"));
        } else if (!s.prepared.empty()) {
            pipeline_->preparing.erase(s.sql);
            prepared_.remember(s.sql, s.prepared);
        } else if (!failure && !s.noRowMessage.empty() && r.affected() < s.rows) {
            failure = std::make_exception_ptr(DatasetError(s.noRowMessage));
        }
    } else if (!failure) {
        failure = answerFailure(r.get(), s.sql, c);
    }
}

void PipelinedWriter::takeAnswers(Session::Waiting& wait) {
    while (!pipeline_->inFlight.empty()) {
        session_.waitForResult(wait);
        takeAnswer();
    }
}

std::exception_ptr PipelinedWriter::end() {
    if (!pipeline_) return nullptr;
    if (PQpipelineSync(session_.raw()) != 1)
        session_.giveUp("pipeline not sent: " + session_.lastError());
    Session::Waiting wait(session_.statementTimeout());
    takeAnswers(wait);
    session_.readSync(wait);
    std::exception_ptr failure = pipeline_->failure;
    pipeline_.reset();
    return failure;
}

Result PipelinedWriter::runInPipeline(const std::string& sql, const std::vector<Value>& params) {
    // After the writes in flight, in the same pipeline: ending it here would end (and, in a
    // block of its own, commit) their transaction early.
    PGconn* c = session_.raw();
    const std::vector<const char*> values = parameterPointers(params);
    // Inside a block a stale plan could not be retried: `*` lists go unprepared, as in exec.
    bool preparedNow = false;
    const std::string name =
        PreparedStatements::resultFollowsTable(sql)
            ? std::string()
            : prepared_.nameInPipeline(sql, static_cast<int>(values.size()), nullptr,
                                       pipeline_->preparing, preparedNow);
    if (preparedNow) pipeline_->inFlight.push_back({sql, name, {}, 1, false});
    if (!sendStatement(c, name, sql, values) || !PQsendFlushRequest(c))
        session_.giveUp("statement not sent: " + session_.lastError());
    Session::Waiting wait(session_.statementTimeout());
    takeAnswers(wait);
    session_.waitForResult(wait);
    PGresult* raw = PQgetResult(c);
    if (PQstatus(c) != CONNECTION_OK) {
        PQclear(raw);
        session_.lost();
    }
    std::unique_ptr<PGresult, void (*)(PGresult*)> r(raw, &PQclear);
    for (;;) {
        session_.waitForResult(wait);
        PGresult* rest = PQgetResult(c);
        if (!rest) break;
        PQclear(rest);
    }
    if (!r) session_.giveUp("pipeline answers out of step");
    if (PQresultStatus(r.get()) == PGRES_PIPELINE_ABORTED) {
        // An earlier write failed: raised now, and again when the writes end.
        std::rethrow_exception(pipeline_->failure ? pipeline_->failure
                                                  : std::make_exception_ptr(ClientError(
                                                        "pipeline aborted before: " + sql)));
    }
    Result answer;
    try {
        answer = session_.check(r.release(), sql);
    } catch (...) {
        // The server skips what follows until the pipeline ends; so must the commit.
        if (pipeline_ && !pipeline_->failure) pipeline_->failure = std::current_exception();
        throw;
    }
    // A write that touched no row fails nothing on the server: raised here all the same.
    if (pipeline_->failure) std::rethrow_exception(pipeline_->failure);
    return answer;
}

void PipelinedWriter::send() {
    sentAhead_.takeAhead();
    if (queued() == 0 && !pipeline_) {
        push();  // raises a failure an ended WriteBehind left
        return;
    }
    push();
    const bool ownBlock = pipeline_->ownBlock;
    std::exception_ptr failure = end();
    if (ownBlock) {
        session_.check(session_.run(failure ? "ROLLBACK" : "COMMIT"), "COMMIT");
    } else if (failure && PQtransactionStatus(session_.raw()) == PQTRANS_INTRANS) {
        // A write that touched no row leaves the block open, with the writes after it done:
        // nothing more may run in it, so that none of them can be committed by mistake.
        block_.writeFailed(messageOf(failure));
    }
    if (failure) std::rethrow_exception(failure);
}

bool PipelinedWriter::commitBehind() {
    if (idle()) return false;
    if (pipeline_ && pipeline_->failure) return false;  // known already: the COMMIT must not go
    if (pipeline_ && pipeline_->ownBlock) return false;
    if (queue_ && queue_->countsRows()) return false;
    if (pipeline_)
        for (const InFlight& f : pipeline_->inFlight)
            if (!f.noRowMessage.empty()) return false;
    push();
    // After a failed write the server skips the COMMIT, and the block stays aborted for the
    // caller's rollback.
    if (!sendControl(session_.raw(), "COMMIT"))
        session_.giveUp("COMMIT not sent: " + session_.lastError());
    pipeline_->inFlight.push_back({"COMMIT", {}, {}, 1, false, true});
    std::exception_ptr failure = end();
    if (failure) std::rethrow_exception(failure);
    return true;
}

void PipelinedWriter::undo() {
    dropQueued();
    unreported_ = nullptr;
    // Writes already sent belong to the work being undone: their answers are read and let
    // go; a block the pipeline opened itself is closed by the rollback that follows.
    end();
}

std::vector<Statement> PipelinedWriter::takeQueued() {
    return queue_ ? queue_->takeStatements() : std::vector<Statement>();
}

std::optional<std::vector<Statement>> PipelinedWriter::takeTransactionBehind() {
    if (!block_.beginHeld() || block_.stepsHeld() || pipeline_ || unreported_) return std::nullopt;
    if (queue_ && queue_->countsRows()) return std::nullopt;
    return takeQueued();
}

void PipelinedWriter::sessionClosing() {
    dropQueued();
    pipeline_.reset();
    if (unreported_) {
        // Last resort: the failure had no statement left to be raised by.
        try {
            std::rethrow_exception(unreported_);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "write-behind failure never reported: %s\n", e.what());
        }
        unreported_ = nullptr;
    }
}

std::size_t PipelinedWriter::runTransactions(
    const std::vector<std::vector<Statement>>& transactions, std::exception_ptr& failure) {
    struct Sent {
        std::size_t transaction;
        const Statement* statement;  // null for BEGIN and COMMIT
        const char* control;         // "BEGIN" or "COMMIT"
        std::string prepared;        // a statement name being prepared, not yet usable
    };
    std::vector<Sent> sent;
    PreparedStatements::Preparing preparing;
    std::size_t committed = 0;
    std::size_t failed = transactions.size();
    {
        const PipelineMode pipeline(session_);
        PGconn* c = session_.raw();
        auto refused = [this]() {
            // The pipeline is in an unknown state: nothing of it is sent again.
            session_.giveUp("pipelined transaction not sent: " + session_.lastError());
        };
        auto control = [&](std::size_t t, const char* word) {
            if (!sendControl(c, word)) refused();
            sent.push_back({t, nullptr, word, {}});
        };
        // No sync point between the transactions: after a failure the server skips everything
        // up to the single one at the end.
        for (std::size_t t = 0; t < transactions.size(); ++t) {
            control(t, "BEGIN");
            for (const Statement& s : transactions[t]) {
                const std::vector<const char*> values = parameterPointers(s.params);
                std::string name;
                if (!PreparedStatements::resultFollowsTable(s.sql)) {
                    bool preparedNow = false;
                    name = prepared_.nameInPipeline(s.sql, static_cast<int>(values.size()), nullptr,
                                                    preparing, preparedNow);
                    if (preparedNow) sent.push_back({t, &s, nullptr, name});
                }
                if (!sendStatement(c, name, s.sql, values)) refused();
                sent.push_back({t, &s, nullptr, {}});
            }
            control(t, "COMMIT");
        }
        if (PQpipelineSync(c) != 1) refused();

        Session::Waiting wait(session_.statementTimeout());
        auto next = [&]() {
            session_.waitForResult(wait);
            return PQgetResult(c);
        };
        for (const Sent& s : sent) {
            Result r(next());
            session_.requireSound();
            if (!r) session_.giveUp("pipeline answers out of step");
            const ExecStatusType st = PQresultStatus(r.get());
            const std::string sql = s.statement ? s.statement->sql : std::string(s.control);
            if (st == PGRES_PIPELINE_ABORTED) {
                // Skipped by the server after the first failure.
            } else if (answerSucceeded(r.get())) {
                if (!s.prepared.empty())
                    prepared_.remember(sql, s.prepared);
                else if (!s.statement && std::strcmp(s.control, "COMMIT") == 0 &&
                         failed == transactions.size())
                    committed = s.transaction + 1;
            } else if (!failure) {
                failed = s.transaction;
                failure = answerFailure(r.get(), sql, c);
            }
            // Each statement's answers end with a null result.
            for (;;) {
                PGresult* extra = next();
                if (!extra) break;
                PQclear(extra);
            }
        }
        session_.readSync(wait);
    }
    // The failed statement left its block aborted, with its COMMIT skipped.
    if (failure && PQtransactionStatus(session_.raw()) != PQTRANS_IDLE)
        PQclear(session_.run("ROLLBACK"));
    return committed;
}

}  // namespace db
