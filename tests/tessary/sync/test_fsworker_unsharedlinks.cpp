// The removal of a share taken away ("removeunshared" "1") where the user
// moved the share's local folder, or a folder of it, to another place of the
// sync folder and left a link to it at the old place: a link the scan does
// not follow (one into the sync folder). Whether the link lies inside the
// swept folder, is the swept folder itself or stands above it ("Shared with
// Me"), the remover never acts on it nor through it: the link stays, the
// files it leads to stay (though each still has the size and time of its
// record under the old place), and the folder is told as kept for the link.
// The real worker against the test server, with a real "syncclient.db".
#include "LocalPassTestSupport.h"

#include "LogCapture.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

using namespace Orvane::Sync;

namespace {

class UnsharedLinks : public sendtest::LocalPassFixture {
protected:
    std::string at(const std::string& relative) const { return m_syncDir->path() + "/" + relative; }
    static std::string linkTarget(const std::string& path) {
        char text[4096];
        const ssize_t n = ::readlink(path.c_str(), text, sizeof text);
        return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string("(no link)");
    }
};

TEST_F(UnsharedLinks, NothingIsRemovedOnOrThroughALinkTheScanDoesNotFollow) {
    struct Case {
        const char* what;
        std::string moved; // below the sync folder: moved to "Elsewhere/<name>", a link left at its place
        std::string kept;  // the folder told as kept
        std::string why;   // the reason it names
    };
    const std::vector<Case> cases = {
        {"a link inside the swept folder", "Shared with Me/bob/proj/sub", "Shared with Me/bob",
         "proj/sub (a link that is not synced)"},
        {"the swept folder a link", "Shared with Me/bob", "Shared with Me/bob",
         "Shared with Me/bob (a link that is not synced)"},
        {"a link above the swept folder", "Shared with Me", "Shared with Me/bob",
         "Shared with Me/bob (behind the link Shared with Me, which is not synced)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        {
            model().addSyncFolder(USER, {"/SHARED/bob/proj", false, "", false});
            model().write("/SHARED/bob/proj/a.txt", "aaa");
            model().write("/SHARED/bob/proj/sub/c.txt", "ccc");
            std::unique_ptr<sendtest::SendWorker> worker = makeSender({{"removeunshared", "1"}});
            cycle(*worker);
            ASSERT_EQ("ccc", contentOf(at("Shared with Me/bob/proj/sub/c.txt")));
            ASSERT_EQ("aaa", contentOf(at("Shared with Me/bob/proj/a.txt")));
            ASSERT_TRUE(m_db->getFSSyncRecordFromLocalFullPath("Shared with Me/bob/proj/sub/c.txt"));

            // Moved with its times (the records still fit its files), a link
            // left at its place; then the share is taken away.
            const std::string name = c.moved.substr(c.moved.rfind('/') + 1);
            const std::string target = at("Elsewhere/" + name);
            Poco::File(at("Elsewhere")).createDirectories();
            ASSERT_EQ(0, ::rename(at(c.moved).c_str(), target.c_str()));
            ASSERT_EQ(0, ::symlink(target.c_str(), at(c.moved).c_str()));
            const std::string subFile = at("Shared with Me/bob/proj/sub/c.txt");
            const std::string aFile = at("Shared with Me/bob/proj/a.txt");
            ASSERT_EQ("ccc", contentOf(subFile));
            model().removeSyncFolder(USER, "/SHARED/bob/proj");
            server().clearJournal();
            testfe::clearPostedEvents();

            testsrv::LogCapture log("Sync");
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(round);
                cycle(*worker);
                EXPECT_EQ(target, linkTarget(at(c.moved)));
                EXPECT_EQ("ccc", exists(subFile) ? contentOf(subFile) : "(missing)");
                if (c.moved != "Shared with Me/bob/proj/sub") {
                    EXPECT_EQ("aaa", exists(aFile) ? contentOf(aFile) : "(missing)");
                }
                EXPECT_EQ(0u, uploads());
                EXPECT_EQ(0u, deletes());
            }
            // Never tried: no removal was refused at the door for the link.
            EXPECT_EQ(0u, log.count("Refused acting on a link")) << log.text();
            EXPECT_EQ(0u, log.count("Refused going through a link")) << log.text();
            std::size_t told = 0;
            for (const std::string& notice : notices()) {
                if (notice.find(at(c.kept) + ":") != std::string::npos) {
                    ++told;
                    EXPECT_NE(std::string::npos, notice.find(c.why)) << notice;
                }
            }
            EXPECT_EQ(1u, told);
        }
        TearDown();
    }
}

} // namespace
