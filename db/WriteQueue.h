#pragma once
// The row writes a WriteBehind holds back, and the joining of neighbours into fewer statements
// when they go.
//
// Contract: writes leave in the order they came. take() joins runs of one-row INSERTs into the
// same columns of a table into multi-row INSERTs, then runs of one-row UPDATEs of one shape
// (same table, same set and key columns, every type known, no key column set) into one
// UPDATE ... FROM (VALUES ...), a run ending where a key comes again, so each row is written once
// with its own values. The rows, their order and their triggers stay; only the statements are
// fewer. A joined UPDATE or DELETE fails, as the one-row ones do, when it touches fewer rows
// than it stands for.
#include <libpq-fe.h>

#include <cstddef>
#include <string>
#include <vector>

#include "db/RowWrite.h"
#include "db/Statement.h"

namespace db {

// A write as it goes to the server.
struct QueuedWrite {
    std::string sql;
    std::vector<Value> params;
    std::vector<Oid> types;    // sent with the statement when not empty
    std::string noRowMessage;  // not empty: an answer that touched fewer than `rows` fails
    long rows = 1;
};

class WriteQueue {
public:
    explicit WriteQueue(std::size_t limit) : limit_(limit > 0 ? limit : 1) {}

    void add(const RowWrite& write);
    // A statement queued as it is, never joined.
    void add(Statement statement);
    bool full() const { return writes_.size() >= limit_; }
    bool empty() const { return writes_.empty(); }
    std::size_t size() const { return writes_.size(); }
    // The first of the writes now queued came inside a transaction block.
    bool cameInBlock() const { return inBlock_; }
    void setCameInBlock(bool inBlock) { inBlock_ = inBlock; }
    // Some write queued is judged by the rows it touched (an UPDATE or DELETE).
    bool countsRows() const;

    // The writes, joined, in order; the queue is left empty.
    std::vector<QueuedWrite> take();
    // The writes as they were queued, without joining or row checks; the queue is left empty.
    std::vector<Statement> takeStatements();
    void clear() { writes_.clear(); }

    // Nested WriteBehinds share the outermost one's queue: enter() for each inner one, and
    // leave() says whether the one leaving is the outermost.
    void enter() { ++writeBehinds_; }
    bool leave() { return --writeBehinds_ == 0; }

private:
    // A queued write with what joining it with its neighbours needs.
    struct Held {
        QueuedWrite write;
        // A one-row INSERT whose text is this head ("INSERT INTO t (a, b) VALUES ") and one
        // value list.
        std::string insertHead;
        // A one-row UPDATE that can be joined: its table and its set and key columns (quoted);
        // `write.types` are those of its set values, then its key values.
        std::string updateTable;
        std::vector<std::string> updateSets;
        std::vector<std::string> updateKeys;
    };
    static std::vector<Held> joinInserts(std::vector<Held> queue);
    static std::vector<Held> joinUpdates(std::vector<Held> queue);

    std::size_t limit_;
    int writeBehinds_ = 1;
    bool inBlock_ = false;
    std::vector<Held> writes_;
};

}  // namespace db
