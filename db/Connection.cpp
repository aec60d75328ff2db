#include "db/Connection.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "db/Error.h"
#include "db/SqlText.h"

namespace db {

namespace {

// The statement's first word, as a failed block names what it refused.
std::string leadingWord(const std::string& sql) {
    std::size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    std::size_t end = i;
    while (end < sql.size() && std::isalpha(static_cast<unsigned char>(sql[end]))) ++end;
    std::string word = sql.substr(i, end - i);
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return word.empty() ? "statement" : word;
}

}  // namespace

long Result::affected() const {
    if (!r_) return 0;
    const char* n = PQcmdTuples(r_.get());
    return (n && *n) ? std::strtol(n, nullptr, 10) : 0;
}

Connection::Connection() {
    session_.setListeners(
        [this] {
            sentAhead_.sessionClosing();
            block_.forget();  // the transaction went with the session
            writer_.sessionClosing();
            prepared_.forget();
        },
        [this] { catalog_.follow(session_.identity()); });
}

Connection::~Connection() {
    disconnect();
    session_.setListeners({}, {});
}

void Connection::readyFor(const std::string& sql) {
    writer_.send();
    block_.requireSound(leadingWord(sql));
    session_.ensureConnected();
    sentAhead_.settle();
    session_.discardLeftovers();
}

Result Connection::exec(const std::string& sql, const std::vector<Value>& params) {
    if (writer_.statementGoesBehind()) {
        // Inside the caller's transaction the statement follows the writes in flight in their
        // pipeline: it sees them, and a failure among them is raised here as before.
        writer_.push();
        return writer_.runInPipeline(sql, params);
    }
    writer_.send();
    block_.requireSound(leadingWord(sql));
    if (session_.connected())
        if (std::optional<Result> r = sentAhead_.takePrefetched(sql, params)) return *r;
    session_.ensureConnected();
    sentAhead_.settle();
    session_.discardLeftovers();
    const std::vector<const char*> values = parameterPointers(params);
    if (block_.pending()) return block_.runAfter(sql, values);
    return prepared_.run(sql, values);
}

Result Connection::execSimple(const std::string& sql) {
    readyFor(sql);
    if (block_.pending()) return block_.runSimpleAfter(sql);
    return session_.check(session_.run(sql), sql);
}

Result Connection::execRollback(const std::string& sql) {
    if (block_.beginHeld() && !writer_.pipelineOpen() && sql == "ROLLBACK") {
        // Nothing of the transaction reached the server.
        block_.dropHeld();
        writer_.dropQueued();
        writer_.forgetUnreported();
        return Result(nullptr);
    }
    // What is held belongs to the work being undone: savepoints released inside it go with it,
    // and a top-level rollback ends them all.
    block_.dropSteps();
    writer_.undo();
    block_.rolledBack();
    return execSimple(sql);
}

Result Connection::execBesideQueue(const std::string& sql) {
    if (writer_.pipelineOpen()) return writer_.runInPipeline(sql);
    if (writer_.queued() == 0) return exec(sql);
    return writer_.besideQueue([&] { return exec(sql); });
}

PGconn* Connection::handle() {
    writer_.send();
    block_.requireSound("direct use of the connection");
    session_.ensureConnected();
    if (block_.pending()) {
        // The caller talks to the server itself (COPY): the block must be open first.
        sentAhead_.settle();
        session_.discardLeftovers();
        block_.sendHeld();
    }
    return session_.raw();
}

void Connection::prefetch(const std::string& sql, const std::vector<Value>& params) {
    // Already on its way: sending it again would throw that answer away.
    if (sentAhead_.prefetching(sql, params)) return;
    if (!writer_.idle() || block_.pending() || !connected()) return;
    sentAhead_.settle();
    session_.discardLeftovers();
    if (PQtransactionStatus(session_.raw()) != PQTRANS_IDLE) return;
    sentAhead_.prefetch(sql, params);  // when refused, the next statement meets what went wrong
}

void Connection::execAhead(const std::string& sql, const std::vector<Value>& params,
                           AheadDone done) {
    readyFor(sql);
    if (block_.open())
        throw ClientError("a statement sent ahead cannot run inside a transaction block");
    sentAhead_.ahead(sql, params, std::move(done));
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
    readyFor("BEGIN");
    if (block_.open())
        throw ClientError("a pipelined transaction cannot run inside a transaction block");
    return writer_.runTransactions(transactions, failure);
}

const TableInfo& Connection::tableInfo(const std::string& table) {
    session_.ensureConnected();
    const std::string key = lowerAscii(table);
    if (const TableInfo* known = catalog_.find(key)) return *known;
    Result r = exec(TableCatalog::query(), {table});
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
    return catalog_.store(key, std::move(info));
}

}  // namespace db
