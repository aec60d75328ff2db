/*
 * Maps server column types onto field types and groups, and turns a field's text, as the server
 * wrote it, into typed values and back. Each Field reads its cell through its owning Query and
 * writes through it with assign; the reads parse that text and the setters format text in the
 * spelling that suits the field's group. A NULL cell reads as zero, empty, false or a default
 * DateTime rather than throwing. Text that does not parse throws ConversionError naming the field.
 */
#include "db/Field.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "db/Error.h"
#include "db/Query.h"

namespace db {

// Types with no case here, such as Guid, Variant, FMTBcd and Unknown, fall to Other.
FieldGroup groupOf(FieldType t) {
    switch (t) {
        case FieldType::String:
        case FieldType::Memo:
        case FieldType::FixedChar:
        case FieldType::WideString:
        case FieldType::WideMemo:
            return FieldGroup::Text;
        case FieldType::Smallint:
        case FieldType::Integer:
        case FieldType::Largeint:
            return FieldGroup::Integer;
        case FieldType::Boolean:
            return FieldGroup::Boolean;
        case FieldType::Float:
        case FieldType::Currency:
            return FieldGroup::Floating;
        case FieldType::Date:
        case FieldType::Time:
        case FieldType::DateTime:
        case FieldType::TimeStamp:
        case FieldType::TimeStampOffset:
            return FieldGroup::DateTime;
        case FieldType::Bytes:
        case FieldType::VarBytes:
        case FieldType::Blob:
            return FieldGroup::Bytes;
        default:
            return FieldGroup::Other;
    }
}

// Any server type not listed maps to Unknown.
FieldType fieldTypeForOid(Oid oid) {
    switch (oid) {
        case 25: return FieldType::Memo;          // text
        case 1043: return FieldType::String;      // varchar
        case 1042: return FieldType::FixedChar;   // bpchar
        case 18: return FieldType::FixedChar;     // "char"
        case 19: return FieldType::String;        // name
        case 114: case 3802: case 142: return FieldType::Memo;  // json, jsonb, xml
        case 21: return FieldType::Smallint;
        case 23: case 26: return FieldType::Integer;  // int4, oid
        case 20: return FieldType::Largeint;
        case 16: return FieldType::Boolean;
        case 700: case 701: case 1700: return FieldType::Float;  // float4, float8, numeric
        case 790: return FieldType::Currency;     // money
        case 1082: return FieldType::Date;
        case 1083: case 1266: return FieldType::Time;
        case 1114: return FieldType::DateTime;
        case 1184: return FieldType::TimeStampOffset;
        case 17: return FieldType::Blob;          // bytea
        case 2950: return FieldType::Guid;        // uuid
        default: return FieldType::Unknown;
    }
}

const char* fieldTypeName(FieldType t) {
    // Indexed by the enum's underlying value, so this list must stay in exactly the order of
    // FieldType's declaration (23 entries); a new enum member needs its name added at the same
    // position.
    static const char* names[] = {"String",  "Memo",      "FixedChar", "WideString", "WideMemo",
                                  "Smallint", "Integer",  "Largeint",  "Boolean",    "Float",
                                  "Currency", "Date",     "Time",      "DateTime",   "TimeStamp",
                                  "TimeStampOffset", "Bytes", "VarBytes", "Blob", "FMTBcd",
                                  "Guid",    "Variant",   "Unknown"};
    return names[static_cast<int>(t)];
}

namespace {

std::int64_t parseInteger(std::string_view s, const std::string& field) {
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be consumed, so "12abc" falls through to the floating attempt and then
    // throws.
    if (ec == std::errc() && p == s.data() + s.size()) return v;
    // numeric text such as "12.00" or "1e3"
    double d = 0;
    auto [p2, ec2] = std::from_chars(s.data(), s.data() + s.size(), d);
    // The 9.2e18 bound keeps llround inside the int64 range. For example, "1e3" gives 1000 and
    // "2.5" rounds away from zero to 3.
    if (ec2 == std::errc() && p2 == s.data() + s.size() && std::isfinite(d) &&
        std::fabs(d) < 9.2e18) {
        return std::llround(d);
    }
    throw ConversionError("'" + std::string(s) + "' is not a valid integer value (field " + field + ")");
}

double parseFloat(std::string_view s, const std::string& field) {
    double d = 0;
    // The server writes NaN and Infinity; from_chars takes them in any case.
    const char* b = s.data();
    const char* e = s.data() + s.size();
    // from_chars rejects a leading '+', so it is skipped here.
    if (b != e && *b == '+') ++b;
    auto [p, ec] = std::from_chars(b, e, d);
    if (ec == std::errc() && p == e) return d;
    // strtod returns an overflowing or underflowing value as huge or tiny instead of failing.
    if (ec == std::errc::result_out_of_range) return std::strtod(std::string(s).c_str(), nullptr);
    // money: "$1,234.50"
    std::string cleaned;
    // Keeps only digits, '.' and '-'. For example, "$1,234.50" becomes "1234.50", which reads as
    // 1234.5; text with no digits leaves nothing and throws.
    for (char c : s)
        if ((c >= '0' && c <= '9') || c == '.' || c == '-') cleaned += c;
    auto [p2, ec2] = std::from_chars(cleaned.data(), cleaned.data() + cleaned.size(), d);
    if (!cleaned.empty() && ec2 == std::errc() && p2 == cleaned.data() + cleaned.size()) return d;
    throw ConversionError("'" + std::string(s) + "' is not a valid floating point value (field " + field + ")");
}

std::string floatText(double v) {
    // Writes NaN and infinities in the words parseFloat accepts back.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    // to_chars without a precision gives the shortest text that reads back to the same double, for
    // example 0.1 gives "0.1".
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);  // shortest exact form
    return std::string(buf, p);
}

bool parseBool(std::string_view s, const std::string& field) {
    if (s == "t" || s == "true" || s == "TRUE" || s == "True" || s == "1" || s == "y" ||
        s == "yes" || s == "on")
        return true;
    if (s == "f" || s == "false" || s == "FALSE" || s == "False" || s == "0" || s == "n" ||
        s == "no" || s == "off" || s.empty())
        return false;
    throw ConversionError("'" + std::string(s) + "' is not a valid boolean value (field " + field + ")");
}

}  // namespace

Value Field::raw() const { return owner_->rawValue(index_); }
std::optional<std::string_view> Field::view() const { return owner_->peekValue(index_); }
void Field::assign(Value v) { owner_->assignValue(index_, std::move(v)); }

bool Field::isNull() const { return !view().has_value(); }

Value Field::value() const { return raw(); }

std::string Field::asString() const {
    const auto v = view();
    if (!v) return {};
    // Normalises the server's spelling, for example "t" reads as "True".
    if (type_ == FieldType::Boolean) return parseBool(*v, name_) ? "True" : "False";
    return std::string(*v);
}

std::int64_t Field::asLargeInt() const {
    const auto v = view();
    if (!v) return 0;
    if (type_ == FieldType::Boolean) return parseBool(*v, name_) ? 1 : 0;
    return parseInteger(*v, name_);
}

std::int32_t Field::asInteger() const {
    const std::int64_t v = asLargeInt();
    // For example, a stored 3000000000 passes asLargeInt but throws here.
    if (v < INT32_MIN || v > INT32_MAX)
        throw ConversionError("value " + std::to_string(v) + " of field " + name_ +
                              " is out of the integer range");
    return static_cast<std::int32_t>(v);
}

bool Field::asBoolean() const {
    const auto v = view();
    if (!v) return false;
    // Integer fields are true for any nonzero value, so "2" reads as true.
    if (groupOf(type_) == FieldGroup::Integer) return parseInteger(*v, name_) != 0;
    return parseBool(*v, name_);
}

double Field::asFloat() const {
    const auto v = view();
    if (!v) return 0.0;
    if (type_ == FieldType::Boolean) return parseBool(*v, name_) ? 1.0 : 0.0;
    // Date and time fields read as their day count from DateTime.
    if (groupOf(type_) == FieldGroup::DateTime) return DateTime::parse(std::string(*v)).days();
    return parseFloat(*v, name_);
}

DateTime Field::asDateTime() const {
    const auto v = view();
    if (!v) return DateTime();
    if (groupOf(type_) == FieldGroup::Floating || groupOf(type_) == FieldGroup::Integer)
        return DateTime::fromDays(parseFloat(*v, name_));
    return DateTime::parse(std::string(*v));
}

void Field::setString(const std::string& v) { assign(v); }

void Field::setInteger(std::int64_t v) {
    if (type_ == FieldType::Boolean) {
        // Boolean fields take "t"/"f", so 5 is stored as "t".
        assign(std::string(v != 0 ? "t" : "f"));
    } else {
        assign(std::to_string(v));
    }
}

void Field::setBoolean(bool v) {
    // Each group gets a spelling its own reader accepts: "1"/"0" for numbers, "True"/"False" for
    // text, and "t"/"f" otherwise.
    if (groupOf(type_) == FieldGroup::Integer || groupOf(type_) == FieldGroup::Floating) {
        assign(std::string(v ? "1" : "0"));
    } else if (groupOf(type_) == FieldGroup::Text) {
        assign(std::string(v ? "True" : "False"));
    } else {
        assign(std::string(v ? "t" : "f"));
    }
}

void Field::setFloat(double v) {
    switch (groupOf(type_)) {
        case FieldGroup::Integer:
            if (!std::isfinite(v))
                throw ConversionError("value " + floatText(v) + " does not fit field " + name_);
            // Rounds half away from zero, so 2.5 is stored as "3".
            assign(std::to_string(std::llround(v)));
            break;
        case FieldGroup::DateTime:
            // Never loops back: setDateTime calls setFloat only for the Floating and Integer
            // groups, which this case excludes.
            setDateTime(DateTime::fromDays(v));
            break;
        default:
            assign(floatText(v));
    }
}

void Field::setDateTime(DateTime v) {
    switch (type_) {
        case FieldType::Date:
            // Date and Time fields store only their part of the value.
            assign(v.dateText());
            break;
        case FieldType::Time:
            assign(v.timeText());
            break;
        default:
            if (groupOf(type_) == FieldGroup::Floating || groupOf(type_) == FieldGroup::Integer) {
                // Numeric fields store the day count, so an Integer field keeps it rounded to
                // whole days.
                setFloat(v.days());
            } else {
                assign(v.timestampText());
            }
    }
}

void Field::setValue(const Value& v) { assign(v); }
void Field::setNull() { assign(std::nullopt); }

}  // namespace db
