/*
 * Runs the split statements one by one with execSimple. The error handler chooses, for each
 * failure, to rethrow, stop, or count it and go on.
 */
#include "db/Script.h"

namespace db {

int Script::execute() {
    int failed = 0;
    for (const auto& statement : splitScript(sql_)) {
        try {
            conn_->execSimple(statement.text);
        } catch (const Error& e) {
            const ErrorAction action = onError_ ? onError_(statement, e) : ErrorAction::Fail;
            if (action == ErrorAction::Fail) throw;
            // Abort counts the failing statement in the returned total.
            if (action == ErrorAction::Abort) return failed + 1;
            ++failed;
        }
    }
    return failed;
}

}  // namespace db
