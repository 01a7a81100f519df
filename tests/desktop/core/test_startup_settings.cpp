// Branding, the settings file the desktop prepares at start-up, and the
// paths and settings it takes from it.
#include "Branding.h"
#include "DefaultCfgCompletion.h"
#include "StartupSettings.h"
#include "DesktopNotices.h"
#include "SettingsFileAside.h"

#include "DesktopCoreTestSupport.h"
#include "common/FakeHome.h"
#include "common/NamedPipe.h"
#include "synccore/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>

#include <sys/stat.h>

using Orvane::Data::VariantField;
using Orvane::Data::VariantRow;

namespace {

// Reads in binary mode so that the comparison sees the bytes as they are on disk. A file that
// cannot be opened gives an empty string, so a match with a non-empty text also proves that the
// file exists.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives 0 when the file cannot be examined, which no check for 0600 mistakes for a private file.
mode_t fileMode(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    // st_mode also holds the file type, and the mask drops it: a regular file's 0100600 becomes
    // 0600.
    return st.st_mode & 07777;
}

// A missing branding file is an ordinary case: the call returns false instead of throwing, and the
// values already in b stay.
TEST(Branding, MissingFileKeepsTheBuiltInValues) {
    TempFolder folder;
    Branding b = builtInBranding();
    EXPECT_FALSE(applyBrandingFile(folder.file("custom.xml"), b));
    EXPECT_EQ("Cirvault", b.productName);
    EXPECT_EQ("CirvaultSyncData", b.storeData);
    EXPECT_EQ("Cirvault", b.userData);
    EXPECT_NE(std::string::npos, b.updateURL.find("/orvanetessary/live/filesyncversion.xml"));
    // Fetched over https only.
    EXPECT_EQ(0u, b.updateURL.find("https://"));
}

// applyBrandingFile works on top of what b already holds, so b must start from the built-in values
// for the absent keys to have any.
TEST(Branding, FileWithOnlyTheProductNameChangesOnlyThat) {
    TempFolder folder;
    VariantRow custom;
    custom["productname"] = VariantField("Acme");
    ASSERT_TRUE(custom.write(folder.file("custom.xml")));
    Branding b = builtInBranding();
    ASSERT_TRUE(applyBrandingFile(folder.file("custom.xml"), b));
    const Branding builtIn = builtInBranding();
    EXPECT_EQ("Acme", b.productName);
    EXPECT_EQ(builtIn.storeData, b.storeData);
    EXPECT_EQ(builtIn.userData, b.userData);
    EXPECT_EQ(builtIn.updateURL, b.updateURL);

    // The branding read so far sits in b; installing it is what the checks on the Custom globals
    // below depend on.
    installBranding(b);
    EXPECT_EQ("Acme", Orvane::Sync::Custom::gProductName);
    EXPECT_EQ(builtIn.storeData, Orvane::Sync::Custom::gStoreData);
}

// What counts is whether the key is there, not whether it has content: an empty storedata replaces
// the built-in folder name, while the absent productname leaves "Cirvault" standing.
TEST(Branding, PresentKeysReplaceEvenWhenEmpty) {
    TempFolder folder;
    VariantRow custom;
    custom["storedata"] = VariantField("");
    custom["userdata"] = VariantField("Files");
    custom["updateurl"] = VariantField("https://u.example/m.xml");
    ASSERT_TRUE(custom.write(folder.file("custom.xml")));
    Branding b = builtInBranding();
    ASSERT_TRUE(applyBrandingFile(folder.file("custom.xml"), b));
    EXPECT_EQ("Cirvault", b.productName);
    EXPECT_EQ("", b.storeData);
    EXPECT_EQ("Files", b.userData);
    EXPECT_EQ("https://u.example/m.xml", b.updateURL);
}

// Gives each test a home folder of its own and a settings path inside it. No settings file exists
// at first; a test that needs one puts it there.
class SettingsFileTest : public ::testing::Test {
protected:
    TempFolder home;
    // Must stay below home: members are built in the order of their declaration, and this one and
    // path both take their value from home.
    FakeHome fakeHome{home.path()};
    std::string path = home.file("syncclientconfig.xml");
};

// Covers the first start, where the file is built from the two locations and the administrator's
// defaults. An empty default is left out of the file instead of being stored as an empty value.
TEST_F(SettingsFileTest, MissingFileIsCreatedPrivateWithLocationsAndNonEmptyDefaults) {
    VariantRow row;
    prepareSettingsFile(path, row,
                        AdminDefaults({{"checkupdates", "0"}, {"httpproxyhost", ""}, {"ssllevel", "TLSV1_2"}}));
    // Only the owner may read or write the new file.
    EXPECT_EQ(0600u, fileMode(path));
    VariantRow stored;
    ASSERT_TRUE(stored.read(path));
    // Two locations plus two of the three defaults make four fields; httpproxyhost is empty and
    // does not count.
    EXPECT_EQ(4u, stored.getNumFields());
    EXPECT_EQ("DEFAULT", stored["syncclientlocation"].getString());
    EXPECT_EQ("DEFAULT", stored["syncfolderlocation"].getString());
    EXPECT_FALSE(stored["checkupdates"].getBool());
    EXPECT_EQ("TLSV1_2", stored["ssllevel"].getString());
    EXPECT_FALSE(stored.hasField("httpproxyhost"));
}

// The order of precedence is the stored value, then the administrator's default, then DEFAULT for
// a location. So /data/mine wins over /admin, language is filled in from the defaults, and
// syncclientlocation, given by neither, becomes DEFAULT.
TEST_F(SettingsFileTest, StoredValuesSurviveAndDefaultsOnlyFillGaps) {
    VariantRow existing;
    existing["syncfolderlocation"] = VariantField("/data/mine");
    existing["checkupdates"] = VariantField(true);
    ASSERT_TRUE(existing.write(path));
    VariantRow row;
    prepareSettingsFile(path, row,
                        AdminDefaults({{"syncfolderlocation", "/admin"}, {"checkupdates", "0"}, {"language", "german"}}));
    VariantRow stored;
    ASSERT_TRUE(stored.read(path));
    EXPECT_EQ("/data/mine", stored["syncfolderlocation"].getString());
    EXPECT_TRUE(stored["checkupdates"].getBool());
    EXPECT_EQ("german", stored["language"].getString());
    EXPECT_EQ("DEFAULT", stored["syncclientlocation"].getString());
}

// A file that cannot be parsed does not stop the start: it is moved to the .bad name, and a new
// file with the defaults takes its place.
TEST_F(SettingsFileTest, UnparsableFileIsKeptByteForByteInBadAndLogged) {
    const std::string garbage = std::string("<variantrow><rowentry><name>syncfolderlocation</na\x01\xff", 50);
    {
        // The inner block closes the stream, so the whole text is on disk before the preparation
        // reads it.
        std::ofstream out(path, std::ios::binary);
        out << garbage;
    }
    // Set up before the call, so that it is listening when the message is logged.
    LogRecorder log("Desktop");
    VariantRow row;
    prepareSettingsFile(path, row, AdminDefaults(std::map<std::string, std::string>()));
    EXPECT_EQ(garbage, readBytes(path + ".bad"));
    EXPECT_TRUE(log.contains(path + ".bad"));
    VariantRow stored;
    // The path now holds a new, readable file, not the broken one.
    ASSERT_TRUE(stored.read(path));
    EXPECT_EQ("DEFAULT", stored["syncfolderlocation"].getString());
}

TEST_F(SettingsFileTest, FileThatCannotBeSetAsideFailsAndIsLeftAlone) {
    // Every name of a copy is taken (the first by a folder): no copy is
    // replaced, so the file cannot be moved.
    const std::string garbage = "not a settings file";
    {
        std::ofstream out(path, std::ios::binary);
        out << garbage;
    }
    ASSERT_EQ(0, ::mkdir((path + ".bad").c_str(), 0700));
    // With an entry inside, the folder can be neither removed by a plain rmdir nor replaced by a
    // rename, so the first name stays taken.
    ASSERT_EQ(0, ::mkdir((path + ".bad/keep").c_str(), 0700));
    // Numbering starts at 2 because the first copy is plain .bad. The limit itself is included, so
    // the last permitted name is taken too.
    for (int n = 2; n <= Orvane::Sync::kMaxSettingsFileCopies; ++n) {
        std::ofstream out(Orvane::Sync::settingsFileBadCopy(path, n), std::ios::binary);
        out << "copy " << n;
    }
    VariantRow row;
    // Starting with defaults here would mean writing over the user's only copy of the file, so the
    // call has to fail.
    EXPECT_ANY_THROW(prepareSettingsFile(path, row, AdminDefaults(std::map<std::string, std::string>())));
    EXPECT_EQ(garbage, readBytes(path));
    // Each copy holds its own number, so a copy that was overwritten or swapped with another would
    // show.
    for (int n = 2; n <= Orvane::Sync::kMaxSettingsFileCopies; ++n)
        EXPECT_EQ("copy " + std::to_string(n), readBytes(Orvane::Sync::settingsFileBadCopy(path, n)));
}

// A second broken file is kept under a name of its own beside the first
// copy, which stays as it was; the log names the new copy.
TEST_F(SettingsFileTest, TwoBrokenFilesInARowKeepACopyEach) {
    const std::string texts[] = {"<variantrow><rowentry>first", "second\x01"};
    const std::string copies[] = {path + ".bad", path + ".bad.2"};
    for (int i = 0; i < 2; ++i) {
        {
            // After the first pass a valid new file stands here; truncating it puts the second
            // broken text in its place.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << texts[i];
        }
        // A new recorder for each pass keeps the first pass's message from answering for the
        // second.
        LogRecorder log("Desktop");
        VariantRow row;
        prepareSettingsFile(path, row, AdminDefaults(std::map<std::string, std::string>()));
        EXPECT_TRUE(log.contains("it was moved to " + copies[i])) << copies[i];
    }
    // The first copy is read only after both passes, which shows that the second one did not touch
    // it.
    EXPECT_EQ(texts[0], readBytes(path + ".bad"));
    EXPECT_EQ(texts[1], readBytes(path + ".bad.2"));
    VariantRow stored;
    ASSERT_TRUE(stored.read(path));
    EXPECT_EQ("DEFAULT", stored["syncfolderlocation"].getString());
}

// A pipe as the settings file is never opened for reading: the start goes on
// with the defaults, the pipe stays in place and nothing is written there.
TEST_F(SettingsFileTest, APipeIsLeftInPlaceAndTheDefaultsAreUsed) {
    testpipe::NamedPipe pipe(path);
    ASSERT_TRUE(pipe.made());
    // The listener writes into this by reference, so it has to outlive the listener's
    // registration.
    std::vector<Orvane::Sync::SettingsFileSetAside> heard;
    Orvane::Sync::setSettingsFileSetAsideListener(
        [&heard](const Orvane::Sync::SettingsFileSetAside& event) { heard.push_back(event); });
    // Takes the listener off again even when an ASSERT leaves the test early. Declared after
    // heard, it is destroyed first, so no listener is left pointing at a vector that is gone.
    struct Reset {
        ~Reset() { Orvane::Sync::setSettingsFileSetAsideListener(nullptr); }
    } reset;
    LogRecorder log("Desktop");
    VariantRow row;
    // Runs on a thread of its own because opening a pipe for reading can block until a writer
    // comes; this thread stays free to watch the pipe meanwhile.
    std::future<void> prepared = std::async(std::launch::async, [&] {
        prepareSettingsFile(path, row, AdminDefaults(std::map<std::string, std::string>{{"language", "german"}}));
    });
    // Tells the two ways of failing apart in the message below: a reader came, or the preparation
    // never ended.
    bool readerSeen = false;
    // The zero wait only asks whether the task has ended, so the watch on the pipe is not held up
    // by it.
    ASSERT_TRUE(pipe.waitWithoutReader(
        [&] { return prepared.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, readerSeen))
        << (readerSeen ? "the settings file was opened for reading" : "the preparation did not end");
    // Passes on whatever the task threw, and it marks the task as finished before row and heard
    // are read here.
    EXPECT_NO_THROW(prepared.get());
    EXPECT_TRUE(pipe.inPlace());
    EXPECT_FALSE(Poco::File(path + ".bad").exists());
    // The defaults reach row although nothing could be stored, so this start can go on from row
    // alone.
    EXPECT_EQ("german", row["language"].getString());
    EXPECT_EQ("DEFAULT", row["syncfolderlocation"].getString());
    EXPECT_TRUE(log.contains(path + ": it is a pipe, not a regular file"));
    ASSERT_EQ(1u, heard.size());
    // A copy name equal to the file's own path is how the event says that nothing was moved; the
    // notice below is worded from these two paths.
    EXPECT_EQ(path, heard[0].badCopy);
    // What the user is told: the file, left as it is, not a copy.
    const std::string notice = settingsSetAsideNotice(heard[0].path, heard[0].badCopy);
    EXPECT_NE(std::string::npos, notice.find(path + " is not a regular file")) << notice;
    EXPECT_NE(std::string::npos, notice.find("left as it is")) << notice;
}

// A default with a unit, "512 KB", is refused rather than cut down to its number. The refusal
// comes before anything is written, so no half-prepared settings file is left for the next start.
TEST_F(SettingsFileTest, BadBandwidthDefaultFailsNamingTheKeyInTheLog) {
    LogRecorder log("Desktop");
    VariantRow row;
    EXPECT_THROW(prepareSettingsFile(path, row, AdminDefaults(std::map<std::string, std::string>{{"altbwfordownload", "512 KB"}})), BadDefaultValue);
    EXPECT_TRUE(log.contains("altbwfordownload"));
    EXPECT_FALSE(Poco::File(path).exists());
}

// The folder of the settings file is not created on demand; the failure reaches the caller as an
// exception.
TEST_F(SettingsFileTest, WriteFailureThrows) {
    VariantRow row;
    EXPECT_ANY_THROW(prepareSettingsFile(home.file("missing-folder/syncclientconfig.xml"), row,
                                         AdminDefaults(std::map<std::string, std::string>())));
}

// The data folder is made from the branding's storeData and the sync folder from its userData,
// while the settings file lies directly in the home folder. A slash at the end of the home path
// must not turn into a double one.
TEST(StartupPathsTest, DefaultsUnderTheHomeFolder) {
    Branding b = builtInBranding();
    for (const std::string home : {"/home/u", "/home/u/"}) {
        SCOPED_TRACE(home);
        const StartupPaths p = defaultStartupPaths(home, b);
        EXPECT_EQ("/home/u/syncclientconfig.xml", p.settingsFile);
        EXPECT_EQ("/home/u/CirvaultSyncData/client", p.dataDirectory);
        EXPECT_EQ("/home/u/Cirvault", p.syncFolder);
        EXPECT_EQ("/home/u/CirvaultSyncData/client/webedit", p.webEditFolder);
        EXPECT_EQ("/home/u/CirvaultSyncData/client/temp", p.stagingFolder);
    }
}

// The two stored locations go in, and the two folders expected from them come out.
struct LocationCase {
    const char* description;
    const char* dataLocation; // nullptr: key absent
    const char* syncLocation;
    const char* dataDirectory;
    const char* syncFolder;
};

// Only the exact word DEFAULT, an empty value or an absent key keeps the default folder. The
// comparison minds case, so "default" is taken as a relative path.
TEST(StartupPathsTest, LocationsOverrideUnlessEmptyOrDefault) {
    const LocationCase cases[] = {
        {"DEFAULT", "DEFAULT", "DEFAULT", "/h/CirvaultSyncData/client", "/h/Cirvault"},
        {"empty", "", "", "/h/CirvaultSyncData/client", "/h/Cirvault"},
        {"absent", nullptr, nullptr, "/h/CirvaultSyncData/client", "/h/Cirvault"},
        {"set", "/var/d", "/srv/files", "/var/d", "/srv/files"},
        {"doubled slashes", "/var/d", "/srv//files//x", "/var/d", "/srv/files/x"},
        {"lower case default is a path", "default", "default", "default", "default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        VariantRow row;
        // A null pointer leaves the key out of the row altogether, which keeps "absent" a
        // different case from "empty".
        if (c.dataLocation)
            row["syncclientlocation"] = VariantField(c.dataLocation);
        if (c.syncLocation)
            row["syncfolderlocation"] = VariantField(c.syncLocation);
        // The default paths must be filled in first: takeStartupSettings changes only what the row
        // overrides.
        StartupPaths p = defaultStartupPaths("/h", builtInBranding());
        StartupSettings s;
        takeStartupSettings(row, p, s);
        EXPECT_EQ(c.dataDirectory, p.dataDirectory);
        EXPECT_EQ(c.syncFolder, p.syncFolder);
        // Both subfolders follow the data folder after an override: /var/d gives /var/d/webedit
        // and /var/d/temp, not the ones under /h.
        EXPECT_EQ(std::string(c.dataDirectory) + "/webedit", p.webEditFolder);
        EXPECT_EQ(std::string(c.dataDirectory) + "/temp", p.stagingFolder);
    }
}

// Runs twice on the same p and s: first a row without keys, which gives the defaults, then one
// that sets every setting checked here.
TEST(StartupSettingsTest, DefaultsAndStoredValues) {
    VariantRow empty;
    StartupPaths p = defaultStartupPaths("/h", builtInBranding());
    StartupSettings s;
    takeStartupSettings(empty, p, s);
    EXPECT_EQ("trace", s.logLevel);
    EXPECT_EQ("CLIENT_USE", s.sslLevel);
    EXPECT_EQ("VERIFY_STRICT", s.sslVerify);
    EXPECT_EQ("", s.language);
    EXPECT_TRUE(s.checkUpdates);
    EXPECT_FALSE(s.useWhiteProgressIcon);
    EXPECT_FALSE(s.showAllErrorNotifications);

    // Each value differs from the default seen above, so a key that is no longer read shows up as
    // a failure.
    VariantRow row;
    row["loglevel"] = VariantField("error");
    row["ssllevel"] = VariantField("TLSV1_2");
    row["sslverify"] = VariantField("VERIFY_NONE");
    row["language"] = VariantField("german");
    row["checkupdates"] = VariantField(false);
    row["usewhiteprogressicon"] = VariantField(true);
    row["showallerrornotifications"] = VariantField(true);
    takeStartupSettings(row, p, s);
    EXPECT_EQ("error", s.logLevel);
    EXPECT_EQ("TLSV1_2", s.sslLevel);
    EXPECT_EQ("VERIFY_NONE", s.sslVerify);
    EXPECT_EQ("german", s.language);
    EXPECT_FALSE(s.checkUpdates);
    EXPECT_TRUE(s.useWhiteProgressIcon);
    EXPECT_TRUE(s.showAllErrorNotifications);
}

} // namespace
