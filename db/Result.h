#pragma once
// A server result, shared and freed once (PQclear) by whoever holds it last.
#include <libpq-fe.h>

#include <memory>
#include <string>

namespace db {

class Result {
public:
    Result() = default;
    explicit Result(PGresult* r) : r_(r, &PQclear) {}

    PGresult* get() const { return r_.get(); }
    explicit operator bool() const { return r_ != nullptr; }

    int rows() const { return r_ ? PQntuples(r_.get()) : 0; }
    int columns() const { return r_ ? PQnfields(r_.get()) : 0; }
    bool isNull(int row, int col) const { return PQgetisnull(r_.get(), row, col) != 0; }
    const char* value(int row, int col) const { return PQgetvalue(r_.get(), row, col); }
    int length(int row, int col) const { return PQgetlength(r_.get(), row, col); }
    std::string columnName(int col) const { return PQfname(r_.get(), col); }
    Oid columnType(int col) const { return PQftype(r_.get(), col); }
    // Rows touched by an INSERT, UPDATE or DELETE.
    long affected() const;

private:
    std::shared_ptr<PGresult> r_;
};

}  // namespace db
