#include "db/Connection.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "db/Error.h"
#include "db/SqlText.h"

namespace db {

namespace {

std::string trimmed(const char* msg) {
    std::string s = msg ? msg : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}


}  // namespace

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
    applicationName_ = other.applicationName_;
}

std::string Connection::identity() const {
    return server_ + '\x1f' + std::to_string(port_) + '\x1f' + database_;
}

void Connection::connect() {
    disconnect();
    const std::string port = std::to_string(port_);
    const std::string timeout = std::to_string(connectTimeout_);
    const char* keys[] = {"host",     "port",    "dbname",          "user",
                          "password", "application_name", "connect_timeout", "client_encoding",
                          "options",  nullptr};
    const char* values[] = {server_.c_str(),
                            port.c_str(),
                            database_.c_str(),
                            username_.c_str(),
                            password_.c_str(),
                            applicationName_.empty() ? nullptr : applicationName_.c_str(),
                            connectTimeout_ > 0 ? timeout.c_str() : nullptr,
                            "UTF8",
                            // ISO dates and exact floats are what the value readers expect.
                            "-c DateStyle=ISO,YMD -c extra_float_digits=3",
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
    if (!c) throw ConnectionError("out of memory while connecting");
    if (PQstatus(c) != CONNECTION_OK) {
        std::string msg = trimmed(PQerrorMessage(c));
        PQfinish(c);
        throw ConnectionError(msg);
    }
    conn_ = c;
    if (tablesOf_ != identity()) {
        tables_.clear();
        tablesOf_ = identity();
    }
}

void Connection::disconnect() {
    prepared_.clear();
    if (conn_) {
        PQfinish(conn_);
        conn_ = nullptr;
    }
}

bool Connection::connected() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

void Connection::ensureConnected() {
    if (!connected()) connect();
}

PGconn* Connection::handle() {
    ensureConnected();
    return conn_;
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
        disconnect();  // the next statement connects again
        throw ConnectionError(msg);
    }
    if (DatabaseError::fromServer(raw)) throw DatabaseError(raw, sql);
    // libpq refused the statement itself, or answered with a status nobody asked for.
    std::string msg = trimmed(raw ? PQresultErrorMessage(raw) : PQerrorMessage(conn_));
    if (msg.empty()) msg = std::string("unexpected result ") + PQresStatus(st);
    throw ClientError(msg);
}

namespace {

// Row statements are worth preparing; transaction control and DDL are not.
bool worthPreparing(const std::string& sql) {
    std::size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    std::string word;
    while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])))
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(sql[i++])));
    return word == "select" || word == "insert" || word == "update" || word == "delete";
}

// Only a statement that returns rows can meet a prepared plan whose result type went stale.
bool mayReturnRows(const std::string& sql) {
    std::string lower = lowerAscii(sql);
    return lower.find("select") != std::string::npos || lower.find("returning") != std::string::npos;
}

bool planOutdated(PGresult* r) {
    if (!r || PQresultStatus(r) != PGRES_FATAL_ERROR) return false;
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    return state && std::string(state) == "0A000";  // "cached plan must not change result type"
}

constexpr std::size_t kMaxPrepared = 1000;

}  // namespace

Result Connection::exec(const std::string& sql, const std::vector<Value>& params) {
    ensureConnected();
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    const int n = static_cast<int>(values.size());
    // Texts without parameters (literal key conditions) differ row by row: not worth keeping.
    // Inside a transaction block a stale plan would abort the caller's transaction before the
    // retry below could run, so statements that may meet one go unprepared there.
    if (n == 0 || !worthPreparing(sql) ||
        (PQtransactionStatus(conn_) != PQTRANS_IDLE && mayReturnRows(sql)))
        return check(PQexecParams(conn_, sql.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0),
                     sql);

    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
        if (prepared_.size() >= kMaxPrepared && PQtransactionStatus(conn_) == PQTRANS_IDLE) {
            check(PQexec(conn_, "DEALLOCATE ALL"), "DEALLOCATE ALL");
            prepared_.clear();
        }
        const std::string name = "vex" + std::to_string(++preparedSeq_);
        check(PQprepare(conn_, name.c_str(), sql.c_str(), n, nullptr), sql);
        it = prepared_.emplace(sql, name).first;
    }
    PGresult* r = PQexecPrepared(conn_, it->second.c_str(), n, values.data(), nullptr, nullptr, 0);
    if (planOutdated(r)) {
        // A table changed shape under the prepared text: the statement was refused before it
        // ran, so it is safe to send it once more unprepared.
        PQclear(r);
        const std::string dealloc = "DEALLOCATE " + it->second;
        PQclear(PQexec(conn_, dealloc.c_str()));
        prepared_.erase(it);
        r = PQexecParams(conn_, sql.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0);
    }
    return check(r, sql);
}

Result Connection::execSimple(const std::string& sql) {
    ensureConnected();
    return check(PQexec(conn_, sql.c_str()), sql);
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
