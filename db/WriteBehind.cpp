#include "db/WriteBehind.h"

#include <exception>

#include "db/Error.h"

namespace db {

WriteBehind::WriteBehind(Connection& c, std::size_t limit)
    : c_(c), uncaught_(std::uncaught_exceptions()) {
    if (c_.writeBehindDepth_++ == 0) c_.queueLimit_ = limit > 0 ? limit : 1;
}

WriteBehind::~WriteBehind() {
    const bool outermost = --c_.writeBehindDepth_ == 0;
    if (!outermost) return;
    if (std::uncaught_exceptions() > uncaught_) {
        if (!c_.queue_.empty() && !c_.unreported_) {
            c_.unreported_ = std::make_exception_ptr(ClientError(
                std::to_string(c_.queue_.size()) +
                " queued writes were dropped when an exception ended their write-behind"));
        }
        c_.queue_.clear();
        return;
    }
    try {
        c_.sendQueue();
    } catch (...) {
        // Raised by the connection's next statement.
        if (!c_.unreported_) c_.unreported_ = std::current_exception();
    }
}

void WriteBehind::flush() { c_.sendQueue(); }

std::size_t WriteBehind::queued() const { return c_.queue_.size(); }

}  // namespace db
