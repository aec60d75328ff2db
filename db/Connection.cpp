#include "db/Connection.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "db/Error.h"
#include "db/SqlText.h"

namespace db {

namespace {

std::string trimmed(const char* msg) {
    std::string s = msg ? msg : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Pipeline mode for one call: non-blocking while it is under way, blocking again afterwards;
// holds the handle by reference, since a failure may drop the connection meanwhile.
class PipelineScope {
public:
    explicit PipelineScope(PGconn*& c) : c_(c) {
        PQsetnonblocking(c_, 1);
        if (PQenterPipelineMode(c_) != 1) {
            PQsetnonblocking(c_, 0);
            throw ClientError(trimmed(PQerrorMessage(c_)));
        }
    }
    ~PipelineScope() {
        if (!c_) return;
        if (PQpipelineStatus(c_) != PQ_PIPELINE_OFF) PQexitPipelineMode(c_);
        PQsetnonblocking(c_, 0);
    }
    PipelineScope(const PipelineScope&) = delete;
    PipelineScope& operator=(const PipelineScope&) = delete;

private:
    PGconn*& c_;
};

std::function<bool()>& stopCheck() {
    static std::function<bool()> check;
    return check;
}

bool stopRequested() {
    const auto& check = stopCheck();
    return check && check();
}

std::atomic<bool> stopActed{false};

// The cancel request goes out on a thread of its own: on a path that went silent it would
// wait for ever, and the caller gives up on its own clock.
void sendCancel(PGconn* conn) {
    PGcancel* cancel = PQgetCancel(conn);
    if (!cancel) return;
    std::thread([cancel] {
        char err[256];
        PQcancel(cancel, err, sizeof err);
        PQfreeCancel(cancel);
    }).detach();
}

// Row statements are worth preparing; transaction control and DDL are not.
bool worthPreparing(const std::string& sql) {
    std::size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    std::size_t fim = i;
    while (fim < sql.size() && std::isalpha(static_cast<unsigned char>(sql[fim]))) ++fim;
    const std::string word = lowerAscii(std::string_view(sql).substr(i, fim - i));
    return word == "select" || word == "insert" || word == "update" || word == "delete";
}

// A prepared plan goes stale when its result type changes. A `*` list (`select *`, `t.*`,
// `returning *`) changes with any column added, so inside a transaction, where the retry
// cannot run, such a statement goes unprepared. Named columns change type only with an
// ALTER TYPE; keeping them prepared keeps the stock statements cheap. A star that only counts
// or multiplies (`count(*)`, `a * b`) leaves the statement prepared: sent unprepared, it is
// planned again at every execution.
bool resultFollowsTable(const std::string& sql) {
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

bool planOutdated(PGresult* r) {
    if (!r || PQresultStatus(r) != PGRES_FATAL_ERROR) return false;
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    return state && std::string(state) == "0A000";  // "cached plan must not change result type"
}

constexpr std::size_t kMaxPrepared = 1000;

// libpq's view of parameter values: pointers into `params`, which must outlive the send.
std::vector<const char*> pointersTo(const std::vector<Value>& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    return values;
}

// Sends `sql` as the prepared statement `name`, or unprepared when `name` is empty.
int sendStatement(PGconn* conn, const std::string& name, const std::string& sql,
                  const std::vector<const char*>& values, const Oid* types = nullptr) {
    const int n = static_cast<int>(values.size());
    return name.empty()
               ? PQsendQueryParams(conn, sql.c_str(), n, types, values.data(), nullptr, nullptr, 0)
               : PQsendQueryPrepared(conn, name.c_str(), n, values.data(), nullptr, nullptr, 0);
}

// Held control statements run ahead of `sql` in one simple query.
std::string afterControl(const std::vector<std::string>& control, const std::string& sql) {
    std::string text;
    for (const std::string& c : control) text += c + "; ";
    return text + sql;
}

}  // namespace

void Connection::setStopCheck(std::function<bool()> check) {
    stopCheck() = std::move(check);
    stopActed = false;
}

bool Connection::stopHasActed() { return stopActed; }

long Result::affected() const {
    if (!r_) return 0;
    const char* n = PQcmdTuples(r_.get());
    return (n && *n) ? std::strtol(n, nullptr, 10) : 0;
}

const ColumnInfo* TableInfo::column(const std::string& lowerName) const {
    for (const auto& c : columns)
        if (c.name == lowerName) return &c;
    return nullptr;
}

std::vector<std::string> TableInfo::primaryKey() const {
    std::vector<std::string> keys;
    for (const auto& c : columns)
        if (c.primaryKey) keys.push_back(c.name);
    return keys;
}

Connection::~Connection() { disconnect(); }

void Connection::copyParametersFrom(const Connection& other) {
    server_ = other.server_;
    password_ = other.password_;
    username_ = other.username_;
    port_ = other.port_;
    database_ = other.database_;
    connectTimeout_ = other.connectTimeout_;
    statementTimeout_ = other.statementTimeout_;
    applicationName_ = other.applicationName_;
    sslMode_ = other.sslMode_;
    sslRootCert_ = other.sslRootCert_;
}

bool Connection::sameParametersAs(const Connection& other) const {
    return server_ == other.server_ && password_ == other.password_ &&
           username_ == other.username_ && port_ == other.port_ &&
           database_ == other.database_ && connectTimeout_ == other.connectTimeout_ &&
           statementTimeout_ == other.statementTimeout_ && sslMode_ == other.sslMode_ &&
           sslRootCert_ == other.sslRootCert_;
}

std::string Connection::identity() const {
    return server_ + '\x1f' + std::to_string(port_) + '\x1f' + database_;
}

void Connection::connect() {
    // What took the connection down, told once it is back.
    const std::string lostBefore = lostReason();
    disconnect();
    const std::string port = std::to_string(port_);
    const std::string timeout = std::to_string(connectTimeout_);
    // ISO dates and exact floats are what the value readers expect.
    std::string options = "-c DateStyle=ISO,YMD -c extra_float_digits=3";
    if (statementTimeout_ > 0)
        options += " -c statement_timeout=" + std::to_string(statementTimeout_ * 1000LL);
    // Keepalives and a send time-out notice a server or network that vanished while the
    // session waits; without them a dead peer is waited for as long as the system allows.
    const char* keys[] = {"host",     "port",    "dbname",          "user",
                          "password", "application_name", "connect_timeout", "client_encoding",
                          "options",  "sslmode", "sslrootcert", "keepalives", "keepalives_idle",
                          "keepalives_interval", "keepalives_count", "tcp_user_timeout", nullptr};
    const char* values[] = {server_.c_str(),
                            port.c_str(),
                            database_.c_str(),
                            username_.c_str(),
                            password_.c_str(),
                            applicationName_.empty() ? nullptr : applicationName_.c_str(),
                            connectTimeout_ > 0 ? timeout.c_str() : nullptr,
                            "UTF8",
                            options.c_str(),
                            sslMode_.empty() ? nullptr : sslMode_.c_str(),
                            sslRootCert_.empty() ? nullptr : sslRootCert_.c_str(),
                            "1",
                            "30",
                            "10",
                            "3",
                            "60000",  // milliseconds
                            nullptr};
    // Skip the keys whose value is null: libpq would take them as the end of the list.
    std::vector<const char*> k, v;
    for (int i = 0; keys[i]; ++i) {
        if (!values[i]) continue;
        k.push_back(keys[i]);
        v.push_back(values[i]);
    }
    k.push_back(nullptr);
    v.push_back(nullptr);
    PGconn* c = PQconnectdbParams(k.data(), v.data(), 0);
    if (!c || PQstatus(c) != CONNECTION_OK) {
        std::string msg = c ? trimmed(PQerrorMessage(c)) : "out of memory while connecting";
        if (c) PQfinish(c);
        lost_ = msg;
        connectFailed_ = true;
        throw ConnectionError(msg);
    }
    conn_ = c;
    partingWords_.clear();
    PQsetNoticeReceiver(conn_, &Connection::receiveNotice, this);
    connectFailed_ = false;
    if (!lostBefore.empty() && onReconnect_) {
        try {
            onReconnect_(lostBefore);
        } catch (...) {
            // Telling about it must not undo a connection that is up.
        }
    }
    if (tablesOf_ != identity()) {
        tables_.clear();
        ++tableInfoGeneration_;
        tablesOf_ = identity();
    }
}

void Connection::disconnect() {
    if (ahead_ && !ahead_->failed) {
        ahead_->failed = std::make_exception_ptr(
            ConnectionError("connection closed before the answer of: " + ahead_->sql));
    }
    takeAhead();
    beginPending_ = false;  // the transaction went with the session
    pendingSteps_.clear();
    queue_.clear();
    prefetched_.reset();
    inFlight_.clear();
    preparing_.clear();
    pipelineOpen_ = false;
    pipelineFailure_ = nullptr;
    if (unreported_) {
        // Last resort: the failure had no statement left to be raised by.
        try {
            std::rethrow_exception(unreported_);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "write-behind failure never reported: %s\n", e.what());
        }
        unreported_ = nullptr;
    }
    prepared_.clear();
    preparedOnServer_ = 0;
    if (conn_) {
        PQfinish(conn_);
        conn_ = nullptr;
    }
    lost_.clear();
    connectFailed_ = false;
}

bool Connection::connected() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

std::string Connection::lostReason() const {
    if (!lost_.empty()) return lost_;
    // Broken under a direct use of the handle (a COPY), not yet dropped.
    if (conn_ && PQstatus(conn_) != CONNECTION_OK) {
        const std::string msg = trimmed(PQerrorMessage(conn_));
        return msg.empty() ? "connection to the server was lost" : msg;
    }
    return {};
}

void Connection::ensureConnected() {
    if (connected()) return;
    if (stopRequested()) {
        stopActed = true;
        throw ConnectionError("stop requested: the connection is not opened again");
    }
    connect();
}

void Connection::giveUp(const std::string& why) {
    std::string message = lostWith(why);
    disconnect();  // the statement may have run: it is never sent again
    lost_ = message;
    throw ConnectionError(message);
}

void Connection::receiveNotice(void* self, const PGresult* notice) {
    const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
    const char* state = PQresultErrorField(notice, PG_DIAG_SQLSTATE);
    const char* text = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
    if (!severity || !text) return;
    const std::string level = severity;
    // Class 57, operator intervention: the session is being ended (shutdown, crash, a
    // terminate request); a FATAL or PANIC ends it whatever its state.
    const bool ending = level == "FATAL" || level == "PANIC" ||
                        ((level == "WARNING" || level == "ERROR") && state &&
                         std::string_view(state).substr(0, 2) == "57");
    if (ending) static_cast<Connection*>(self)->partingWords_ = text;
}

std::string Connection::lostWith(std::string message) {
    if (!partingWords_.empty() && message.find(partingWords_) == std::string::npos)
        message += " (before closing, the server said: " + partingWords_ + ")";
    partingWords_.clear();
    return message;
}

void Connection::execAhead(const std::string& sql, const std::vector<Value>& params,
                           AheadDone done) {
    takeAhead();
    sendQueue();
    ensureConnected();
    discardPending();
    if (inBlock()) throw ClientError("a statement sent ahead cannot run inside a transaction block");
    const std::vector<const char*> values = pointersTo(params);
    std::string name;
    // Prepared once, so that every later send runs a generic plan instead of planning the
    // statement again; without a stale-plan retry here, `*` lists go unprepared. A failure to
    // prepare is the statement's own: it reaches the callback as the answer would have.
    if (!params.empty() && worthPreparing(sql) && !resultFollowsTable(sql)) {
        try {
            name = preparedName(sql, static_cast<int>(params.size()));
        } catch (...) {
            ahead_ = Ahead{sql, std::move(done), std::current_exception()};
            return;
        }
    }
    if (!sendStatement(conn_, name, sql, values))
        giveUp("statement not sent: " + trimmed(PQerrorMessage(conn_)));
    ahead_ = Ahead{sql, std::move(done), nullptr};
}

void Connection::takeAhead() {
    if (!ahead_) return;
    Ahead a = std::move(*ahead_);
    ahead_.reset();
    Result r;
    std::exception_ptr failure = a.failed;
    if (!failure) {
        try {
            r = check(awaitResult(1), a.sql);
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

void Connection::discardPending() {
    takeAhead();
    if (prefetched_) {
        // Read and let go, within the statement time-out and heeding a stop request.
        prefetched_.reset();
        PQclear(awaitResult(1));
    }
    if (PQtransactionStatus(conn_) != PQTRANS_ACTIVE) return;
    while (PGresult* r = PQgetResult(conn_)) {
        const ExecStatusType st = PQresultStatus(r);
        PQclear(r);
        if (st == PGRES_COPY_IN) {
            PQputCopyEnd(conn_, "COPY abandoned");
        } else if (st == PGRES_COPY_OUT) {
            char* buf = nullptr;
            while (PQgetCopyData(conn_, &buf, 0) > 0) PQfreemem(buf);
        } else if (st == PGRES_COPY_BOTH) {
            break;
        }
        if (PQstatus(conn_) == CONNECTION_BAD) break;
    }
}

struct Connection::Waiting {
    using Clock = std::chrono::steady_clock;
    explicit Waiting(int statementTimeout)
        : silence(std::chrono::seconds(statementTimeout + kStatementGraceSeconds)),
          limited(statementTimeout > 0),
          deadline(limited ? Clock::now() + silence : Clock::time_point::max()) {}
    void heard() {
        if (limited) deadline = Clock::now() + silence;
    }
    Clock::duration silence;
    bool limited;
    Clock::time_point deadline;
    bool cancelled = false;
    Clock::time_point cancelDeadline;
};

void Connection::waitForResult(Waiting& w) {
    using Clock = Waiting::Clock;
    for (;;) {
        // A blocking connection sends everything here; a pipeline's may still hold some.
        const int unsent = PQflush(conn_);
        if (unsent < 0 || !PQisBusy(conn_)) return;  // PQgetResult reports a failure
        pollfd p{PQsocket(conn_), static_cast<short>(POLLIN | (unsent ? POLLOUT : 0)), 0};
        if (p.fd < 0) return;
        const int n = ::poll(&p, 1, 100);
        if (n < 0 && errno != EINTR) return;
        if (n > 0) {
            if (!PQconsumeInput(conn_)) return;
            w.heard();
        }
        const auto now = Clock::now();
        if (!w.cancelled && stopRequested()) {
            stopActed = true;
            sendCancel(conn_);
            w.cancelled = true;
            w.cancelDeadline = now + std::chrono::seconds(kCancelGraceSeconds);
        }
        if (w.cancelled && now >= w.cancelDeadline)
            giveUp("stop requested: the server did not answer the cancel request");
        if (now >= w.deadline)
            giveUp("no answer from the server within " +
                   std::to_string(statementTimeout_ + kStatementGraceSeconds) +
                   " seconds: connection given up");
    }
}

PGresult* Connection::awaitResult(int sent) {
    if (!sent) return nullptr;  // check() reports the connection's message
    Waiting w(statementTimeout_);
    PGresult* last = nullptr;
    try {
        for (;;) {
            waitForResult(w);
            PGresult* r = PQgetResult(conn_);
            if (!r) break;
            PQclear(last);
            last = r;
            const ExecStatusType st = PQresultStatus(r);
            if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH ||
                PQstatus(conn_) == CONNECTION_BAD)
                break;
        }
    } catch (...) {
        PQclear(last);
        throw;
    }
    return last;
}

PGconn* Connection::handle() {
    sendQueue();
    ensureConnected();
    if (controlPending()) {
        // The caller talks to the server itself (COPY): the block must be open first.
        const std::string control = afterControl(takeControl(), "");
        discardPending();
        check(awaitResult(PQsendQuery(conn_, control.c_str())), control);
    }
    return conn_;
}

bool Connection::inBlock() const {
    return controlPending() || (conn_ && PQtransactionStatus(conn_) != PQTRANS_IDLE);
}

std::vector<std::string> Connection::takeControl() {
    std::vector<std::string> out;
    if (beginPending_) out.push_back("BEGIN");
    beginPending_ = false;
    for (std::string& step : pendingSteps_) out.push_back(std::move(step));
    pendingSteps_.clear();
    return out;
}

bool Connection::holdRelease(const std::string& name) {
    if (!queue_.empty() || pipelineOpen_ || !connected() ||
        PQtransactionStatus(conn_) != PQTRANS_INTRANS)
        return false;
    pendingSteps_.push_back("RELEASE SAVEPOINT " + name);
    return true;
}

bool Connection::dropHeldSavepoint(const std::string& name) {
    const auto it = std::find(pendingSteps_.begin(), pendingSteps_.end(), "SAVEPOINT " + name);
    if (it == pendingSteps_.end()) return false;
    pendingSteps_.erase(it, pendingSteps_.end());
    return true;
}

Result Connection::check(PGresult* raw, const std::string& sql) {
    Result r(raw);
    const ExecStatusType st = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY ||
        st == PGRES_COPY_IN || st == PGRES_COPY_OUT) {
        return r;
    }
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        std::string msg = trimmed(raw ? PQresultErrorMessage(raw) : nullptr);
        if (msg.empty() && conn_) msg = trimmed(PQerrorMessage(conn_));
        if (msg.empty()) msg = "connection to the server was lost";
        giveUp(msg);  // the next statement connects again
    }
    if (DatabaseError::fromServer(raw)) throw DatabaseError(raw, sql);
    // libpq refused the statement itself, or answered with a status nobody asked for.
    std::string msg = trimmed(raw ? PQresultErrorMessage(raw) : PQerrorMessage(conn_));
    if (msg.empty()) msg = std::string("unexpected result ") + PQresStatus(st);
    throw ClientError(msg);
}

void Connection::prefetch(const std::string& sql, const std::vector<Value>& params) {
    // Already on its way: sending it again would throw that answer away.
    if (prefetched_ && prefetched_->first == sql && prefetched_->second == params) return;
    if (!queue_.empty() || pipelineOpen_ || controlPending() || !connected()) return;
    discardPending();
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) return;
    if (!sendStatement(conn_, {}, sql, pointersTo(params)))
        return;  // the next statement meets what went wrong
    prefetched_.emplace(sql, params);
}

Result Connection::exec(const std::string& sql, const std::vector<Value>& params) {
    const bool behind = pipelineOpen_ ? !pipelineOwnBlock_ : !queue_.empty() && inBlock();
    if (behind && !unreported_) {
        // Inside the caller's transaction the statement follows the writes in flight in their
        // pipeline: it sees them, and a failure among them is raised here as before.
        pushQueue();
        return execInPipeline(sql, params);
    }
    sendQueue();
    if (prefetched_ && connected()) {
        const bool same = prefetched_->first == sql && prefetched_->second == params;
        if (same) {
            prefetched_.reset();
            return check(awaitResult(1), sql);
        }
    }
    ensureConnected();
    discardPending();
    const std::vector<const char*> values = pointersTo(params);
    if (controlPending()) return execAfterControl(sql, values);
    const int n = static_cast<int>(values.size());
    // Texts without parameters (literal key conditions) differ row by row: not worth keeping.
    // Inside a transaction block a stale plan would abort the caller's transaction before the
    // retry below could run, so statements that may meet one go unprepared there.
    if (n == 0 || !worthPreparing(sql) ||
        (PQtransactionStatus(conn_) != PQTRANS_IDLE && resultFollowsTable(sql)))
        return check(awaitResult(sendStatement(conn_, {}, sql, values)), sql);

    const std::string name = preparedName(sql, n);
    PGresult* r = awaitResult(sendStatement(conn_, name, sql, values));
    if (planOutdated(r)) {
        // A table changed shape under the prepared text: the statement was refused before it
        // ran, so it is safe to send it once more unprepared.
        PQclear(r);
        const std::string dealloc = "DEALLOCATE " + name;
        PQclear(awaitResult(PQsendQuery(conn_, dealloc.c_str())));
        prepared_.erase(sql);
        if (preparedOnServer_ > 0) --preparedOnServer_;
        r = awaitResult(sendStatement(conn_, {}, sql, values));
    }
    return check(r, sql);
}

const std::string* Connection::preparedFor(const std::string& sql) {
    const auto it = prepared_.find(sql);
    if (it == prepared_.end()) return nullptr;
    Prepared& p = it->second;
    if (++p.runs < p.planAgainAt) return &p.name;
    p.planAgainAt *= 4;
    return nullptr;
}

void Connection::rememberPrepared(const std::string& sql, const std::string& name) {
    prepared_[sql].name = name;
    ++preparedOnServer_;
}

std::string Connection::preparedName(const std::string& sql, int params) {
    if (const std::string* name = preparedFor(sql)) return *name;
    if (preparedOnServer_ >= kMaxPrepared && PQtransactionStatus(conn_) == PQTRANS_IDLE) {
        check(awaitResult(PQsendQuery(conn_, "DEALLOCATE ALL")), "DEALLOCATE ALL");
        prepared_.clear();
        preparedOnServer_ = 0;
    }
    std::string name = "vex" + std::to_string(++preparedSeq_);
    check(awaitResult(PQsendPrepare(conn_, name.c_str(), sql.c_str(), params, nullptr)), sql);
    rememberPrepared(sql, name);
    return name;
}

Result Connection::execSimple(const std::string& sql) {
    sendQueue();
    ensureConnected();
    discardPending();
    if (controlPending()) {
        // One simple query: what was held runs first, in the same round trip.
        const std::string text = afterControl(takeControl(), sql);
        return check(awaitResult(PQsendQuery(conn_, text.c_str())), sql);
    }
    return check(awaitResult(PQsendQuery(conn_, sql.c_str())), sql);
}

Result Connection::execAfterControl(const std::string& sql, const std::vector<const char*>& values) {
    const std::vector<std::string> control = takeControl();
    const int n = static_cast<int>(values.size());
    const PipelineScope pipeline(conn_);
    auto refused = [this]() { giveUp("statement not sent: " + trimmed(PQerrorMessage(conn_))); };
    for (const std::string& c : control)
        if (!PQsendQueryParams(conn_, c.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) refused();
    // Inside the block a stale plan could not be retried: `*` lists go unprepared, as in exec.
    std::map<std::string, std::string> preparing;
    bool preparedNow = false;
    const std::string name =
        resultFollowsTable(sql) ? std::string()
                                : pipelineName(sql, n, nullptr, preparing, preparedNow);
    if (!sendStatement(conn_, name, sql, values) || PQpipelineSync(conn_) != 1) refused();

    Waiting wait(statementTimeout_);
    // The control statements, the PREPARE if any, the statement: the last answer of each, up
    // to its closing null result; freed on every way out.
    const std::size_t statement = control.size() + (preparedNow ? 1 : 0);
    std::vector<PGresult*> got(statement + 1, nullptr);
    struct Free {
        std::vector<PGresult*>& r;
        ~Free() {
            for (PGresult* p : r) PQclear(p);
        }
    } free{got};
    for (std::size_t k = 0; k < got.size(); ++k) {
        for (;;) {
            waitForResult(wait);
            PGresult* r = PQgetResult(conn_);
            if (PQstatus(conn_) != CONNECTION_OK) {
                PQclear(r);
                pipelineLost();
            }
            if (!r) break;
            PQclear(got[k]);
            got[k] = r;
        }
    }
    leavePipeline(wait);
    auto take = [&](std::size_t k) {
        PGresult* r = got[k];
        got[k] = nullptr;
        return r;
    };
    // The first failure, as the one-statement path would report it.
    for (std::size_t k = 0; k < control.size(); ++k)
        if (!got[k] || PQresultStatus(got[k]) != PGRES_COMMAND_OK) return check(take(k), control[k]);
    if (preparedNow) {
        const std::size_t k = control.size();
        if (!got[k] || PQresultStatus(got[k]) != PGRES_COMMAND_OK) return check(take(k), sql);
        rememberPrepared(sql, name);
    }
    return check(take(statement), sql);
}

bool Connection::commitBehind() {
    if (queue_.empty() && !pipelineOpen_) return false;
    if (pipelineFailure_) return false;  // known already: the COMMIT must not go
    if (pipelineOpen_ && pipelineOwnBlock_) return false;
    for (const QueuedWrite& w : queue_)
        if (!w.noRowMessage.empty()) return false;
    for (const InFlight& f : inFlight_)
        if (!f.noRowMessage.empty()) return false;
    pushQueue();
    // After a failed write the server skips the COMMIT, and the block stays aborted for the
    // caller's rollback.
    if (!PQsendQueryParams(conn_, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0))
        giveUp("COMMIT not sent: " + trimmed(PQerrorMessage(conn_)));
    inFlight_.push_back({"COMMIT", {}, {}, 1, false, true});
    endPipeline();
    std::exception_ptr failure = pipelineFailure_;
    pipelineFailure_ = nullptr;
    if (failure) std::rethrow_exception(failure);
    return true;
}

Result Connection::execRollback(const std::string& sql) {
    if (beginPending_ && !pipelineOpen_ && sql == "ROLLBACK") {
        // Nothing of the transaction reached the server.
        beginPending_ = false;
        pendingSteps_.clear();
        queue_.clear();
        unreported_ = nullptr;
        return Result(nullptr);
    }
    // What is held belongs to the work being undone: savepoints released inside it go with it,
    // and a top-level rollback ends them all.
    pendingSteps_.clear();
    queue_.clear();
    unreported_ = nullptr;
    if (pipelineOpen_) {
        // Writes already sent belong to the work being undone: their answers are read and let
        // go; a block the pipeline opened itself is closed by the rollback below.
        endPipeline();
        pipelineFailure_ = nullptr;
    }
    return execSimple(sql);
}

Result Connection::execBesideQueue(const std::string& sql) {
    if (pipelineOpen_) return execInPipeline(sql);
    if (queue_.empty()) return exec(sql);
    std::vector<QueuedWrite> held;
    held.swap(queue_);
    try {
        Result r = exec(sql);
        queue_.swap(held);
        return r;
    } catch (...) {
        queue_.swap(held);
        throw;
    }
}

void Connection::execTransaction(const std::vector<Statement>& statements) {
    std::exception_ptr failure;
    execTransactions({statements}, failure);
    if (failure) std::rethrow_exception(failure);
}

std::size_t Connection::execTransactions(const std::vector<std::vector<Statement>>& transactions,
                                         std::exception_ptr& failure) {
    failure = nullptr;
    if (transactions.empty()) return 0;
    sendQueue();
    ensureConnected();
    discardPending();
    if (inBlock())
        throw ClientError("a pipelined transaction cannot run inside a transaction block");

    struct Sent {
        std::size_t transaction;
        const Statement* statement;  // null for BEGIN and COMMIT
        const char* control;         // "BEGIN" or "COMMIT"
        std::string prepared;        // a statement name being prepared, not yet usable
    };
    std::vector<Sent> sent;
    std::map<std::string, std::string> preparing;
    std::size_t committed = 0;
    std::size_t failed = transactions.size();
    {
        const PipelineScope pipeline(conn_);
        auto refused = [this]() {
            // The pipeline is in an unknown state: nothing of it is sent again.
            giveUp("pipelined transaction not sent: " + trimmed(PQerrorMessage(conn_)));
        };
        auto control = [&](std::size_t t, const char* word) {
            if (!PQsendQueryParams(conn_, word, 0, nullptr, nullptr, nullptr, nullptr, 0))
                refused();
            sent.push_back({t, nullptr, word, {}});
        };
        // No sync point between the transactions: after a failure the server skips everything
        // up to the single one at the end.
        for (std::size_t t = 0; t < transactions.size(); ++t) {
            control(t, "BEGIN");
            for (const Statement& s : transactions[t]) {
                const std::vector<const char*> values = pointersTo(s.params);
                std::string name;
                if (!resultFollowsTable(s.sql)) {
                    bool preparedNow = false;
                    name = pipelineName(s.sql, static_cast<int>(values.size()), nullptr,
                                        preparing, preparedNow);
                    if (preparedNow) sent.push_back({t, &s, nullptr, name});
                }
                if (!sendStatement(conn_, name, s.sql, values)) refused();
                sent.push_back({t, &s, nullptr, {}});
            }
            control(t, "COMMIT");
        }
        if (PQpipelineSync(conn_) != 1) refused();

        Waiting wait(statementTimeout_);
        auto next = [&]() {
            waitForResult(wait);
            return PQgetResult(conn_);
        };
        auto lost = [this]() {
            std::string msg = trimmed(PQerrorMessage(conn_));
            if (msg.empty()) msg = "connection to the server was lost";
            giveUp(msg);
        };
        for (const Sent& s : sent) {
            Result r(next());
            if (PQstatus(conn_) != CONNECTION_OK) lost();
            if (!r) giveUp("pipeline answers out of step");
            const ExecStatusType st = PQresultStatus(r.get());
            const std::string sql = s.statement ? s.statement->sql : std::string(s.control);
            if (st == PGRES_PIPELINE_ABORTED) {
                // Skipped by the server after the first failure.
            } else if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
                if (!s.prepared.empty())
                    rememberPrepared(sql, s.prepared);
                else if (!s.statement && std::strcmp(s.control, "COMMIT") == 0 &&
                         failed == transactions.size())
                    committed = s.transaction + 1;
            } else if (!failure) {
                failed = s.transaction;
                if (DatabaseError::fromServer(r.get())) {
                    failure = std::make_exception_ptr(DatabaseError(r.get(), sql));
                } else {
                    std::string msg = trimmed(PQresultErrorMessage(r.get()));
                    if (msg.empty()) msg = std::string("unexpected result ") + PQresStatus(st);
                    failure = std::make_exception_ptr(ClientError(msg));
                }
            }
            // Each statement's answers end with a null result.
            for (;;) {
                PGresult* extra = next();
                if (!extra) break;
                PQclear(extra);
            }
        }
        Result sync(next());
        if (PQstatus(conn_) != CONNECTION_OK) lost();
        if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC)
            giveUp("pipeline ended without its sync point");
    }
    // The failed statement left its block aborted, with its COMMIT skipped.
    if (failure && PQtransactionStatus(conn_) != PQTRANS_IDLE)
        PQclear(awaitResult(PQsendQuery(conn_, "ROLLBACK")));
    return committed;
}

std::optional<std::vector<Connection::Statement>> Connection::takeTransactionBehind() {
    if (!beginPending_ || !pendingSteps_.empty() || pipelineOpen_ || unreported_) return std::nullopt;
    for (const QueuedWrite& w : queue_)
        if (!w.noRowMessage.empty()) return std::nullopt;
    return takeQueuedWrites();
}

std::vector<Connection::Statement> Connection::takeQueuedWrites() {
    std::vector<Statement> out;
    out.reserve(queue_.size());
    for (auto& w : queue_) out.push_back({std::move(w.sql), std::move(w.params)});
    queue_.clear();
    return out;
}

const TableInfo& Connection::tableInfo(const std::string& table) {
    ensureConnected();
    const std::string key = lowerAscii(table);
    if (auto it = tables_.find(key); it != tables_.end()) return it->second;
    static const std::string sql =
        "SELECT a.attname, a.atttypid, format_type(a.atttypid, a.atttypmod), "
        "COALESCE(pg_get_expr(d.adbin, d.adrelid), ''), "
        "EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = a.attrelid AND i.indisprimary "
        "AND a.attnum = ANY (i.indkey)) "
        "FROM pg_attribute a LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
        "WHERE a.attrelid = $1::regclass AND a.attnum > 0 AND NOT a.attisdropped "
        "ORDER BY a.attnum";
    Result r = exec(sql, {table});
    TableInfo info;
    info.name = key;
    for (int i = 0; i < r.rows(); ++i) {
        ColumnInfo c;
        c.name = r.value(i, 0);
        c.type = static_cast<Oid>(std::strtoul(r.value(i, 1), nullptr, 10));
        c.typeName = r.value(i, 2);
        c.defaultExpr = r.value(i, 3);
        c.primaryKey = r.value(i, 4)[0] == 't';
        info.columns.push_back(std::move(c));
    }
    return tables_.emplace(key, std::move(info)).first->second;
}

}  // namespace db

namespace db {

void Connection::queueWrite(QueuedWrite write) {
    if (queue_.empty()) {
        queueInBlock_ = inBlock();
    }
    queue_.push_back(std::move(write));
    if (queue_.size() >= queueLimit_) pushQueue();
}


namespace {

// Rows per merged INSERT: enough to spread the cost of a statement, within libpq's limit on
// parameters.
constexpr std::size_t kRowsPerInsert = 100;
constexpr std::size_t kMaxParams = 65535;

}  // namespace

namespace {

// Joins runs of neighbouring writes: `runEnd(i)` says where the run that starts at i ends, and
// `join(i, end)` makes one write of a run of two or more; a run of one stays as it is.
template <class Write, class RunEnd, class Join>
std::vector<Write> joinRuns(std::vector<Write> queue, RunEnd runEnd, Join join) {
    std::vector<Write> out;
    out.reserve(queue.size());
    for (std::size_t i = 0; i < queue.size();) {
        const std::size_t end = runEnd(queue, i);
        out.push_back(end == i + 1 ? std::move(queue[i]) : join(queue, i, end));
        i = end;
    }
    return out;
}

// "($1, $2), ($3, $4)": the value lists of writes [i, end), their parameters moved to `into`.
template <class Write>
std::string valueLists(std::vector<Write>& queue, std::size_t i, std::size_t end, Write& into) {
    const std::size_t width = queue[i].params.size();
    std::string sql;
    into.params.reserve((end - i) * width);
    std::size_t n = 0;
    for (std::size_t k = i; k < end; ++k) {
        sql += k == i ? "(" : ", (";
        for (std::size_t c = 0; c < width; ++c) {
            if (c) sql += ", ";
            sql += "$" + std::to_string(++n);
            into.params.push_back(std::move(queue[k].params[c]));
        }
        sql += ")";
    }
    return sql;
}

}  // namespace

std::vector<Connection::QueuedWrite> Connection::mergeInserts(std::vector<QueuedWrite> queue) {
    auto runEnd = [](const std::vector<QueuedWrite>& q, std::size_t i) {
        const QueuedWrite& first = q[i];
        const std::size_t width = first.params.size();
        std::size_t end = i + 1;
        if (first.insertHead.empty() || width == 0) return end;
        const std::size_t most = std::min(kRowsPerInsert, kMaxParams / width);
        while (end < q.size() && end - i < most && q[end].insertHead == first.insertHead &&
               q[end].params.size() == width)
            ++end;
        return end;
    };
    auto join = [](std::vector<QueuedWrite>& q, std::size_t i, std::size_t end) {
        QueuedWrite merged;
        merged.sql = q[i].insertHead;
        merged.sql += valueLists(q, i, end, merged);
        return merged;
    };
    return joinRuns(std::move(queue), runEnd, join);
}

std::vector<Connection::QueuedWrite> Connection::mergeUpdates(std::vector<QueuedWrite> queue) {
    auto sameShape = [](const QueuedWrite& a, const QueuedWrite& b) {
        return a.updateTable == b.updateTable && a.updateSets == b.updateSets &&
               a.updateKeys == b.updateKeys && a.types == b.types;
    };
    auto runEnd = [&](const std::vector<QueuedWrite>& q, std::size_t i) {
        const QueuedWrite& first = q[i];
        const std::size_t width = first.params.size();
        std::size_t end = i + 1;
        if (first.updateTable.empty() || width == 0) return end;
        const std::size_t most = std::min(kRowsPerInsert, kMaxParams / width);
        const auto sets = static_cast<std::ptrdiff_t>(first.updateSets.size());
        auto keyOf = [sets](const QueuedWrite& w) {
            return std::vector<Value>(w.params.begin() + sets, w.params.end());
        };
        std::set<std::vector<Value>> keys{keyOf(first)};
        while (end < q.size() && end - i < most && sameShape(q[end], first) &&
               keys.insert(keyOf(q[end])).second)
            ++end;
        return end;
    };
    auto join = [](std::vector<QueuedWrite>& q, std::size_t i, std::size_t end) {
        const QueuedWrite& first = q[i];
        const std::size_t width = first.params.size();
        const std::size_t sets = first.updateSets.size();
        QueuedWrite merged;
        merged.noRowMessage = first.noRowMessage;
        merged.rows = static_cast<long>(end - i);
        for (std::size_t k = i; k < end; ++k)
            merged.types.insert(merged.types.end(), first.types.begin(), first.types.end());
        merged.sql = "UPDATE " + first.updateTable + " AS vex_t SET ";
        for (std::size_t c = 0; c < sets; ++c) {
            if (c) merged.sql += ", ";
            merged.sql += first.updateSets[c] + " = vex_v.c" + std::to_string(c + 1);
        }
        const std::string where = [&] {
            std::string w;
            for (std::size_t c = 0; c < first.updateKeys.size(); ++c) {
                if (c) w += " AND ";
                w += "vex_t." + first.updateKeys[c] + " = vex_v.c" + std::to_string(sets + c + 1);
            }
            return w;
        }();
        merged.sql += " FROM (VALUES " + valueLists(q, i, end, merged) + ") AS vex_v(";
        for (std::size_t c = 0; c < width; ++c) merged.sql += (c ? ", c" : "c") + std::to_string(c + 1);
        merged.sql += ") WHERE " + where;
        return merged;
    };
    return joinRuns(std::move(queue), runEnd, join);
}

std::string Connection::pipelineName(const std::string& sql, int params, const Oid* types,
                                     std::map<std::string, std::string>& preparing,
                                     bool& preparedNow) {
    preparedNow = false;
    if (params == 0 || !worthPreparing(sql)) return {};
    if (auto it = preparing.find(sql); it != preparing.end()) return it->second;
    if (const std::string* name = preparedFor(sql)) return *name;
    if (preparedOnServer_ + preparing.size() >= kMaxPrepared) {
        // Nothing is deallocated in the middle of a pipeline: the last name, if any, still runs.
        const auto it = prepared_.find(sql);
        return it == prepared_.end() ? std::string() : it->second.name;
    }
    std::string name = "vex" + std::to_string(++preparedSeq_);
    if (!PQsendPrepare(conn_, name.c_str(), sql.c_str(), params, types))
        giveUp("statement not sent: " + trimmed(PQerrorMessage(conn_)));
    preparing.emplace(sql, name);
    preparedNow = true;
    return name;
}

void Connection::abandonWrites() {
    const std::size_t dropped = queue_.size() + inFlight_.size();
    queue_.clear();
    if (pipelineOpen_) {
        try {
            // Their answers are read and let go; a block the pipeline opened itself has no
            // one else to roll it back.
            endPipeline();
            if (pipelineOwnBlock_) PQclear(awaitResult(PQsendQuery(conn_, "ROLLBACK")));
        } catch (...) {
            // The connection was given up: nothing of it stays.
        }
        pipelineFailure_ = nullptr;
    }
    if (dropped > 0 && !unreported_) {
        unreported_ = std::make_exception_ptr(ClientError(
            std::to_string(dropped) +
            " queued writes were dropped when an exception ended their write-behind"));
    }
}

Result Connection::execInPipeline(const std::string& sql, const std::vector<Value>& params) {
    // After the writes in flight, in the same pipeline: ending it here would end (and, in a
    // block of its own, commit) their transaction early.
    const std::vector<const char*> values = pointersTo(params);
    // Inside a block a stale plan could not be retried: `*` lists go unprepared, as in exec.
    bool preparedNow = false;
    const std::string name =
        resultFollowsTable(sql)
            ? std::string()
            : pipelineName(sql, static_cast<int>(values.size()), nullptr, preparing_, preparedNow);
    if (preparedNow) inFlight_.push_back({sql, name, {}, 1, false});
    if (!sendStatement(conn_, name, sql, values) || !PQsendFlushRequest(conn_))
        giveUp("statement not sent: " + trimmed(PQerrorMessage(conn_)));
    Waiting wait(statementTimeout_);
    takeAnswers(wait);
    waitForResult(wait);
    PGresult* raw = PQgetResult(conn_);
    if (PQstatus(conn_) != CONNECTION_OK) {
        PQclear(raw);
        pipelineLost();
    }
    std::unique_ptr<PGresult, void (*)(PGresult*)> r(raw, &PQclear);
    for (;;) {
        waitForResult(wait);
        PGresult* rest = PQgetResult(conn_);
        if (!rest) break;
        PQclear(rest);
    }
    if (!r) giveUp("pipeline answers out of step");
    if (PQresultStatus(r.get()) == PGRES_PIPELINE_ABORTED) {
        // An earlier write failed: raised now, and again when the writes end.
        std::rethrow_exception(pipelineFailure_ ? pipelineFailure_
                                                : std::make_exception_ptr(ClientError(
                                                      "pipeline aborted before: " + sql)));
    }
    Result answer;
    try {
        answer = check(r.release(), sql);
    } catch (...) {
        // The server skips what follows until the pipeline ends; so must the commit.
        if (!pipelineFailure_) pipelineFailure_ = std::current_exception();
        throw;
    }
    // A write that touched no row fails nothing on the server: raised here all the same.
    if (pipelineFailure_) std::rethrow_exception(pipelineFailure_);
    return answer;
}

void Connection::pushQueue() {
    if (unreported_) {
        std::exception_ptr e = unreported_;
        unreported_ = nullptr;
        queue_.clear();
        std::rethrow_exception(e);
    }
    // Held control statements go into an open pipeline even with no write behind them, so
    // that what follows there runs where it belongs (inside a savepoint, say).
    if (queue_.empty() && !(pipelineOpen_ && controlPending())) return;
    std::vector<QueuedWrite> queue = mergeUpdates(mergeInserts(std::move(queue_)));
    queue_.clear();
    auto refused = [this](const char* what) {
        // The pipeline is in an unknown state: nothing of it is sent again.
        giveUp(std::string(what) + ": " + trimmed(PQerrorMessage(conn_)));
    };
    if (!pipelineOpen_) {
        if (!connected()) {
            // Writes of a transaction that the lost connection took with it go nowhere else.
            if (queueInBlock_)
                throw ConnectionError("connection lost with " + std::to_string(queue.size()) +
                                      " queued writes of its transaction not sent");
            ensureConnected();
        }
        discardPending();
        // Outside a transaction block the queue holds or fails as a whole, as inside one.
        pipelineOwnBlock_ = !inBlock();
        // Non-blocking while the pipeline is open, so that sending never waits on a server
        // that is itself waiting for its answers to be read.
        PQsetnonblocking(conn_, 1);
        if (PQenterPipelineMode(conn_) != 1) {
            PQsetnonblocking(conn_, 0);
            throw ClientError(trimmed(PQerrorMessage(conn_)));
        }
        pipelineOpen_ = true;
        pipelineFailure_ = nullptr;
        // A Transaction's held BEGIN goes first as well; the Transaction then ends the block.
        if (pipelineOwnBlock_) {
            if (!PQsendQueryParams(conn_, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0))
                refused("BEGIN not sent");
            inFlight_.push_back({"BEGIN", {}, {}, 1, true});
        }
    }
    // Held control statements go before the writes that came after them.
    for (std::string& c : takeControl()) {
        if (!PQsendQueryParams(conn_, c.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
            refused("statement not sent");
        inFlight_.push_back({std::move(c), {}, {}, 1, false});
    }
    for (QueuedWrite& w : queue) {
        const std::vector<const char*> values = pointersTo(w.params);
        const Oid* types = w.types.empty() ? nullptr : w.types.data();
        bool preparedNow = false;
        const std::string name = pipelineName(w.sql, static_cast<int>(values.size()), types,
                                              preparing_, preparedNow);
        if (preparedNow) inFlight_.push_back({w.sql, name, {}, 1, false});
        if (!sendStatement(conn_, name, w.sql, values, types)) refused("statement not sent");
        inFlight_.push_back({std::move(w.sql), {}, std::move(w.noRowMessage), w.rows, false});
    }
    // Hands the server what it can take now and keeps what it already answered; the rest is
    // read when the pipeline ends, so the caller goes on with its work meanwhile.
    if (PQflush(conn_) < 0) refused("pipeline not sent");
    if (!PQconsumeInput(conn_)) pipelineLost();
    while (!inFlight_.empty() && !PQisBusy(conn_)) takeAnswer();
}

void Connection::pipelineLost() {
    std::string msg = trimmed(PQerrorMessage(conn_));
    if (msg.empty()) msg = "connection to the server was lost";
    giveUp(msg);
}

void Connection::takeAnswer() {
    InFlight& s = inFlight_.front();
    PGresult* got = PQgetResult(conn_);
    if (PQstatus(conn_) != CONNECTION_OK) {
        PQclear(got);
        pipelineLost();
    }
    if (s.answered) {
        // Each statement's answers end with a null result.
        if (got) {
            PQclear(got);
        } else {
            inFlight_.pop_front();
        }
        return;
    }
    Result r(got);
    if (!r) giveUp("pipeline answers out of step");
    s.answered = true;
    const ExecStatusType st = PQresultStatus(r.get());
    if (st == PGRES_PIPELINE_ABORTED) {
        // Skipped by the server after the first failure.
    } else if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
        if (s.commit && std::strcmp(PQcmdStatus(r.get()), "ROLLBACK") == 0 && !pipelineFailure_) {
            pipelineFailure_ = std::make_exception_ptr(
                ClientError("COMMIT rolled back: a statement of the transaction had failed"));
        } else if (!s.prepared.empty()) {
            preparing_.erase(s.sql);
            rememberPrepared(s.sql, s.prepared);
        } else if (!pipelineFailure_ && !s.noRowMessage.empty() && r.affected() < s.rows) {
            pipelineFailure_ = std::make_exception_ptr(DatasetError(s.noRowMessage));
        }
    } else if (!pipelineFailure_) {
        if (DatabaseError::fromServer(r.get())) {
            pipelineFailure_ = std::make_exception_ptr(DatabaseError(r.get(), s.sql));
        } else {
            std::string msg = trimmed(PQresultErrorMessage(r.get()));
            if (msg.empty()) msg = std::string("unexpected result ") + PQresStatus(st);
            pipelineFailure_ = std::make_exception_ptr(ClientError(msg));
        }
    }
}

void Connection::takeAnswers(Waiting& wait) {
    while (!inFlight_.empty()) {
        waitForResult(wait);
        takeAnswer();
    }
}

void Connection::leavePipeline(Waiting& wait) {
    waitForResult(wait);
    Result sync(PQgetResult(conn_));
    if (PQstatus(conn_) != CONNECTION_OK) pipelineLost();
    if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC)
        giveUp("pipeline ended without its sync point");
    PQexitPipelineMode(conn_);
    PQsetnonblocking(conn_, 0);
}

void Connection::endPipeline() {
    if (!pipelineOpen_) return;
    if (PQpipelineSync(conn_) != 1)
        giveUp("pipeline not sent: " + trimmed(PQerrorMessage(conn_)));
    Waiting wait(statementTimeout_);
    takeAnswers(wait);
    leavePipeline(wait);
    pipelineOpen_ = false;
    preparing_.clear();
}

void Connection::sendQueue() {
    takeAhead();
    if (queue_.empty() && !pipelineOpen_) {
        pushQueue();  // raises a failure an ended WriteBehind left
        return;
    }
    pushQueue();
    endPipeline();
    std::exception_ptr failure = pipelineFailure_;
    pipelineFailure_ = nullptr;
    if (pipelineOwnBlock_) {
        check(awaitResult(PQsendQuery(conn_, failure ? "ROLLBACK" : "COMMIT")), "COMMIT");
    } else if (failure && PQtransactionStatus(conn_) == PQTRANS_INTRANS) {
        // A write that touched no row leaves the block open, with the writes after it done:
        // it is aborted here, so that none of them can be committed by mistake.
        PQclear(awaitResult(PQsendQuery(conn_, "SELECT 1/0 AS write_behind_failed")));
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace db
