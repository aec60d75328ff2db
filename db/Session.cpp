/*
 * Owns one libpq connection and opens it with fixed session options and keepalives. It waits on
 * the socket for answers under a statement deadline, and a process-wide stop check can send a
 * cancel. On any failure of the link it closes and raises ConnectionError, adding what the server
 * said as it ended. awaitResult gathers the answers to one send, and check turns a failed answer
 * into an exception. PipelineMode holds the connection in non-blocking pipeline mode for its
 * lifetime, and readSync ends a pipeline at its sync point.
 */
#include "db/Session.h"

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <string_view>
#include <thread>
#include <vector>

#include "db/Answer.h"
#include "db/Error.h"

namespace db {

namespace {

// The static is shared by every session in the process and exists before any of them.
std::function<bool()>& stopCheck() {
    static std::function<bool()> check;
    return check;
}

bool stopRequested() {
    const auto& check = stopCheck();
    return check && check();
}

// Set only when a stop request refused a reconnect or sent a cancel; setStopCheck clears it.
std::atomic<bool> stopActed{false};

// The cancel request goes out on a thread of its own: on a path that went silent it would
// wait for ever, and the caller gives up on its own clock.
void sendCancel(PGconn* conn) {
    PGcancel* cancel = PQgetCancel(conn);
    if (!cancel) return;
    // The detached thread owns the cancel object and frees it; libpq's error text in err is
    // dropped.
    std::thread([cancel] {
        char err[256];
        PQcancel(cancel, err, sizeof err);
        PQfreeCancel(cancel);
    }).detach();
}

}  // namespace

void Session::setStopCheck(std::function<bool()> check) {
    stopCheck() = std::move(check);
    stopActed = false;
}

bool Session::stopHasActed() { return stopActed; }

Session::~Session() {
    // The owner closed it first, while what lives on it still existed.
    if (conn_) PQfinish(conn_);
}

void Session::copyParametersFrom(const Session& other) {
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

bool Session::sameParametersAs(const Session& other) const {
    // applicationName_ is not compared, so two sessions that differ only in it count as the same.
    return server_ == other.server_ && password_ == other.password_ &&
           username_ == other.username_ && port_ == other.port_ && database_ == other.database_ &&
           connectTimeout_ == other.connectTimeout_ &&
           statementTimeout_ == other.statementTimeout_ && sslMode_ == other.sslMode_ &&
           sslRootCert_ == other.sslRootCert_;
}

std::string Session::identity() const {
    // The parts are joined with the 0x1F separator byte, so distinct triples give distinct text
    // unless a name itself holds that byte.
    return server_ + '\x1f' + std::to_string(port_) + '\x1f' + database_;
}

void Session::connect() {
    // What took the connection down, told once it is back.
    const std::string lostBefore = lostReason();
    // close() clears lost_, which is why lostBefore is read first. It also drops any live
    // connection, so each connect starts fresh.
    close();
    const std::string port = std::to_string(port_);
    const std::string timeout = std::to_string(connectTimeout_);
    // ISO dates and exact floats are what the value readers expect.
    std::string options = "-c DateStyle=ISO,YMD -c extra_float_digits=3";
    if (statementTimeout_ > 0)
        options += " -c statement_timeout=" + std::to_string(statementTimeout_ * 1000LL);
    // Keepalives and a send time-out notice a server or network that vanished while the
    // session waits; without them a dead peer is waited for as long as the system allows.
    const char* keys[] = {"host",
                          "port",
                          "dbname",
                          "user",
                          "password",
                          "application_name",
                          "connect_timeout",
                          "client_encoding",
                          "options",
                          "sslmode",
                          "sslrootcert",
                          "keepalives",
                          "keepalives_idle",
                          "keepalives_interval",
                          "keepalives_count",
                          "tcp_user_timeout",
                          nullptr};
    // Matches keys index by index, and a null leaves that key to libpq's default. Keepalive probes
    // start after 30 s idle, repeat every 10 s and give up after 3 misses.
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
    // An expand_dbname of 0 takes dbname as a plain name, not as a connection string.
    PGconn* c = PQconnectdbParams(k.data(), v.data(), 0);
    if (!c || PQstatus(c) != CONNECTION_OK) {
        std::string msg = c ? trimmedMessage(PQerrorMessage(c)) : "out of memory while connecting";
        if (c) PQfinish(c);
        // conn_ stays null and lost_ holds the reason, so the next successful connect() hands that
        // reason to onReconnect_.
        lost_ = msg;
        connectFailed_ = true;
        throw ConnectionError(msg);
    }
    conn_ = c;
    partingWords_.clear();
    PQsetNoticeReceiver(conn_, &Session::receiveNotice, this);
    connectFailed_ = false;
    if (!lostBefore.empty() && onReconnect_) {
        try {
            onReconnect_(lostBefore);
        } catch (...) {
            // Telling about it must not undo a connection that is up.
        }
    }
    if (onConnected_) onConnected_();
}

void Session::close() {
    // Runs even when no connection is open.
    if (onClosing_) onClosing_();
    if (conn_) {
        PQfinish(conn_);
        conn_ = nullptr;
    }
    lost_.clear();
    connectFailed_ = false;
}

bool Session::connected() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

std::string Session::lostReason() const {
    if (!lost_.empty()) return lost_;
    // Broken under a direct use of the handle (a COPY), not yet dropped.
    if (conn_ && PQstatus(conn_) != CONNECTION_OK) {
        const std::string msg = trimmedMessage(PQerrorMessage(conn_));
        return msg.empty() ? "connection to the server was lost" : msg;
    }
    return {};
}

void Session::ensureConnected() {
    if (connected()) return;
    // A stop request only prevents reconnecting; a connection that is still up keeps being used.
    if (stopRequested()) {
        stopActed = true;
        throw ConnectionError("stop requested: the connection is not opened again");
    }
    connect();
}

std::string Session::lastError() const { return trimmedMessage(PQerrorMessage(conn_)); }

void Session::giveUp(const std::string& why) {
    std::string message = lostWith(why);
    close();  // the statement may have run: it is never sent again
    // Set after close(), which clears it; the message stays until the next close or connect.
    lost_ = message;
    throw ConnectionError(message);
}

void Session::lost() {
    std::string msg = lastError();
    if (msg.empty()) msg = "connection to the server was lost";
    giveUp(msg);
}

void Session::receiveNotice(void* self, const PGresult* notice) {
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
    // Only the latest ending notice is kept. A NOTICE, or a WARNING outside class 57, is ignored.
    if (ending) static_cast<Session*>(self)->partingWords_ = text;
}

std::string Session::lostWith(std::string message) {
    // Appended only when the message does not already quote it, and cleared either way, so it is
    // told once.
    if (!partingWords_.empty() && message.find(partingWords_) == std::string::npos)
        message += " (before closing, the server said: " + partingWords_ + ")";
    partingWords_.clear();
    return message;
}

// The deadline is the statement timeout plus a grace period, so the server's own timeout error
// normally arrives first. With a timeout of 0 the deadline is the far future, and only a stop
// request or a dead link ends the wait.
Session::Waiting::Waiting(int statementTimeout)
    : silence(std::chrono::seconds(statementTimeout + kStatementGraceSeconds)),
      limited(statementTimeout > 0),
      deadline(limited ? Clock::now() + silence : Clock::time_point::max()) {}

void Session::waitForResult(Waiting& w) {
    using Clock = Waiting::Clock;
    for (;;) {
        // A blocking connection sends everything here; a pipeline's may still hold some.
        const int unsent = PQflush(conn_);
        if (unsent < 0 || !PQisBusy(conn_)) return;  // PQgetResult reports a failure
        // Asks for writability only while bytes are still unsent, so a pipeline's pending output
        // is flushed on a later turn.
        pollfd p{PQsocket(conn_), static_cast<short>(POLLIN | (unsent ? POLLOUT : 0)), 0};
        if (p.fd < 0) return;
        // Polling every 100 ms keeps the stop check and the deadlines evaluated while the socket
        // stays silent.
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
        // If the server ignores the cancel for kCancelGraceSeconds, the connection is dropped
        // rather than waited on further.
        if (w.cancelled && now >= w.cancelDeadline)
            giveUp("stop requested: the server did not answer the cancel request");
        if (now >= w.deadline)
            giveUp("no answer from the server within " +
                   std::to_string(statementTimeout_ + kStatementGraceSeconds) +
                   " seconds: connection given up");
    }
}

PGresult* Session::awaitResult(int sent) {
    if (!sent) return nullptr;  // check() reports the connection's message
    Waiting w(statementTimeout_);
    PGresult* last = nullptr;
    try {
        for (;;) {
            waitForResult(w);
            PGresult* r = PQgetResult(conn_);
            if (!r) break;
            // Each earlier result is freed, so the caller receives only the last answer of the
            // send.
            PQclear(last);
            last = r;
            const ExecStatusType st = PQresultStatus(r);
            // In a COPY state the caller must move data next, and a broken link sends nothing
            // more, so collecting stops there.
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

Result Session::check(PGresult* raw, const std::string& sql) {
    Result r(raw);
    if (answerSucceeded(raw)) return r;
    // A failure on a link that is no longer up becomes a ConnectionError that closes the session.
    // On a sound link it is the statement's own error, from answerFailure.
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        std::string msg = trimmedMessage(raw ? PQresultErrorMessage(raw) : nullptr);
        if (msg.empty() && conn_) msg = lastError();
        if (msg.empty()) msg = "connection to the server was lost";
        giveUp(msg);  // the next statement connects again
    }
    std::rethrow_exception(answerFailure(raw, sql, conn_));
}

void Session::discardLeftovers() {
    // Only the active status means answers or a COPY are still outstanding.
    if (PQtransactionStatus(conn_) != PQTRANS_ACTIVE) return;
    while (PGresult* r = PQgetResult(conn_)) {
        const ExecStatusType st = PQresultStatus(r);
        PQclear(r);
        if (st == PGRES_COPY_IN) {
            // Ending COPY FROM STDIN with an error message makes the server fail that COPY.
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

void Session::readSync(Waiting& wait) {
    waitForResult(wait);
    // The sync result must come right after the pipeline's last answer. Anything else, or nothing,
    // gives the session up.
    Result sync(PQgetResult(conn_));
    requireSound();
    if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC)
        giveUp("pipeline ended without its sync point");
    PQexitPipelineMode(conn_);
    PQsetnonblocking(conn_, 0);
}

PipelineMode::PipelineMode(Session& session) : session_(session) {
    PGconn* c = session_.raw();
    // Sends must not block while answers queue, so non-blocking mode comes first. It is reset if
    // entering the pipeline fails, leaving the connection as it was found.
    PQsetnonblocking(c, 1);
    if (PQenterPipelineMode(c) != 1) {
        PQsetnonblocking(c, 0);
        throw ClientError(session_.lastError());
    }
}

PipelineMode::~PipelineMode() {
    PGconn* c = session_.raw();
    if (!c) return;
    // Undoes pipeline and non-blocking mode whether or not readSync ran, unless the handle is
    // already gone.
    if (PQpipelineStatus(c) != PQ_PIPELINE_OFF) PQexitPipelineMode(c);
    PQsetnonblocking(c, 0);
}

}  // namespace db
