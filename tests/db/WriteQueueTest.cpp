// The statements a write-behind queue sends: runs of one-row writes joined into fewer
// statements, text for text, with their parameters in order and their row checks kept.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "db/WriteQueue.h"

namespace {

using db::RowWrite;

// Type ids for keys and columns: byKey gives its key kInt4 unless told otherwise and every column
// kText, and the cases also pass 0 as a key type, which keeps such updates from being joined.
constexpr Oid kInt4 = 23;
constexpr Oid kText = 25;

// Builds a one-row insert into t where every column has the same type, so two inserts differ only
// by their column list; an empty list is sent as DEFAULT VALUES.
RowWrite insert(std::vector<std::string> columns, std::vector<db::Value> values) {
    RowWrite w;
    w.kind = RowWrite::Kind::Insert;
    w.table = "t";
    w.columns = std::move(columns);
    w.columnTypes.assign(w.columns.size(), kText);
    w.values = std::move(values);
    return w;
}

// Builds an update or delete of t matched on the single key column id; the non-empty noRowMessage
// is what the test reads as the write checking that it hit a row.
RowWrite byKey(RowWrite::Kind kind, std::vector<std::string> columns, std::vector<db::Value> values,
               const std::string& key, Oid keyType = kInt4) {
    RowWrite w;
    w.kind = kind;
    w.table = "t";
    w.columns = std::move(columns);
    w.columnTypes.assign(w.columns.size(), kText);
    w.values = std::move(values);
    w.keys = {"id"};
    w.keyTypes = {keyType};
    w.keyValues = {key};
    w.noRowMessage = "no row";
    return w;
}

// One-column update of v; two of these with different keys and a known key type are joined into
// one statement.
RowWrite update(const std::string& key, const std::string& v, Oid keyType = kInt4) {
    return byKey(RowWrite::Kind::Update, {"v"}, {v}, key, keyType);
}

// rows is the count the queue records for a statement: 2 for an update joined from two keys, but 1
// for every insert, even one joined from three rows.
struct Sent {
    std::string sql;
    std::vector<db::Value> params;
    std::size_t types;  // how many parameter types go with it
    long rows;
    bool checksRows;
};

// One case: the writes added in order, and the statements take() must return in that same order.
struct Case {
    const char* name;
    std::vector<RowWrite> writes;
    std::vector<Sent> sent;
};

// Lets gtest print a failing case by its name rather than by its raw contents.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class WriteQueueJoins : public testing::TestWithParam<Case> {};

TEST_P(WriteQueueJoins, IntoTheseStatements) {
    // A capacity of 1000 is far above the five writes in the largest case.
    db::WriteQueue queue(1000);
    for (const RowWrite& w : GetParam().writes) queue.add(w);
    // take() drains the queue as it returns the joined statements, so the queue must be empty
    // afterwards.
    const std::vector<db::QueuedWrite> got = queue.take();
    EXPECT_TRUE(queue.empty());
    ASSERT_EQ(got.size(), GetParam().sent.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        const Sent& want = GetParam().sent[i];
        EXPECT_EQ(got[i].sql, want.sql);
        EXPECT_EQ(got[i].params, want.params);
        // Only the count of types is compared: a lone or joined update of v carries one type per
        // parameter (2 for one row, 4 for two), while inserts, deletes and updates that go alone
        // carry none.
        EXPECT_EQ(got[i].types.size(), want.types);
        EXPECT_EQ(got[i].rows, want.rows);
        EXPECT_EQ(!got[i].noRowMessage.empty(), want.checksRows);
    }
}

// In a joined update each row gives its new value and then its key, so ($1, $2) is v = a with id =
// 1 and vex_v.c2 holds the key matched against vex_t.id.
const Case kCases[] = {
    {"InsertsIntoTheSameColumnsGoAsOne",
     {insert({"id", "v"}, {"1", "a"}), insert({"id", "v"}, {"2", db::Value()}),
      insert({"id", "v"}, {"3", "c"})},
     {{"INSERT INTO t (id, v) VALUES ($1, $2), ($3, $4), ($5, $6)",
       {"1", "a", "2", db::Value(), "3", "c"},
       0,
       1,
       false}}},
    {"AnInsertOfOtherColumnsEndsTheRun",
     {insert({"id", "v"}, {"1", "a"}), insert({"id"}, {"2"}), insert({"id", "v"}, {"3", "c"}),
      insert({}, {})},
     {{"INSERT INTO t (id, v) VALUES ($1, $2)", {"1", "a"}, 0, 1, false},
      {"INSERT INTO t (id) VALUES ($1)", {"2"}, 0, 1, false},
      {"INSERT INTO t (id, v) VALUES ($1, $2)", {"3", "c"}, 0, 1, false},
      {"INSERT INTO t DEFAULT VALUES", {}, 0, 1, false}}},
    {"UpdatesOfOneShapeGoAsOneThatChecksEveryRow",
     {update("1", "a"), update("2", "b")},
     {{"UPDATE t AS vex_t SET v = vex_v.c1 FROM (VALUES ($1, $2), ($3, $4)) AS vex_v(c1, c2) "
       "WHERE vex_t.id = vex_v.c2",
       {"a", "1", "b", "2"},
       4,
       2,
       true}}},
    {"AKeyThatComesAgainStartsANewRun",
     {update("1", "a"), update("2", "b"), update("1", "c")},
     {{"UPDATE t AS vex_t SET v = vex_v.c1 FROM (VALUES ($1, $2), ($3, $4)) AS vex_v(c1, c2) "
       "WHERE vex_t.id = vex_v.c2",
       {"a", "1", "b", "2"},
       4,
       2,
       true},
      {"UPDATE t SET v = $1 WHERE id = $2", {"c", "1"}, 2, 1, true}}},
    {"UpdatesThatMoveTheirKeyOrHaveAnUnknownTypeGoAlone",
     {byKey(RowWrite::Kind::Update, {"id"}, {"9"}, "1"),
      byKey(RowWrite::Kind::Update, {"id"}, {"8"}, "2"), update("3", "c", 0), update("4", "d", 0)},
     {{"UPDATE t SET id = $1 WHERE id = $2", {"9", "1"}, 0, 1, true},
      {"UPDATE t SET id = $1 WHERE id = $2", {"8", "2"}, 0, 1, true},
      {"UPDATE t SET v = $1 WHERE id = $2", {"c", "3"}, 0, 1, true},
      {"UPDATE t SET v = $1 WHERE id = $2", {"d", "4"}, 0, 1, true}}},
    {"DeletesAndInsertsBetweenUpdatesKeepTheirPlace",
     {update("1", "a"), byKey(RowWrite::Kind::Delete, {}, {}, "5"), update("2", "b"),
      insert({"id"}, {"6"}), update("3", "c")},
     {{"UPDATE t SET v = $1 WHERE id = $2", {"a", "1"}, 2, 1, true},
      {"DELETE FROM t WHERE id = $1", {"5"}, 0, 1, true},
      {"UPDATE t SET v = $1 WHERE id = $2", {"b", "2"}, 2, 1, true},
      {"INSERT INTO t (id) VALUES ($1)", {"6"}, 0, 1, false},
      {"UPDATE t SET v = $1 WHERE id = $2", {"c", "3"}, 2, 1, true}}},
};

// Each case's name becomes its test name, so the names must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(WriteQueue, WriteQueueJoins, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(WriteQueue, TakenAsStatementsItKeepsEachWriteAsItCame) {
    // With a capacity of 2, full() turns true at the second add, yet a third add is still taken.
    db::WriteQueue queue(2);
    queue.add(insert({"id"}, {"1"}));
    EXPECT_FALSE(queue.full());
    queue.add(db::Statement{"select f($1)", {"x"}});
    EXPECT_TRUE(queue.full());
    // countsRows stays false until a write with a row check is queued; the insert and the raw
    // Statement have none, the update has one.
    EXPECT_FALSE(queue.countsRows());
    queue.add(update("1", "a"));
    EXPECT_TRUE(queue.countsRows());
    // takeStatements joins nothing: each write, the raw Statement included, comes back in the
    // order it was added, and the queue is drained.
    const std::vector<db::Statement> got = queue.takeStatements();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].sql, "INSERT INTO t (id) VALUES ($1)");
    EXPECT_EQ(got[1].sql, "select f($1)");
    EXPECT_EQ(got[2].sql, "UPDATE t SET v = $1 WHERE id = $2");
    EXPECT_EQ(got[2].params, (std::vector<db::Value>{"a", "1"}));
    EXPECT_TRUE(queue.empty());
}

}  // namespace
