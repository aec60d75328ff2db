/*
 * Keeps queued writes together with what joining them needs, and merges neighbours at take().
 * First, runs of one-row INSERTs with the same head and width become one multi-row INSERT. Then
 * runs of same-shaped UPDATEs become one UPDATE ... FROM (VALUES ...). joinRuns walks the queue
 * and hands each run to a join function, and valueLists builds the numbered value lists while
 * moving the parameters over. takeStatements() skips all of this.
 */
#include "db/WriteQueue.h"

#include <algorithm>
#include <set>

namespace db {

namespace {

// Rows per joined statement: enough to spread the cost of a statement, within libpq's limit on
// parameters.
constexpr std::size_t kRowsPerStatement = 100;
// A run is capped at min(100, 65535 / width). For example, rows of 3 values allow 100 rows, and
// rows of 20000 values allow 3.
constexpr std::size_t kMaxParams = 65535;

// Joins runs of neighbouring writes: `runEnd(i)` says where the run that starts at i ends, and
// `join(i, end)` makes one write of a run of two or more; a run of one stays as it is.
template <class Write, class RunEnd, class Join>
std::vector<Write> joinRuns(std::vector<Write> queue, RunEnd runEnd, Join join) {
    std::vector<Write> out;
    out.reserve(queue.size());
    for (std::size_t i = 0; i < queue.size();) {
        // runEnd always returns at least i + 1, so the loop moves on. A run of one is moved
        // unchanged and keeps its noRowMessage and types.
        const std::size_t end = runEnd(queue, i);
        out.push_back(end == i + 1 ? std::move(queue[i]) : join(queue, i, end));
        i = end;
    }
    return out;
}

// "($1, $2), ($3, $4)": the value lists of writes [i, end), their parameters moved to `into`.
template <class Held>
std::string valueLists(std::vector<Held>& queue, std::size_t i, std::size_t end,
                       QueuedWrite& into) {
    // Every write in [i, end) has the same number of parameters, because both runEnd functions
    // check it, so the first write's width holds for all. Numbering runs on across rows: two rows
    // of width 2 give ($1, $2), ($3, $4).
    const std::size_t width = queue[i].write.params.size();
    std::string sql;
    into.params.reserve((end - i) * width);
    std::size_t n = 0;
    for (std::size_t k = i; k < end; ++k) {
        sql += k == i ? "(" : ", (";
        for (std::size_t c = 0; c < width; ++c) {
            if (c) sql += ", ";
            sql += "$" + std::to_string(++n);
            into.params.push_back(std::move(queue[k].write.params[c]));
        }
        sql += ")";
    }
    return sql;
}

}  // namespace

void WriteQueue::add(const RowWrite& row) {
    Held h;
    h.write.sql = row.text();
    h.write.params = row.parameters();
    h.write.noRowMessage = row.noRowMessage;
    // An INSERT with no columns gets no head, so it is never joined.
    if (row.kind == RowWrite::Kind::Insert && !row.columns.empty()) {
        h.insertHead = "INSERT INTO " + row.table + " (";
        for (std::size_t c = 0; c < row.columns.size(); ++c)
            h.insertHead += (c ? ", " : "") + row.columns[c];
        h.insertHead += ") VALUES ";
    } else if (row.kind == RowWrite::Kind::Update) {
        std::vector<Oid> types = row.columnTypes;
        types.insert(types.end(), row.keyTypes.begin(), row.keyTypes.end());
        // Every set and key type must be a known, non-zero Oid, because the joined statement sends
        // these types as its parameter types, once per row.
        const bool typed = std::find(types.begin(), types.end(), Oid(0)) == types.end();
        // Joinable with its neighbours unless it moves a row to another key.
        if (!row.setsKey() && typed) {
            // Only a joinable UPDATE gets these fields. An empty updateTable keeps the write on
            // its own in joinUpdates.
            h.updateTable = row.table;
            h.updateSets = row.columns;
            h.updateKeys = row.keys;
            h.write.types = std::move(types);
        }
    }
    writes_.push_back(std::move(h));
}

void WriteQueue::add(Statement statement) {
    Held h;
    h.write.sql = std::move(statement.sql);
    h.write.params = std::move(statement.params);
    writes_.push_back(std::move(h));
}

bool WriteQueue::countsRows() const {
    // A write counts rows when it has a noRowMessage. add(RowWrite) copies that message from the
    // row, and add(Statement) leaves it empty.
    return std::any_of(writes_.begin(), writes_.end(),
                       [](const Held& h) { return !h.write.noRowMessage.empty(); });
}

std::vector<QueuedWrite> WriteQueue::take() {
    // INSERTs are joined before UPDATEs. Neither step reorders writes, so an INSERT and a later
    // UPDATE of the same row keep their order.
    std::vector<Held> joined = joinUpdates(joinInserts(std::move(writes_)));
    writes_.clear();
    std::vector<QueuedWrite> out;
    out.reserve(joined.size());
    for (Held& h : joined) out.push_back(std::move(h.write));
    return out;
}

std::vector<Statement> WriteQueue::takeStatements() {
    std::vector<Statement> out;
    out.reserve(writes_.size());
    for (Held& h : writes_) out.push_back({std::move(h.write.sql), std::move(h.write.params)});
    writes_.clear();
    return out;
}

std::vector<WriteQueue::Held> WriteQueue::joinInserts(std::vector<Held> queue) {
    auto runEnd = [](const std::vector<Held>& q, std::size_t i) {
        const Held& first = q[i];
        const std::size_t width = first.write.params.size();
        std::size_t end = i + 1;
        if (first.insertHead.empty() || width == 0) return end;
        // A run stops at a different head or width, at the cap, or at the end of the queue. For
        // example, 250 one-row INSERTs of 4 values into one table become statements of 100, 100
        // and 50 rows.
        const std::size_t most = std::min(kRowsPerStatement, kMaxParams / width);
        while (end < q.size() && end - i < most && q[end].insertHead == first.insertHead &&
               q[end].write.params.size() == width)
            ++end;
        return end;
    };
    auto join = [](std::vector<Held>& q, std::size_t i, std::size_t end) {
        Held merged;
        // The merged INSERT carries no noRowMessage and no types, so its answer is not checked for
        // a row count.
        merged.write.sql = q[i].insertHead;
        merged.write.sql += valueLists(q, i, end, merged.write);
        return merged;
    };
    return joinRuns(std::move(queue), runEnd, join);
}

std::vector<WriteQueue::Held> WriteQueue::joinUpdates(std::vector<Held> queue) {
    // Types are compared too, so the whole run shares one list of parameter types.
    auto sameShape = [](const Held& a, const Held& b) {
        return a.updateTable == b.updateTable && a.updateSets == b.updateSets &&
               a.updateKeys == b.updateKeys && a.write.types == b.write.types;
    };
    auto runEnd = [&](const std::vector<Held>& q, std::size_t i) {
        const Held& first = q[i];
        const std::size_t width = first.write.params.size();
        std::size_t end = i + 1;
        if (first.updateTable.empty() || width == 0) return end;
        const std::size_t most = std::min(kRowsPerStatement, kMaxParams / width);
        const auto sets = static_cast<std::ptrdiff_t>(first.updateSets.size());
        // The key values are the parameters after the first `sets` ones, because add() stores the
        // set values first and then the key values.
        auto keyOf = [sets](const Held& h) {
            return std::vector<Value>(h.write.params.begin() + sets, h.write.params.end());
        };
        // A key seen before ends the run, so no row is updated twice by one statement. For
        // example, rows keyed 1, 2, 1 give one UPDATE for 1 and 2, then a one-row UPDATE for the
        // second 1 that runs after it.
        std::set<std::vector<Value>> keys{keyOf(first)};
        while (end < q.size() && end - i < most && sameShape(q[end], first) &&
               keys.insert(keyOf(q[end])).second)
            ++end;
        return end;
    };
    auto join = [](std::vector<Held>& q, std::size_t i, std::size_t end) {
        const Held& first = q[i];
        const std::size_t width = first.write.params.size();
        const std::size_t sets = first.updateSets.size();
        Held merged;
        QueuedWrite& w = merged.write;
        w.noRowMessage = first.write.noRowMessage;
        // For example, three joined rows set rows to 3, so an answer that touched only 2 fails
        // with the first row's noRowMessage.
        w.rows = static_cast<long>(end - i);
        // The type list is repeated once per row, to match the parameters that valueLists numbers
        // across the rows.
        for (std::size_t k = i; k < end; ++k)
            w.types.insert(w.types.end(), first.write.types.begin(), first.write.types.end());
        // With set columns a and b and key id, two rows give: UPDATE t AS vex_t SET a = vex_v.c1,
        // b = vex_v.c2 FROM (VALUES ($1, $2, $3), ($4, $5, $6)) AS vex_v(c1, c2, c3) WHERE
        // vex_t.id = vex_v.c3.
        w.sql = "UPDATE " + first.updateTable + " AS vex_t SET ";
        for (std::size_t c = 0; c < sets; ++c) {
            if (c) w.sql += ", ";
            w.sql += first.updateSets[c] + " = vex_v.c" + std::to_string(c + 1);
        }
        const std::string where = [&] {
            std::string s;
            for (std::size_t c = 0; c < first.updateKeys.size(); ++c) {
                if (c) s += " AND ";
                s += "vex_t." + first.updateKeys[c] + " = vex_v.c" + std::to_string(sets + c + 1);
            }
            return s;
        }();
        w.sql += " FROM (VALUES " + valueLists(q, i, end, w) + ") AS vex_v(";
        for (std::size_t c = 0; c < width; ++c) w.sql += (c ? ", c" : "c") + std::to_string(c + 1);
        w.sql += ") WHERE " + where;
        return merged;
    };
    return joinRuns(std::move(queue), runEnd, join);
}

}  // namespace db
