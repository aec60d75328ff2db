#include "db/SentAhead.h"

#include "db/Error.h"
#include "db/PreparedStatements.h"
#include "db/Session.h"

namespace db {

bool SentAhead::prefetching(const std::string& sql, const std::vector<Value>& params) const {
    const auto* p = std::get_if<Prefetch>(&owed_);
    return p && p->sql == sql && p->params == params;
}

bool SentAhead::prefetch(const std::string& sql, const std::vector<Value>& params) {
    if (!sendStatement(session_.raw(), {}, sql, parameterPointers(params))) return false;
    owed_ = Prefetch{sql, params};
    return true;
}

std::optional<Result> SentAhead::takePrefetched(const std::string& sql,
                                                const std::vector<Value>& params) {
    if (!prefetching(sql, params)) return std::nullopt;
    owed_ = std::monostate{};
    return session_.check(session_.awaitResult(1), sql);
}

void SentAhead::ahead(const std::string& sql, const std::vector<Value>& params, Done done) {
    const std::vector<const char*> values = parameterPointers(params);
    std::string name;
    // Prepared once, so that every later send runs a generic plan instead of planning the
    // statement again; without a stale-plan retry here, `*` lists go unprepared. A failure to
    // prepare is the statement's own: it reaches the callback as the answer would have.
    if (!params.empty() && PreparedStatements::worthPreparing(sql) &&
        !PreparedStatements::resultFollowsTable(sql)) {
        try {
            name = prepared_.nameFor(sql, static_cast<int>(params.size()));
        } catch (...) {
            owed_ = Ahead{sql, std::move(done), std::current_exception()};
            return;
        }
    }
    if (!sendStatement(session_.raw(), name, sql, values))
        session_.giveUp("statement not sent: " + session_.lastError());
    owed_ = Ahead{sql, std::move(done), nullptr};
}

void SentAhead::takeAhead() {
    auto* owed = std::get_if<Ahead>(&owed_);
    if (!owed) return;
    Ahead a = std::move(*owed);
    owed_ = std::monostate{};
    Result r;
    std::exception_ptr failure = a.failed;
    if (!failure) {
        try {
            r = session_.check(session_.awaitResult(1), a.sql);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    try {
        a.done(r, failure);
    } catch (...) {
        // What the answer meant is the caller's to report; nothing to add here.
    }
}

void SentAhead::settle() {
    takeAhead();
    if (std::holds_alternative<Prefetch>(owed_)) {
        // Read and let go, within the statement time-out and heeding a stop request.
        owed_ = std::monostate{};
        PQclear(session_.awaitResult(1));
    }
}

void SentAhead::sessionClosing() {
    if (auto* a = std::get_if<Ahead>(&owed_); a && !a->failed) {
        a->failed = std::make_exception_ptr(
            ConnectionError("connection closed before the answer of: " + a->sql));
    }
    takeAhead();
    owed_ = std::monostate{};
}

}  // namespace db
