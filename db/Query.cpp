/*
 * Holds a dataset over one SQL text with named parameters. setSql parses the parameters, open runs
 * the text through the connection (or the reader_ hook), and openOn builds the fields from the
 * result columns or from the declared fields. Browsing goes through order_, which maps record
 * positions to physical rows. edit and append fill buffer_, post stores it in changed_ and queues
 * a Pending insert, update or delete, and applyUpdates writes the queue through writePending,
 * directly with RETURNING or into the connection's write-behind writer. Column defaults are
 * evaluated on the server, read ahead in bulk by reserveAppends or fetched one append at a time.
 */
#include "db/Query.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>

#include "db/Error.h"
#include "db/RowWrite.h"
#include "db/SqlText.h"
#include "db/Transaction.h"

namespace db {

namespace {



// Whether two values of a field are the same value for its type ("0" and "0.00" are).
bool sameValue(const Field& field, const Value& a, const Value& b) {
    // Two nulls are the same value; a null and a non-null never are.
    if (!a || !b) return a.has_value() == b.has_value();
    // Identical text matches at once, so the parsing below only runs for texts that differ.
    if (*a == *b) return true;
    try {
        switch (field.group()) {
            // Both texts must parse as doubles to their full length: "0" and "0.00" both give 0
            // and match, while "1.5x" fails and counts as a change.
            case FieldGroup::Floating: {
                double x = 0, y = 0;
                auto r1 = std::from_chars(a->data(), a->data() + a->size(), x);
                auto r2 = std::from_chars(b->data(), b->data() + b->size(), y);
                return r1.ec == std::errc() && r2.ec == std::errc() &&
                       r1.ptr == a->data() + a->size() && r2.ptr == b->data() + b->size() && x == y;
            }
            case FieldGroup::DateTime:
                // A parse failure reported as Error is caught below and counts as a change.
                return DateTime::parse(*a) == DateTime::parse(*b);
            case FieldGroup::Boolean:
                // Only "t", "true" and "True" read as true; anything else reads as false, so "f"
                // and "0" match while "TRUE" and "t" do not.
                return (*a == "t" || *a == "true" || *a == "True") ==
                       (*b == "t" || *b == "true" || *b == "True");
            default:
                // Other groups match only on identical text, which was checked above.
                return false;
        }
    } catch (const Error&) {
        return false;
    }
}

}  // namespace

void Param::setFloat(double v) {
    // NaN gets a fixed spelling; other values take to_chars' shortest round-trip form, so 0.1 is
    // stored as "0.1".
    if (std::isnan(v)) {
        value_ = "NaN";
        return;
    }
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    value_ = std::string(buf, p);
}

Query::Query(Connection& connection, std::string name)
    : conn_(&connection), name_(std::move(name)) {}

// Closes first because the result and its field layout belong to the old text. The cached table
// name and write columns are derived from the text, so they are reset too.
void Query::setSql(std::string sql) {
    close();
    sql_ = std::move(sql);
    tableOfSql_.reset();
    writeColumns_.reset();
    parsed_ = parseParameters(sql_);
    // Parameters that no longer stand in the text go with it.
    std::map<std::string, Param> kept;
    // Values are kept by lower-cased name, so one set for :ID survives into a text that writes
    // :id.
    for (const auto& n : parsed_.params) {
        const std::string key = lowerAscii(n);
        if (auto it = params_.find(key); it != params_.end()) kept.emplace(key, it->second);
    }
    params_ = std::move(kept);
}

void Query::deleteWhere() { setSql(db::deleteWhere(sql_)); }

void Query::addWhere(const std::string& condition) { setSql(db::addWhere(sql_, condition)); }

// Only names present in the current text are accepted, compared without case; params_[key] creates
// an empty Param the first time a name is used.
Param& Query::param(const std::string& name) {
    const std::string key = lowerAscii(name);
    for (const auto& n : parsed_.params) {
        if (lowerAscii(n) == key) return params_[key];
    }
    throw DatasetError("Parameter '" + name + "' not found in " +
                       (name_.empty() ? std::string("query") : name_));
}

void Query::declareFields(std::vector<FieldDef> fields) {
    close();
    declared_ = std::move(fields);
}

// An explicitly set table wins; otherwise the table is derived from the SQL once and cached until
// setSql resets it.
std::string Query::updatingTable() const {
    if (!updatingTable_.empty()) return updatingTable_;
    if (!tableOfSql_) tableOfSql_ = db::updatingTable(sql_);
    return *tableOfSql_;
}

// One value per entry of parsed_.params, in that order; a parameter never set is sent as null.
std::vector<Value> Query::parameterValues() const {
    std::vector<Value> values;
    values.reserve(parsed_.params.size());
    for (const auto& n : parsed_.params) {
        auto it = params_.find(lowerAscii(n));
        values.push_back(it == params_.end() ? Value() : it->second.value());
    }
    return values;
}

// Already open is a no-op; reader_, when set, replaces the connection's own exec.
void Query::open() {
    if (active()) return;
    openOn(reader_ ? reader_(*conn_, parsed_.text, parameterValues())
                   : conn_->exec(parsed_.text, parameterValues()));
}

// Only a statement the connection runs itself can be fetched ahead, so nothing happens with a
// reader or when open.
void Query::prefetch() {
    if (!active() && !reader_) conn_->prefetch(parsed_.text, parameterValues());
}

void Query::openOn(Result r) {
    // A process-wide atomic counter, so every field layout gets a distinct serial across all
    // queries and threads.
    static std::atomic<std::uint64_t> serials{0};
    if (active()) close();
    fieldsSerial_ = ++serials;
    fields_.clear();
    fieldIndex_.clear();
    writeColumns_.reset();
    resultColumn_.clear();
    std::map<std::string, int> columns;
    // Keyed by lower-cased name; with a repeated name the first column keeps it.
    for (int c = 0; c < r.columns(); ++c) columns.emplace(lowerAscii(r.columnName(c)), c);
    // Without declared fields each distinct column name becomes one field, and resultColumn_ maps
    // field to column: columns (id, name, ID) give fields id and name with resultColumn_ {0, 1}.
    if (declared_.empty()) {
        for (int c = 0; c < r.columns(); ++c) {
            const std::string n = r.columnName(c);
            if (fieldIndex_.count(lowerAscii(n))) continue;  // a repeated name shows once
            fieldIndex_.emplace(lowerAscii(n), static_cast<int>(fields_.size()));
            fields_.emplace_back(this, static_cast<int>(fields_.size()), n,
                                 fieldTypeForOid(r.columnType(c)));
            resultColumn_.push_back(c);
        }
    } else {
        // Declared fields come in declared order with their declared types, and each must be a
        // column of the result or opening fails.
        for (const auto& d : declared_) {
            auto it = columns.find(lowerAscii(d.name));
            if (it == columns.end())
                throw DatasetError("Field '" + d.name + "' not found in " + name_);
            fieldIndex_.emplace(lowerAscii(d.name), static_cast<int>(fields_.size()));
            fields_.emplace_back(this, static_cast<int>(fields_.size()), d.name, d.type);
            resultColumn_.push_back(it->second);
        }
    }
    result_ = std::move(r);
    // order_ starts as the identity; nextPhysical_ starts past the result, so with 3 rows the
    // first appended row is physical 3.
    order_.resize(static_cast<std::size_t>(result_.rows()));
    for (int i = 0; i < result_.rows(); ++i) order_[static_cast<std::size_t>(i)] = i;
    nextPhysical_ = result_.rows();
    changed_.clear();
    pending_.clear();
    state_ = State::Browse;
    first();
}

// Closing drops the reserved defaults and every unposted or unapplied change.
void Query::close() {
    state_ = State::Inactive;
    reserved_ = Result();
    reservedNext_ = 0;
    result_ = Result();
    order_.clear();
    changed_.clear();
    pending_.clear();
    buffer_.clear();
    current_ = 0;
    eof_ = true;
}

void Query::refresh() {
    close();
    open();
}

// Returns the server's count of affected rows.
long Query::execute() {
    close();
    return conn_->exec(parsed_.text, parameterValues()).affected();
}

// Queued behind the writer, the statement runs later, so no affected count is available.
void Query::executeBehind() {
    if (!conn_->writingBehind()) {
        execute();
        return;
    }
    close();
    conn_->writer().queue(Statement{parsed_.text, parameterValues()});
}

void Query::first() {
    current_ = 0;
    eof_ = order_.empty();
}

// An open edit or insert is posted before moving; at the last record eof_ is set and the position
// stays.
void Query::next() {
    if (state_ == State::Insert || state_ == State::Edit) post();
    if (current_ + 1 < recordCount()) {
        ++current_;
    } else {
        eof_ = true;
    }
}

// The open edit is posted before the range check, so it is kept even when the move throws.
void Query::moveTo(int recNo) {
    if (state_ == State::Insert || state_ == State::Edit) post();
    if (recNo < 0 || recNo >= recordCount()) throw DatasetError("Record " + std::to_string(recNo) + " out of range");
    current_ = recNo;
    eof_ = false;
}

Field* Query::findField(const std::string& name) {
    // Names mostly come lower case already: no copy for them.
    auto it = fieldIndex_.find(name);
    if (it != fieldIndex_.end()) return &fields_[static_cast<std::size_t>(it->second)];
    it = fieldIndex_.find(lowerAscii(name));
    return it == fieldIndex_.end() ? nullptr : &fields_[static_cast<std::size_t>(it->second)];
}

Field& Query::fieldByName(const std::string& name) {
    if (Field* f = findField(name)) return *f;
    throw DatasetError(name_ + ": Field '" + name + "' not found");
}

// A row's posted values win over the result; a physical row past the result with no posted values
// comes back all null.
std::vector<Value> Query::rowValues(int physical) const {
    if (auto it = changed_.find(physical); it != changed_.end()) return it->second;
    std::vector<Value> values(fields_.size());
    if (physical < result_.rows()) {
        for (std::size_t f = 0; f < fields_.size(); ++f) {
            const int c = resultColumn_[f];
            if (!result_.isNull(physical, c))
                values[f] = std::string(result_.value(physical, c),
                                        static_cast<std::size_t>(result_.length(physical, c)));
        }
    }
    return values;
}

void Query::storeRow(int physical, std::vector<Value> values) {
    changed_[physical] = std::move(values);
}

Value Query::rawValue(int field) const {
    const std::optional<std::string_view> v = peekValue(field);
    if (!v) return std::nullopt;
    return std::string(*v);
}

// Looks in the edit buffer, then posted values, then the result; the view stays valid only while
// that storage is unchanged.
std::optional<std::string_view> Query::peekValue(int field) const {
    const auto f = static_cast<std::size_t>(field);
    auto of = [](const Value& v) -> std::optional<std::string_view> {
        if (!v) return std::nullopt;
        return std::string_view(*v);
    };
    if (state_ == State::Insert || state_ == State::Edit) return of(buffer_[f]);
    // An empty dataset reads every field as null.
    if (order_.empty()) return std::nullopt;
    const int physical = order_[static_cast<std::size_t>(current_)];
    if (auto it = changed_.find(physical); it != changed_.end()) return of(it->second[f]);
    if (physical >= result_.rows()) return std::nullopt;
    const int c = resultColumn_[f];
    if (result_.isNull(physical, c)) return std::nullopt;
    return std::string_view(result_.value(physical, c),
                            static_cast<std::size_t>(result_.length(physical, c)));
}

// assigned_ is what post and writePending use to choose the columns that count as changed or
// written.
void Query::assignValue(int field, Value v) {
    if (state_ != State::Insert && state_ != State::Edit)
        throw DatasetError("Dataset not in edit or insert mode");
    const auto f = static_cast<std::size_t>(field);
    buffer_[f] = std::move(v);
    assigned_[f] = true;
}

void Query::requireActive(const char* what) const {
    if (!active()) throw DatasetError(std::string("Cannot ") + what + " a closed dataset");
}

// Null when no table can be derived from the text and none was set.
const TableInfo* Query::table() {
    const std::string t = updatingTable();
    if (t.empty()) return nullptr;
    return &conn_->tableInfo(t);
}

std::vector<std::pair<std::size_t, std::string>> Query::defaultExpressions() {
    // Column defaults of the updating table, unless the field declares its own.
    std::vector<std::pair<std::size_t, std::string>> exprs;
    const TableInfo* info = nullptr;
    std::map<std::string, std::string> declaredDefaults;
    for (const auto& d : declared_)
        if (!d.defaultExpr.empty()) declaredDefaults[lowerAscii(d.name)] = d.defaultExpr;
    // Table metadata is fetched only when some field lacks a declared default.
    bool needTable = false;
    for (const auto& f : fields_)
        if (!declaredDefaults.count(lowerAscii(f.name()))) needTable = true;
    if (needTable) info = table();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const std::string key = lowerAscii(fields_[i].name());
        if (auto it = declaredDefaults.find(key); it != declaredDefaults.end()) {
            exprs.emplace_back(i, it->second);
        } else if (info) {
            // Table columns are matched by lower-cased field name; fields that are not columns get
            // no default.
            if (const ColumnInfo* c = info->column(key); c && !c->defaultExpr.empty())
                exprs.emplace_back(i, c->defaultExpr);
        }
    }
    return exprs;
}

// Any previous reservation is dropped first; a count of zero or less, or no defaults at all,
// leaves none.
void Query::reserveAppends(int count) {
    requireActive("reserve appends of");
    reserved_ = Result();
    reservedNext_ = 0;
    if (count <= 0) return;
    const auto exprs = defaultExpressions();
    if (exprs.empty()) return;
    std::string sql = "SELECT ";
    for (std::size_t k = 0; k < exprs.size(); ++k) {
        if (k) sql += ", ";
        sql += exprs[k].second;
    }
    // One row per append to come: volatile defaults (sequences) are drawn row by row.
    sql += " FROM generate_series(1, " + std::to_string(count) + ")";
    reserved_ = conn_->execBesideQueue(sql);
}

void Query::fillDefaults() {
    // All defaults are evaluated in one round trip, so a sequence default draws its value now
    // (or came with the rows reserveAppends read ahead).
    const auto exprs = defaultExpressions();
    if (exprs.empty()) return;
    Result r;
    int row = 0;
    // Reserved rows are used in order, one per append; once they run out each append costs its own
    // round trip.
    if (reservedNext_ < reserved_.rows()) {
        r = reserved_;
        row = reservedNext_++;
    } else {
        std::string sql = "SELECT ";
        for (std::size_t k = 0; k < exprs.size(); ++k) {
            if (k) sql += ", ";
            sql += exprs[k].second;
        }
        r = conn_->execBesideQueue(sql);
    }
    // Column k of the answer belongs to exprs[k], both coming from defaultExpressions, and every
    // defaulted field counts as assigned so post sends it.
    for (std::size_t k = 0; k < exprs.size(); ++k) {
        const int c = static_cast<int>(k);
        const std::size_t f = exprs[k].first;
        if (r.isNull(row, c)) {
            buffer_[f].reset();
        } else {
            buffer_[f] = std::string(r.value(row, c), static_cast<std::size_t>(r.length(row, c)));
        }
        assigned_[f] = true;
    }
}

// The caller's values replace the server defaults; a bad field index throws before the dataset
// enters Insert.
void Query::appendWithDefaults(const std::vector<std::pair<std::size_t, Value>>& defaults) {
    requireActive("append to");
    if (state_ == State::Insert || state_ == State::Edit) post();
    buffer_.assign(fields_.size(), std::nullopt);
    assigned_.assign(fields_.size(), false);
    original_.clear();
    for (const auto& [f, v] : defaults) {
        if (f >= fields_.size()) throw DatasetError(name_ + ": no field " + std::to_string(f));
        buffer_[f] = v;
        assigned_[f] = true;
    }
    state_ = State::Insert;
}

// A failure fetching defaults returns to Browse, so no half-filled insert stays open.
void Query::append() {
    requireActive("append to");
    if (state_ == State::Insert || state_ == State::Edit) post();
    buffer_.assign(fields_.size(), std::nullopt);
    assigned_.assign(fields_.size(), false);
    original_.clear();
    state_ = State::Insert;
    try {
        fillDefaults();
    } catch (...) {
        state_ = State::Browse;
        throw;
    }
}

// Editing an empty dataset starts an append instead; original_ keeps the row as read for change
// detection and for the keys of the update.
void Query::edit() {
    requireActive("edit");
    if (state_ == State::Insert || state_ == State::Edit) return;
    if (order_.empty()) {
        append();
        return;
    }
    buffer_ = rowValues(order_[static_cast<std::size_t>(current_)]);
    original_ = buffer_;
    assigned_.assign(fields_.size(), false);
    state_ = State::Edit;
}

// The new row takes the next physical number, goes to the end of order_ and becomes current; its
// pending Insert carries the assigned mask.
void Query::post() {
    if (state_ == State::Insert) {
        const int physical = nextPhysical_++;
        storeRow(physical, buffer_);
        order_.push_back(physical);
        current_ = recordCount() - 1;
        eof_ = false;
        pending_.push_back({Op::Insert, physical, {}, assigned_});
    } else if (state_ == State::Edit) {
        // A field counts as changed only when assigned and different by sameValue: assigning
        // "0.00" to a floating field holding "0" changes nothing and queues nothing.
        const int physical = order_[static_cast<std::size_t>(current_)];
        std::vector<bool> changed(fields_.size(), false);
        bool any = false;
        for (std::size_t f = 0; f < fields_.size(); ++f) {
            if (assigned_[f] && !sameValue(fields_[f], buffer_[f], original_[f])) {
                changed[f] = true;
                any = true;
            }
        }
        if (any) {
            storeRow(physical, buffer_);
            auto it = std::find_if(pending_.begin(), pending_.end(),
                                   [&](const Pending& p) { return p.row == physical; });
            // A row already pending keeps its first original_, so its key still names the stored
            // row, and only its mask grows; a pending Insert then sends the extra columns too.
            if (it == pending_.end()) {
                pending_.push_back({Op::Update, physical, original_, changed});
            } else {
                for (std::size_t f = 0; f < changed.size(); ++f)
                    if (changed[f]) it->assigned[f] = true;
            }
        }
    } else {
        return;
    }
    state_ = State::Browse;
    buffer_.clear();
    original_.clear();
}

// Nothing was stored before post, so dropping the buffer discards the edit or the new row.
void Query::cancel() {
    if (state_ == State::Insert || state_ == State::Edit) state_ = State::Browse;
    buffer_.clear();
    original_.clear();
}

// An open edit is discarded, not posted, before deleting.
void Query::deleteRecord() {
    requireActive("delete from");
    if (state_ == State::Insert || state_ == State::Edit) cancel();
    if (order_.empty()) throw DatasetError("Cannot perform this operation on an empty dataset");
    const int physical = order_[static_cast<std::size_t>(current_)];
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [&](const Pending& p) { return p.row == physical; });
    if (it != pending_.end() && it->op == Op::Insert) {
        pending_.erase(it);  // never written: nothing to delete on the server
    } else {
        // The key values come from the original of an earlier pending Update, since the posted
        // values may have changed the key fields.
        std::vector<Value> original =
            it != pending_.end() ? it->original : rowValues(physical);
        if (it != pending_.end()) pending_.erase(it);
        pending_.push_back({Op::Delete, physical, std::move(original), {}});
    }
    changed_.erase(physical);
    order_.erase(order_.begin() + current_);
    // Deleting the last record moves to the new last one, or to 0 when the dataset is empty.
    if (current_ >= recordCount()) current_ = std::max(0, recordCount() - 1);
    eof_ = order_.empty();
}

// Key fields set on the query override the table's primary key.
std::vector<std::string> Query::keyColumns(const TableInfo& info) const {
    if (!keyFields_.empty()) {
        std::vector<std::string> keys;
        for (const auto& k : keyFields_) keys.push_back(lowerAscii(k));
        return keys;
    }
    return info.primaryKey();
}

// The cache is reused only while the table info is the same object and the connection's table-info
// generation is unchanged.
const Query::WriteColumns& Query::writeColumns() {
    const TableInfo* info = table();
    if (!info) throw DatasetError(name_ + ": no table to write to");
    if (writeColumns_ && writeColumns_->info == info &&
        writeColumns_->generation == conn_->tableInfoGeneration())
        return *writeColumns_;
    WriteColumns w;
    w.info = info;
    w.generation = conn_->tableInfoGeneration();
    w.tableName = quoteQualifiedName(updatingTable());
    // Fields that are columns of the table, and what the server stored comes back in them.
    for (std::size_t f = 0; f < fields_.size(); ++f) {
        const std::string name = lowerAscii(fields_[f].name());
        if (const ColumnInfo* c = info->column(name)) {
            w.fields.push_back(f);
            w.quoted.push_back(quoteIdentifier(name));
            w.types.push_back(c->type);
            w.returning += w.returning.empty() ? " RETURNING " : ", ";
            w.returning += w.quoted.back();
        }
    }
    // A key that is not a field gets -1; it throws only when an update or delete needs it.
    for (const auto& k : keyColumns(*info)) {
        auto it = fieldIndex_.find(k);
        w.keys.push_back(k);
        w.keyQuoted.push_back(quoteIdentifier(k));
        w.keyFields.push_back(it == fieldIndex_.end() ? -1 : it->second);
        const ColumnInfo* c = info->column(k);
        // A key column missing from the table metadata gets type 0.
        w.keyTypes.push_back(c ? c->type : 0);
    }
    writeColumns_ = std::move(w);
    return *writeColumns_;
}

void Query::writePending(Pending& p) {
    const WriteColumns& w = writeColumns();
    RowWrite write;
    write.kind = p.op == Op::Insert   ? RowWrite::Kind::Insert
                 : p.op == Op::Update ? RowWrite::Kind::Update
                                      : RowWrite::Kind::Delete;
    write.table = w.tableName;
    // Includes the posted values, so an insert or update sends what post stored.
    std::vector<Value> row = rowValues(p.row);
    if (p.op != Op::Delete) {
        for (std::size_t i = 0; i < w.fields.size(); ++i) {
            const std::size_t f = w.fields[i];
            // Only assigned columns are written; an update left with no columns is skipped.
            if (!p.assigned[f]) continue;
            write.columns.push_back(w.quoted[i]);
            write.columnTypes.push_back(w.types[i]);
            write.values.push_back(row[f]);
        }
        if (p.op == Op::Update && write.columns.empty()) return;
    }
    if (p.op != Op::Insert) {
        for (std::size_t k = 0; k < w.keys.size(); ++k) {
            if (w.keyFields[k] < 0)
                throw DatasetError(name_ + ": key field '" + w.keys[k] + "' is not among the fields");
            write.keys.push_back(w.keyQuoted[k]);
            write.keyTypes.push_back(w.keyTypes[k]);
            // Keys are taken from the original values, so changing a key field still targets the
            // stored row.
            write.keyValues.push_back(p.original[static_cast<std::size_t>(w.keyFields[k])]);
        }
        if (write.keys.empty()) throw DatasetError(name_ + ": table " + w.info->name + " has no key");
        write.noRowMessage = std::string(p.op == Op::Update ? "Update" : "Delete") +
                             " failed: no row of " + w.info->name + " matched the key";
    }
    if (conn_->writingBehind()) {
        // Queued without RETURNING: the row kept here holds the values sent.
        conn_->writer().queue(write);
        return;
    }
    // RETURNING on inserts and updates brings back what the server stored, such as defaults.
    const std::string sql = write.text() + (p.op == Op::Delete ? std::string() : w.returning);
    Result r = conn_->exec(sql, write.parameters());
    // An update or delete that matched no row is an error, not a silent no-op.
    if (p.op != Op::Insert && r.affected() == 0) throw DatasetError(write.noRowMessage);
    // RETURNING lists the columns in w.fields order, so answer column k refreshes field
    // w.fields[k].
    if (p.op != Op::Delete && r.rows() == 1) {
        for (std::size_t k = 0; k < w.fields.size(); ++k) {
            const int c = static_cast<int>(k);
            row[w.fields[k]] =
                r.isNull(0, c) ? Value()
                               : Value(std::string(r.value(0, c),
                                                   static_cast<std::size_t>(r.length(0, c))));
        }
        storeRow(p.row, std::move(row));
    }
}

// An open edit is posted first. pending_ is cleared only after every write returns, so a thrown
// failure leaves the queue in place.
void Query::applyUpdates() {
    requireActive("apply updates of");
    if (state_ == State::Insert || state_ == State::Edit) post();
    if (pending_.empty()) return;
    if (pending_.size() == 1 || conn_->writingBehind()) {
        // Behind a WriteBehind a failure fails the caller's whole block anyway.
        for (auto& p : pending_) writePending(p);
    } else {
        // Several changes hold or fail together; inside a caller's transaction this is a
        // savepoint, so the caller's transaction is neither committed early nor lost.
        Transaction transaction(*conn_);
        for (auto& p : pending_) writePending(p);
        transaction.commit();
    }
    pending_.clear();
}

}  // namespace db
