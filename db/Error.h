#pragma once
// Failures of the data-access layer carry what the server said.
#include <stdexcept>
#include <string>

namespace db {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// The server rejected a statement.
class DatabaseError : public Error {
public:
    DatabaseError(const std::string& message, std::string sqlState, std::string detail,
                  std::string query)
        : Error(message),
          sqlState_(std::move(sqlState)),
          detail_(std::move(detail)),
          query_(std::move(query)) {}
    const std::string& sqlState() const { return sqlState_; }
    const std::string& detail() const { return detail_; }
    const std::string& query() const { return query_; }

private:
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
