// Completion of the settings row with administrator defaults read from a
// property list in a temporary home folder.
#include "CVConnectorDefaultCfg.h"
#include "DefaultCfgCompletion.h"

#include "DesktopCoreTestSupport.h"
#include "common/FakeHome.h"
#include "synccore/TempFolder.h"

#include <gtest/gtest.h>

#include <sstream>

using Orvane::Data::VariantField;
using Orvane::Data::VariantRow;

namespace {

// The defaults of the property list in the home folder, read by the
// connector's property-list reader.
AdminDefaults defaultsFromHome(const std::string& home) {
    // The map starts empty, so what the defaults hold comes from the file alone and nothing
    // carries over from an earlier case.
    std::map<std::string, std::string> values;
    Cirvault::CVDefaultCfg::readPropertyList(home + "/Library/Preferences/com.cirvault.defaultcfg.plist", values);
    return AdminDefaults(values);
}

// Gives one line for each entry, in the row's own order, with key, type and value.
// ASecondRunChangesNothing compares two of these texts, so a changed order or type shows up there
// just as a changed value does.
std::string dump(const VariantRow& row) {
    std::ostringstream out;
    for (const auto& e : row.entries()) {
        // An empty field prints -1 in place of a type, which keeps it apart from a typed field
        // whose text happens to be empty.
        out << e.first << " [" << (e.second.isEmpty() ? -1 : e.second.getType()) << "] ";
        e.second.toString(out);
        out << "\n";
    }
    return out.str();
}

class DefaultCfgCompletionTest : public ::testing::Test {
protected:
    // Must stay declared before fakeHome: members are built in the order of declaration, and
    // fakeHome takes this folder's path. They go in reverse order, so the folder outlives the fake
    // home.
    TempFolder home;
    FakeHome fakeHome{home.path()};

    // Writes the list, reads it back through the connector's reader and completes the row from it.
    // The row is taken by value, so a caller's own row stays as it was and can be compared with
    // the result.
    VariantRow complete(const std::map<std::string, std::string>& plist, VariantRow row = VariantRow()) {
        writeAdminPropertyList(home.path(), plist);
        initDefaultCfg(row, defaultsFromHome(home.path()));
        return row;
    }
};

// The type stands beside the expected field because the values are compared as text, and a
// number's text does not tell a 32-bit field from a 64-bit one.
struct StoredCase {
    const char* description;
    std::map<std::string, std::string> plist;
    const char* key;
    VariantField expected;
    int type;
};

TEST_F(DefaultCfgCompletionTest, ConvertsEachDefaultAsItsKeyAsks) {
    using namespace Orvane::Data;
    // The key in the list and the key looked up in the row can differ: syncremoveunshared is
    // stored as removeunshared. The last two cases have an empty list, so their value comes from
    // the completion itself.
    const StoredCase cases[] = {
        {"only 1 is true", {{"checkupdates", "1"}}, "checkupdates", VariantField(true), VT_BOOL},
        {"a word is false", {{"checkupdates", "true"}}, "checkupdates", VariantField(false), VT_BOOL},
        {"renamed key", {{"syncremoveunshared", "1"}}, "removeunshared", VariantField(true), VT_BOOL},
        {"bandwidth is 64-bit", {{"globalbwfordownload", "512"}}, "globalbwfordownload",
         VariantField(int64_t(512)), VT_INT64},
        {"signed bandwidth", {{"altbwforupload", "-1"}}, "altbwforupload", VariantField(int64_t(-1)), VT_INT64},
        {"day digits then letters", {{"altbwschedule_dayofweek", "62abc"}}, "altbwschedule_dayofweek",
         VariantField(int32_t(62)), VT_INT},
        {"day without digits", {{"altbwschedule_dayofweek", "abc"}}, "altbwschedule_dayofweek",
         VariantField(int32_t(0)), VT_INT},
        {"text unchanged", {{"httpproxyhost", "proxy.example:3128"}}, "httpproxyhost",
         VariantField("proxy.example:3128"), VT_STRING},
        {"text trimmed", {{"language", "  german "}}, "language", VariantField("german"), VT_STRING},
        {"empty location", {}, "syncclientlocation", VariantField("DEFAULT"), VT_STRING},
        {"empty sync location", {}, "syncfolderlocation", VariantField("DEFAULT"), VT_STRING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const VariantRow row = complete(c.plist);
        const VariantField* field = row.find(c.key);
        // A fatal check, since the field is dereferenced right below.
        ASSERT_NE(nullptr, field);
        EXPECT_EQ(c.type, field->getType());
        std::ostringstream got, want;
        field->toString(got);
        c.expected.toString(want);
        EXPECT_EQ(want.str(), got.str());
    }
}

TEST_F(DefaultCfgCompletionTest, EmptyDefaultsStoreNothingButTheLocations) {
    const VariantRow row = complete({{"checkupdates", ""}, {"httpproxyhost", ""}});
    // Both listed defaults are empty and store nothing, so the two fields are syncclientlocation
    // and syncfolderlocation, which are filled even without a default.
    EXPECT_EQ(2u, row.getNumFields()) << dump(row);
    EXPECT_FALSE(row.hasField("syncremoveunshared"));
}

TEST_F(DefaultCfgCompletionTest, KeysInTheRowAreNeverTouched) {
    VariantRow row;
    // What counts is that the key is present, not what it holds: false, an empty text and a number
    // under a text key all survive a default that differs from them.
    row["checkupdates"] = VariantField(false);
    row["syncclientlocation"] = VariantField("");
    row["language"] = VariantField(int32_t(7)); // even of another type
    VariantRow done =
        complete({{"checkupdates", "1"}, {"syncclientlocation", "/elsewhere"}, {"language", "german"}}, row);
    EXPECT_FALSE(done["checkupdates"].getBool());
    EXPECT_EQ("", done["syncclientlocation"].getString());
    EXPECT_EQ(7, done["language"].getInt());
    // The one location missing from the row is still filled, so the completion did run.
    EXPECT_EQ("DEFAULT", done["syncfolderlocation"].getString());
}

TEST_F(DefaultCfgCompletionTest, LocationsExpandUserAndHome) {
    ::setenv("USER", "alice", 1);
    // ${HOME} gives the path of the temporary folder and ${USER} the value just set. The first
    // location has both in one text, so more than one placeholder must be replaced.
    VariantRow row = complete({{"syncclientlocation", "${HOME}/data-${USER}"}, {"syncfolderlocation", "/srv/${USER}"}});
    EXPECT_EQ(home.path() + "/data-alice", row["syncclientlocation"].getString());
    EXPECT_EQ("/srv/alice", row["syncfolderlocation"].getString());
}

TEST_F(DefaultCfgCompletionTest, BadBandwidthThrowsNamingTheKeyAndLeavesLaterKeysAbsent) {
    // Each text fails in its own way: letters after the digits, a fraction, a sign without digits,
    // and a number past the 64-bit maximum of 9223372036854775807. The day of the week is more
    // lenient and takes "62abc" as 62.
    const char* bad[] = {"512 KB", "1.5", "+", "", "12a", "99999999999999999999"};
    for (const char* text : bad) {
        if (*text == '\0')
            continue; // an empty default stores nothing and is no error
        SCOPED_TRACE(text);
        // The completion follows its own key order, not that of the map: altbwfordownload sorts
        // before globalbwforupload, yet it is still absent when the bad value throws.
        writeAdminPropertyList(home.path(), {{"globalbwfordownload", "7"},
                                             {"globalbwforupload", text},
                                             {"altbwfordownload", "9"},
                                             {"altbwschedule_dayofweek", "5"},
                                             {"officehelperdisabled", "1"}});
        // Declared outside the try block so that the half-completed row can be looked at after the
        // exception.
        VariantRow row;
        try {
            initDefaultCfg(row, defaultsFromHome(home.path()));
            ADD_FAILURE() << "no exception";
        } catch (const BadDefaultValue& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find("globalbwforupload")) << e.what();
        }
        // The value stored before the bad one stays; the exception does not roll the row back.
        EXPECT_EQ(7, row["globalbwfordownload"].getInt64());
        EXPECT_FALSE(row.hasField("globalbwforupload"));
        EXPECT_FALSE(row.hasField("altbwfordownload"));
        EXPECT_FALSE(row.hasField("altbwschedule_dayofweek"));
        EXPECT_FALSE(row.hasField("officehelperdisabled"));
    }
}

TEST_F(DefaultCfgCompletionTest, ASecondRunChangesNothing) {
    const std::map<std::string, std::string> plist = {
        {"syncclientlocation", "${HOME}/d"}, {"checkupdates", "1"}, {"syncremoveunshared", "1"},
        {"globalbwfordownload", "512"},      {"altbwfromtime", "08:00"}, {"altbwschedule_dayofweek", "3x"},
        {"officehelperlockonedit", "0"}};
    const VariantRow once = complete(plist);
    // The first result goes in as the starting row, so the second run finds its keys already
    // present and has nothing to add.
    const VariantRow twice = complete(plist, once);
    EXPECT_EQ(dump(once), dump(twice));
    // Seven keys come from the list, "0" included, and syncfolderlocation is the eighth with its
    // own default.
    EXPECT_EQ(8u, once.getNumFields()) << dump(once);
}

// On this system the administrator's configuration object holds no
// defaults, so the program's own completion adds only the two locations.
TEST_F(DefaultCfgCompletionTest, SystemDefaultsAddOnlyTheLocations) {
    // The list does hold a default, so the count of two below shows that the completion without an
    // explicit defaults argument takes nothing from this file.
    writeAdminPropertyList(home.path(), {{"checkupdates", "1"}});
    VariantRow row;
    initDefaultCfg(row);
    EXPECT_EQ(2u, row.getNumFields()) << dump(row);
    EXPECT_EQ("DEFAULT", row["syncclientlocation"].getString());
}

} // namespace
