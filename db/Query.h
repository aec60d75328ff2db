#pragma once
// A dataset: an editable SQL text with named parameters, its result with a current row, and
// a cache of pending inserts, edits and deletes that ApplyUpdates writes and commits.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/Connection.h"
#include "db/Field.h"
#include "db/SqlText.h"

namespace db {

// A column that a dataset exposes whatever its statement returns.
struct FieldDef {
    std::string name;
    FieldType type;
    std::string defaultExpr = {};  // SQL expression taken on Append, before the table's own
};

class Param {
public:
    void setString(const std::string& v) { value_ = v; }
    void setInteger(std::int64_t v) { value_ = std::to_string(v); }
    void setFloat(double v);
    void setBoolean(bool v) { value_ = v ? "t" : "f"; }
    void setDateTime(DateTime v) { value_ = v.timestampText(); }
    void setValue(const Value& v) { value_ = v; }
    void setNull() { value_.reset(); }
    const Value& value() const { return value_; }

private:
    Value value_;
};

class Query {
public:
    enum class State { Inactive, Browse, Insert, Edit };

    explicit Query(Connection& connection, std::string name = {});
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    const std::string& name() const { return name_; }
    Connection& connection() { return *conn_; }
    // The statement execute() would run now, with its parameters as they stand.
    Connection::Statement statement() const { return {parsed_.text, parameterValues()}; }
    void setConnection(Connection& c) { close(); conn_ = &c; }

    void setSql(std::string sql);
    const std::string& sql() const { return sql_; }
    // Removes the top-level WHERE clause with the parameters that stood in it.
    void deleteWhere();
    // Adds a condition to the top-level WHERE clause, creating it when there is none.
    void addWhere(const std::string& condition);

    // A parameter of the SQL text, by name without case; throws DatasetError when the text
    // has no such parameter.
    Param& param(const std::string& name);

    // Exposes exactly these fields, in this order, whatever the statement returns.
    void declareFields(std::vector<FieldDef> fields);
    // The table that Post and ApplyUpdates write to; by default the first table after FROM.
    void setUpdatingTable(std::string table) {
        updatingTable_ = std::move(table);
        writeColumns_.reset();
    }
    std::string updatingTable() const;
    // Key columns for updates and deletes; by default the table's primary key.
    void setKeyFields(std::vector<std::string> keys) {
        keyFields_ = std::move(keys);
        writeColumns_.reset();
    }

    void open();
    // Sends the read that open() would make ahead of it (Connection::prefetch); nothing for a
    // dataset whose rows come from a reader.
    void prefetch();
    // Where open() takes its rows from: by default a read on the dataset's connection; a reader
    // gets the statement as the server takes it and the parameter values, and may give rows
    // already read by the same statement with the same values. Such a result may be shared by
    // other datasets, on other threads: a dataset never changes the rows it was given.
    using Reader = std::function<Result(Connection& connection, const std::string& text,
                                        const std::vector<Value>& values)>;
    void setReader(Reader reader) { reader_ = std::move(reader); }
    void close();
    void refresh();
    bool active() const { return state_ != State::Inactive; }
    // Runs the text as a statement without a result set; returns the rows it touched.
    long execute();
    // The same, but behind a WriteBehind on its connection it is queued like a row write: for
    // statements whose row count nobody reads and whose failure fails the caller's whole
    // transaction (it is raised where the queue goes, at the latest by the commit).
    void executeBehind();

    int recordCount() const { return static_cast<int>(order_.size()); }
    bool isEmpty() const { return order_.empty(); }
    void first();
    void next();
    // Makes the visible row `recNo` (0-based) current.
    void moveTo(int recNo);
    bool eof() const { return eof_; }
    int recNo() const { return current_; }

    std::vector<Field>& fields() { return fields_; }
    // Tells one set of fields from another: a new value each time open() builds them, never
    // reused within the process, so a mapping worked out for it stays valid while it does.
    std::uint64_t fieldsSerial() const { return fieldsSerial_; }
    Field* findField(const std::string& name);
    Field& fieldByName(const std::string& name);

    State state() const { return state_; }
    void append();
    // The default expressions that Append evaluates, with the field each one fills: the
    // field's declared default, else its table column's.
    std::vector<std::pair<std::size_t, std::string>> defaultExpressions();
    // Append with those defaults already evaluated by the caller (for many rows at once),
    // as (field, value) pairs: no round trip.
    void appendWithDefaults(const std::vector<std::pair<std::size_t, Value>>& defaults);
    void edit();
    void post();
    void cancel();
    void deleteRecord();
    // Writes the pending changes; under a WriteBehind on the connection they are queued
    // (db/WriteBehind.h).
    void applyUpdates();
    // Evaluates the column defaults of the next `count` appends in one statement, so that each
    // append takes its row instead of a round trip; sequence defaults are drawn now, in order.
    // Dropped when the dataset closes.
    void reserveAppends(int count);
    bool hasPendingUpdates() const { return !pending_.empty(); }

    // For Field: the current row's value of a field, read in place (valid until the row or
    // the dataset changes) or as an owned copy.
    Value rawValue(int field) const;
    std::optional<std::string_view> peekValue(int field) const;
    void assignValue(int field, Value v);

private:
    enum class Op { Insert, Update, Delete };
    struct Pending {
        Op op;
        int row;                    // physical row
        std::vector<Value> original;  // values before the change (updates and deletes)
        std::vector<bool> assigned;   // fields to write (inserts and updates)
    };

    // open() on rows already read: the fields, their types and the rows.
    void openOn(Result rows);
    std::vector<Value> rowValues(int physical) const;
    void storeRow(int physical, std::vector<Value> values);
    void requireActive(const char* what) const;
    std::vector<Value> parameterValues() const;
    void fillDefaults();
    const TableInfo* table();
    std::vector<std::string> keyColumns(const TableInfo& info) const;
    void writePending(Pending& p);
    // What every write of the open dataset needs of its table, worked out once.
    struct WriteColumns {
        const TableInfo* info = nullptr;
        unsigned generation = 0;
        std::string tableName;            // quoted
        std::vector<std::size_t> fields;  // fields that are columns of the table
        std::vector<std::string> quoted;  // their column names, quoted
        std::vector<Oid> types;
        std::string returning;
        std::vector<std::string> keys;    // key columns, lower case
        std::vector<std::string> keyQuoted;
        std::vector<int> keyFields;       // their fields; -1 when not among them
        std::vector<Oid> keyTypes;
    };
    const WriteColumns& writeColumns();

    Connection* conn_;
    std::string name_;
    std::string sql_;
    ParsedSql parsed_;
    std::map<std::string, Param> params_;  // by lower-cased name
    std::vector<FieldDef> declared_;
    std::string updatingTable_;
    // The table the text names, worked out once per text: a batch's text can be long.
    mutable std::optional<std::string> tableOfSql_;
    std::optional<WriteColumns> writeColumns_;
    std::vector<std::string> keyFields_;
    Reader reader_;

    State state_ = State::Inactive;
    std::uint64_t fieldsSerial_ = 0;
    Result result_;
    std::vector<int> resultColumn_;  // per field: its column in result_, or -1
    std::vector<Field> fields_;
    std::unordered_map<std::string, int> fieldIndex_;  // lower-cased name -> field

    std::vector<int> order_;  // visible rows -> physical rows
    std::map<int, std::vector<Value>> changed_;  // physical rows whose values differ from result_
    int current_ = 0;
    bool eof_ = true;

    std::vector<Value> buffer_;  // the row being inserted or edited
    std::vector<Value> original_;
    std::vector<bool> assigned_;
    int nextPhysical_ = 0;

    std::vector<Pending> pending_;

    Result reserved_;  // defaults read ahead by reserveAppends, one row per append
    int reservedNext_ = 0;
};

}  // namespace db
