// A server delete whose local place a link the scan does not follow came to
// after the delta was read and fetched (between the download step and the
// delete step: the user moved the synced folder elsewhere in the sync root
// and left a link in its place): nothing is removed through the link, the
// link stays, the moved folder with the very file the deleted record names
// stays whole, and no removal through the link is left for a later pass.
// The real worker against the test server, with a real "syncclient.db".
#include "LocalPassTestSupport.h"


#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;

namespace {

class LinkBeforeDelete : public sendtest::LocalPassFixture {
protected:
    static bool isLink(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
};

TEST_F(LinkBeforeDelete, NothingIsRemovedThroughALinkThatCameAfterTheDownloadStep) {
    struct Case {
        const char* what;
        std::string folder;  // the synced folder below "My Files"
        bool folderDeleted;  // else only its file is deleted on the server
    };
    const std::vector<Case> cases = {
        {"a file deleted below the link's place", "d1", false},
        {"the folder deleted at the link's place", "d2", true},
    };
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model().write("/alice/" + c.folder + "/x.txt", "synced");
        cycle(*worker);
        ASSERT_EQ("synced", contentOf(local(c.folder + "/x.txt")));

        // Where the user moves the folder, elsewhere in the sync root.
        const std::string elsewhere = m_syncDir->path() + "/Elsewhere-" + c.folder;

        if (c.folderDeleted)
            model().remove("/alice/" + c.folder);
        else
            model().remove("/alice/" + c.folder + "/x.txt");
        const std::string place = local(c.folder);
        testfe::setPostHook([place, elsewhere](const testfe::PostedEvent& e) {
            if (e.type == STOP_RT && e.text == "Getting Changes from the server" && !isLink(place)) {
                if (::rename(place.c_str(), elsewhere.c_str()) == 0)
                    ::symlink(elsewhere.c_str(), place.c_str());
            }
        });
        server().clearJournal();
        worker->doSyncFromServer();
        testfe::setPostHook({});
        worker->drainQueue();

        ASSERT_TRUE(isLink(place)) << "the hook did not run";
        // Nothing through the link is left to be removed later either.
        const FSSyncRecordPtr stored = m_db->getFSSyncRecord("/alice/" + c.folder + "/x.txt");
        EXPECT_TRUE(!stored || stored->getDeferredDelete() == 0) << "a removal through the link waits";
        EXPECT_EQ("synced", contentOf(elsewhere + "/x.txt"));
        EXPECT_EQ(std::vector<std::string>{"x.txt"}, passtest::entriesOf(elsewhere));
        EXPECT_EQ(0u, deletes());
    }
}

} // namespace
