/*
 * Turns a libpq answer into success or an exception. answerFailure returns a DatabaseError when
 * the server's report qualifies, else a ClientError built from the answer's message or the
 * connection's.
 */
#include "db/Answer.h"

#include "db/Error.h"

namespace db {

std::string trimmedMessage(const char* msg) {
    std::string s = msg ? msg : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

bool answerSucceeded(const PGresult* r) {
    if (!r) return false;
    const ExecStatusType st = PQresultStatus(r);
    return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY ||
           st == PGRES_COPY_IN || st == PGRES_COPY_OUT;
}

std::exception_ptr answerFailure(const PGresult* r, const std::string& sql, PGconn* conn) {
    if (DatabaseError::fromServer(r)) return std::make_exception_ptr(DatabaseError(r, sql));
    const ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    std::string msg = trimmedMessage(r ? PQresultErrorMessage(r) : PQerrorMessage(conn));
    // When libpq gives no text, the status name still makes the message non-empty.
    if (msg.empty()) msg = std::string("unexpected result ") + PQresStatus(st);
    return std::make_exception_ptr(ClientError(msg));
}

}  // namespace db
