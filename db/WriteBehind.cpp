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
        c_.abandonWrites();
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
