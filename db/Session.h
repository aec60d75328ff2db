#pragma once
// The libpq session of a connection: its parameters, the handle, connecting, waiting for
// answers within the time-outs, cancelling on a stop request, and why it went down.
//
// Contract: the session owns the handle and nothing that runs on it. Whoever keeps state on it
// (prepared statements, a pipeline, held transaction control) registers to hear when it closes,
// and drops that state then. A statement whose session breaks while it is under way is reported
// as a ConnectionError and the session is closed (giveUp): it is never sent again, since it
// may already have run. A session that is down connects again, with the same parameters, when
// the next statement needs it (ensureConnected), unless a stop was requested.
#include <libpq-fe.h>

#include <chrono>
#include <functional>
#include <string>

#include "db/Result.h"

namespace db {

class Session {
public:
    Session() = default;
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void setServer(const std::string& v) { server_ = v; }
    void setPort(int v) { port_ = v; }
    void setDatabase(const std::string& v) { database_ = v; }
    void setUsername(const std::string& v) { username_ = v; }
    void setPassword(const std::string& v) { password_ = v; }
    void setApplicationName(const std::string& v) { applicationName_ = v; }
    void setConnectTimeout(int seconds) { connectTimeout_ = seconds; }
    void setSslMode(const std::string& v) { sslMode_ = v; }
    void setSslRootCert(const std::string& v) { sslRootCert_ = v; }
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
    static constexpr int kCancelGraceSeconds = 3;

    static void setStopCheck(std::function<bool()> check);
    static bool stopHasActed();

    void copyParametersFrom(const Session& other);
    bool sameParametersAs(const Session& other) const;
    // The server, port and database: what cached catalog reads belong to.
    std::string identity() const;

    void connect();  // throws ConnectionError with libpq's message
    // Tells the registered listener first, then closes the handle; forgets why it was down.
    void close();
    bool connected() const;
    // Connects when down; refuses to once a stop was requested.
    void ensureConnected();
    std::string lostReason() const;
    bool connectFailed() const { return connectFailed_; }
    void setOnReconnect(std::function<void(const std::string& reason)> onReconnect) {
        onReconnect_ = std::move(onReconnect);
    }
    // For the owner of what lives on the session: `closing` runs before the handle goes,
    // `connected` after every successful connect.
    void setListeners(std::function<void()> closing, std::function<void()> connected) {
        onClosing_ = std::move(closing);
        onConnected_ = std::move(connected);
    }

    // The handle as it is (null while down); never connects.
    PGconn* raw() const { return conn_; }

    // The clock of one wait for answers: the statement time-out runs from the last thing
    // heard, and a stop request leaves the cancel a few seconds to be answered.
    struct Waiting {
        using Clock = std::chrono::steady_clock;
        explicit Waiting(int statementTimeout);
        void heard() {
            if (limited) deadline = Clock::now() + silence;
        }
        Clock::duration silence;
        bool limited;
        Clock::time_point deadline;
        bool cancelled = false;
        Clock::time_point cancelDeadline;
    };
    // Waits until a whole result can be taken without blocking, sending what libpq still holds
    // to send. Gives up, closing the session, after a silence longer than the statement
    // time-out or soon after a stop request.
    void waitForResult(Waiting& w);
    // Waits for the answer of what was just sent (`sent` is the PQsend... result) and returns
    // its last result, as PQexec does; within the same limits.
    PGresult* awaitResult(int sent);
    // Sends a text through the simple protocol and waits for its last result, unchecked.
    PGresult* run(const std::string& sql) { return awaitResult(PQsendQuery(conn_, sql.c_str())); }
    // The statement's answer as a Result, or the failure it stands for: a lost session is given
    // up (ConnectionError), anything else is classified by failureOf (db/Answer.h).
    Result check(PGresult* r, const std::string& sql);
    // Closes the session and throws ConnectionError with `why` (and the server's parting words).
    [[noreturn]] void giveUp(const std::string& why);
    // The session broke under a pipeline or a direct use of the handle: gives up with libpq's
    // message.
    [[noreturn]] void lost();
    // Gives up unless the session is still sound.
    void requireSound() {
        if (PQstatus(conn_) != CONNECTION_OK) lost();
    }
    // libpq's last message for the handle, without its trailing newline.
    std::string lastError() const;
    // Reads away what a direct use of the handle (a COPY) left unread, as PQexec does before
    // it sends.
    void discardLeftovers();
    // Reads the sync point that ends what a pipeline sent, every answer before it taken, and
    // leaves pipeline mode.
    void readSync(Waiting& wait);

private:
    static void receiveNotice(void* self, const PGresult* notice);
    std::string lostWith(std::string message);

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
    std::string lost_;          // see lostReason()
    bool connectFailed_ = false;
    std::function<void(const std::string&)> onReconnect_;
    std::function<void()> onClosing_;
    std::function<void()> onConnected_;
};

// Pipeline mode for one call: non-blocking while it is under way, blocking again afterwards.
// Finds the handle through the session, since a failure may close it meanwhile.
class PipelineMode {
public:
    explicit PipelineMode(Session& session);
    ~PipelineMode();
    PipelineMode(const PipelineMode&) = delete;
    PipelineMode& operator=(const PipelineMode&) = delete;

private:
    Session& session_;
};

}  // namespace db
