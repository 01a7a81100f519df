// The folder walk when a folder cannot be listed: a folder that is gone is
// told apart from one whose contents are unknown (permission denied, I/O
// error, too many open files), each failure is logged with the folder and
// the reason, and the rest of the tree is walked as usual. Also the presence
// test the scan uses before it takes an item for deleted.
#include "FSMemoryFSCache.h"
#include "FileTestSupport.h"

#include "LogCapture.h"
#include "TempDir.h"
#include "BreakingListing.h"
#include "common/OrdinaryUser.h"

#include <Poco/Event.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include <sys/stat.h>

using namespace Orvane::Sync;
using filetest::writeFile;

namespace {

// Fails the opening of one folder with a chosen error.
class FailingWalk : public FSMemoryFSCache {
public:
    FailingWalk(std::string failFor, int error) : m_failFor(std::move(failFor)), m_error(error) {}

protected:
    DIR* openFolder(const std::string& path) override {
        if (path == m_failFor) {
            errno = m_error;
            return nullptr;
        }
        return FSMemoryFSCache::openFolder(path);
    }

private:
    std::string m_failFor;
    int m_error;
};

TEST(FSMemoryFSCacheUnlisted, AFailedListingIsGoneOnlyWhenTheFolderIsNotThere) {
    struct Case {
        int error;
        FSChildren::Listing listing;
    };
    const Case cases[] = {
        {ENOENT, FSChildren::Listing::Gone},   {ENOTDIR, FSChildren::Listing::Gone},
        {EACCES, FSChildren::Listing::Failed}, {EIO, FSChildren::Listing::Failed},
        {EMFILE, FSChildren::Listing::Failed}, {ENFILE, FSChildren::Listing::Failed},
        {ENOMEM, FSChildren::Listing::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        testsrv::TempDir dir("unlisted");
        const std::string root = dir.file("root");
        Poco::File(root + "/bad/inner").createDirectories();
        Poco::File(root + "/good").createDirectories();
        writeFile(root + "/bad/b.txt");
        writeFile(root + "/good/g.txt");
        testsrv::LogCapture log("FolderCacheActivity");

        FailingWalk walk(root + "/bad", c.error);
        Poco::Event cancel;
        RecordList settings{Cirvault::makeRecord()};
        walk.initFromPath(root, cancel, settings, true);

        const auto& folders = walk.folders();
        ASSERT_EQ(1u, folders.count(root + "/bad"));
        const FSChildren& bad = *folders.at(root + "/bad");
        EXPECT_EQ(c.listing, bad.m_listing);
        EXPECT_TRUE(bad.m_entries.empty());
        EXPECT_EQ(0u, folders.count(root + "/bad/inner"));
        EXPECT_EQ(1u, log.count("Error listing children for Path : " + root + "/bad (", Poco::Message::PRIO_ERROR));
        if (c.error != ENOTDIR) {
            EXPECT_NE(std::string::npos, bad.m_listError.find(std::strerror(c.error))) << bad.m_listError;
        }
        // The rest of the tree is listed in full.
        EXPECT_EQ(FSChildren::Listing::Complete, folders.at(root)->m_listing);
        EXPECT_EQ(FSChildren::Listing::Complete, folders.at(root + "/good")->m_listing);
        EXPECT_EQ(1u, folders.at(root + "/good")->m_entries.count("g.txt"));
    }
}

// A listing that breaks off part way (an I/O error after its first entries)
// is a failed listing, not the end of the folder: the folder is Failed with
// the reason, and the presence test there answers Unknown, never Missing.
TEST(FSMemoryFSCacheUnlisted, AListingThatBreaksOffPartWayIsNoEndOfTheFolder) {
    testsrv::TempDir dir("broken");
    const std::string root = dir.file("root");
    Poco::File(root + "/bad").createDirectories();
    Poco::File(root + "/good").createDirectories();
    for (const char* name : {"b1.txt", "b2.txt", "b3.txt", "b4.txt"})
        writeFile(root + "/bad/" + name);
    writeFile(root + "/good/g.txt");
    testsrv::LogCapture log("FolderCacheActivity");
    listingtest::BreakingListing broken(root + "/bad");

    FSMemoryFSCache walk;
    Poco::Event cancel;
    RecordList settings{Cirvault::makeRecord()};
    walk.initFromPath(root, cancel, settings, true);

    EXPECT_LT(0, broken.failures());
    const auto& folders = walk.folders();
    ASSERT_EQ(1u, folders.count(root + "/bad"));
    const FSChildren& bad = *folders.at(root + "/bad");
    EXPECT_EQ(FSChildren::Listing::Failed, bad.m_listing);
    EXPECT_EQ(std::strerror(EIO), bad.m_listError);
    EXPECT_EQ(1u, log.count("Error listing children for Path : " + root + "/bad (", Poco::Message::PRIO_ERROR));
    EXPECT_EQ(FSChildren::Listing::Complete, folders.at(root + "/good")->m_listing);

    std::string reason;
    EXPECT_EQ(EntryPresence::Unknown, entryPresence(root + "/bad", "none.txt", &reason));
    EXPECT_EQ(std::strerror(EIO), reason);
    EXPECT_EQ(EntryPresence::Missing, entryPresence(root + "/good", "none.txt"));
}

TEST(FSMemoryFSCacheUnlisted, ErrorsThatMeanMissing) {
    EXPECT_TRUE(isMissingError(ENOENT));
    EXPECT_TRUE(isMissingError(ENOTDIR));
    for (int error : {EACCES, EPERM, EIO, EMFILE, ENFILE, ENOMEM, ELOOP, ENAMETOOLONG})
        EXPECT_FALSE(isMissingError(error)) << std::strerror(error);
}

// Present, missing, or unknown when the folder cannot be read (checked as an
// ordinary user: root reads a folder of mode 000).
TEST(FSMemoryFSCacheUnlisted, PresenceIsUnknownWhenTheFolderCannotBeRead) {
    testsrv::TempDir dir("presence");
    const std::string folder = dir.file("f");
    Poco::File(folder + "/closed").createDirectories();
    writeFile(folder + "/here.txt");
    writeFile(folder + "/closed/inside.txt");
    writeFile(folder + "/caf\xC3\xA9.txt");
    EXPECT_EQ(EntryPresence::Present, entryPresence(folder, "here.txt"));
    EXPECT_EQ(EntryPresence::Present, entryPresence(folder, "caf\xC3\xA9.txt"));
    EXPECT_EQ(EntryPresence::Present, entryPresence(folder, "cafe\xCC\x81.txt"));
    EXPECT_EQ(EntryPresence::Missing, entryPresence(folder, "gone.txt"));
    EXPECT_EQ(EntryPresence::Missing, entryPresence(folder + "/nofolder", "x.txt"));
    EXPECT_EQ(EntryPresence::Missing, entryPresence(folder + "/here.txt", "x.txt"));

    const std::string unavailable = ordinaryuser::unavailableReason();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    ASSERT_TRUE(ordinaryuser::handOver(dir.path()));
    ASSERT_EQ(0, ::chmod((folder + "/closed").c_str(), 0));
    const auto child = ordinaryuser::runAsOrdinaryUser([&folder](std::string& out) {
        std::string reason;
        const EntryPresence presence = entryPresence(folder + "/closed", "inside.txt", &reason);
        out = reason;
        return presence == EntryPresence::Unknown ? 0 : 1;
    });
    ::chmod((folder + "/closed").c_str(), 0755);
    EXPECT_EQ(0, child.exitCode);
    EXPECT_EQ(std::strerror(EACCES), child.output);
}

} // namespace
