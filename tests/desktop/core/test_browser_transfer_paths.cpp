// The file browser's folder-upload walk on real temporary trees, its path
// translations and the checks that refuse hostile server names and paths.
#include "BrowserFolderWalk.h"
#include "BrowserPathTranslate.h"
#include "TempDir.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Orvane::Sync;

namespace {

// The parent folder must exist already, because an ofstream creates the file but no folders.
void makeFile(const std::string& path, const std::string& content = "x") {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// Cuts the root off each path. The root is given without a closing slash, so the results start
// with "/", as in "/target/t.txt". The order of the entries is kept.
std::vector<std::string> pathsOf(const std::vector<fileEntry>& entries, const std::string& root) {
    std::vector<std::string> out;
    for (const fileEntry& e : entries)
        out.push_back(e.path.substr(root.size()));
    return out;
}

// The names of a folder in the order the directory gives them.
std::vector<std::string> directoryOrder(const std::string& folder) {
    std::vector<std::string> names;
    // The names are deliberately left unsorted: the order test compares the walk with this very
    // order, which belongs to the file system and holds only while the folder is not changed
    // between the two readings.
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
        names.push_back(it.name());
    return names;
}

} // namespace

// Each entry made here either breaks one skip rule or comes close to one. The skipped folders hold
// a file each, so a walk that dropped only the folder's own entry and still went into it would
// show up in the result.
TEST(BrowserFolderWalk, EachSkipRuleDropsItsChildAndEverythingBelowIt) {
    testsrv::TempDir dir("walk-skip");
    const std::string root = dir.file("root");
    Poco::File(root + "/x.php").createDirectories();
    Poco::File(root + "/.hiddendir").createDirectories();
    Poco::File(root + "/.orvanecache").createDirectories();
    Poco::File(root + "/target").createDirectories();
    makeFile(root + "/x.php/inside.txt");
    makeFile(root + "/.hiddendir/secret.txt");
    makeFile(root + "/.orvanecache/cached.txt");
    makeFile(root + "/target/t.txt");
    makeFile(root + "/report Conflict_2024.txt");
    makeFile(root + "/Conflict_first.txt");
    makeFile(root + "/~lock.txt");
    makeFile(root + "/keep~me.txt");
    makeFile(root + "/a:b.txt");
    makeFile(root + "/ask?.txt");
    makeFile(root + "/SCRIPT.PHP");
    makeFile(root + "/.profile");
    makeFile(root + "/plain.txt");
    // Both links point at entries that are listed in their own right. A walk that followed them
    // would report "/folderlink" or "/filelink" in addition, and going through the folder link
    // would list t.txt twice. A link that could not be made would leave the rule untried, hence
    // the ASSERT.
    ASSERT_EQ(0, ::symlink((root + "/target").c_str(), (root + "/folderlink").c_str()));
    ASSERT_EQ(0, ::symlink((root + "/plain.txt").c_str(), (root + "/filelink").c_str()));

    std::vector<fileEntry> entries;
    loadChangedList(root, entries);
    std::vector<std::string> found = pathsOf(entries, root);
    // Sorted because the directory gives its names in no fixed order; the walk's own order has a
    // separate test.
    std::sort(found.begin(), found.end());
    const std::vector<std::string> expected = {"/keep~me.txt", "/plain.txt",      "/target",
                                               "/target/t.txt", "/x.php",          "/x.php/inside.txt"};
    EXPECT_EQ(expected, found);
    for (const fileEntry& e : entries) {
        // Kind 0 marks a folder and 1 a file. The folder "x.php" is kept although files with that
        // ending are skipped.
        if (e.name == "x.php" || e.name == "target")
            EXPECT_EQ(0, e.kind) << e.path;
        else
            EXPECT_EQ(1, e.kind) << e.path;
        // The parent is the path without the name and the slash before it: "/x.php/inside.txt" has
        // 17 characters, and 17 - 10 - 1 leaves the 6 of "/x.php". It carries no closing slash.
        EXPECT_EQ(e.path.substr(0, e.path.size() - e.name.size() - 1), e.parent) << e.path;
    }
}

// The pairs show how far each rule reaches. "~" counts only at the front and ".php" only at the
// end of a file's name, in either case of letters, so "x.phpx" and a folder "x.php" pass.
// ".orvanecache" is found in the middle of a name as well, and a link is skipped whatever its name
// is.
TEST(BrowserFolderWalk, RulesByNameAndKind) {
    struct Case {
        const char* name;
        bool folder;
        bool link;
        bool skipped;
    };
    const Case cases[] = {
        {"a Conflict_b.txt", false, false, true}, {"Conflict_b", true, false, true},
        {"~x.doc", false, false, true},           {"x~.doc", false, false, false},
        {"a:b", false, false, true},              {"a<b", true, false, true},
        {"a|b", false, false, true},              {"a\\b", false, false, true},
        {"a\nb", false, false, true},             {"a\"b", false, false, true},
        {".git", true, false, true},              {".bashrc", false, false, true},
        {"x.PHP", false, false, true},            {"x.php", true, false, false},
        {"x.phpx", false, false, false},          {"dir", true, true, true},
        {"my.orvanecache.bak", false, false, true}, {"plain", false, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.skipped, walkSkipsChild(c.name, c.folder, c.link)) << c.name;
}

// A folder's children are all listed before any subfolder is entered, and the waiting subfolders
// are taken from the end, like a stack. If the directory gives f, A, B, the result is f, A, B,
// then B/b1, then A/a1.
TEST(BrowserFolderWalk, ChildrenTogetherThenTheLastSubfolderFirst) {
    testsrv::TempDir dir("walk-order");
    const std::string root = dir.file("R");
    Poco::File(root + "/A").createDirectories();
    Poco::File(root + "/B").createDirectories();
    makeFile(root + "/f");
    makeFile(root + "/A/a1");
    makeFile(root + "/B/b1");

    std::vector<fileEntry> entries;
    loadChangedList(root, entries);
    ASSERT_EQ(5u, entries.size());
    // The file system decides the order of the three names, so the expected order is read from the
    // folder itself and not written down here.
    const std::vector<std::string> top = directoryOrder(root);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(top[i], entries[i].name);
    // The subfolder listed last is walked first.
    std::vector<std::string> folders;
    for (const std::string& name : top) {
        if (name != "f")
            folders.push_back(name);
    }
    // The list without "f" holds two folders in directory order, so index 1 is the one listed
    // last. Its file comes right after the three children of the root, at index 3, and the file of
    // the other folder closes the list.
    EXPECT_EQ(root + "/" + folders[1] + "/" + (folders[1] == "A" ? "a1" : "b1"), entries[3].path);
    EXPECT_EQ(root + "/" + folders[0] + "/" + (folders[0] == "A" ? "a1" : "b1"), entries[4].path);
}

// A root that is a file behaves like one that does not exist: no entry and no exception. A caller
// therefore cannot tell these cases from a folder whose children are all skipped by looking at the
// list alone.
TEST(BrowserFolderWalk, AMissingRootGivesNothing) {
    testsrv::TempDir dir("walk-none");
    std::vector<fileEntry> entries;
    loadChangedList(dir.file("absent"), entries);
    makeFile(dir.file("file"));
    loadChangedList(dir.file("file"), entries);
    EXPECT_TRUE(entries.empty());
}

TEST(BrowserPathTranslate, NativeAndRemoteTranslations) {
    // The first argument lies under the second, and that beginning is exchanged for the third:
    // without "/Alice/Docs" the path leaves "/Reports/q1.txt", which is put behind the local
    // folder. A closing slash is dropped, so the root itself maps to the bare folder.
    EXPECT_EQ("/home/a/Downloads/Docs/Reports/q1.txt",
              UTranslateToNativePath("/Alice/Docs/Reports/q1.txt", "/Alice/Docs", "/home/a/Downloads/Docs"));
    EXPECT_EQ("/home/a/Downloads/Docs", UTranslateToNativePath("/Alice/Docs/", "/Alice/Docs", "/home/a/Downloads/Docs"));
    EXPECT_EQ("/Alice/Docs/Reports", UTranslateToRemotePath("/home/a/Docs/Reports/", "/Alice/Docs", "/home/a/Docs"));
    EXPECT_EQ("/Alice/Docs", UTranslateToRemotePath("/home/a/Docs/", "/Alice/Docs", "/home/a/Docs"));
    // A path shorter than the root it should lie under, 2 characters against 11 here, throws
    // std::out_of_range; callers have to pass a path under its root or be ready for the exception.
    EXPECT_THROW(UTranslateToNativePath("/A", "/Alice/Docs", "/x"), std::out_of_range);
    EXPECT_THROW(UTranslateToRemotePath("/h", "/Alice", "/home/a"), std::out_of_range);
}

TEST(BrowserPathTranslate, SyncFolderMapping) {
    SyncFolderNames names;
    names.syncFolder = "/home/u/Sync";
    names.profile = "alice";
    names.networkFolderName = "Network Folders";
    names.teamFolderName = "Team Folders";
    // Decides how "/SHARED/..." is split: below this account the items go straight into the team
    // folder and the account name disappears, while "/SHARED/bob/x" keeps "bob" below "Shared with
    // Me".
    names.teamFolderAccount = "team";
    // A path under none of the known roots ends at the sync folder itself with a closing slash,
    // whereas "/alice" maps to "My Files" without one.
    const std::pair<const char*, const char*> cases[] = {
        {"/alice/Docs/a.txt", "/home/u/Sync/My Files/Docs/a.txt"},
        {"/alice", "/home/u/Sync/My Files"},
        {"/SHARED/team/Plans", "/home/u/Sync/Team Folders/Plans"},
        {"/SHARED/bob/x", "/home/u/Sync/Shared with Me/bob/x"},
        {"/EXTERNAL/share/y", "/home/u/Sync/Network Folders/share/y"},
        {"/OTHER/x", "/home/u/Sync/"},
        {"/", "/home/u/Sync/"},
        {"", "/home/u/Sync/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, UTranslateToLocalFromRemote(c.first, names)) << c.first;
    // An empty relative path is how a remote path without a place of its own is reported, and it
    // explains the bare "/home/u/Sync/" in the table above.
    EXPECT_EQ("", syncFolderRelativePath("/OTHER/x", names));
    EXPECT_EQ("", syncFolderRelativePath("/", names));
}

// A name has to be one path component. Dots are refused only when they are the whole name, "." or
// "..", so "..a" and "a.." pass; a slash or a NUL byte is refused at any place.
TEST(BrowserPathTranslate, ItemNamesThatMayBecomeLocalNames) {
    // The length 3 is needed for the name with the NUL byte: built from the literal alone, the
    // string would end at the NUL and the case would try the valid name "a".
    const std::pair<std::string, bool> cases[] = {
        {"a.txt", true},  {"..a", true},        {"a..", true},          {"", false},
        {".", false},     {"..", false},        {"a/b", false},         {"/", false},
        {std::string("a\0b", 3), false},        {" lead", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, isSafeItemName(c.first)) << c.first;
}

// An item is usable when its name is a single component and its path lies strictly below the
// folder, at any depth, without an empty, "." or ".." part. Comparing beginnings alone would
// accept "/alice/Docs/../x", which starts with the folder but leads out of it.
TEST(BrowserPathTranslate, ListedItemsMustLieBelowTheListedFolder) {
    struct Case {
        const char* folder;
        std::string name;
        std::string path;
        bool usable;
    };
    const Case cases[] = {
        {"/alice/Docs", "a.txt", "/alice/Docs/a.txt", true},
        {"/alice/Docs/", "a.txt", "/alice/Docs/a.txt", true},
        {"/alice/Docs", "a.txt", "/alice/Docs/sub/a.txt", true},
        {"/alice/Docs", "a.txt", "/alice/Docsx/a.txt", false},
        {"/alice/Docs", "a.txt", "/alice/a.txt", false},
        {"/alice/Docs", "Docs", "/alice/Docs", false},
        {"/alice/Docs", "Docs", "/alice/Docs/", false},
        {"/alice/Docs", "x", "/alice/Docs/../x", false},
        {"/alice/Docs", "x", "/alice/Docs/./x", false},
        {"/alice/Docs", "x", "/alice/Docs//x", false},
        {"/alice/Docs", "x", "/alice/Docs/a/../../x", false},
        {"/alice/Docs", "..", "/alice/Docs/..", false},
        {"/alice/Docs", "../x", "/alice/Docs/x", false},
        {"/alice/Docs", "", "/alice/Docs/x", false},
        {"/alice/Docs", "x", "/etc/passwd", false},
        {"/alice/Docs", "x", "", false},
        {"/", "alice", "/alice", true},
    };
    for (const Case& c : cases) {
        const Cirvault::RecordMap item({{"name", c.name}, {"path", c.path}});
        // The function returns the reason for refusing the item, so an empty text means that it
        // may be used.
        EXPECT_EQ(c.usable, listedItemProblem(c.folder, item).empty()) << c.folder << " " << c.path;
    }
}

// Server names that the sync's character rule refuses never become local
// names, whether the item itself or a folder on its path holds them; the
// reason names the refused name escaped.
TEST(BrowserPathTranslate, NamesTheCharacterRuleRefusesAreRefusedOnTheWholePath) {
    const std::string rlo = "\xE2\x80\xAE"; // U+202E, reverses what follows
    struct Case {
        const char* what;
        std::string name;
        std::string path; // as listed in a folder download of /alice/Top
        std::string shown; // the refused name as the reason shows it; "" when usable
    };
    const Case cases[] = {
        {"plain", "a.txt", "/alice/Top/a.txt", ""},
        {"plain in a subfolder", "a.txt", "/alice/Top/Sub/a.txt", ""},
        {"a line break", "we-nl\nFAKELINE 00:00:00 we.txt", "/alice/Top/we-nl\nFAKELINE 00:00:00 we.txt",
         "we-nl\\nFAKELINE 00:00:00 we.txt"},
        {"a right-to-left override", "we-rlo" + rlo + "txt.exe", "/alice/Top/we-rlo" + rlo + "txt.exe",
         "we-rlo\\u202Etxt.exe"},
        {"a tab", "we-tab\tx.txt", "/alice/Top/we-tab\tx.txt", "we-tab\\tx.txt"},
        {"a folder with a line break on the path", "x.txt", "/alice/Top/bad\nfolder/x.txt", "bad\\nfolder"},
        {"a folder with an override on the path", "x.txt", "/alice/Top/a/b" + rlo + "c/x.txt", "b\\u202Ec"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string problem = listedItemProblem("/alice/Top", Cirvault::RecordMap({{"name", c.name}, {"path", c.path}}));
        if (c.shown.empty()) {
            EXPECT_EQ("", problem);
            EXPECT_EQ("", itemNameProblem(c.name));
            EXPECT_EQ("", pathNamesProblem(c.path));
            continue;
        }
        // The reason quotes only the component that was refused, not the path: for
        // "/alice/Top/a/b<override>c/x.txt" it names the folder in escaped form.
        EXPECT_NE(std::string::npos, problem.find("\"" + c.shown + "\"")) << problem;
        EXPECT_EQ(std::string::npos, problem.find('\n')) << problem;
        EXPECT_EQ(std::string::npos, problem.find(rlo)) << problem;
        // Checking the bare path must give word for word the same reason, so it does not matter to
        // the user which of the two checks met the name first.
        EXPECT_EQ(problem, pathNamesProblem(c.path));
        // The item's own name alone: refused when it holds the character.
        EXPECT_EQ(c.name == "x.txt", itemNameProblem(c.name).empty());
    }
    // Names above the listed folder are not the listing's business.
    EXPECT_EQ("", listedItemProblem("/alice/b\nd", Cirvault::RecordMap({{"name", "a.txt"}, {"path", "/alice/b\nd/a.txt"}})));
    // Names isSafeItemName refuses keep their reason.
    EXPECT_NE("", itemNameProblem(".."));
    EXPECT_NE("", itemNameProblem("a/b"));
}

// The composed spelling wins as soon as a file of that name exists, even while the decomposed one
// is still there; the given spelling is kept when it is the only one. A plain name comes back
// unchanged although no such file exists. The test needs a file system that keeps both spellings
// as two files.
TEST(BrowserPathTranslate, ChosenPathKeepsADecomposedNameThatExistsOnlySo) {
    testsrv::TempDir dir("chosen");
    const std::string decomposed = dir.file("Cafe\xcc\x81.txt"); // "e" + combining acute
    const std::string composed = dir.file("Caf\xc3\xa9.txt");
    makeFile(decomposed);
    EXPECT_EQ(decomposed, chosenLocalPath(decomposed));
    makeFile(composed);
    EXPECT_EQ(composed, chosenLocalPath(decomposed));
    EXPECT_EQ(dir.file("plain.txt"), chosenLocalPath(dir.file("plain.txt")));
}
