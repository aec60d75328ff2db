#pragma once
// Failures of the data-access layer: one base type, Error. DatabaseError is what the server
// said and always carries its SQLSTATE; whatever this side finds wrong (a lost connection,
// a value that does not convert, a dataset in the wrong state, a statement libpq refuses)
// has a class of its own and no SQLSTATE.
#include <libpq-fe.h>

#include <stdexcept>
#include <string>

namespace db {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// The server rejected a statement. Built only from a failed result that holds the server's
// diagnostics (PG_DIAG_SQLSTATE present).
class DatabaseError : public Error {
public:
    DatabaseError(const PGresult* result, std::string query)
        : Error(primaryMessage(result)),
          sqlState_(field(result, PG_DIAG_SQLSTATE)),
          detail_(field(result, PG_DIAG_MESSAGE_DETAIL)),
          query_(std::move(query)) {}
    const std::string& sqlState() const { return sqlState_; }
    const std::string& detail() const { return detail_; }
    const std::string& query() const { return query_; }

    // Whether a result carries a server error that this class can describe.
    static bool fromServer(const PGresult* result) {
        return result && PQresultStatus(result) == PGRES_FATAL_ERROR &&
               PQresultErrorField(result, PG_DIAG_SQLSTATE) != nullptr;
    }

private:
    static std::string field(const PGresult* r, int code) {
        const char* v = PQresultErrorField(r, code);
        return v ? v : "";
    }
    static std::string primaryMessage(const PGresult* r) {
        if (const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY)) return primary;
        std::string s = PQresultErrorMessage(r);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        return s;
    }

    std::string sqlState_;
    std::string detail_;
    std::string query_;
};

// The server could not be reached, or the connection broke while a statement was under way
// (then the statement may or may not have run: it is never sent again).
class ConnectionError : public Error {
public:
    using Error::Error;
};

// libpq refused a statement before the server saw it, or the exchange ended in a state the
// caller did not ask for (a commit that the server turned into a rollback, say).
class ClientError : public Error {
public:
    using Error::Error;
};

// A statement asked for in a transaction block after one of the block's queued writes failed
// without the server failing the block (an UPDATE or DELETE that matched no row). The block
// holds writes that must not be committed: until it is rolled back (or rolled back to the
// savepoint the write came after) every statement in it, the commit included, is refused with
// this error, unsent. write() is the failed write's own message.
class FailedWriteError : public ClientError {
public:
    FailedWriteError(const std::string& message, std::string write)
        : ClientError(message), write_(std::move(write)) {}
    const std::string& write() const { return write_; }

private:
    std::string write_;
};

// A value that cannot be read or assigned in the asked form.
class ConversionError : public Error {
public:
    using Error::Error;
};

// A dataset operation that its state does not allow.
class DatasetError : public Error {
public:
    using Error::Error;
};

}  // namespace db
