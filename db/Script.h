#pragma once
// Runs a SQL script statement by statement, each committed on its own.
#include <functional>
#include <string>

#include "db/Connection.h"
#include "db/Error.h"
#include "db/ScriptSplitter.h"

namespace db {

enum class ErrorAction {
    Fail,      // raise the statement's error
    Abort,     // stop quietly
    Continue,  // go on with the next statement
};

class Script {
public:
    using ErrorHandler = std::function<ErrorAction(const ScriptStatement&, const Error&)>;

    explicit Script(Connection& connection) : conn_(&connection) {}

    void setSql(std::string sql) { sql_ = std::move(sql); }
    const std::string& sql() const { return sql_; }
    // Called for every statement that fails; without a handler the error is raised.
    void setErrorHandler(ErrorHandler handler) { onError_ = std::move(handler); }

    // Returns how many statements failed and were passed over.
    int execute();

private:
    Connection* conn_;
    std::string sql_;
    ErrorHandler onError_;
};

}  // namespace db
