#pragma once
// The one statement a session may have sent outside any pipeline without waiting for its
// answer: a read sent ahead of the exec() that will want it (a prefetch), or a statement whose
// answer goes to a callback (execAhead).
//
// Contract: at most one is owed at a time, and which kind it is is the type of what is held.
// Its answer is read before anything else is sent on the session (settle()): a prefetch that
// nobody asked for is read and let go; an ahead's answer, or its failure, reaches its callback,
// which never throws out. A session that closes hands an ahead's callback a ConnectionError.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "db/Result.h"
#include "db/Statement.h"

namespace db {

class Session;
class PreparedStatements;

class SentAhead {
public:
    using Done = std::function<void(const Result&, std::exception_ptr)>;

    SentAhead(Session& session, PreparedStatements& prepared)
        : session_(session), prepared_(prepared) {}
    SentAhead(const SentAhead&) = delete;
    SentAhead& operator=(const SentAhead&) = delete;

    // Whether this very read is the prefetch on its way.
    bool prefetching(const std::string& sql, const std::vector<Value>& params) const;
    // Sends a read unprepared on the idle, connected session; false when libpq refused it.
    bool prefetch(const std::string& sql, const std::vector<Value>& params);
    // The answer of the prefetch when it is this read (taken: it is read once); else nullopt.
    std::optional<Result> takePrefetched(const std::string& sql, const std::vector<Value>& params);

    // Sends a statement on the idle, connected session and returns without its answer; a
    // failure to prepare it becomes its answer.
    void ahead(const std::string& sql, const std::vector<Value>& params, Done done);
    // Reads the answer of the statement sent ahead, if any, and hands it on. Never throws.
    void takeAhead();

    // Reads what is owed, so that the session can send something else.
    void settle();
    // The session is closing: an ahead's answer will never come.
    void sessionClosing();

private:
    struct Prefetch {
        std::string sql;
        std::vector<Value> params;
    };
    struct Ahead {
        std::string sql;
        Done done;
        std::exception_ptr failed;  // failed before it could be sent
    };

    Session& session_;
    PreparedStatements& prepared_;
    std::variant<std::monostate, Prefetch, Ahead> owed_;
};

}  // namespace db
