#include "db/PreparedStatements.h"

#include <cctype>
#include <string_view>

#include "db/Session.h"
#include "db/SqlText.h"

namespace db {

namespace {

bool planOutdated(PGresult* r) {
    if (!r || PQresultStatus(r) != PGRES_FATAL_ERROR) return false;
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    return state && std::string(state) == "0A000";  // "cached plan must not change result type"
}

}  // namespace

std::vector<const char*> parameterPointers(const std::vector<Value>& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    return values;
}

int sendStatement(PGconn* conn, const std::string& name, const std::string& sql,
                  const std::vector<const char*>& values, const Oid* types) {
    const int n = static_cast<int>(values.size());
    return name.empty()
               ? PQsendQueryParams(conn, sql.c_str(), n, types, values.data(), nullptr, nullptr, 0)
               : PQsendQueryPrepared(conn, name.c_str(), n, values.data(), nullptr, nullptr, 0);
}

bool PreparedStatements::worthPreparing(const std::string& sql) {
    std::size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    std::size_t fim = i;
    while (fim < sql.size() && std::isalpha(static_cast<unsigned char>(sql[fim]))) ++fim;
    const std::string word = lowerAscii(std::string_view(sql).substr(i, fim - i));
    return word == "select" || word == "insert" || word == "update" || word == "delete";
}

// A prepared plan goes stale when its result type changes. A `*` list (`select *`, `t.*`,
// `returning *`) changes with any column added. Named columns change type only with an
// ALTER TYPE; keeping them prepared keeps the stock statements cheap. A star that only counts
// or multiplies (`count(*)`, `a * b`) leaves the statement prepared: sent unprepared, it is
// planned again at every execution.
bool PreparedStatements::resultFollowsTable(const std::string& sql) {
    const std::string lower = lowerAscii(sql);
    if (lower.find('*') == std::string::npos) return false;
    if (lower.find("select") == std::string::npos && lower.find("returning") == std::string::npos)
        return false;
    // Stars in comments or after DISTINCT ON (...) are not told apart: taken as lists.
    if (lower.find("/*") != std::string::npos || lower.find("distinct on") != std::string::npos)
        return true;
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    auto wordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (std::size_t i = lower.find('*'); i != std::string::npos; i = lower.find('*', i + 1)) {
        std::size_t j = i;
        while (j > 0 && space(lower[j - 1])) --j;
        if (j == 0) return true;
        const char before = lower[j - 1];
        if (before == '.' || before == ',') return true;
        std::size_t k = j;
        while (k > 0 && wordChar(lower[k - 1])) --k;
        const std::string_view word = std::string_view(lower).substr(k, j - k);
        if (word == "select" || word == "distinct" || word == "all" || word == "returning")
            return true;
    }
    return false;
}

Result PreparedStatements::run(const std::string& sql, const std::vector<const char*>& values) {
    PGconn* conn = session_.raw();
    const int n = static_cast<int>(values.size());
    // Texts without parameters (literal key conditions) differ row by row: not worth keeping.
    // Inside a transaction block a stale plan would abort the caller's transaction before the
    // retry below could run, so statements that may meet one go unprepared there.
    if (n == 0 || !worthPreparing(sql) ||
        (PQtransactionStatus(conn) != PQTRANS_IDLE && resultFollowsTable(sql)))
        return session_.check(session_.awaitResult(sendStatement(conn, {}, sql, values)), sql);

    const std::string name = nameFor(sql, n);
    conn = session_.raw();
    PGresult* r = session_.awaitResult(sendStatement(conn, name, sql, values));
    if (planOutdated(r)) {
        // A table changed shape under the prepared text: the statement was refused before it
        // ran, so it is safe to send it once more unprepared.
        PQclear(r);
        PQclear(session_.run("DEALLOCATE " + name));
        prepared_.erase(sql);
        if (onServer_ > 0) --onServer_;
        r = session_.awaitResult(sendStatement(session_.raw(), {}, sql, values));
    }
    return session_.check(r, sql);
}

const std::string* PreparedStatements::nameForRun(const std::string& sql) {
    const auto it = prepared_.find(sql);
    if (it == prepared_.end()) return nullptr;
    Prepared& p = it->second;
    if (++p.runs < p.planAgainAt) return &p.name;
    p.planAgainAt *= 4;
    return nullptr;
}

void PreparedStatements::remember(const std::string& sql, const std::string& name) {
    prepared_[sql].name = name;
    ++onServer_;
}

void PreparedStatements::forget() {
    prepared_.clear();
    onServer_ = 0;
}

std::string PreparedStatements::nameFor(const std::string& sql, int params) {
    if (const std::string* name = nameForRun(sql)) return *name;
    if (onServer_ >= kMaxPrepared && PQtransactionStatus(session_.raw()) == PQTRANS_IDLE) {
        session_.check(session_.run("DEALLOCATE ALL"), "DEALLOCATE ALL");
        forget();
    }
    std::string name = "vex" + std::to_string(++seq_);
    session_.check(session_.awaitResult(
                       PQsendPrepare(session_.raw(), name.c_str(), sql.c_str(), params, nullptr)),
                   sql);
    remember(sql, name);
    return name;
}

std::string PreparedStatements::nameInPipeline(const std::string& sql, int params, const Oid* types,
                                               Preparing& preparing, bool& preparedNow) {
    preparedNow = false;
    if (params == 0 || !worthPreparing(sql)) return {};
    if (auto it = preparing.find(sql); it != preparing.end()) return it->second;
    if (const std::string* name = nameForRun(sql)) return *name;
    if (onServer_ + preparing.size() >= kMaxPrepared) {
        // Nothing is deallocated in the middle of a pipeline: the last name, if any, still runs.
        const auto it = prepared_.find(sql);
        return it == prepared_.end() ? std::string() : it->second.name;
    }
    std::string name = "vex" + std::to_string(++seq_);
    if (!PQsendPrepare(session_.raw(), name.c_str(), sql.c_str(), params, types))
        session_.giveUp("statement not sent: " + session_.lastError());
    preparing.emplace(sql, name);
    preparedNow = true;
    return name;
}

}  // namespace db
