/*
 * Google Test cases for a set of peer names, each with a 64-bit version, and for its text form
 * "name,version;". The parse table sends text through the constructor and toString and back again.
 * Further tests cover lookup, replacing and merging versions, and the gaps that getDelta reports
 * between two sets. The stamp tests compare getNextVersion with the clock; it only proposes a
 * version, and the caller must store it with updateStatusSet for the next one to build on it.
 */
#include "DataSyncStatusSet.h"

#include <Poco/Timestamp.h>
#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

#include <limits>

using Orvane::DataSync::DataSyncStatusDelta;
using Orvane::DataSync::DataSyncStatusDeltaList;
using Orvane::DataSync::DataSyncStatusSet;

namespace {

struct ParseCase {
    const char* text;
    bool fails;
    // Null in failing cases, where it must not be read.
    const char* printed; // text form of the parsed set
};

// Pieces end at a semicolon, blanks around a piece are dropped, and empty pieces are skipped. The
// version is what stands between the first and second comma, so "a,1,xyz;" gives 1, while an empty
// name is accepted. Output is sorted by name, and the first of two equal names wins: "a,1;a,2;"
// prints "a,1;".
const ParseCase kParseCases[] = {
    {"", false, ""},
    {";", false, ""},
    {" ; ;\t;  ", false, ""},
    {"alpha,5;beta,12;", false, "alpha,5;beta,12;"},
    {"beta,12;alpha,5", false, "alpha,5;beta,12;"},
    {"  alpha,5  ;\tbeta,12\n;", false, "alpha,5;beta,12;"},
    {"a,1;;b,2", false, "a,1;b,2;"},
    {"a,1;a,2;", false, "a,1;"},
    {"a,1,xyz;", false, "a,1;"},
    {"a,1,;", false, "a,1;"},
    {",7;", false, ",7;"},
    {"a,+5;", false, "a,5;"},
    {"a,-5;", false, "a,-5;"},
    {"a,0;", false, "a,0;"},
    {"a,007;", false, "a,7;"},
    {"a,9223372036854775807;", false, "a,9223372036854775807;"},
    {"a,-9223372036854775808;", false, "a,-9223372036854775808;"},
    {"srv,138000000000000000;me,139000000000000001;", false,
     "me,139000000000000001;srv,138000000000000000;"},
    // Failures: blank after the comma, empty version, letters, overflow,
    // a second sign, a piece without a version part.
    {"alpha, 5;", true, nullptr},
    {"alpha,5 x;", true, nullptr},
    {"a,;", true, nullptr},
    {"a,1x;", true, nullptr},
    {"a,x;", true, nullptr},
    {"a,0x10;", true, nullptr},
    {"a,1.5;", true, nullptr},
    {"a,9223372036854775808;", true, nullptr},
    {"a,-9223372036854775809;", true, nullptr},
    {"a,+-1;", true, nullptr},
    {"a,+;", true, nullptr},
    {"a;", true, nullptr},
    {"a,1;b;", true, nullptr},
    {"a,1;b,x;", true, nullptr},
};

} // namespace

TEST(DataSyncStatusSet, ParseAndPrintTable) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(std::string("text: \"") + c.text + "\"");
        if (c.fails) {
            // The constructor does the parsing, so a bad text leaves no object behind.
            EXPECT_THROW(DataSyncStatusSet set(c.text), boost::bad_lexical_cast);
        } else {
            DataSyncStatusSet set(c.text);
            EXPECT_EQ(c.printed, set.toString());
            // The printed form reads back to the same set.
            EXPECT_EQ(set, DataSyncStatusSet(set.toString()));
        }
    }
}

TEST(DataSyncStatusSet, FailedInitKeepsEntriesReadBefore) {
    DataSyncStatusSet set("z,9;");
    // There is no rollback: a is added, b throws, and c is not reached. The earlier z entry stays.
    EXPECT_THROW(set.init("a,1;b,oops;c,3;"), boost::bad_lexical_cast);
    EXPECT_EQ("a,1;z,9;", set.toString());
    // init adds to a filled set; an existing name keeps its version.
    set.init("z,1;y,2;");
    EXPECT_EQ("a,1;y,2;z,9;", set.toString());
}

// Names are written without escaping. "a,b,3;" reads as name a with version "b", and "x;y,4;"
// starts with the piece "x", which has no version, so both throw.
TEST(DataSyncStatusSet, NamesHoldingSeparatorsDoNotReadBack) {
    DataSyncStatusSet comma;
    comma.updateStatusSet("a,b", 3);
    EXPECT_EQ("a,b,3;", comma.toString());
    EXPECT_THROW(DataSyncStatusSet back(comma.toString()), boost::bad_lexical_cast);

    DataSyncStatusSet semi;
    semi.updateStatusSet("x;y", 4);
    EXPECT_EQ("x;y,4;", semi.toString());
    EXPECT_THROW(DataSyncStatusSet back(semi.toString()), boost::bad_lexical_cast);

    DataSyncStatusSet numeric;
    numeric.updateStatusSet("p,1;q", 2);
    // This one parses without an error but into a different set: p with 1 and q with 2 in place of
    // the single name "p,1;q".
    DataSyncStatusSet back(numeric.toString());
    EXPECT_EQ("p,1;q,2;", back.toString());
    EXPECT_EQ(1, back.getVersion("p"));
    EXPECT_EQ(-1, back.getVersion("p,1;q"));
}

TEST(DataSyncStatusSet, GetVersionAndUpdates) {
    DataSyncStatusSet set("a,5;n,-1;");
    EXPECT_EQ(5, set.getVersion("a"));
    // A stored -1 looks the same as an absent name, so getVersion alone cannot tell whether a peer
    // is known.
    EXPECT_EQ(-1, set.getVersion("n"));
    EXPECT_EQ(-1, set.getVersion("absent"));

    set.updateStatusSet("a", 3); // replaces, also downwards
    EXPECT_EQ(3, set.getVersion("a"));
    set.updateStatusSet("b", 7);
    EXPECT_EQ("a,3;b,7;n,-1;", set.toString());

    // a rises from 3 to 10, b keeps 7 over 2, c is new, and n stays because the other set lacks
    // it.
    DataSyncStatusSet other("a,10;b,2;c,4;");
    set.updateStatusSet(other); // merge by maximum, never lowering
    EXPECT_EQ("a,10;b,7;c,4;n,-1;", set.toString());
    set.updateStatusSet(DataSyncStatusSet());
    EXPECT_EQ("a,10;b,7;c,4;n,-1;", set.toString());
}

TEST(DataSyncStatusSet, NextVersionFollowsClockAndRisesAboveStored) {
    // Clock readings before and after the call bracket the stamp. Microseconds times ten give
    // units of 100 nanoseconds, moved by a fixed offset.
    const std::int64_t before = Poco::Timestamp().epochMicroseconds() * 10 + 122192928000000000LL;
    DataSyncStatusSet set;
    const std::int64_t fresh = set.getNextVersion("me");
    const std::int64_t after = Poco::Timestamp().epochMicroseconds() * 10 + 122192928000000000LL;
    EXPECT_GE(fresh, before);
    EXPECT_LE(fresh, after);

    // An old stamp: the clock wins.
    set.updateStatusSet("me", 1000);
    EXPECT_GE(set.getNextVersion("me"), before);

    // A stamp ahead of the clock (the clock stepped back): stored + 1.
    const std::int64_t future = after + 10000000000LL;
    set.updateStatusSet("me", future);
    EXPECT_EQ(future + 1, set.getNextVersion("me"));
    EXPECT_EQ(future, set.getVersion("me")); // the set is not changed

    // The largest value cannot rise; it stays put rather than wrapping.
    set.updateStatusSet("max", std::numeric_limits<std::int64_t>::max());
    // Getting the stored version back means there is no room left, so a caller has to check that
    // the stamp really rose.
    EXPECT_EQ(std::numeric_limits<std::int64_t>::max(), set.getNextVersion("max"));
}

TEST(DataSyncStatusSet, NextVersionWithinOneClockTickStillRises) {
    DataSyncStatusSet set;
    std::int64_t last = -1;
    for (int i = 0; i < 10000; ++i) {
        const std::int64_t v = set.getNextVersion("me");
        ASSERT_GT(v, last);
        // Without storing v, two calls on the same clock reading could return the same stamp. With
        // it, a stored 500 and a clock still at 500 give 501.
        set.updateStatusSet("me", v);
        last = v;
    }
}

TEST(DataSyncStatusSet, DeltaTable) {
    // A delta entry holds the name, the other side's version and this side's. Names where the
    // other side is equal or ahead are left out, as are names that only the other side has. In the
    // third case a gives 2 to 5, b is equal, c is behind, and z is not in this set.
    const DataSyncStatusSet mine("a,5;b,9;c,3;d,-2;");
    struct Case {
        const char* other;
        // A name the other set lacks starts from 0, even for d with its own version of -2. An
        // explicit -1 is kept as the start.
        DataSyncStatusDeltaList expected;
    } cases[] = {
        {"a,5;b,9;c,3;d,-2;", {}},
        {"", {{"a", 0, 5}, {"b", 0, 9}, {"c", 0, 3}, {"d", 0, -2}}},
        {"a,2;b,9;c,4;z,100;", {{"a", 2, 5}, {"d", 0, -2}}},
        {"a,-1;b,8;d,-3;", {{"a", -1, 5}, {"b", 8, 9}, {"c", 0, 3}, {"d", -3, -2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.other);
        EXPECT_EQ(c.expected, mine.getDelta(DataSyncStatusSet(c.other)));
    }
}

// Sets are equal when they print alike, so the order of the input, blank pieces and a plus sign
// make no difference.
TEST(DataSyncStatusSet, EqualityByTextForm) {
    EXPECT_EQ(DataSyncStatusSet("a,1;b,2;"), DataSyncStatusSet("b,2;a,1"));
    EXPECT_NE(DataSyncStatusSet("a,1;"), DataSyncStatusSet("a,2;"));
    EXPECT_NE(DataSyncStatusSet("a,1;"), DataSyncStatusSet("a,1;b,1;"));
    EXPECT_EQ(DataSyncStatusSet(), DataSyncStatusSet(" ; "));
    EXPECT_FALSE(DataSyncStatusSet("a,1;") != DataSyncStatusSet("a,+1;"));
}
