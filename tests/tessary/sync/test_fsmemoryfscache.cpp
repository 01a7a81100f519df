// The folder walk: what the snapshot holds for a fixture tree (folders,
// entries and their fields, rejected names), Unicode normalisation, links
// (cycles end, outside folders are listed), cancellation and the progress
// events it posts.
#include "FSMemoryFSCache.h"
#include "FSFolderMarker.h"
#include "FSSkipRules.h"
#include "FileTestSupport.h"

#include "RecordingFrontEnd.h"
#include "synccore/TempFolder.h"

#include <Poco/Event.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace Orvane::Sync;
using Cirvault::makeRecord;
using filetest::makeDir;
using filetest::makeLink;
using filetest::writeFile;

namespace {

// "é" composed (U+00E9) and decomposed (e + U+0301).
const std::string E_NFC = "\xC3\xA9";
// The same letter takes two bytes composed and three decomposed, so the two spellings compare
// unequal as strings and can stand side by side in one folder until something normalises them.
const std::string E_NFD = "e\xCC\x81";

// The names of a folder in the order the file system lists them.
std::vector<std::string> listingOrder(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened leaves dir null: the loop is passed over and the result is
    // empty. With an open folder, only the break on a null entry ends the loop.
    while (dir) {
        const struct dirent* e = ::readdir(dir);
        if (!e)
            break;
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    if (dir)
        ::closedir(dir);
    return names;
}

// Filters the front end's recorded events and keeps their posting order, so that tests can index
// the result. The record is shared by the tests, which is why SetUp clears it.
std::vector<testfe::PostedEvent> eventsOfType(int type) {
    std::vector<testfe::PostedEvent> out;
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        if (e.type == type)
            out.push_back(e);
    return out;
}

// Fixture with a fresh tree for each test. The walked root is a folder inside the temporary
// folder, not that folder itself, which leaves room for siblings such as "outside" that links can
// lead to without being part of the tree. A test that needs a second walk, or other settings, uses
// a local cache so that m_cache keeps only the result of walk().
class WalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = m_tmp.file("root");
        makeDir(m_root);
        testfe::clearPostedEvents();
    }

    std::string at(const std::string& relative) const { return m_root + "/" + relative; }

    // Runs the walk into m_cache. The allowed list is put in the settings record only when one is
    // given, so the default call tests the behaviour with that setting absent, not with an empty
    // value.
    void walk(const std::string& allowedFileList = "", bool disableDotDot = true) {
        RecordList settings{makeRecord()};
        if (!allowedFileList.empty())
            settings[0]->set("allowedfilelist", allowedFileList);
        m_cache.initFromPath(m_root, m_cancel, settings, disableDotDot);
    }

    // Collects the absolute paths the snapshot is keyed by. Returned as a set, they can be
    // compared with an expected tree whatever order the walk took.
    std::set<std::string> folderKeys() const {
        std::set<std::string> keys;
        for (const auto& folder : m_cache.folders())
            keys.insert(folder.first);
        return keys;
    }

    // Looks up a listed folder by its path below the root; null means the walk did not list it.
    // The root needs its own case because at("") would end in a slash and match no key. The
    // pointer belongs to m_cache.
    const FSChildren* folder(const std::string& relative) const {
        const auto it = m_cache.folders().find(relative.empty() ? m_root : at(relative));
        return it == m_cache.folders().end() ? nullptr : it->second.get();
    }

    // Null means either that the folder was not listed or that it has no such entry, so a test
    // that must tell these apart checks folder() too. Names are looked up in composed form, the
    // form in which entries are keyed.
    const FSEntry* entry(const std::string& folderRelative, const std::string& name) const {
        const FSChildren* children = folder(folderRelative);
        if (!children)
            return nullptr;
        const auto it = children->m_entries.find(name);
        return it == children->m_entries.end() ? nullptr : &it->second;
    }

    TempFolder m_tmp;
    std::string m_root;
    // Without auto-reset, the event stays set once a test sets it, however often the walk tests
    // it. Any later walk with the same event is cancelled as well.
    Poco::Event m_cancel{false};
    FSMemoryFSCache m_cache;
};

// With nothing below the root there is no pulse: the start and stop events are the whole sequence,
// and both carry the same text and value.
TEST_F(WalkTest, EmptyRootGivesOneFolderAndNoFile) {
    walk();
    EXPECT_EQ(std::set<std::string>{m_root}, folderKeys());
    EXPECT_TRUE(folder("")->m_entries.empty());
    EXPECT_EQ(0, m_cache.fileCount());
    EXPECT_TRUE(m_cache.skippedPaths().empty());

    const std::vector<testfe::PostedEvent> events = testfe::postedEvents();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(START_RT, events[0].type);
    EXPECT_EQ("Scanning..", events[0].text);
    EXPECT_EQ(100, events[0].value);
    EXPECT_EQ(STOP_RT, events[1].type);
    EXPECT_EQ("Scanning..", events[1].text);
    EXPECT_EQ(100, events[1].value);
}

// Points the root at a path that was never made. The walk still records that path as a folder,
// with no entries, so a lookup of the root finds an object even then.
TEST_F(WalkTest, MissingRootIsKeptWithoutEntries) {
    m_root = m_tmp.file("absent");
    walk();
    ASSERT_EQ(std::set<std::string>{m_root}, folderKeys());
    EXPECT_TRUE(folder("")->m_entries.empty());
    EXPECT_EQ(0, m_cache.fileCount());
}

TEST_F(WalkTest, EntriesCarryKindSizeTimeExtensionAndFlags) {
    makeDir(at("Docs"));
    makeDir(at("Docs/Work"));
    writeFile(at("Docs/Report.TXT"), "hello");
    writeFile(at("Docs/Work/a.tar.GZ"), "123");
    writeFile(at("noext"), "");
    writeFile(at("ends."), "");
    writeFile(at(".profile"), "abc");
    // The first pair is the access time and the second the modification time. The microseconds are
    // there to show that the entry keeps whole seconds: 1600000123.456789 is expected back as
    // 1600000123.
    struct timeval times[2] = {{1600000000, 0}, {1600000123, 456789}};
    ASSERT_EQ(0, ::utimes(at("Docs/Report.TXT").c_str(), times));

    walk();
    EXPECT_EQ((std::set<std::string>{m_root, at("Docs"), at("Docs/Work")}), folderKeys());
    // Only files count: Report.TXT, a.tar.GZ, noext, ends. and .profile make five, and the folders
    // Docs and Work add nothing.
    EXPECT_EQ(5, m_cache.fileCount());

    const FSChildren* work = folder("Docs/Work");
    ASSERT_NE(nullptr, work);
    EXPECT_EQ("Work", work->m_name);
    // Parent path and path are relative to the root and have no leading slash, while the full path
    // is absolute. For the root itself, name and path are both empty.
    EXPECT_EQ("Docs", work->m_parentPath);
    EXPECT_EQ("Docs/Work", work->m_path);
    EXPECT_EQ(at("Docs/Work"), work->m_fullPath);
    const FSChildren* root = folder("");
    EXPECT_EQ("", root->m_name);
    EXPECT_EQ("", root->m_path);
    EXPECT_EQ(m_root, root->m_fullPath);

    struct Case {
        const char* folder;
        const char* name;
        FSType type;
        std::int64_t size;
        const char* extension;
        bool hidden;
    };
    // The extension is what follows the last dot, in lower case: "a.tar.GZ" gives "gz", "ends."
    // gives an empty one, and ".profile" gives "profile" although its only dot is the leading one
    // that makes it hidden.
    const Case cases[] = {
        {"Docs", "Report.TXT", FS_FILE, 5, "txt", false},
        {"Docs/Work", "a.tar.GZ", FS_FILE, 3, "gz", false},
        {"", "noext", FS_FILE, 0, "", false},
        {"", "ends.", FS_FILE, 0, "", false},
        {"", ".profile", FS_FILE, 3, "profile", true},
        {"", "Docs", FS_FOLDER, -1, "", false},
        {"Docs", "Work", FS_FOLDER, -1, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FSEntry* e = entry(c.folder, c.name);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(c.name, e->name);
        EXPECT_EQ(c.folder, e->parentPath);
        EXPECT_EQ(c.type, e->type);
        // A size of -1 in the table marks a folder, whose recorded size is left unchecked.
        if (c.size >= 0) {
            EXPECT_EQ(c.size, e->size);
        }
        EXPECT_EQ(c.extension, e->extension);
        EXPECT_EQ(c.hidden, e->hidden);
        EXPECT_FALSE(e->isLink);
        EXPECT_FALSE(e->unreadable);
    }
    EXPECT_EQ(Poco::Timestamp::fromEpochTime(1600000123), entry("Docs", "Report.TXT")->modified);
}

TEST_F(WalkTest, RejectedNamesAreListedAsSkippedAndNothingBelowThemIsSeen) {
    // One name with the verdict expected under each dot-dot setting. Only "a..b" differs between
    // the two; every other row must give the same answer both times.
    struct Case {
        const char* name;
        bool folder;
        bool rejectedWithDotDotOff; // disableDotDot true
        bool rejectedWithDotDotOn;  // disableDotDot false
    };
    // Accepted names sit beside rejected ones to mark where each rule ends: "~$a.docx" against
    // "a~b.txt", "x.tmp.part" against "x.tmp", and a space or tab at either end against the space
    // within "in side".
    const Case cases[] = {
        {"~$a.docx", false, true, true},
        {"a~b.txt", false, false, false},
        {"co:lon", false, true, true},
        {"pi|pe", false, true, true},
        {"q?", false, true, true},
        {"st*r", false, true, true},
        {"back\\slash", false, true, true},
        {"lt<", false, true, true},
        {"gt>", false, true, true},
        {"quo\"te", false, true, true},
        {"cr\r", false, true, true},
        {"lf\n", false, true, true},
        {"a..b", false, true, false},
        {".cache", true, true, true},
        {"x.tmp.part", false, true, true},
        {"x.tmp", false, false, false},
        {" lead", false, true, true},
        {"trail ", false, true, true},
        {"trailtab\t", false, true, true},
        {"in side", false, false, false},
    };
    makeDir(at("deep"));
    for (const Case& c : cases) {
        const std::string path = at(std::string("deep/") + c.name);
        if (c.folder) {
            makeDir(path);
            // Gives the rejected folder some content, so that a walk that entered it by mistake
            // would show up as an extra folder key below.
            writeFile(path + "/below.txt");
        } else {
            writeFile(path);
        }
    }
    for (bool dotDotOff : {true, false}) {
        SCOPED_TRACE(dotDotOff ? "disabledotdot" : "dot-dot allowed");
        FSMemoryFSCache cache;
        RecordList settings{makeRecord()};
        cache.initFromPath(m_root, m_cancel, settings, dotDotOff);
        EXPECT_EQ(dotDotOff, cache.disableDotDot());
        const std::set<std::string> skipped(cache.skippedPaths().begin(), cache.skippedPaths().end());
        // The set drops duplicates, so equal sizes prove that no path was reported as skipped
        // twice.
        EXPECT_EQ(skipped.size(), cache.skippedPaths().size());
        const FSChildren& deep = *cache.folders().at(at("deep"));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const bool rejected = dotDotOff ? c.rejectedWithDotDotOff : c.rejectedWithDotDotOn;
            // Each name must be in exactly one place: skipped by its full path, or present as an
            // entry under its plain name. Checking both sides catches a name that is lost from
            // both or kept in both.
            EXPECT_EQ(rejected, skipped.count(at(std::string("deep/") + c.name)) == 1);
            EXPECT_EQ(!rejected, deep.m_entries.count(c.name) == 1);
        }
        // The rejected folder is not listed.
        EXPECT_EQ((std::set<std::string>{m_root, at("deep")}), [&cache] {
            // The keys are gathered here because folderKeys() reads m_cache, and this test walks a
            // local cache for each setting.
            std::set<std::string> keys;
            for (const auto& f : cache.folders())
                keys.insert(f.first);
            return keys;
        }());
    }
}

// A hidden folder passes through two decisions: being recorded as an entry of its parent, and
// being listed itself. By default only the first happens, so inside.txt is neither seen nor
// counted.
TEST_F(WalkTest, HiddenFolderIsRecordedButListedOnlyWithAllFilesAllowed) {
    makeDir(at(".hidden"));
    writeFile(at(".hidden/inside.txt"));
    walk();
    ASSERT_NE(nullptr, entry("", ".hidden"));
    EXPECT_TRUE(entry("", ".hidden")->hidden);
    EXPECT_EQ(nullptr, folder(".hidden"));
    EXPECT_EQ(0, m_cache.fileCount());

    FSMemoryFSCache all;
    RecordList settings{makeRecord({{"allowedfilelist", "lnk|*.*"}})};
    all.initFromPath(m_root, m_cancel, settings, true);
    ASSERT_EQ(1u, all.folders().count(at(".hidden")));
    EXPECT_EQ(1u, all.folders().at(at(".hidden"))->m_entries.count("inside.txt"));
}

TEST_F(WalkTest, NamesEqualAfterNormalisationGiveOneEntryTheFirstListed) {
    makeDir(at("two"));
    writeFile(at("two/caf" + E_NFC), "composed");
    writeFile(at("two/caf" + E_NFD), "decomposed, longer");
    // Directory order depends on the file system, so the test reads it instead of assuming it. The
    // expectations hold as long as the walk gets the names in this same order.
    const std::vector<std::string> order = listingOrder(at("two"));
    ASSERT_EQ(2u, order.size());
    // The contents differ in length so that the size tells which file was kept: "composed" has 8
    // bytes and "decomposed, longer" has 18.
    const std::int64_t firstSize = order[0] == "caf" + E_NFC ? 8 : 18;

    walk();
    const FSChildren* two = folder("two");
    ASSERT_NE(nullptr, two);
    ASSERT_EQ(1u, two->m_entries.size());
    // The composed key finds the entry whichever spelling was listed first, because the name is
    // normalised before it is stored.
    const FSEntry* kept = entry("two", "caf" + E_NFC);
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ(firstSize, kept->size);
    EXPECT_TRUE(two->hasFormTwin("caf" + E_NFC));
    // The other one is never silently dropped: it is listed, by its own
    // spelling, as not synced, naming the one that is.
    ASSERT_EQ(1u, m_cache.notSynced().size());
    EXPECT_EQ(at("two/" + order[1]), m_cache.notSynced()[0].path);
    EXPECT_NE(std::string::npos, m_cache.notSynced()[0].detail.find(at("two/" + order[0])));
    EXPECT_NE(std::string::npos, m_cache.notSynced()[0].detail.find("another Unicode form"));
}

// Two kinds of path must stay apart here. Names and relative paths are composed, whereas the
// folder keys and the result of absolutePathOf keep the bytes on disk. Opening a file by its
// composed path would fail on a file system that tells the two spellings apart.
TEST_F(WalkTest, DecomposedNamesAreRecordedComposedAndStillRead) {
    makeDir(at("R" + E_NFD + "sum" + E_NFD));
    writeFile(at("R" + E_NFD + "sum" + E_NFD + "/caf" + E_NFD + ".txt"), "1234");

    walk();
    const std::string folderName = "R" + E_NFC + "sum" + E_NFC;
    const FSEntry* folderEntry = entry("", folderName);
    ASSERT_NE(nullptr, folderEntry);
    EXPECT_EQ(FS_FOLDER, folderEntry->type);
    const FSChildren* listed = folder("R" + E_NFD + "sum" + E_NFD); // keyed by the path on disk
    ASSERT_NE(nullptr, listed);
    EXPECT_EQ(folderName, listed->m_name);
    EXPECT_EQ(folderName, listed->m_path);
    const auto file = listed->m_entries.find("caf" + E_NFC + ".txt");
    ASSERT_NE(listed->m_entries.end(), file);
    EXPECT_FALSE(file->second.unreadable);
    EXPECT_EQ(4, file->second.size);
    // Files are opened by the spelling on disk.
    EXPECT_EQ(at("R" + E_NFD + "sum" + E_NFD + "/caf" + E_NFD + ".txt"), listed->absolutePathOf(file->second));
    EXPECT_EQ(at("R" + E_NFD + "sum" + E_NFD), folder("")->absolutePathOf(*folderEntry));
    EXPECT_EQ(folderName, file->second.parentPath);
}

TEST_F(WalkTest, LinksToAncestorsEndWithEveryFolderListedOnce) {
    makeDir(at("A"));
    makeDir(at("A/B"));
    writeFile(at("A/B/f.txt"));
    makeLink(m_root, at("A/B/up"));
    walk();
    // The link gets an entry in A/B but no folder key of its own, so the tree is not repeated
    // below "up" and f.txt is counted once.
    EXPECT_EQ((std::set<std::string>{m_root, at("A"), at("A/B")}), folderKeys());
    const FSEntry* up = entry("A/B", "up");
    ASSERT_NE(nullptr, up);
    EXPECT_TRUE(up->isLink);
    EXPECT_EQ(FS_FOLDER, up->type);
    EXPECT_EQ(1, m_cache.fileCount());

    // A second link, to a folder between the root and the first link.
    makeLink(at("A"), at("A/B/toA"));
    // A relative target is resolved from the folder that holds the link, so ".." inside A means
    // the root.
    makeLink("..", at("A/parent"));
    FSMemoryFSCache again;
    RecordList settings{makeRecord()};
    again.initFromPath(m_root, m_cancel, settings, true);
    std::set<std::string> keys;
    for (const auto& f : again.folders())
        keys.insert(f.first);
    EXPECT_EQ((std::set<std::string>{m_root, at("A"), at("A/B")}), keys);
    EXPECT_EQ(1, again.fileCount());
}

TEST_F(WalkTest, ALinkNeverTakesThePlaceOfTheFolderItPointsTo) {
    // The walk takes up the last listed folder first, so links listed after
    // "deep" would be entered before deep/A is reached. Of twenty links at
    // least one is listed after "deep" unless "deep" comes last.
    makeDir(at("deep"));
    makeDir(at("deep/A"));
    writeFile(at("deep/A/a.txt"));
    // Odd numbers link by absolute path and even ones by a path relative to the root, so both
    // kinds of target are tried in the same walk.
    for (int i = 0; i < 20; ++i)
        makeLink(i % 2 ? at("deep/A") : "deep/A", at("L" + std::to_string(i)));
    walk();
    EXPECT_EQ((std::set<std::string>{m_root, at("deep"), at("deep/A")}), folderKeys());
    ASSERT_NE(nullptr, folder("deep/A"));
    EXPECT_EQ(1u, folder("deep/A")->m_entries.count("a.txt"));
    // The folder must carry its real place in the tree; if a link had been followed first, this
    // would be a name such as "L7".
    EXPECT_EQ("deep/A", folder("deep/A")->m_path);
    EXPECT_TRUE(entry("", "L0")->isLink);
    EXPECT_EQ(FS_FOLDER, entry("", "L0")->type);
}

TEST_F(WalkTest, LinkToOutsideFolderIsListedUnderItsOwnPathOnce) {
    const std::string outside = m_tmp.file("outside");
    makeDir(outside);
    writeFile(outside + "/x.txt", "12");
    makeDir(at("A"));
    makeLink(outside, at("A/out"));
    makeLink(outside, at("A/out2"));
    walk();

    const FSEntry* out = entry("A", "out");
    ASSERT_NE(nullptr, out);
    EXPECT_TRUE(out->isLink);
    EXPECT_EQ(FS_FOLDER, out->type);
    EXPECT_FALSE(out->unreadable);
    // One of the two links is listed, the other is not: the folder behind
    // them is listed once.
    const bool viaOut = folder("A/out") != nullptr;
    const bool viaOut2 = folder("A/out2") != nullptr;
    // Exactly one of the two may be listed. Which one is left open, since it depends on the order
    // in which the folder's names come back.
    EXPECT_NE(viaOut, viaOut2);
    const FSChildren* listed = folder(viaOut ? "A/out" : "A/out2");
    ASSERT_NE(nullptr, listed);
    EXPECT_EQ(viaOut ? "A/out" : "A/out2", listed->m_path);
    ASSERT_EQ(1u, listed->m_entries.count("x.txt"));
    EXPECT_EQ(2, listed->m_entries.at("x.txt").size);
    // Entries behind the link take the link's place in the tree as their parent path, not the
    // location of the outside folder.
    EXPECT_EQ(listed->m_path, listed->m_entries.at("x.txt").parentPath);
    // The root, A and the one link that was followed.
    EXPECT_EQ(3u, m_cache.folders().size());
}

// With no target to examine, the entry falls back to a file of size 0 marked unreadable. It is not
// flagged as a link either, so code that looks for broken links has to go by unreadable.
TEST_F(WalkTest, DanglingLinkIsAnUnreadableFileEntry) {
    makeLink(m_tmp.file("nowhere"), at("dead"));
    walk();
    const FSEntry* dead = entry("", "dead");
    ASSERT_NE(nullptr, dead);
    EXPECT_TRUE(dead->unreadable);
    EXPECT_EQ(FS_FILE, dead->type);
    EXPECT_EQ(0, dead->size);
    EXPECT_FALSE(dead->isLink);
    EXPECT_FALSE(dead->hidden);
    EXPECT_EQ("", dead->parentPath);
}

TEST_F(WalkTest, CancelSetBeforeTheWalkEndsItAtTheFolderTest) {
    // 130 folders: the first test comes when the 101st is taken up.
    for (int i = 0; i < 129; ++i)
        makeDir(at("d" + std::to_string(i)));
    m_cancel.set();
    walk();
    // The root and 129 subfolders make 130. The walk stops as it takes up the 101st, and the 100
    // folders listed before that stay in the snapshot.
    EXPECT_EQ(100u, m_cache.folders().size());
    EXPECT_EQ(1u, eventsOfType(START_RT).size());
    // A cancelled walk posts its start event but no stop event, so the stop event marks a walk
    // that ran to its end.
    EXPECT_TRUE(eventsOfType(STOP_RT).empty());
}

TEST_F(WalkTest, CancelSetBeforeTheWalkEndsItAfterTwoThousandNames) {
    for (int i = 0; i < 2100; ++i)
        writeFile(at("f" + std::to_string(i)));
    m_cancel.set();
    walk();
    ASSERT_EQ(1u, m_cache.folders().size());
    // The names read before the cancel was noticed are kept, so after a cancel a folder can be
    // present with only part of its entries: here 2000 of 2100.
    EXPECT_EQ(2000u, folder("")->m_entries.size());
    EXPECT_EQ(2000, m_cache.fileCount());
    EXPECT_TRUE(eventsOfType(STOP_RT).empty());

    FSMemoryFSCache whole;
    // m_cancel is still set, so the comparison walk needs an event of its own. Its full 2100
    // entries show that the cancel, not a limit on folder size, cut the first walk short.
    Poco::Event unset(false);
    RecordList settings{makeRecord()};
    whole.initFromPath(m_root, unset, settings, true);
    EXPECT_EQ(2100u, whole.folders().at(m_root)->m_entries.size());
}

TEST_F(WalkTest, OnePulsePerFiftyFoldersEntered) {
    for (int i = 0; i < 120; ++i)
        makeDir(at("d" + std::to_string(i)));
    for (int i = 0; i < 60; ++i)
        makeDir(at("d7/s" + std::to_string(i)));
    walk();
    // The root, 120 folders in it and 60 in d7 make 181. The root does not count towards the
    // pulses, which leaves 180 and so three full fifties.
    EXPECT_EQ(181u, m_cache.folders().size());

    const std::vector<testfe::PostedEvent> events = testfe::postedEvents();
    ASSERT_EQ(5u, events.size());
    EXPECT_EQ(START_RT, events.front().type);
    EXPECT_EQ(STOP_RT, events.back().type);
    // 180 folders entered: pulses at the 50th and 100th (while the root is
    // listed) and at the 150th (while d7 is listed).
    const std::vector<testfe::PostedEvent> pulses = eventsOfType(PULSE_RT);
    ASSERT_EQ(3u, pulses.size());
    EXPECT_EQ("", pulses[0].text);
    EXPECT_EQ("", pulses[1].text);
    // A pulse's text is the relative path of the folder being listed at that moment, which is
    // empty for the root.
    EXPECT_EQ("d7", pulses[2].text);
    for (const testfe::PostedEvent& p : pulses)
        EXPECT_EQ(0, p.value);
}

} // namespace

namespace {

// The sync folder's marker (and its temporary name) is never an entry of the
// walk, whatever the settings let through, and never a name the scan sends
// up; a folder of the marker's name is not walked either.
TEST_F(WalkTest, TheMarkerIsNeverAnEntryWhateverTheSettings) {
    writeFile(at(FOLDER_MARKER_NAME));
    writeFile(at(std::string(FOLDER_MARKER_NAME) + ".new"));
    makeDir(at("sub"));
    makeDir(at(std::string("sub/") + FOLDER_MARKER_NAME));
    writeFile(at(std::string("sub/") + FOLDER_MARKER_NAME + "/inside.txt"));
    writeFile(at(".other"));
    // The lists run from nothing allowed to everything allowed, the last one with further items in
    // front of the wildcard; the marker must stay out under all three.
    for (const char* allowed : {"", "*.*", "sync-folder-id|new|*.*"}) {
        SCOPED_TRACE(allowed);
        RecordList settings{makeRecord({{"allowedfilelist", allowed}})};
        FSMemoryFSCache cache;
        cache.initFromPath(m_root, m_cancel, settings, true);
        // Also false when the folder itself was not listed, so the check on "sub" alone would not
        // prove that "sub" was walked.
        auto has = [&](const std::string& folderPath, const std::string& name) {
            const auto it = cache.folders().find(folderPath);
            return it != cache.folders().end() && it->second->m_entries.count(name) != 0;
        };
        EXPECT_FALSE(has(m_root, FOLDER_MARKER_NAME));
        EXPECT_FALSE(has(m_root, std::string(FOLDER_MARKER_NAME) + ".new"));
        EXPECT_FALSE(has(at("sub"), FOLDER_MARKER_NAME));
        EXPECT_EQ(0u, cache.folders().count(at(std::string("sub/") + FOLDER_MARKER_NAME)));
        EXPECT_TRUE(has(m_root, ".other")) << "another hidden name is still seen";
        // Unlike a rejected name, the marker is left out without a trace in the skipped paths.
        EXPECT_TRUE(cache.skippedPaths().empty()) << "nothing is reported as skipped";
        FSSkipRules rules(settings, FSSyncDBPtr());
        EXPECT_FALSE(rules.uploadsName(FOLDER_MARKER_NAME, false));
        EXPECT_FALSE(rules.uploadsName(FOLDER_MARKER_NAME, true));
        // The marker is never uploaded, yet under each of the three lists its name still counts as
        // remakeable: the two rules answer separately.
        EXPECT_TRUE(FSSkipRules::remakeableFileName(FOLDER_MARKER_NAME, FSSkipRules::allowedFileListOf(settings)));
    }
}

} // namespace
