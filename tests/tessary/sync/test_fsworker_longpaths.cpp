// Server items whose path below the sync folder is longer than a synced
// path may be (the length rule the scan applies to local items): each is
// skipped alone with one error entry that names it escaped and cut, nothing
// of it (or below it) is fetched or written here, the status set moves on
// past it, and what the server holds beside it still arrives. One byte
// shorter, an item comes down.
#include "FSFolderMarker.h"
#include "ServerPassTestSupport.h"

#include "FSSkipRules.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace Orvane::Sync;
using passtest::PassWorker;

namespace {

class LongPaths : public passtest::ServerPassFixture {
protected:
    std::string myFile(const std::string& relative) { return m_syncDir->path() + "/My Files/" + relative; }

    static std::string contentOf(const std::string& path) {
        Poco::FileInputStream in(path);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    std::size_t entriesHolding(const std::string& text) {
        std::size_t n = 0;
        for (const FSActivityPtr& entry : errors())
            n += entry->getMessage().find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    std::size_t downloadsOf(const std::string& text) {
        std::size_t n = 0;
        for (const auto& request : server().journalFor("/core/downloadfile"))
            n += (request.target + request.body).find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    // Files below the sync folder, at any depth, by their path relative to it.
    std::size_t filesBelow(const std::string& folder) {
        std::size_t n = 0;
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
            if (Orvane::Sync::isFolderMarkerName(it.name()))
                continue;
            if (it->isDirectory())
                n += filesBelow(it.path().toString());
            else
                ++n;
        }
        return n;
    }
};

TEST_F(LongPaths, AServerItemPastTheLengthRuleStaysThereAloneAndTheRestArrives) {
    // Thirteen folders of 250 bytes: "My Files/" and their names take 3,272
    // bytes of the path below the sync folder.
    std::string deep;
    for (int i = 0; i < 13; ++i)
        deep += "/" + std::string(250, static_cast<char>('a' + i));
    const std::string relativeDeep = "My Files" + deep + "/";
    ASSERT_EQ(3272u, relativeDeep.size());
    const std::string fits = std::string(223, 'k') + ".txt";      // 3,499 bytes in all
    const std::string tooLong = std::string(224, 'x') + ".txt";   // 3,500 bytes
    const std::string longFolder = std::string(250, 'z');         // 3,522 bytes, and a file in it
    ASSERT_FALSE(FSSkipRules::pathTooLong((relativeDeep + fits).size()));
    ASSERT_TRUE(FSSkipRules::pathTooLong((relativeDeep + tooLong).size()));

    std::unique_ptr<PassWorker> worker = makeWorker();
    ASSERT_TRUE(worker->doSyncFromServer());
    model().write("/alice" + deep + "/" + fits, "fits");
    model().write("/alice" + deep + "/" + tooLong, "too long");
    model().write("/alice" + deep + "/" + longFolder + "/inner.txt", "below");
    model().write("/alice/control.txt", "after them");
    server().clearJournal();

    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ("after them", contentOf(myFile("control.txt")));
    EXPECT_EQ("fits", contentOf(myFile(deep.substr(1) + "/" + fits)));
    EXPECT_FALSE(Poco::File(myFile(deep.substr(1) + "/" + tooLong)).exists());
    EXPECT_FALSE(Poco::File(myFile(deep.substr(1) + "/" + longFolder)).exists());
    EXPECT_EQ(2u, filesBelow(m_syncDir->path()));
    EXPECT_EQ(0u, downloadsOf(std::string(224, 'x')));
    EXPECT_EQ(0u, downloadsOf("inner.txt"));
    EXPECT_FALSE(m_db->getFSSyncRecord("/alice" + deep + "/" + tooLong));
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));

    // One entry for each item left there: the file, the folder and the
    // file below it; each says why, and shows the path cut around its
    // middle, the folder it starts in and the item's own name kept.
    EXPECT_EQ(3u, errors().size());
    EXPECT_EQ(3u, entriesHolding("bytes long, longer than a synced path may be"));
    EXPECT_EQ(1u, entriesHolding("3500 bytes long"));
    EXPECT_EQ(3u, entriesHolding("at \"/alice/aaaa"));
    for (const FSActivityPtr& entry : errors()) {
        EXPECT_LT(entry->getMessage().size(), 2048u) << entry->getMessage().substr(0, 200);
        EXPECT_LT(entry->getFullPath().size(), 1024u) << entry->getFullPath().substr(0, 200);
        EXPECT_NE(std::string::npos, entry->getFullPath().find("..."));
        EXPECT_EQ(0u, entry->getFullPath().find("/alice/aaaa")) << entry->getFullPath().substr(0, 200);
    }
    EXPECT_EQ(1u, entriesHolding(std::string(100, 'x') + ".txt\""));
    EXPECT_EQ(1u, entriesHolding("/inner.txt\""));

    // The status set moved on past them: the next delta brings only what is
    // new, and no entry again.
    model().write("/alice/later.txt", "later");
    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ("later", contentOf(myFile("later.txt")));
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(0u, downloadsOf(std::string(224, 'x')));
}

// A file renamed on the server to a path past the rule is, here, still
// the file it was: it stays where it is (no deletion reaches it), one entry
// names the new path, and a real deletion beside it is applied.
TEST_F(LongPaths, ARenameOnTheServerToAPathPastTheRuleLeavesTheLocalFile) {
    std::string deep;
    for (int i = 0; i < 13; ++i)
        deep += "/" + std::string(250, static_cast<char>('a' + i));
    model().write("/alice/keep.txt", "kept content");
    model().write("/alice/gone.txt", "deleted for real");
    model().write("/alice" + deep + "/placeholder.txt", "p");
    std::unique_ptr<PassWorker> worker = makeWorker();
    ASSERT_TRUE(worker->doSyncFromServer());
    ASSERT_EQ("kept content", contentOf(myFile("keep.txt")));
    ASSERT_EQ("deleted for real", contentOf(myFile("gone.txt")));

    model().rename("/alice/keep.txt", "/alice" + deep + "/" + std::string(224, 'x') + ".txt");
    model().remove("/alice/gone.txt");
    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ("kept content", contentOf(myFile("keep.txt")));
    EXPECT_FALSE(Poco::File(myFile("gone.txt")).exists());
    EXPECT_EQ(1u, errors().size());
    EXPECT_EQ(1u, entriesHolding(std::string(100, 'x') + ".txt\""));
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
}

} // namespace
