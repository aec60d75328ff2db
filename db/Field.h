#pragma once
// A named field of a dataset's current row, with typed readings and assignments.
#include <libpq-fe.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/Connection.h"
#include "db/DateTime.h"

namespace db {

class Query;

// Field data types, after the names the engine was first written against.
enum class FieldType {
    String, Memo, FixedChar, WideString, WideMemo,
    Smallint, Integer, Largeint,
    Boolean,
    Float, Currency,
    Date, Time, DateTime, TimeStamp, TimeStampOffset,
    Bytes, VarBytes, Blob,
    FMTBcd, Guid, Variant, Unknown,
};

// How a field is compared and assigned by the record copy.
enum class FieldGroup { Text, Integer, Boolean, Floating, DateTime, Bytes, Other };

FieldGroup groupOf(FieldType type);
// The field type a server column type maps to (numeric reads as floating).
FieldType fieldTypeForOid(Oid type);
const char* fieldTypeName(FieldType type);

class Field {
public:
    Field(Query* owner, int index, std::string name, FieldType type)
        : owner_(owner), index_(index), name_(std::move(name)), type_(type) {}

    const std::string& name() const { return name_; }
    FieldType type() const { return type_; }
    FieldGroup group() const { return groupOf(type_); }
    int index() const { return index_; }

    bool isNull() const;
    // Typed readings; a NULL reads as the type's zero value.
    std::string asString() const;
    std::int32_t asInteger() const;  // throws ConversionError outside the 32-bit range
    std::int64_t asLargeInt() const;
    bool asBoolean() const;
    double asFloat() const;
    DateTime asDateTime() const;
    Value value() const;  // the value as the server wrote it, or NULL
    // The same without a copy; valid until the row or the dataset changes.
    std::optional<std::string_view> view() const;

    void setString(const std::string& v);
    void setInteger(std::int64_t v);
    void setBoolean(bool v);
    void setFloat(double v);
    void setDateTime(DateTime v);
    void setValue(const Value& v);
    void setNull();

private:
    Value raw() const;
    void assign(Value v);

    Query* owner_;
    int index_;
    std::string name_;
    FieldType type_;
};

}  // namespace db
