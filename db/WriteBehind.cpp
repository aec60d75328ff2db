/*
 * Opens a write-behind scope on the connection's writer and ends it. The destructor tells
 * endWriteBehind() whether an exception began unwinding after construction.
 */
#include "db/WriteBehind.h"

#include <exception>

namespace db {

WriteBehind::WriteBehind(Connection& c, std::size_t limit)
    : c_(c), uncaught_(std::uncaught_exceptions()) {
    c_.writer().beginWriteBehind(limit);
}

WriteBehind::~WriteBehind() { c_.writer().endWriteBehind(std::uncaught_exceptions() > uncaught_); }

void WriteBehind::flush() { c_.writer().send(); }

std::size_t WriteBehind::queued() const { return c_.writer().queued(); }

}  // namespace db
