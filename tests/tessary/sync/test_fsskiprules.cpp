// The skip rules of the sync folder over a real fixture tree walked by the
// folder walk, with activity entries stored in a real sync database: which
// items are compared, which are skipped with which entry, and which are
// counted as ignored.
#include "FSSkipRules.h"
#include "FileTestSupport.h"

#include "CloudPath.h"
#include "FSMemoryFSCache.h"
#include "RecordingFrontEnd.h"
#include "SyncDBTestSupport.h"
#include "UtilEscape.h"

#include <Poco/Event.h>
#include <Poco/Exception.h>
#include <Poco/RegularExpression.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;
using Cirvault::makeRecord;
using filetest::makeDir;
using filetest::writeFile;

namespace {

// Ends in a slash, so a name can be appended directly. Places that need the folder itself spell it
// "My Files", without the slash.
const std::string MY = "My Files/";
// Serves as the first part of server paths: with this profile "My Files/Docs" maps to
// "/alice/Docs", which lies in the sync folder "/alice" set up below.
const std::string PROFILE = "alice";
// The closing blank belongs to the stored message, and the comparison is exact.
const std::string UNREADABLE = "ZELK-50025-File is read only ";

// Reads in binary mode, so the bytes come back unchanged. A file that cannot be opened yields an
// empty string, which then fails the comparison with the expected content.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What became of one item in one scan.
enum class Kind {
    Compared, // passed every rule
    Skipped,  // passed over by a rule of the scan
    Rejected, // dropped by the walk, reported at the end
    Unseen    // below a folder that was not listed or not processed
};

// Message and count are kept apart because the rules combine them freely: an item can be counted
// without an entry, or be passed over with neither.
struct SkipOutcome {
    Kind kind;
    // The activity entry's message; nullptr: no entry.
    const char* message;
    // Whether the item raises ignoredCount. For an item the walk rejected, the rise comes from
    // reportWalkRejects, not from the loop over the entries.
    bool counted;
};

const SkipOutcome COMPARED{Kind::Compared, nullptr, false};
const SkipOutcome UNSEEN{Kind::Unseen, nullptr, false};
const SkipOutcome REJECTED{Kind::Rejected, "ZELK-50021-Bad characters in file name ", true};
// Keeps the bare pointer, so the text must outlive the table of rows. The callers here pass string
// literals.
SkipOutcome skippedWith(const char* message) { return SkipOutcome{Kind::Skipped, message, true}; }
const SkipOutcome SKIPPED_QUIETLY{Kind::Skipped, nullptr, true};
// A link to a file that exists ends up here unless "*.*" is allowed. It differs from a dangling
// link, which is counted.
const SkipOutcome SKIPPED_NOT_COUNTED{Kind::Skipped, nullptr, false};

// A relative path of more than 3,500 bytes: 17 folders of 200 letters and a
// file of 100.
std::string longFolder() {
    // Adds up to 9 + 4 bytes for "My Files/long" and 17 * 201 for the folders, 3,430 together. The
    // caller appends the file, "/" + 100 letters + ".txt", which makes 3,535. The names stay at
    // 200 bytes because common Linux file systems refuse a name above 255.
    std::string path = MY + "long";
    for (int i = 0; i < 17; ++i)
        path += "/" + std::string(200, static_cast<char>('a' + i));
    return path;
}

// The sync folder as the scan sees it: a walk, then the folder and entry
// rules as the scan applies them, then the report of the walk's rejects.
class SkipRulesTest : public syncdbtest::SyncDBFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(open());
        // The fixture owns m_db, while the rules want a shared pointer. The empty deleter keeps
        // the last release of that pointer from destroying a member of the fixture.
        m_syncDB = std::shared_ptr<FSSyncDB>(&m_db, [](FSSyncDB*) {});
        m_root = m_dir.file("root");
        makeDir(m_root);
        makeDir(at("My Files"));
        // Gives an empty string for a path without a place on the server, such as "Stray", and the
        // rules take that as unmapped.
        m_lookups.serverPath = [](const std::string& relative) {
            return CloudPath::translateToRemotePath(PROFILE, relative, "Network", "Team", "team", false);
        };
        m_lookups.syncFolders = {"/" + PROFILE};
        // By default no item is stored under another normalisation. The tests of that rule put
        // their own function into a copy of the lookups.
        m_lookups.otherNormalisationExists = [](const std::string&, const std::string&) { return false; };
        testfe::clearPostedEvents();
    }

    // Expects a path that is not empty: for "" it would leave a slash at the end, so the folder
    // test uses m_root for the root itself.
    std::string at(const std::string& relative) const { return m_root + "/" + relative; }

    // Runs the rules over the tree; seen holds, by relative path, whether
    // each entry was compared and whether it was counted.
    struct Seen {
        Kind kind;
        bool counted;
    };
    // Walks the tree into a memory cache, runs the rules over each cached folder and its items,
    // then reports the rejects. An item that the walk dropped, or whose folder was skipped, has no
    // element in the result. The counts in rules keep growing from one scan to the next, so a
    // caller that checks totals passes a new object.
    std::map<std::string, Seen> scan(FSSkipRules& rules) {
        std::map<std::string, Seen> seen;
        // Nothing sets this event, so the walk runs to its end.
        Poco::Event cancel(false);
        FSMemoryFSCache cache;
        // Names holding ".." are refused by the walk, not by the later rules, so the walk has to
        // be told what the rules read from "disabledotdot".
        cache.initFromPath(m_root, cancel, m_settings, rules.disableDotDot());
        for (const auto& folder : cache.folders()) {
            const FSChildren& children = *folder.second;
            // With false each folder counts as one that has no record yet. The sync root is
            // skipped here, which is why its own items "stray.txt" and "Stray" stay unseen.
            // Folders below it still get their turn, since the loop runs over the cached folders
            // and does not descend.
            if (rules.skipFolder(children, false, m_lookups))
                continue;
            for (const auto& item : children.m_entries) {
                const FSEntry& entry = item.second;
                const std::string relative = entry.relativePath();
                // The rules report a count for the whole scan, so the difference around one item
                // tells whether that item was counted.
                const std::uint64_t before = rules.ignoredCount();
                bool skip = rules.skipEntry(children, entry) != FSSkipRules::EntrySkip::None;
                // The remaining rules are for files. A folder is settled by skipEntry, and its
                // contents by skipFolder when its own turn comes.
                if (!skip && entry.type == FS_FILE) {
                    std::string serverPath, folderServerPath;
                    // The rules have side effects: they count and store entries. The chain stops
                    // at the first one that applies, so an item skipped by one rule is not counted
                    // or logged again by the next.
                    skip = rules.skipUnmappedFile(children, entry, m_lookups, serverPath, folderServerPath) ||
                           rules.skipInUse(children.absolutePathOf(entry), entry) ||
                           rules.skipNormalisationConflict(children, entry, m_lookups);
                }
                seen[relative] = Seen{skip ? Kind::Skipped : Kind::Compared, rules.ignoredCount() > before};
            }
        }
        // Adds the count and the entries of what the walk dropped. These items are not in the
        // cache, so ignoredCount is complete only after this call.
        rules.reportWalkRejects(cache.skippedPaths());
        return seen;
    }

    // Activity entries of skipped items, path to message.
    std::map<std::string, std::string> skipEntries() {
        FSActivityList entries;
        EXPECT_TRUE(m_db.activityCollectionGet(entries, FSActivity::TYPE_SKIPPED));
        std::map<std::string, std::string> out;
        for (const FSActivityPtr& e : entries) {
            EXPECT_EQ(FSActivity::LEVEL_NORMAL, e->getLevel());
            EXPECT_EQ("Local File", e->getFriendlyName());
            // A second entry for the same path makes emplace fail, so this also checks that an
            // item is logged once. The key is the path as stored, relative for some rules and
            // absolute for others.
            EXPECT_TRUE(out.emplace(e->getFullPath(), e->getMessage()).second) << e->getFullPath();
        }
        return out;
    }

    std::shared_ptr<FSSyncDB> m_syncDB;
    std::string m_root;
    // One record that holds the settings. Tests write to it through m_settings[0] before they
    // construct the rules, and scan hands the same list to the walk.
    RecordList m_settings{makeRecord()};
    FSSkipLookups m_lookups;
};

// Decomposed: a file whose "é" is stored decomposed on disk.
enum class Make { File, Folder, Link, Decomposed };

// One item of the fixture tree, with the result expected from it in each of the three runs. The
// index into outcome is the number of the run, so the two orders have to stay in step.
struct Row {
    std::string path; // relative to the sync root
    Make make;
    // Used for links alone. A relative target is resolved from the folder of the link, so
    // "target.zip" means the file beside it.
    std::string linkTarget;
    // Outcomes with the three settings of the test, in order.
    SkipOutcome outcome[3];
};

// Builds the tree once and scans it three times with other settings. Every row is checked for its
// result, its entry and its count, and the totals then catch entries or counts that belong to no
// row.
TEST_F(SkipRulesTest, RuleTableOverAFixtureTree) {
    const std::string longPath = longFolder() + "/" + std::string(100, 'f') + ".txt";
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, the "b" would become part of the escape.
    const std::string nbsp = "a\xC2\xA0" "b.txt";
    const std::string zeroWidth = "a\xE2\x80\x8B" "b.txt";
    // The message lists the whole setting in lower case, not the extension that matched. With
    // "exe| bat|JPG", "a.JPG" is skipped because case does not count, but "q.bat" is compared
    // because the blank stays part of " bat".
    const char* const lowerRestrictions = "ZELK-50022-Skipping file with bad extension exe| bat|jpg";

// Repeats one outcome for the three runs. Rows whose result depends on the settings write out
// their three outcomes instead.
#define ALL(o) \
    { o, o, o }
    // Items are made in this order, so a folder needs its row before the rows of what it holds.
    // Near misses stand beside the names that are refused: "x.tmp1" is skipped but "x.tmpl"
    // compared, and "run.bat" is restricted as a file name while "Run.BAT" passes.
    const std::vector<Row> rows = {
        {MY + "~$a.docx", Make::File, "", ALL(REJECTED)},
        {MY + "a~b.txt", Make::File, "", ALL(COMPARED)},
        {MY + "co:lon.txt", Make::File, "", ALL(REJECTED)},
        {MY + "pi|pe.txt", Make::File, "", ALL(REJECTED)},
        {MY + "q?.txt", Make::File, "", ALL(REJECTED)},
        {MY + "st*r.txt", Make::File, "", ALL(REJECTED)},
        {MY + "back\\slash.txt", Make::File, "", ALL(REJECTED)},
        {MY + "cr\r.txt", Make::File, "", ALL(REJECTED)},
        {MY + "lf\n.txt", Make::File, "", ALL(REJECTED)},
        {MY + "a..b.txt", Make::File, "", {REJECTED, COMPARED, COMPARED}},
        {MY + "deep", Make::Folder, "", ALL(COMPARED)},
        {MY + "deep/.cache", Make::Folder, "", ALL(REJECTED)},
        {MY + "deep/.cache/inner.txt", Make::File, "", ALL(UNSEEN)},
        {MY + "x.tmp.part", Make::File, "", ALL(REJECTED)},
        {MY + " lead.txt", Make::File, "", ALL(REJECTED)},
        {MY + "trail.txt ", Make::File, "", ALL(REJECTED)},
        {MY + "in side.txt", Make::File, "", ALL(COMPARED)},
        // Control characters that are white space, and the line and
        // paragraph separators, are refused like every other control.
        {MY + "tab\tinside.zip", Make::File, "", ALL(skippedWith("ZELK-50021-Bad characters in file name "))},
        {MY + "line\xE2\x80\xA8sep.zip", Make::File, "", ALL(skippedWith("ZELK-50021-Bad characters in file name "))},
        {MY + "nel\xC2\x85.zip", Make::File, "", ALL(skippedWith("ZELK-50021-Bad characters in file name "))},
        // Stored decomposed: compared (and tested for use) under its composed name.
        {MY + "caf\xC3\xA9.zip", Make::Decomposed, "", ALL(COMPARED)},
        {MY + ".hiddendir", Make::Folder, "", {SKIPPED_QUIETLY, SKIPPED_QUIETLY, COMPARED}},
        {MY + ".hiddendir/h.txt", Make::File, "", {UNSEEN, UNSEEN, COMPARED}},
        {MY + "build", Make::Folder, "", ALL(skippedWith("ZELK-50026-File matches skip filter ^build$"))},
        {MY + "build/in.txt", Make::File, "", ALL(UNSEEN)},
        {MY + "deep/build", Make::File, "", ALL(skippedWith("ZELK-50026-File matches skip filter ^build$"))},
        {MY + "deep/builder", Make::File, "", ALL(COMPARED)},
        {MY + zeroWidth, Make::File, "", ALL(skippedWith("ZELK-50021-Bad characters in file name "))},
        {MY + nbsp, Make::File, "", ALL(COMPARED)},
        {MY + "bad\xFF.txt", Make::File, "", ALL(skippedWith("ZELK-50021-Bad characters in file name "))},
        {MY + "x.tmp", Make::File, "", ALL(skippedWith("ZELK-50021-Bad characters in file name "))},
        {MY + "x.tmp1", Make::File, "", ALL(skippedWith("ZELK-50021-Bad characters in file name "))},
        {MY + "x.tmpl", Make::File, "", ALL(COMPARED)},
        {MY + "notes(Conflict_bob 2026-01-02 10-00).txt", Make::File, "",
         ALL(skippedWith("ZELK-50021-Bad characters in file name "))},
        {MY + "link.lnk", Make::File, "",
         {skippedWith("ZELK-50021-Bad characters in file name "), COMPARED,
          skippedWith("ZELK-50021-Bad characters in file name ")}},
        {MY + "Thumbs.db", Make::File, "", ALL(SKIPPED_QUIETLY)},
        {MY + ".DS_Store", Make::File, "", ALL(SKIPPED_QUIETLY)},
        {MY + "a.JPG", Make::File, "", ALL(skippedWith(lowerRestrictions))},
        {MY + "p.exe", Make::File, "", ALL(skippedWith(lowerRestrictions))},
        {MY + "q.bat", Make::File, "", ALL(COMPARED)},
        {MY + "Run.BAT", Make::File, "", ALL(COMPARED)},
        {MY + "run.bat", Make::File, "",
         ALL(skippedWith("ZELK-50033-Skipping file restricted by the server run.bat"))},
        {longPath, Make::File, "", ALL(skippedWith("ZELK-50021-Bad characters in file name "))},
        {MY + ".hidden.txt", Make::File, "", {SKIPPED_QUIETLY, SKIPPED_QUIETLY, COMPARED}},
        {MY + "target.zip", Make::File, "", ALL(COMPARED)},
        {MY + "tolink.zip", Make::Link, "target.zip", {SKIPPED_NOT_COUNTED, SKIPPED_NOT_COUNTED, COMPARED}},
        {MY + "dangling", Make::Link, "nowhere", ALL(SKIPPED_QUIETLY)},
        // Items at the top of the sync folder, or in a folder that maps to
        // no server path, are not compared.
        {"stray.txt", Make::File, "", ALL(UNSEEN)},
        {"Stray", Make::Folder, "", ALL(UNSEEN)},
        {"Stray/s.txt", Make::File, "", ALL(UNSEEN)},
    };
#undef ALL

    // The folders above the long path.
    {
        // These folders have no rows of their own, yet the totals at the end cover them: an entry
        // or a count for one of them would fail the test.
        std::string path = m_root + "/" + MY + "long";
        makeDir(path);
        for (int i = 0; i < 17; ++i) {
            // Has to build the same names as longFolder, or the folder meant to hold the long file
            // does not exist when that file is written.
            path += "/" + std::string(200, static_cast<char>('a' + i));
            makeDir(path);
        }
    }
    for (const Row& row : rows) {
        // For a decomposed row the two bytes of "é" (C3 A9) are cut out and replaced by "e" and
        // the combining accent (CC 81). The row keeps the composed name, since that is the key
        // under which the scan must show the file.
        if (row.make == Make::Folder)
            makeDir(at(row.path));
        else if (row.make == Make::Link)
            ASSERT_EQ(0, ::symlink(row.linkTarget.c_str(), at(row.path).c_str()));
        else if (row.make == Make::Decomposed)
            writeFile(at(row.path.substr(0, row.path.find("\xC3\xA9")) + "e\xCC\x81" +
                         row.path.substr(row.path.find("\xC3\xA9") + 2)));
        else
            writeFile(at(row.path));
    }
    // Guards the fixture itself: with a shorter path the row would no longer test the length of a
    // name.
    ASSERT_GT(longPath.size(), 3500u);

    struct Settings {
        const char* what;
        std::map<std::string, std::string> values;
    };
    // The blank before "bat" and the capitals of "JPG" are deliberate input, and the rows for
    // "q.bat" and "a.JPG" depend on them.
    const std::map<std::string, std::string> common = {
        {"uploadrestrictions", "exe| bat|JPG"},
        {"uploadrestrictionsfilename", "run.bat"},
        {"skipregex", "^build$"},
    };
    Settings runs[3] = {{"disabledotdot, nothing allowed", common},
                        {"dot-dot allowed, lnk allowed", common},
                        {"all files allowed", common}};
    // Each run changes one setting. The first rejects "a..b.txt", the second lets "link.lnk"
    // through, and the third opens hidden items and links. "link.lnk" is skipped again in the
    // third run, since "*.*" does not stand for the extension "lnk".
    runs[0].values["disabledotdot"] = "1";
    runs[1].values["allowedfilelist"] = "lnk";
    runs[2].values["allowedfilelist"] = "*.*";

    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(runs[run].what);
        // Entries live in the database and outlast the rules object. Left in place, those of the
        // run before would be found again and spoil the totals.
        ASSERT_TRUE(m_db.activityDeleteAllErrors(FSActivity::TYPE_SKIPPED));
        // The later runs expect "a..b.txt" to be compared, so "disabledotdot" from the first run
        // must be gone from the record after this.
        m_settings[0]->assign(runs[run].values);
        // A new object for each run starts the counts at zero and takes up the settings just
        // assigned.
        FSSkipRules rules(m_settings, m_syncDB);
        const std::map<std::string, Seen> seen = scan(rules);
        const std::map<std::string, std::string> entries = skipEntries();

        std::size_t expectedEntries = 0;
        std::uint64_t expectedCount = 0;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.path);
            const SkipOutcome& expected = row.outcome[run];
            const std::string absolute = at(row.path);
            const auto found = seen.find(row.path);
            // Rejected and unseen items look the same in seen, as both are missing. The entry and
            // the totals checked below tell them apart.
            switch (expected.kind) {
            case Kind::Compared:
            case Kind::Skipped:
                // Must be an ASSERT, because the next lines dereference the iterator.
                ASSERT_NE(seen.end(), found);
                EXPECT_EQ(expected.kind, found->second.kind);
                EXPECT_EQ(expected.counted, found->second.counted);
                break;
            case Kind::Rejected:
            case Kind::Unseen:
                EXPECT_EQ(seen.end(), found);
                break;
            }
            // Entries of the walk's rejects carry the absolute path, all
            // others the relative one.
            const std::string entryPath = expected.kind == Kind::Rejected ? absolute : row.path;
            const auto entry = entries.find(entryPath);
            if (expected.message) {
                ++expectedEntries;
                ASSERT_NE(entries.end(), entry);
                EXPECT_EQ(expected.message, entry->second);
            } else {
                EXPECT_EQ(entries.end(), entry);
                // The test for use stores its entries under the absolute path, so a look at the
                // relative path alone would miss a file wrongly taken as unreadable.
                EXPECT_EQ(0u, entries.count(absolute));
            }
            if (expected.counted)
                ++expectedCount;
        }
        // Catches entries that no row accounts for, which the checks row by row cannot see.
        EXPECT_EQ(expectedEntries, entries.size());
        EXPECT_EQ(expectedCount, rules.ignoredCount());
    }
}

// The expression is compiled in the constructor, so a broken setting stops the caller before
// anything is scanned; no rules object exists that would run without the filter.
TEST_F(SkipRulesTest, InvalidSkipRegexThrows) {
    m_settings[0]->set("skipregex", "(unclosed");
    EXPECT_THROW(FSSkipRules(m_settings, m_syncDB), Poco::RegularExpressionException);
}

TEST_F(SkipRulesTest, IgnoredBytesAddUpTheSizesOfCountedItems) {
    writeFile(at(MY + "~lock.zip"), "12345");   // rejected by the walk
    writeFile(at(MY + "x.tmp"), "1234567");     // skipped, counted
    writeFile(at(MY + "kept.zip"), "123");      // compared
    ASSERT_EQ(0, ::symlink("kept.zip", at(MY + "l.zip").c_str())); // link: not counted
    FSSkipRules rules(m_settings, m_syncDB);
    scan(rules);
    // The rejected file brings 5 bytes and the skipped one 7, so two items make 12. The 3 bytes of
    // "kept.zip" are not added, whether for the file or for the link to it.
    EXPECT_EQ(2u, rules.ignoredCount());
    EXPECT_EQ(12u, rules.ignoredBytes());
}

TEST_F(SkipRulesTest, WalkRejectGoneBeforeTheReportThrows) {
    FSSkipRules rules(m_settings, m_syncDB);
    // A reject that disappears between the walk and the report is not passed over quietly: the
    // exception leaves reportWalkRejects, and a caller has to reckon with it. The path is
    // absolute, as the walk hands it over.
    EXPECT_THROW(rules.reportWalkRejects({at(MY + "~gone.txt")}), Poco::FileNotFoundException);
}

TEST_F(SkipRulesTest, FolderRules) {
    struct Case {
        const char* what;
        const char* path; // relative; "" for the root
        // A record overrules a missing server path, a place outside the sync folders and a clash
        // of normalisation. It does not overrule "skipregex" or the rule for the root.
        bool hasRecord;
        std::vector<std::string> syncFolders;
        bool otherNormalisation;
        bool skipped;
    };
    const std::vector<std::string> mine = {"/" + PROFILE};
    // Sync folders match by whole path parts: "/alice/Doc" covers "My Files/Doc/sub" but not "My
    // Files/Docs". The entry "/SHARED/bob/" shows that case and a closing slash make no
    // difference.
    const Case cases[] = {
        {"the sync root", "", true, mine, false, true},
        {"a new folder of a sync folder", "My Files/Docs", false, mine, false, false},
        {"name matches skipregex, with record", "My Files/build", true, mine, false, true},
        {"no server path", "Stray", false, mine, false, true},
        {"no server path, but a record", "Stray", true, mine, false, false},
        {"in no sync folder", "Shared with Me/bob", false, mine, false, true},
        {"in no sync folder, but a record", "Shared with Me/bob", true, mine, false, false},
        {"in a listed sync folder", "Shared with Me/bob/x", false, {"/SHARED/bob/"}, false, false},
        {"a sync folder that is only a prefix of the name", "My Files/Docs", false, {"/alice/Doc"}, false, true},
        {"inside a sync folder below the top", "My Files/Doc/sub", false, {"/alice/Doc"}, false, false},
        {"stored under another normalisation", "My Files/Docs", false, mine, true, true},
        {"another normalisation, but a record", "My Files/Docs", true, mine, true, false},
    };
    m_settings[0]->set("skipregex", "^build$");
    FSSkipRules rules(m_settings, m_syncDB);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FolderData data;
        data.path = c.path;
        const std::string::size_type slash = data.path.rfind('/');
        // For "My Files/Doc/sub" the last slash is at 12, which gives the name "sub" and the
        // parent "My Files/Doc". A path without a slash is its own name and has an empty parent.
        data.name = slash == std::string::npos ? data.path : data.path.substr(slash + 1);
        data.parentPath = slash == std::string::npos ? "" : data.path.substr(0, slash);
        data.fullPath = data.path.empty() ? m_root : at(data.path);
        // A copy for each case, so that the sync folders and the function set here do not carry
        // over into the next one.
        FSSkipLookups lookups = m_lookups;
        lookups.syncFolders = c.syncFolders;
        std::string askedFolder, askedName;
        lookups.otherNormalisationExists = [&](const std::string& folder, const std::string& name) {
            askedFolder = folder;
            askedName = name;
            return c.otherNormalisation;
        };
        EXPECT_EQ(c.skipped, rules.skipFolder(FSChildren(data), c.hasRecord, lookups));
        // The lookup need not be reached when another rule has already decided, so its arguments
        // are checked only after it was asked.
        if (!askedName.empty()) {
            EXPECT_EQ(data.parentPath, askedFolder);
            EXPECT_EQ(data.name, askedName);
        }
    }
    // Skipping a folder here neither counts nor logs it, not even for "skipregex". The scan does
    // both when it meets the folder as an item of its parent, so doing it here too would report it
    // twice.
    EXPECT_EQ(0u, rules.ignoredCount());
    EXPECT_TRUE(skipEntries().empty());
}

TEST_F(SkipRulesTest, FilesWithoutServerPathAreNotComparedNorCounted) {
    FolderData stray{"Stray", "", "Stray", at("Stray")};
    FolderData docs{"Docs", "My Files", "My Files/Docs", at("My Files/Docs")};
    // The entry names no folder, yet the result below is "/alice/Docs/a.zip": the path comes from
    // the FSChildren passed along, not from the entry.
    FSEntry file("a.zip", "", FS_FILE);
    file.unreadable = false;
    FSSkipRules rules(m_settings, m_syncDB);
    // Shared by the three calls on purpose: the last one has to overwrite the "/alice/Docs" left
    // by the second with an empty string.
    std::string serverPath, folderServerPath;

    EXPECT_TRUE(rules.skipUnmappedFile(FSChildren(stray), file, m_lookups, serverPath, folderServerPath));
    EXPECT_EQ("", serverPath);

    EXPECT_FALSE(rules.skipUnmappedFile(FSChildren(docs), file, m_lookups, serverPath, folderServerPath));
    EXPECT_EQ("/alice/Docs/a.zip", serverPath);
    EXPECT_EQ("/alice/Docs", folderServerPath);

    // A file that maps while its folder does not.
    FSSkipLookups onlyFiles = m_lookups;
    onlyFiles.serverPath = [](const std::string& relative) {
        return relative == "My Files/Docs/a.zip" ? std::string("/alice/Docs/a.zip") : std::string();
    };
    // Both paths are needed. The file is skipped although its own server path was found and handed
    // back.
    EXPECT_TRUE(rules.skipUnmappedFile(FSChildren(docs), file, onlyFiles, serverPath, folderServerPath));
    EXPECT_EQ("/alice/Docs/a.zip", serverPath);
    EXPECT_EQ("", folderServerPath);

    EXPECT_EQ(0u, rules.ignoredCount());
    EXPECT_TRUE(skipEntries().empty());
}

TEST_F(SkipRulesTest, NormalisationConflictOfANewFileIsNotCounted) {
    FolderData docs{"Docs", "My Files", "My Files/Docs", at("My Files/Docs")};
    FSEntry file("caf\xC3\xA9.zip", "My Files/Docs", FS_FILE);
    FSSkipLookups lookups = m_lookups;
    // Answers true for one exact pair, so the test also proves that the folder's relative path and
    // the file's name are what the rule passes on.
    lookups.otherNormalisationExists = [](const std::string& folder, const std::string& name) {
        return folder == "My Files/Docs" && name == "caf\xC3\xA9.zip";
    };
    FSSkipRules rules(m_settings, m_syncDB);
    EXPECT_TRUE(rules.skipNormalisationConflict(FSChildren(docs), file, lookups));
    // The same entry under a name the lookup does not know, to show that the rule follows the
    // answer of the lookup.
    file.name = "other.zip";
    EXPECT_FALSE(rules.skipNormalisationConflict(FSChildren(docs), file, lookups));
    EXPECT_EQ(0u, rules.ignoredCount());
    EXPECT_TRUE(skipEntries().empty());
}

// The in-use test only opens a file for reading: it never changes a file,
// a read-only file is synced, and only a file that cannot be read is
// skipped.
TEST_F(SkipRulesTest, InUseTestSkipsOnlyFilesThatCannotBeRead) {
    struct Case {
        const char* name;
        mode_t mode;      // 0: the file is removed after the walk
        bool skipped;
        bool needsNonRoot; // root reads whatever it likes
    };
    const Case cases[] = {
        {"writable.zip", 0644, false, false},
        {"readonly.zip", 0444, false, false},
        {"unreadable.zip", 0000, true, true},
        {"writeonly.zip", 0200, true, true},
        {"gone.zip", 0, true, false},
        {"gone.docx", 0, false, false},   // documents are never tested
        {"unreadable.pdf", 0000, false, false},
    };
    // Permission bits do not stop root from reading, so the cases that rely on them cannot give
    // their result there.
    const bool root = ::geteuid() == 0;
    // The files are made before the walk, so each one has an entry in the cache, including those
    // removed later.
    for (const Case& c : cases) {
        writeFile(at(MY + c.name), "user content");
        ::chmod(at(MY + c.name).c_str(), c.mode ? c.mode : 0644);
    }
    Poco::Event cancel(false);
    FSMemoryFSCache cache;
    cache.initFromPath(m_root, cancel, m_settings, true);
    // Folders are keyed by absolute path without a closing slash. The reference points into the
    // cache, which has to live as long as it is used.
    const FSChildren& mine = *cache.folders().at(at("My Files"));

    FSSkipRules rules(m_settings, m_syncDB);
    std::uint64_t expectedCount = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves before the expected count is raised, so the totals below hold for root as well.
        if (c.needsNonRoot && root)
            continue;
        const std::string path = at(MY + c.name);
        // The entry is the one the walk made and may describe a file that no longer exists, as in
        // a real scan where time passes between the two steps.
        const FSEntry& entry = mine.m_entries.at(c.name);
        if (c.mode == 0) {
            ASSERT_EQ(0, ::unlink(path.c_str()));
        }
        struct stat before {};
        if (c.mode) {
            ASSERT_EQ(0, ::stat(path.c_str(), &before));
        }

        // Takes the path and the entry separately: the path is what gets opened, the entry says
        // whether this kind of file is tested at all.
        EXPECT_EQ(c.skipped, rules.skipInUse(path, entry));
        if (c.skipped)
            ++expectedCount;

        if (c.mode == 0) {
            struct stat after {};
            // Opening a missing file in a mode that creates it would leave an empty file in the
            // user's folder.
            EXPECT_NE(0, ::stat(path.c_str(), &after)) << "the test made a file";
        } else {
            struct stat after {};
            ASSERT_EQ(0, ::stat(path.c_str(), &after));
            EXPECT_EQ(before.st_mode, after.st_mode);
            EXPECT_EQ(before.st_size, after.st_size);
            EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
            EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
            // The change time moves even when mode or modification time are set back, so it
            // reveals a change that was undone. The access time is not compared, since reading may
            // alter it.
            EXPECT_EQ(before.st_ctim.tv_sec, after.st_ctim.tv_sec);
            EXPECT_EQ(before.st_ctim.tv_nsec, after.st_ctim.tv_nsec);
            ::chmod(path.c_str(), 0644);
            // Comes last because the chmod before it alters the change time, and it needs that
            // chmod: a file with mode 0200 could not be read back otherwise.
            EXPECT_EQ("user content", slurp(path));
        }
    }
    EXPECT_EQ(expectedCount, rules.ignoredCount());
    // A skipped file is counted with its size read now: 12 bytes, or 0 once gone.
    EXPECT_EQ(root ? 0u : 24u, rules.ignoredBytes());

    const std::map<std::string, std::string> entries = skipEntries();
    EXPECT_EQ(expectedCount, entries.size());
    // The key is the absolute path, unlike the entries of skipEntry, which carry the relative one.
    ASSERT_EQ(1u, entries.count(at(MY + "gone.zip")));
    EXPECT_EQ(UNREADABLE, entries.at(at(MY + "gone.zip")));
    if (!root) {
        ASSERT_EQ(1u, entries.count(at(MY + "unreadable.zip")));
        EXPECT_EQ(UNREADABLE, entries.at(at(MY + "unreadable.zip")));
    }
}

TEST_F(SkipRulesTest, InUseTestCanBeSwitchedOff) {
    m_settings[0]->set("skipinusecheck", "1");
    FSSkipRules rules(m_settings, m_syncDB);
    FSEntry entry("gone.zip", "My Files", FS_FILE);
    // Whether the test applies depends on the kind of file: above, a missing "gone.docx" passes
    // and "gone.zip" does not. The extension is therefore set to one that is tested.
    entry.extension = "zip";
    EXPECT_FALSE(rules.inUseTestApplies(entry));
    // No such file exists, which would normally make it unreadable and skipped. With the test
    // switched off it passes and is not counted.
    EXPECT_FALSE(rules.skipInUse(at(MY + "gone.zip"), entry));
    EXPECT_EQ(0u, rules.ignoredCount());

    // "0" means the same as no setting: the test is on. The changed value is given to a new rules
    // object, and the first one is not asked again.
    m_settings[0]->set("skipinusecheck", "0");
    FSSkipRules on(m_settings, m_syncDB);
    EXPECT_TRUE(on.inUseTestApplies(entry));
    EXPECT_TRUE(on.skipInUse(at(MY + "gone.zip"), entry));
}

TEST_F(SkipRulesTest, ListSettingsAreSplitAtBarsAndKeptAsWritten) {
    m_settings[0]->assign({{"uploadrestrictions", "EXE|| bat|"},
                           {"uploadrestrictionsfilename", "Run.bat|x"},
                           {"allowedfilelist", "LNK|*.*"}});
    FSSkipRules rules(m_settings, m_syncDB);
    // Empty parts between bars are dropped, and the blank in " bat" is kept. Extensions and
    // restricted file names come out in lower case, while the allowed list keeps its capitals.
    EXPECT_EQ((std::vector<std::string>{"exe", " bat"}), rules.uploadRestrictions());
    EXPECT_EQ((std::set<std::string>{"run.bat", "x"}), rules.restrictedFileNames());
    EXPECT_EQ((std::set<std::string>{"LNK", "*.*"}), rules.allowedFileList());
    EXPECT_FALSE(rules.disableDotDot());
}

// A hidden folder whose extension "allowedfilelist" names passes the entry
// rules, but the walk enters hidden folders only with "*.*": what it holds
// is never sent up, and uploadsName answers as the scan does. A hidden file
// of that extension goes up like any other.
TEST_F(SkipRulesTest, AHiddenFolderWhoseExtensionIsAllowedIsEnteredOnlyWithEverything) {
    makeDir(at(MY + ".store.cfg"));
    writeFile(at(MY + ".store.cfg/inner.txt"));
    writeFile(at(MY + ".notes.cfg"));
    // "cfg" names the extension of both the hidden folder and the hidden file, so the first pass
    // shows where the two part ways.
    for (const std::string allowed : {"cfg", "*.*"}) {
        SCOPED_TRACE(allowed);
        m_settings[0]->set("allowedfilelist", allowed);
        FSSkipRules rules(m_settings, m_syncDB);
        const std::map<std::string, Seen> seen = scan(rules);
        const bool entered = seen.count(MY + ".store.cfg/inner.txt") != 0;
        EXPECT_EQ(allowed == "*.*", entered);
        // uploadsName judges by name alone, without a walk, so it has to agree with what the walk
        // really entered.
        EXPECT_EQ(entered, rules.uploadsName(".store.cfg", true));
        ASSERT_EQ(1u, seen.count(MY + ".notes.cfg"));
        EXPECT_EQ(Kind::Compared, seen.at(MY + ".notes.cfg").kind);
        EXPECT_TRUE(rules.uploadsName(".notes.cfg", false));
    }
}

} // namespace

// A name the character rule refuses for an invisible character (a control,
// a format character such as U+200B, U+FEFF, U+00AD or a bidirectional
// control, a line or paragraph separator) shows that character escaped in
// the log: "real12-a<U+200B>b.txt" must not read as "real12-ab.txt".
// Unassigned and private-use characters, which the rule also refuses, are
// left out: they are not invisible by nature.
TEST(SkipRulesNames, EveryInvisibleCharacterTheNameRuleRefusesIsEscaped) {
    // Applied to the single character, not to the whole name, and picks the invisible ones out of
    // everything the name rule refuses.
    const Poco::RegularExpression invisible("[\\p{Cc}\\p{Cf}\\p{Zl}\\p{Zp}]", Poco::RegularExpression::RE_UTF8, true);
    int checked = 0;
    // Gathers the code points that fail, so that one failed comparison at the end names them
    // together.
    std::string shownRaw;
    for (std::uint32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates have no valid form in UTF-8, so no name can be built from them.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        std::string ch;
        // Encodes the code point by hand. U+200B takes the branch of three bytes: 2 in the top
        // bits gives E2, the middle six bits are 0 and give 80, and the last six, 0B, give 8B. For
        // 0 the string holds a real NUL byte, kept because std::string goes by length.
        if (c < 0x80) {
            ch += static_cast<char>(c);
        } else if (c < 0x800) {
            ch += static_cast<char>(0xC0 | (c >> 6));
            ch += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            ch += static_cast<char>(0xE0 | (c >> 12));
            ch += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            ch += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            ch += static_cast<char>(0xF0 | (c >> 18));
            ch += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            ch += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            ch += static_cast<char>(0x80 | (c & 0x3F));
        }
        // The character stands between letters, so a refusal is due to the character and not to a
        // blank at either end of the name.
        const std::string name = "real12-a" + ch + "b.txt";
        if (!FSSkipRules::refusedNameCharacters(name))
            continue;
        Poco::RegularExpression::Match match;
        if (invisible.match(ch, 0, match) == 0)
            continue;
        ++checked;
        const std::string shown = Orvane::Util::escapeControls(name);
        // Both halves matter: holdsControls has to notice the name, and the escaped text must no
        // longer contain the raw bytes.
        if (!Orvane::Util::holdsControls(name) || shown.find(ch) != std::string::npos) {
            // The longest text is "U+10FFFF " with 9 characters and the closing NUL, so 16 bytes
            // are enough.
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X ", static_cast<unsigned>(c));
            shownRaw += code;
        }
    }
    EXPECT_EQ("", shownRaw);
    // The controls, the format characters and the two separators.
    EXPECT_GT(checked, 160);
}
