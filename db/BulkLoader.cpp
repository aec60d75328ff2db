#include "db/BulkLoader.h"

#include <algorithm>
#include <cstdlib>

#include "db/Error.h"
#include "db/Query.h"
#include "db/SqlText.h"

namespace db {

namespace {


std::string withoutTrailingSemicolon(std::string sql) {
    while (!sql.empty() && (sql.back() == ';' || std::isspace(static_cast<unsigned char>(sql.back()))))
        sql.pop_back();
    return sql;
}

// COPY's text format: backslash escapes for the separators, \N for NULL.
void appendCopyValue(std::string& out, const Value& v) {
    if (!v) {
        out += "\\N";
        return;
    }
    for (char c : *v) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
}

std::string pgMessage(PGconn* c) {
    std::string s = PQerrorMessage(c);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Sends the end of the copy and takes the final result; returns the rows the server took.
std::int64_t finishCopyIn(Connection& target, PGconn* conn, const char* error, const std::string& sql) {
    if (PQputCopyEnd(conn, error) != 1) throw ConnectionError(pgMessage(conn));
    PGresult* r = PQgetResult(conn);
    Result checked = target.check(r, sql);
    while (PGresult* extra = PQgetResult(conn)) PQclear(extra);
    return std::atoll(PQcmdTuples(checked.get()));
}

// Types of the server's own catalogue have fixed numbers on every server.
constexpr Oid kFirstUserOid = 16384;

std::string columnList(const std::vector<std::string>& columns) {
    std::string list;
    for (const auto& c : columns) {
        if (!list.empty()) list += ", ";
        list += quoteIdentifier(c);
    }
    return list;
}


}  // namespace

std::int64_t BulkLoader::loadFromQuery(Connection& source, const std::string& sourceSql) {
    const std::string base = withoutTrailingSemicolon(sourceSql);
    const TableInfo& info = target_->tableInfo(table_);

    // The source's columns, without running the statement.
    PGconn* src = source.handle();
    source.check(PQprepare(src, "", base.c_str(), 0, nullptr), base);
    Result described = source.check(PQdescribePrepared(src, ""), base);

    std::vector<std::string> columns;
    std::string select;
    // The binary format spares both servers the text conversions of every value (numbers and
    // time stamps above all). Each side then reads the other's bytes for the same type, so it
    // is used only between servers of one major version and for built-in types; the cast
    // below makes the source's type the target column's.
    bool binary = PQserverVersion(src) / 10000 == PQserverVersion(target_->handle()) / 10000;
    for (int c = 0; c < described.columns(); ++c) {
        const std::string name = lowerAscii(described.columnName(c));
        const ColumnInfo* col = info.column(name);
        if (!col || std::find(columns.begin(), columns.end(), name) != columns.end()) continue;
        columns.push_back(name);
        if (!select.empty()) select += ", ";
        select += "s." + quoteIdentifier(described.columnName(c));
        // Built-in types are the same on both servers: cast where the two sides differ, so
        // that the text of one reads on the other (numeric into integer and the like).
        if (described.columnType(c) != col->type && col->type < kFirstUserOid)
            select += "::" + col->typeName;
        if (col->type >= kFirstUserOid || described.columnType(c) >= kFirstUserOid) binary = false;
    }
    if (columns.empty()) throw DatasetError("no column of " + table_ + " is in the source");

    const std::string format = binary ? " (FORMAT binary)" : "";
    const std::string copyOut = "COPY (SELECT " + select + " FROM (" + base + ") s) TO STDOUT" + format;
    const std::string copyIn =
        "COPY " + quoteQualifiedName(table_) + " (" + columnList(columns) + ") FROM STDIN" + format;

    PGconn* dst = target_->handle();
    target_->check(PQexec(dst, copyIn.c_str()), copyIn);
    try {
        source.check(PQexec(src, copyOut.c_str()), copyOut);
    } catch (...) {
        try {
            finishCopyIn(*target_, dst, "source query failed", copyIn);
        } catch (...) {
        }
        throw;
    }

    // The bytes go over unchanged: one data message per row, plus the binary header and trailer.
    char* buf = nullptr;
    int n = 0;
    bool targetFailed = false;
    while ((n = PQgetCopyData(src, &buf, 0)) > 0) {
        if (!targetFailed && PQputCopyData(dst, buf, n) != 1) targetFailed = true;
        PQfreemem(buf);
        if (targetFailed) {
            // Stop the source rather than reading the rest of a table nobody will take.
            if (PGcancel* cancel = PQgetCancel(src)) {
                char err[256];
                PQcancel(cancel, err, sizeof err);
                PQfreeCancel(cancel);
            }
            while ((n = PQgetCopyData(src, &buf, 0)) > 0) PQfreemem(buf);
            break;
        }
    }
    Result endOut(PQgetResult(src));  // kept: a server error is thrown with its SQLSTATE
    std::string sourceError;
    if (n == -2 || !endOut || PQresultStatus(endOut.get()) != PGRES_COMMAND_OK)
        sourceError = endOut ? PQresultErrorMessage(endOut.get()) : pgMessage(src);
    while (PGresult* extra = PQgetResult(src)) PQclear(extra);

    if (targetFailed) {
        // The server's own reason comes with the final result.
        finishCopyIn(*target_, dst, nullptr, copyIn);
        throw ConnectionError(pgMessage(dst));
    }
    if (!sourceError.empty() && !targetFailed) {
        try {
            finishCopyIn(*target_, dst, "source query failed", copyIn);
        } catch (...) {
        }
        while (!sourceError.empty() && (sourceError.back() == '\n' || sourceError.back() == ' '))
            sourceError.pop_back();
        if (!source.connected()) throw ConnectionError(sourceError);
        if (DatabaseError::fromServer(endOut.get())) throw DatabaseError(endOut.get(), copyOut);
        throw ClientError(sourceError);
    }
    return finishCopyIn(*target_, dst, nullptr, copyIn);
}

std::int64_t BulkLoader::loadFromDataset(Query& source) {
    const TableInfo& info = target_->tableInfo(table_);
    std::vector<std::string> columns;
    std::vector<Field*> fields;
    std::vector<bool> rounded;  // a floating field into an integer column
    for (auto& f : source.fields()) {
        const std::string name = lowerAscii(f.name());
        const ColumnInfo* col = info.column(name);
        if (!col || std::find(columns.begin(), columns.end(), name) != columns.end()) continue;
        columns.push_back(name);
        fields.push_back(&f);
        rounded.push_back(f.group() == FieldGroup::Floating &&
                          (col->type == 20 || col->type == 21 || col->type == 23));
    }
    if (columns.empty()) throw DatasetError("no column of " + table_ + " is in " + source.name());
    const std::string copyIn = "COPY " + quoteQualifiedName(table_) + " (" + columnList(columns) + ") FROM STDIN";
    PGconn* dst = target_->handle();
    target_->check(PQexec(dst, copyIn.c_str()), copyIn);

    std::string chunk;
    std::int64_t rows = 0;
    auto flush = [&]() {
        if (!chunk.empty() && PQputCopyData(dst, chunk.data(), static_cast<int>(chunk.size())) != 1) {
            finishCopyIn(*target_, dst, nullptr, copyIn);
            throw ConnectionError(pgMessage(dst));
        }
        chunk.clear();
    };
    for (source.first(); !source.eof(); source.next()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i) chunk += '\t';
            if (rounded[i] && !fields[i]->isNull()) {
                chunk += std::to_string(fields[i]->asLargeInt());
            } else {
                appendCopyValue(chunk, fields[i]->value());
            }
        }
        chunk += '\n';
        ++rows;
        if (chunk.size() >= 64 * 1024) flush();
    }
    flush();
    finishCopyIn(*target_, dst, nullptr, copyIn);
    return rows;
}

}  // namespace db
