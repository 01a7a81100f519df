// Guards of the server pass that stand behind other guards, each reached in
// a situation where it alone stands between the pass and the wrong action,
// or seen by its own effect: what it leaves out of the delta, the entries
// and log lines only it writes. The real worker against the test server,
// with a real "syncclient.db" and real folders and links.
#include "LocalPassTestSupport.h"

#include "LogCapture.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;

namespace {

class HiddenGuards : public sendtest::LocalPassFixture {
protected:
    static bool isLink(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    static std::string linkText(const std::string& path) {
        char text[4096];
        const ssize_t n = ::readlink(path.c_str(), text, sizeof text - 1);
        return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
    }
    // Skipped-files entries whose message holds text.
    std::vector<std::string> skippedNaming(const std::string& text) {
        std::vector<std::string> out;
        for (const FSActivityPtr& entry : entriesOfType(FSActivity::TYPE_SKIPPED)) {
            if (entry->getMessage().find(text) != std::string::npos)
                out.push_back(entry->getMessage());
        }
        return out;
    }
    std::vector<std::string> errorTexts() {
        std::vector<std::string> out;
        for (const FSActivityPtr& entry : errors())
            out.push_back(entry->getMessage());
        return out;
    }
};

// The server deletes a folder whose local place is the user's link to
// another synced folder (a link the scan does not follow): the records of
// what the folder held go out of the delta with the link's own record,
// under its one skipped entry; none of them is reported on its own, none
// is tried at the place behind the link, and the folder the link leads to
// keeps all it holds.
TEST_F(HiddenGuards, RecordsBelowADeletedLinkGoOutOfTheDeltaUnderItsOneEntry) {
    std::unique_ptr<passtest::PassWorker> worker = makeWorker();
    for (const char* name : {"real/a.txt", "real/sub/b.txt", "link/a.txt", "link/sub/b.txt"})
        model().write(std::string("/alice/") + name, "data");
    ASSERT_TRUE(worker->doSyncFromServer());
    ASSERT_TRUE(exists(local("link/sub/b.txt")));
    Poco::File(local("link")).remove(true);
    ASSERT_EQ(0, ::symlink(local("real").c_str(), local("link").c_str()));
    model().remove("/alice/link");

    testsrv::LogCapture log("Sync");
    ASSERT_TRUE(worker->doSyncFromServer());

    const std::vector<std::string> skipped = skippedNaming("/alice/link");
    ASSERT_EQ(1u, skipped.size()) << ::testing::PrintToString(skipped);
    EXPECT_NE(std::string::npos, skipped[0].find("Skipped the server item /alice/link: here My Files/link is a link"))
        << skipped[0];
    EXPECT_TRUE(skippedNaming("lies behind the link").empty());
    EXPECT_EQ(std::vector<std::string>{}, errorTexts());
    // Nothing below the link reached the delete step.
    EXPECT_FALSE(log.contains("My Files/link/")) << log.text();
    EXPECT_EQ(local("real"), linkText(local("link")));
    EXPECT_EQ((std::vector<std::string>{"a.txt", "sub"}), namesIn("real"));
    EXPECT_EQ("data", contentOf(local("real/sub/b.txt")));
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
}

// A server delete at or below a place where a link the scan does not follow
// came after the download step (the user moved the synced folder elsewhere
// in the sync root and left a link in its place): the guard that meets the
// link first keeps it and says so, and nothing behind it is touched.
TEST_F(HiddenGuards, ADeleteMeetingALinkAfterTheDownloadStepIsRefusedByTheFirstGuard) {
    struct Case {
        const char* what;
        std::string folder;  // the synced folder below "My Files" the link takes the place of
        std::string removed; // what the server deletes, below "My Files"
        std::string logged;  // the line only the guard that meets the link writes
    };
    const std::vector<Case> cases = {
        {"the deleted folder's own place", "d1", "d1", "FS Left the link My Files/d1 as it is: it is not synced"},
        {"a folder deleted below the link", "d2", "d2/sub",
         "FS Delete Local: keeping My Files/d2/sub, behind the link My Files/d2, which is not synced"},
    };
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model().write("/alice/" + c.folder + "/sub/x.txt", "synced");
        cycle(*worker);
        ASSERT_EQ("synced", contentOf(local(c.folder + "/sub/x.txt")));

        const std::string elsewhere = m_syncDir->path() + "/Elsewhere-" + c.folder;
        model().remove("/alice/" + c.removed);
        const std::string place = local(c.folder);
        testfe::setPostHook([place, elsewhere](const testfe::PostedEvent& e) {
            if (e.type == STOP_RT && e.text == "Getting Changes from the server" && !isLink(place)) {
                if (::rename(place.c_str(), elsewhere.c_str()) == 0)
                    ::symlink(elsewhere.c_str(), place.c_str());
            }
        });
        testsrv::LogCapture log("Sync");
        worker->doSyncFromServer();
        testfe::setPostHook({});
        worker->drainQueue();

        ASSERT_TRUE(isLink(place)) << "the hook did not run";
        EXPECT_EQ(1u, log.count(c.logged)) << log.text();
        EXPECT_EQ(elsewhere, linkText(place));
        EXPECT_EQ("synced", contentOf(elsewhere + "/sub/x.txt"));
        for (const std::string& path : {"/alice/" + c.removed, "/alice/" + c.folder + "/sub/x.txt"}) {
            const FSSyncRecordPtr stored = m_db->getFSSyncRecord(path);
            EXPECT_TRUE(!stored || stored->getDeferredDelete() == 0) << "a removal through the link waits: " << path;
        }
        EXPECT_EQ(0u, deletes());
    }
}

// "My Files" exchanged for another folder (the synced one moved aside, an
// unmarked folder with other files put at its place): the pass holds it,
// and the scan that follows leaves it out, so that neither the synced files
// it lacks nor the other folder's files become changes to send (not even
// ones a later step would drop); once the synced folder is back the scan
// finds nothing to send.
TEST_F(HiddenGuards, TheScanLeavesOutAFolderThePassHolds) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    model().write("/alice/a.txt", "synced");
    model().write("/alice/d/b.txt", "synced");
    cycle(*worker);
    ASSERT_EQ("synced", contentOf(local("d/b.txt")));
    const std::string aside = m_syncDir->path() + "/My Files.aside";
    ASSERT_EQ(0, ::rename(local("").c_str(), aside.c_str()));
    writeText(local("other.txt"), "another folder's file");

    worker->doSyncFromServer();
    worker->drainQueue();
    scanNow(*worker);
    std::vector<std::string> queued;
    for (const Orvane::DataSync::DataSyncRecordPtr& base : worker->sendList()) {
        const FSSyncRecord* record = dynamic_cast<const FSSyncRecord*>(base.get());
        queued.push_back(record ? record->getLocalFullPath() : "(not a file record)");
    }
    EXPECT_EQ(std::vector<std::string>{}, queued);
    EXPECT_TRUE(exists(local("other.txt")));
    EXPECT_FALSE(exists(local("a.txt")));

    // The synced folder back at its place: nothing to send either.
    Poco::File(local("")).remove(true);
    ASSERT_EQ(0, ::rename(aside.c_str(), local("").c_str()));
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ("synced", contentOf(local("d/b.txt")));
    EXPECT_EQ("synced", server().readFile("/alice/d/b.txt"));
}

} // namespace
