#pragma once
// What a statement's answer means, decided in one place for every way a statement is sent
// (one at a time, in a pipeline, sent ahead).
//
// Contract: a success is a command or rows (or an empty query, or the start of a COPY). Any
// other answer of a sound session is a failure: a DatabaseError when the server said what went
// wrong (its SQLSTATE present), a ClientError otherwise (libpq refused the statement, or
// answered with a status nobody asked for). A session that broke is not classified here: the
// caller gives it up first (Session::check, Session::lost).
#include <libpq-fe.h>

#include <exception>
#include <string>

namespace db {

bool answerSucceeded(const PGresult* r);
// The failure an answer that did not succeed stands for; `sql` is the statement it answers.
// A null answer takes libpq's message from the handle.
std::exception_ptr answerFailure(const PGresult* r, const std::string& sql, PGconn* conn);
// Text of a libpq message without its trailing newline and spaces.
std::string trimmedMessage(const char* msg);

}  // namespace db
