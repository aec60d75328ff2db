// Field types, typed readings and assignments, and date-time precision.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "db/Error.h"
#include "db/Query.h"
#include "support/DbFixture.h"

namespace {

using db::DateTime;
using db::FieldGroup;
using db::Query;
using pgtest::DbTest;

// Row 1 sets only id, so every other column is null; row 2 holds a value in every column.
class FieldTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        sql(R"(create table tipos (
            id serial primary key, t text, vc varchar(10), ch char(3), i2 smallint, i4 integer,
            i8 bigint, b boolean, f4 real, f8 double precision, n numeric(15,3), d date,
            tm time, ts timestamp, tz timestamptz, by bytea, u uuid, j json);
            insert into tipos (id) values (1);
            insert into tipos values (2, 'texto', 'vc', 'ab', 7, -8, 9, true, 1.5, 2.25,
              12.345, '2024-05-01', '13:14:15.5', '2024-05-01 13:14:15.123456',
              '2024-05-01 13:14:15.123456+00', '\x0102', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11',
              '{"a":1}');)");
    }
};

TEST_F(FieldTest, ServerTypesFallIntoTheirGroups) {
    Query q(conn_);
    q.setSql("select * from tipos");
    q.open();
    // Groups follow the server type rather than the content: json reads as Text, numeric as
    // Floating, uuid as Other.
    const std::pair<const char*, FieldGroup> expected[] = {
        {"t", FieldGroup::Text},       {"vc", FieldGroup::Text},     {"ch", FieldGroup::Text},
        {"j", FieldGroup::Text},       {"i2", FieldGroup::Integer},  {"i4", FieldGroup::Integer},
        {"i8", FieldGroup::Integer},   {"b", FieldGroup::Boolean},   {"f4", FieldGroup::Floating},
        {"f8", FieldGroup::Floating},  {"n", FieldGroup::Floating},  {"d", FieldGroup::DateTime},
        {"tm", FieldGroup::DateTime},  {"ts", FieldGroup::DateTime}, {"tz", FieldGroup::DateTime},
        {"by", FieldGroup::Bytes},     {"u", FieldGroup::Other},
    };
    for (const auto& [name, group] : expected) {
        SCOPED_TRACE(name);
        EXPECT_EQ(q.fieldByName(name).group(), group);
    }
}

TEST_F(FieldTest, NullReadsAsZeroOfEachReading) {
    Query q(conn_);
    q.setSql("select * from tipos where id = 1");
    q.open();
    for (const char* name : {"t", "vc", "i4", "i8", "b", "f8", "n", "d", "ts", "by", "u"}) {
        SCOPED_TRACE(name);
        const db::Field& f = q.fieldByName(name);
        EXPECT_TRUE(f.isNull());
        EXPECT_EQ(f.asString(), "");
        EXPECT_EQ(f.asInteger(), 0);
        EXPECT_FALSE(f.asBoolean());
        EXPECT_EQ(f.asFloat(), 0.0);
        EXPECT_EQ(f.asDateTime(), DateTime());
        // value() is empty only for null, which keeps a null apart from an empty string or a zero
        // that read the same way.
        EXPECT_FALSE(f.value().has_value());
    }
    // Day 0 is 30 December 1899.
    EXPECT_EQ(q.fieldByName("ts").asDateTime().timestampText(), "1899-12-30 00:00:00");
}

TEST_F(FieldTest, ValuesReadInTheirGroups) {
    Query q(conn_);
    q.setSql("select * from tipos where id = 2");
    q.open();
    EXPECT_EQ(q.fieldByName("t").asString(), "texto");
    // char(3) keeps its padding: 'ab' comes back as "ab ".
    EXPECT_EQ(q.fieldByName("ch").asString(), "ab ");
    EXPECT_EQ(q.fieldByName("i2").asInteger(), 7);
    EXPECT_EQ(q.fieldByName("i4").asInteger(), -8);
    EXPECT_TRUE(q.fieldByName("b").asBoolean());
    EXPECT_EQ(q.fieldByName("f4").asFloat(), 1.5);
    EXPECT_EQ(q.fieldByName("n").asFloat(), 12.345);
    EXPECT_EQ(q.fieldByName("d").asDateTime(), DateTime::fromParts(2024, 5, 1));
    // A time-only column reads on day 0, and .5 s becomes 500000 microseconds.
    EXPECT_EQ(q.fieldByName("tm").asDateTime(), DateTime::fromParts(1899, 12, 30, 13, 14, 15, 500000));
    EXPECT_EQ(q.fieldByName("ts").asDateTime(), DateTime::fromParts(2024, 5, 1, 13, 14, 15, 123456));
    // bytea read as a string gives the server's hex text, \x followed by the bytes 01 and 02.
    EXPECT_EQ(q.fieldByName("by").asString(), "\\x0102");
}

TEST_F(FieldTest, LargeIntegerOutsideThirtyTwoBitsIsRefused) {
    sql("update tipos set i8 = 3000000000 where id = 2");
    Query q(conn_);
    q.setSql("select i8 from tipos where id = 2");
    q.open();
    // 3000000000 is above the 32-bit maximum of 2147483647, so only the 64-bit reading accepts it.
    EXPECT_THROW(q.fieldByName("i8").asInteger(), db::ConversionError);
    EXPECT_EQ(q.fieldByName("i8").asLargeInt(), 3000000000LL);
}

TEST_F(FieldTest, AssignmentsRoundTripThroughTheServer) {
    Query q(conn_);
    q.setSql("select * from tipos where id = 1");
    q.open();
    // edit() must come before the assignments and applyUpdates() writes them to row 1; the
    // server's own text then shows each value arrived.
    q.edit();
    q.fieldByName("t").setString("tab\tand 'quote'");
    q.fieldByName("i4").setInteger(-2147483648LL);
    q.fieldByName("b").setBoolean(false);
    q.fieldByName("f8").setFloat(0.1);
    q.fieldByName("n").setFloat(99.125);
    // A date column keeps only the day, so 16:42:05 is dropped and the server shows 2023-12-11.
    q.fieldByName("d").setDateTime(DateTime::fromParts(2023, 12, 11, 16, 42, 5));
    // 10 microseconds print as .00001 in the server's time text.
    q.fieldByName("tm").setDateTime(DateTime::fromParts(1899, 12, 30, 7, 8, 9, 10));
    q.fieldByName("ts").setDateTime(DateTime::fromDays(0));
    // The hex text "\xff00" reaches the server as the two bytes ff and 00.
    q.fieldByName("by").setValue(std::string("\\xff00"));
    q.applyUpdates();
    EXPECT_EQ(value("select t || '|' || i4 || '|' || b || '|' || f8 || '|' || n || '|' || d || "
                    "'|' || tm || '|' || ts || '|' || encode(by, 'hex') from tipos where id = 1"),
              "tab\tand 'quote'|-2147483648|false|0.1|99.125|2023-12-11|07:08:09.00001|"
              "1899-12-30 00:00:00|ff00");
}

// Each stamp must survive three trips: text and back, a bound parameter that matches exactly one
// row, and a written value the server finds equal to the stored one.
TEST_F(FieldTest, TimestampKeepsEveryMicrosecond) {
    // Match keys are timestamps: one that loses precision on the way makes a duplicate.
    const char* stamps[] = {"2024-05-01 12:34:56.123457", "2026-12-13 23:59:59.999999",
                            "1999-01-01 00:00:00.000001", "2024-02-29 00:00:00"};
    for (const char* s : stamps) {
        SCOPED_TRACE(s);
        sql(std::string("delete from tipos where id = 3; insert into tipos (id, ts) values (3, '") +
            s + "')");
        Query read(conn_);
        read.setSql("select ts from tipos where id = 3");
        read.open();
        const DateTime t = read.fieldByName("ts").asDateTime();
        EXPECT_EQ(DateTime::parse(t.timestampText()), t);

        Query find(conn_);
        find.setSql("select id from tipos where ts = :ts");
        find.param("ts").setDateTime(t);
        find.open();
        EXPECT_EQ(find.recordCount(), 1);

        Query write(conn_);
        write.setSql("select * from tipos where id = 1");
        write.open();
        write.edit();
        write.fieldByName("ts").setDateTime(t);
        write.applyUpdates();
        EXPECT_EQ(value("select count(*) from tipos a join tipos b on a.ts = b.ts "
                        "where a.id = 1 and b.id = 3"),
                  "1");
    }
}

TEST(DateTimeText, ParsesServerForms) {
    struct Case {
        const char* text;
        DateTime expected;
    };
    // Zone offsets such as -03 and +05:30 are dropped rather than applied, so both give the same
    // wall clock as the unzoned text.
    const Case cases[] = {
        {"2024-05-01", DateTime::fromParts(2024, 5, 1)},
        {"2024-05-01 13:14:15", DateTime::fromParts(2024, 5, 1, 13, 14, 15)},
        {"2024-05-01 13:14:15.5", DateTime::fromParts(2024, 5, 1, 13, 14, 15, 500000)},
        {"2024-05-01 13:14:15.123456-03", DateTime::fromParts(2024, 5, 1, 13, 14, 15, 123456)},
        {"2024-05-01 13:14:15+05:30", DateTime::fromParts(2024, 5, 1, 13, 14, 15)},
        {"13:14:15", DateTime::fromParts(1899, 12, 30, 13, 14, 15)},
        {"1899-12-29 18:00:00", DateTime::fromDays(-0.25)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DateTime::parse(c.text), c.expected);
    }
    // Each is refused: empty text, month 13, a word, and a time with one-digit parts.
    for (const char* bad : {"", "2024-13-01", "hoje", "2024-05-01 1:2"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(DateTime::parse(bad), db::ConversionError);
    }
}

TEST_F(FieldTest, InfiniteDatesRoundTripThroughTheServer) {
    struct Case {
        const char* column;
        const char* text;
        DateTime expected;
    };
    const Case cases[] = {
        {"ts", "infinity", DateTime::infinity()}, {"ts", "-infinity", DateTime::minusInfinity()},
        {"d", "infinity", DateTime::infinity()},  {"d", "-infinity", DateTime::minusInfinity()},
        {"tz", "infinity", DateTime::infinity()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + c.text);
        sql(std::string("delete from tipos where id = 4; insert into tipos (id, ") + c.column +
            ") values (4, '" + c.text + "')");
        Query read(conn_);
        read.setSql("select * from tipos where id = 4");
        read.open();
        const DateTime t = read.fieldByName(c.column).asDateTime();
        EXPECT_EQ(t, c.expected);
        EXPECT_TRUE(t.isInfinite());
        // The floating reading of an infinite value is the same ±infinity that days() gives.
        EXPECT_EQ(read.fieldByName(c.column).asFloat(), t.days());
        EXPECT_TRUE(std::isinf(t.days()));

        // Written back through a typed assignment into a row that held a finite value.
        Query write(conn_);
        write.setSql("select * from tipos where id = 2");
        write.open();
        write.edit();
        write.fieldByName(c.column).setDateTime(t);
        write.applyUpdates();
        // The comparison happens on the server, so row 2 must have been stored as the same
        // infinity that row 4 holds.
        EXPECT_EQ(value(std::string("select (a.") + c.column + " = b." + c.column +
                        ")::text from tipos a, tipos b where a.id = 2 and b.id = 4"),
                  "true");
        // Row 2 gets its finite values back, so the next case writes over a finite value again.
        sql("update tipos set d = '2024-05-01', ts = '2024-05-01 13:14:15.123456', "
            "tz = '2024-05-01 13:14:15.123456+00' where id = 2");
    }
    EXPECT_LT(DateTime::minusInfinity(), DateTime::fromParts(1, 1, 1));
    EXPECT_GT(DateTime::infinity(), DateTime::fromParts(9999, 12, 31));
    // An infinite value has no time of day to print.
    EXPECT_THROW(DateTime::infinity().timeText(), db::ConversionError);
}

TEST_F(FieldTest, DatesBeyondTheRangeAreRefusedNeverWrapped) {
    // The server holds dates far beyond what a microsecond count from 1899 can carry.
    sql("insert into tipos (id, d) values (5, '300000-01-01')");
    Query read(conn_);
    read.setSql("select * from tipos where id = 5");
    read.open();
    EXPECT_THROW(read.fieldByName("d").asDateTime(), db::ConversionError);
    EXPECT_THROW(read.fieldByName("d").asFloat(), db::ConversionError);

    // Each is past the range in one direction or the other, and the error must say so rather than
    // yield a wrapped date.
    for (const char* text : {"300000-01-01", "300000-01-01 00:00:00", "295000-01-01 BC",
                             "99999999999-01-01", "5874897-12-31"}) {
        SCOPED_TRACE(text);
        try {
            DateTime::parse(text);
            ADD_FAILURE() << "accepted";
        } catch (const db::ConversionError& e) {
            EXPECT_NE(std::string(e.what()).find("out of the date and time range"),
                      std::string::npos)
                << e.what();
        }
    }
    EXPECT_THROW(DateTime::fromParts(300000, 1, 1), db::ConversionError);
    EXPECT_THROW(DateTime::fromDays(1e12), db::ConversionError);
    // NaN is no day at all, so it is refused along with values past the range.
    EXPECT_THROW(DateTime::fromDays(std::nan("")), db::ConversionError);
    // The last years inside the range still read and write exactly.
    const DateTime longe = DateTime::parse("200000-06-30 12:00:00");
    EXPECT_EQ(longe.timestampText(), "200000-06-30 12:00:00");
    EXPECT_EQ(DateTime::parse("200000-06-30 BC").dateText(), "200000-06-30 BC");
}

}  // namespace
