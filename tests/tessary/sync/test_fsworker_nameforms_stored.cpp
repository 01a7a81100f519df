// A synced item whose name is spelled in one Unicode form is the item of its
// stored record: a server item of the same name in the other form that
// arrives later (alone in its delta, so only the stored record tells of the
// first) comes down as a file of its own and never takes the synced one's
// place. The real worker against the test server, which keeps names as
// given.
#include "LocalPassTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Orvane::Sync;

namespace {

const std::string STORED_NFC = "th\xC3\xA9.txt";
const std::string STORED_NFD = "the\xCC\x81.txt";

class StoredNameForms : public sendtest::LocalPassFixture {};

TEST_F(StoredNameForms, ALaterServerItemInTheOtherFormNeverTakesASyncedItemsPlace) {
    struct Case {
        const char* what;
        std::string first;
        std::string later;
    };
    const std::vector<Case> cases = {{"decomposed synced, composed arrives", STORED_NFD, STORED_NFC},
                                     {"composed synced, decomposed arrives", STORED_NFC, STORED_NFD}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto worker = makeSender();
        syncServerFiles(*worker, {c.first}, "synced first");
        cycle(*worker);

        model().write("/alice/" + c.later, "arrived later, longer");
        server().clearJournal();
        ASSERT_TRUE(worker->doSyncFromServer());
        worker->drainQueue();
        cycle(*worker);

        EXPECT_EQ("synced first", contentOf(local(c.first)));
        EXPECT_EQ("arrived later, longer", contentOf(local(c.later)));
        EXPECT_EQ(2u, namesIn("").size());
        EXPECT_TRUE(entriesOfType(FSActivity::TYPE_CONFLICT).empty());
        EXPECT_EQ("synced first", server().readFile("/alice/" + c.first));
        EXPECT_EQ("arrived later, longer", server().readFile("/alice/" + c.later));
        EXPECT_EQ(0u, uploads());
        EXPECT_EQ(0u, deletes());

        // Clean slate for the next case.
        model().remove("/alice/" + c.first);
        model().remove("/alice/" + c.later);
        ASSERT_TRUE(worker->doSyncFromServer());
        worker->drainQueue();
        ASSERT_TRUE(namesIn("").empty());
        worker->shutdown();
    }
}

} // namespace
