/*
 * Starts a private PostgreSQL server, either the shared one of this process or one per OwnCluster.
 * It finds the server binaries, runs initdb into a fresh temporary folder, writes a config with a
 * free loopback port and starts the server with pg_ctl, dropping to the postgres user when running
 * as root. A watchdog shell holds the read end of a pipe and kills the server and removes the
 * folder if this process ends without cleaning up. The shared cluster is built lazily by
 * instance() from the options given to configureSharedCluster, and a failed start is kept so that
 * later calls throw it again. Database creation and dropping go through one mutex-guarded admin
 * connection, while each execSql or query opens its own libpq connection, runs the SQL and closes
 * that connection when the call ends.
 */
#include "support/PgCluster.h"

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace pgtest {
namespace {

namespace fs = std::filesystem;

// Deleters that let unique_ptr free libpq connections and results with PQfinish and PQclear on
// every exit path, throws included.
struct ConnCloser {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultClearer {
    void operator()(PGresult* r) const { PQclear(r); }
};
using ConnPtr = std::unique_ptr<PGconn, ConnCloser>;
using ResultPtr = std::unique_ptr<PGresult, ResultClearer>;

// Strips only trailing newlines and spaces, such as the newline that ends pg_config output and
// libpq messages.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Tries a fixed install path first, then the folder pg_config reports, then each PATH entry
// holding both initdb and pg_ctl; throws when none matches.
std::string findBinDir() {
    const char* fixed = "/usr/lib/postgresql/15/bin";
    if (fs::exists(fs::path(fixed) / "initdb")) return fixed;
    if (FILE* p = popen("pg_config --bindir 2>/dev/null", "r")) {
        char buf[4096];
        std::string out;
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
        out = trimmed(out);
        if (!out.empty() && fs::exists(fs::path(out) / "initdb")) return out;
    }
    if (const char* path = std::getenv("PATH")) {
        std::stringstream ss(path);
        std::string dir;
        while (std::getline(ss, dir, ':'))
            if (!dir.empty() && fs::exists(fs::path(dir) / "initdb") && fs::exists(fs::path(dir) / "pg_ctl"))
                return dir;
    }
    throw std::runtime_error("PgCluster: PostgreSQL server binaries (initdb, pg_ctl) not found");
}

// Binds port 0 on loopback and reads back the port the kernel chose; the socket is closed before
// returning, so the port is only likely to stay free, which is why start() retries.
int freeTcpPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("PgCluster: socket() failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        throw std::runtime_error("PgCluster: could not pick a free port");
    }
    close(fd);
    return ntohs(addr.sin_port);
}

// Identity for child processes; start() sets drop, with the postgres user's ids, only when running
// as root.
struct RunAs {
    bool drop = false;  // postgres refuses to run as root: switch to this uid/gid first
    uid_t uid = 0;
    gid_t gid = 0;
};

// fork+exec with combined stdout/stderr captured; returns the exit status (or -1).
int runProgram(const std::vector<std::string>& argv, const RunAs& as, const std::string& cwd,
               std::string& output) {
    // The argv points into the caller's strings, which therefore must stay alive until the exec.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the exec'd program, while the dup2 copies on
    // descriptors 1 and 2 stay open in it.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("PgCluster: pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("PgCluster: fork failed");
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        // Groups, then gid, then uid: once setuid gives up root the other two can no longer be
        // changed. A failure here or in chdir exits 126, while 127 marks a failed exec.
        if (as.drop && (setgroups(1, &as.gid) != 0 || setgid(as.gid) != 0 || setuid(as.uid) != 0))
            _exit(126);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent closes its write end so that read() reports EOF once every writer has closed the
    // pipe.
    close(out[1]);
    output.clear();
    char buf[4096];
    // Reads until EOF and retries only reads interrupted by a signal; any other error ends the
    // capture with what was read so far.
    for (;;) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0) output.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR) break;
    }
    close(out[0]);
    int status = 0;
    // Retries the wait when a signal interrupts it; a child ended by a signal yields -1.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives an empty string when the file cannot be opened, for example a server log that was never
// written.
std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Kills the postmaster and removes the folder once its stdin reaches EOF, i.e. when the
// test process is gone however it ended. A shell, so that nothing non-async-signal-safe
// runs after fork.
const char* kWatchdogScript = R"(
trap '' INT TERM HUP QUIT PIPE
cat >/dev/null
pidfile="$1/data/postmaster.pid"
if [ -f "$pidfile" ]; then
  read pid < "$pidfile"
  if [ -n "$pid" ]; then
    kill -QUIT "$pid" 2>/dev/null
    i=0
    while [ -f "$pidfile" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done
    kill -KILL "$pid" 2>/dev/null
  fi
fi
rm -rf "$1"
)";

// Quotes an SQL identifier by doubling each double quote, so a"b becomes "a""b".
std::string quoteIdent(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

// Leaves a value bare unless it is empty or holds a space, quote, backslash or equals sign;
// otherwise it is wrapped in single quotes with quotes and backslashes escaped by a backslash, so
// my db becomes 'my db' and an empty value becomes ''.
std::string conninfoValue(const std::string& v) {
    bool plain = !v.empty();
    for (char c : v)
        if (c == ' ' || c == '\'' || c == '\\' || c == '=') plain = false;
    if (plain) return v;
    std::string q = "'";
    for (char c : v) {
        if (c == '\'' || c == '\\') q += '\\';
        q += c;
    }
    return q + "'";
}

// Only dbname needs quoting; host and user are the fixed values start() sets.
std::string conninfoFor(const ClusterInfo& c, const std::string& dbname) {
    return "host=" + c.host + " port=" + std::to_string(c.port) + " dbname=" + conninfoValue(dbname) +
           " user=" + c.user;
}

class Cluster {
public:
    // The destructor does not run for a half-built object, so on any exception from start()
    // shutdown() undoes whatever steps were done before rethrowing.
    explicit Cluster(ClusterOptions options = {}) : options_(std::move(options)) {
        try {
            start();
        } catch (...) {
            shutdown();
            throw;
        }
    }
    ~Cluster() {
        // A forked child inherits this object but not the server.
        if (getpid() == owner_) shutdown();
    }
    Cluster(const Cluster&) = delete;
    Cluster& operator=(const Cluster&) = delete;

    const ClusterInfo& info() const { return info_; }

    // CREATE/DROP DATABASE go through one kept connection: saves a backend start per call.
    void admin(const std::string& sql) {
        std::lock_guard lock(adminMutex_);
        // Connects when there is no kept connection yet or it has broken; a failed attempt is
        // discarded so that the next call tries again.
        if (!adminConn_ || PQstatus(adminConn_.get()) != CONNECTION_OK) {
            adminConn_.reset(PQconnectdb(conninfo("postgres").c_str()));
            if (PQstatus(adminConn_.get()) != CONNECTION_OK) {
                std::string msg = PQerrorMessage(adminConn_.get());
                adminConn_.reset();
                throw std::runtime_error("PgCluster: " + trimmed(msg));
            }
        }
        // A null result from PQexec has neither success status, so it throws as well.
        ResultPtr res(PQexec(adminConn_.get(), sql.c_str()));
        auto st = PQresultStatus(res.get());
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
            throw std::runtime_error(trimmed(PQresultErrorMessage(res.get())));
    }

    // Drops the admin connection first and clears started_ afterwards, so a later shutdown() skips
    // a second pg_ctl stop; the stop's exit status is ignored.
    void stopImmediately() {
        if (!started_) return;
        {
            std::lock_guard lock(adminMutex_);
            adminConn_.reset();
        }
        std::string out;
        runProgram({bin_ + "/pg_ctl", "-D", info_.dataDir, "-m", "immediate", "-w", "-s", "stop"}, as_, "/",
                   out);
        started_ = false;
    }

private:
    void start() {
        // Recorded first, so that the destructor in a forked copy of this process never tears the
        // server down.
        owner_ = getpid();
        const std::string bin = findBinDir();

        if (geteuid() == 0) {
            passwd* pw = getpwnam("postgres");
            if (!pw) throw std::runtime_error("PgCluster: running as root but there is no 'postgres' user");
            as_ = {true, pw->pw_uid, pw->pw_gid};
        }

        // mkdtemp fills in the X's in place, giving a new unique folder; when dropping to postgres
        // the folder is handed to that user so that initdb and the server can write in it.
        char tmpl[] = "/tmp/vex-pgtest-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("PgCluster: mkdtemp failed");
        root_ = tmpl;
        if (as_.drop && chown(root_.c_str(), as_.uid, as_.gid) != 0)
            throw std::runtime_error("PgCluster: chown of " + root_ + " failed");

        // Started right after the folder exists and before initdb, so even a crash during initdb
        // leaves no folder behind.
        startWatchdog();

        info_.host = "127.0.0.1";
        info_.socketDir = root_;
        info_.user = "postgres";
        info_.dataDir = root_ + "/data";

        std::string out;
        // Trust authentication for the postgres superuser, UTF8 with the C locale, and --no-sync
        // so initdb skips flushing its files to disk.
        if (runProgram({bin + "/initdb", "-D", info_.dataDir, "-U", "postgres", "-A", "trust", "-E", "UTF8",
                        "--locale=C", "--no-sync", "--no-instructions"},
                       as_, root_, out) != 0)
            throw std::runtime_error("PgCluster: initdb failed:\n" + out);

        const fs::path conf = fs::path(info_.dataDir) / "postgresql.conf";
        // The pristine config is read once, so each retry rewrites the file with only the new port
        // instead of appending again.
        std::string baseConf = readFile(conf);
        if (!options_.sslCertFile.empty() && !options_.sslKeyFile.empty())
            baseConf += "\n" + installTls();
        // Another process may take the port between our probe and the server's bind: retry.
        for (int attempt = 0;; ++attempt) {
            info_.port = freeTcpPort();
            {
                std::ofstream c(conf, std::ios::trunc);
                // In postgresql.conf a later line overrides an earlier one, so options_.settings,
                // written last, can replace any of these defaults.
                c << baseConf << "\nlisten_addresses = '127.0.0.1'\n"
                  << "port = " << info_.port << "\n"
                  << "unix_socket_directories = '" << root_ << "'\n"
                  << "fsync = off\nfull_page_writes = off\nsynchronous_commit = off\n"
                  << "max_connections = 100\n"
                  << options_.settings << "\n";
            }
            const std::string log = root_ + "/server.log";
            // -w waits up to 60 seconds for the server to accept connections, and -s keeps pg_ctl
            // quiet on success.
            if (runProgram({bin + "/pg_ctl", "-D", info_.dataDir, "-l", log, "-w", "-t", "60", "-s", "start"},
                           as_, root_, out) == 0)
                break;
            const std::string serverLog = readFile(log);
            // Only a bind failure is retried, on attempts 0 to 2, giving four tries in all; any
            // other failure, or the fourth, throws with pg_ctl's output and the server log.
            if (attempt < 3 && serverLog.find("could not bind") != std::string::npos) continue;
            throw std::runtime_error("PgCluster: server start failed:\n" + out + serverLog);
        }
        // Set only after a successful start, so shutdown() after a failed start runs no pg_ctl
        // stop.
        bin_ = bin;
        started_ = true;
    }

    // Copies the certificate and key into the data folder, owned by the server's user (the
    // server refuses a key that others can read); returns the settings that turn TLS on.
    std::string installTls() {
        const fs::path cert = fs::path(info_.dataDir) / "server.crt";
        const fs::path key = fs::path(info_.dataDir) / "server.key";
        fs::copy_file(options_.sslCertFile, cert, fs::copy_options::overwrite_existing);
        fs::copy_file(options_.sslKeyFile, key, fs::copy_options::overwrite_existing);
        // Replace mode leaves the key readable and writable by its owner alone.
        fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        if (as_.drop && (chown(cert.c_str(), as_.uid, as_.gid) != 0 || chown(key.c_str(), as_.uid, as_.gid) != 0))
            throw std::runtime_error("PgCluster: chown of the TLS files failed");
        return "ssl = on\nssl_cert_file = '" + cert.string() + "'\nssl_key_file = '" + key.string() + "'\n";
    }

    void startWatchdog() {
        int fds[2];
        // O_CLOEXEC keeps the write end out of every program this process later execs, which would
        // otherwise hold the pipe open and keep the watchdog waiting after this process is gone.
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("PgCluster: pipe failed");
        pid_t pid = fork();
        if (pid < 0) throw std::runtime_error("PgCluster: fork failed");
        if (pid == 0) {
            setsid();  // out of the terminal's process group: survive Ctrl-C to clean up
            // The pipe's read end becomes the script's stdin; the dup2 copy does not carry
            // close-on-exec.
            dup2(fds[0], 0);
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            // vex-pgtest-watchdog becomes the script's $0 and root_ its $1.
            execl("/bin/sh", "sh", "-c", kWatchdogScript, "vex-pgtest-watchdog", root_.c_str(), nullptr);
            _exit(127);
        }
        close(fds[0]);
        watchdogPid_ = pid;
        // Only the write end stays here; the script's cat sees EOF when this process closes it or
        // exits.
        watchdogFd_ = fds[1];
    }

    // Each step runs only for what start() got done, so it fits any point of a failed start; the
    // watchdog's pipe is closed last, so its script finds no pid file and waits on nothing before
    // waitpid reaps it.
    void shutdown() {
        {
            std::lock_guard lock(adminMutex_);
            adminConn_.reset();
        }
        if (started_) {
            std::string out;
            runProgram({bin_ + "/pg_ctl", "-D", info_.dataDir, "-m", "immediate", "-w", "-s", "stop"}, as_, "/",
                       out);
            started_ = false;
        }
        // Errors are ignored here; the watchdog's rm -rf then finds nothing left to remove.
        if (!root_.empty()) {
            std::error_code ec;
            fs::remove_all(root_, ec);
        }
        if (watchdogFd_ >= 0) {
            close(watchdogFd_);
            watchdogFd_ = -1;
            while (waitpid(watchdogPid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }

    ClusterOptions options_;
    ClusterInfo info_;
    RunAs as_;
    pid_t owner_ = 0;
    std::string bin_;
    std::string root_;
    bool started_ = false;
    // Stays -1 until the watchdog starts; shutdown() checks watchdogFd_ before waiting on it.
    pid_t watchdogPid_ = -1;
    int watchdogFd_ = -1;
    std::mutex adminMutex_;
    ConnPtr adminConn_;
};

// A function-local static, initialised on first use, so the options exist before any caller
// whatever the order in which other files initialise.
ClusterOptions& sharedOptions() {
    static ClusterOptions options;
    return options;
}

// Keeps a start failure so that later tests fail fast instead of running initdb again.
struct Holder {
    std::unique_ptr<Cluster> cluster;
    std::string error;
    Holder() {
        try {
            // Built once from whatever sharedOptions() held at that moment; later
            // configureSharedCluster calls do not reach it.
            cluster = std::make_unique<Cluster>(sharedOptions());
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
};

Cluster& instance() {
    // A static local is constructed once even with concurrent callers, and is destroyed at process
    // exit, which shuts the server down.
    static Holder holder;
    // After a failed start every call throws the same message without trying again.
    if (!holder.cluster) throw std::runtime_error(holder.error);
    return *holder.cluster;
}

void ignoreNotice(void*, const char*) {}

// Throws with libpq's message when connecting fails; the ConnPtr still frees the failed PGconn.
ConnPtr connectTo(const std::string& dbname, const std::string& info) {
    ConnPtr c(PQconnectdb(info.c_str()));
    if (PQstatus(c.get()) != CONNECTION_OK)
        throw std::runtime_error("connection to " + dbname + " failed: " + trimmed(PQerrorMessage(c.get())));
    // NOTICEs ("already exists, skipping") would clutter the test output.
    PQsetNoticeProcessor(c.get(), ignoreNotice, nullptr);
    return c;
}

ConnPtr connect(const std::string& dbname) { return connectTo(dbname, conninfo(dbname)); }

// Takes the connection by value, so it is closed when the call ends while the result, which libpq
// keeps apart from the connection, is returned. An empty query counts as success; with a null
// result the connection's message is used.
ResultPtr runOn(ConnPtr c, const std::string& sql) {
    ResultPtr res(PQexec(c.get(), sql.c_str()));
    auto st = PQresultStatus(res.get());
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY)
        throw std::runtime_error(trimmed(res ? PQresultErrorMessage(res.get()) : PQerrorMessage(c.get())));
    return res;
}

ResultPtr run(const std::string& dbname, const std::string& sql) { return runOn(connect(dbname), sql); }

}  // namespace

// The first call starts the shared cluster, or throws its kept start error.
const ClusterInfo& cluster() { return instance().info(); }

void configureSharedCluster(const ClusterOptions& options) { sharedOptions() = options; }

// Holds the Cluster by value behind the pointer, so destroying an OwnCluster stops its server and
// removes its folder.
struct OwnCluster::Impl {
    explicit Impl(const ClusterOptions& options) : cluster(options) {}
    Cluster cluster;
};

OwnCluster::OwnCluster(const ClusterOptions& options) : impl_(std::make_unique<Impl>(options)) {}
OwnCluster::~OwnCluster() = default;

const ClusterInfo& OwnCluster::info() const { return impl_->cluster.info(); }

std::string OwnCluster::conninfo(const std::string& dbname) const { return conninfoFor(info(), dbname); }

// Works like the free execSql but against this cluster's port.
void OwnCluster::execSql(const std::string& dbname, const std::string& sql) const {
    runOn(connectTo(dbname, conninfo(dbname)), sql);
}

void OwnCluster::stopImmediately() { impl_->cluster.stopImmediately(); }

// Lowercases letters, keeps digits and underscores, turns any other byte into an underscore and
// stops at 40 characters; the counter and pid make names unique across calls and processes, so
// "My-Test" becomes my_test_1_4242 on the first call in process 4242.
std::string createDatabase(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    std::string clean;
    for (char c : prefix) {
        if (clean.size() >= 40) break;
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') clean += c;
        else if (c >= 'A' && c <= 'Z') clean += static_cast<char>(c - 'A' + 'a');
        else clean += '_';
    }
    // A prefix with no characters falls back to t.
    if (clean.empty()) clean = "t";
    const std::string name = clean + "_" + std::to_string(++counter) + "_" + std::to_string(getpid());
    // FILE_COPY from template0 measured faster than the WAL_LOG default with fsync off.
    instance().admin("CREATE DATABASE " + quoteIdent(name) + " TEMPLATE template0 STRATEGY FILE_COPY");
    return name;
}

void dropDatabase(const std::string& name) {
    // IF EXISTS makes a repeated drop harmless, and FORCE ends any session still connected to the
    // database.
    instance().admin("DROP DATABASE IF EXISTS " + quoteIdent(name) + " WITH (FORCE)");
}

std::string conninfo(const std::string& dbname) { return conninfoFor(cluster(), dbname); }

void execSql(const std::string& dbname, const std::string& sql) { run(dbname, sql); }

// Each value is copied with its length from PQgetlength, not up to the first NUL byte.
std::vector<Row> queryRows(const std::string& dbname, const std::string& sql) {
    ResultPtr res = run(dbname, sql);
    std::vector<Row> rows;
    const int n = PQntuples(res.get());
    const int m = PQnfields(res.get());
    rows.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        Row row;
        row.reserve(static_cast<size_t>(m));
        for (int j = 0; j < m; ++j) {
            if (PQgetisnull(res.get(), i, j)) row.emplace_back(std::nullopt);
            else row.emplace_back(std::string(PQgetvalue(res.get(), i, j),
                                              static_cast<size_t>(PQgetlength(res.get(), i, j))));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string queryValue(const std::string& dbname, const std::string& sql) {
    ResultPtr res = run(dbname, sql);
    // Only the first column of the first row is read; further rows and columns are ignored.
    if (PQntuples(res.get()) == 0 || PQnfields(res.get()) == 0)
        throw std::runtime_error("queryValue: no row returned by: " + sql);
    return PQgetisnull(res.get(), 0, 0) ? std::string() : std::string(PQgetvalue(res.get(), 0, 0));
}

}  // namespace pgtest
