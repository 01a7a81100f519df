#include "DataSyncRecordStore.h"
#include "synccore/datasync_test_util.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>
#include <set>

using namespace Orvane::DataSync;
using dstest::rec;
using dstest::uid;

namespace {

const char* const kAlreadyExists = "DSS : ASSERT ********* RECORD ALREADY EXISTS";
const char* const kUpdateMissing = "DSS : ASSERT ********* UPDATE SYNC RECORD DOESNOT EXIST";
const char* const kAddNewExists = "DSS : ASSERT ********* ADD NEW RECORD ALREADY EXISTS";
const char* const kDeleteMissing = "DSS : ASSERT ********* RECORD NOT FOUND RECORD";
const char* const kNotDeleted = "DSS : ASSERT ********* RECORD NOT DELETED RECORD";
const char* const kGetFailed = "DSS : ASSERT ********* GET SYNC RECORD FAILED";
const char* const kUpdateIndex =
    "DSS : ASSERT ********* UPDATE SYNC RECORD REMOVE SYNC RECORD FAILED";

class DataSyncStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        store.getStoreName() = "FSDATASTORE";
        store.getPeerName() = "me";
    }

    // Every record the version index holds for the peers, in index order.
    DataSyncRecordList indexed(std::initializer_list<const char*> peers) const {
        DataSyncStatusDeltaList all;
        for (const char* p : peers)
            all.emplace_back(p, std::numeric_limits<std::int64_t>::min(),
                             std::numeric_limits<std::int64_t>::max());
        return store.getDeltaRecordSet(all);
    }

    // The version index holds every record exactly once, under its version.
    void expectIndexConsistent(std::initializer_list<const char*> peers) const {
        DataSyncRecordList list = indexed(peers);
        std::set<Poco::UUID> ids;
        for (const auto& r : list) {
            EXPECT_TRUE(ids.insert(r->getId()).second) << "twice: " << r->getId().toString();
            EXPECT_EQ(store.getRecord(r->getId()), r);
        }
        EXPECT_EQ(store.totalCount(), list.size());
    }

    dstest::LogCapture log;
    DataSyncStore store;
};

TEST_F(DataSyncStoreTest, InsertLoadsWithoutBookkeeping) {
    auto first = rec(1, 10, "srv");
    EXPECT_TRUE(store.insert(first));
    EXPECT_FALSE(store.insert(rec(1, 20, "srv")));
    EXPECT_EQ(first, store.getRecord(uid(1)));
    EXPECT_TRUE(store.getDirtyRecords().empty());
    EXPECT_EQ("", store.getSyncStatusSet().toString());
    EXPECT_EQ(0u, log.count());
}

TEST_F(DataSyncStoreTest, AddSyncRecordKeepsRemoteStamp) {
    auto r = rec(1, 10, "srv");
    EXPECT_TRUE(store.addSyncRecord(r));
    EXPECT_EQ("srv,10;", store.getSyncStatusSet().toString());
    EXPECT_EQ(r, store.getDirtyRecords().at(uid(1)));
    EXPECT_EQ(10, r->getUpdateVersion());

    EXPECT_FALSE(store.addSyncRecord(rec(1, 11, "srv")));
    EXPECT_EQ(r, store.getRecord(uid(1)));
    EXPECT_TRUE(log.has("Sync", kAlreadyExists));
    EXPECT_EQ("srv,10;", store.getSyncStatusSet().toString());
}

TEST_F(DataSyncStoreTest, UpdateSyncRecordSetsExactRemoteVersion) {
    EXPECT_FALSE(store.updateSyncRecord(rec(1, 5, "srv")));
    EXPECT_TRUE(log.has("Sync", kUpdateMissing));

    store.insert(rec(1, 50, "srv"));
    store.getSyncStatusSet().updateStatusSet("srv", 80);
    auto newer = rec(1, 30, "srv");
    EXPECT_TRUE(store.updateSyncRecord(newer));
    EXPECT_EQ(30, store.getSyncStatusSet().getVersion("srv")); // lowered to exactly 30
    EXPECT_EQ(newer, store.getRecord(uid(1)));
    EXPECT_EQ(newer, store.getDirtyRecords().at(uid(1)));
    DataSyncRecordList found = store.getDeltaRecordSet({{"srv", 29, 30}});
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(newer, found.front());
    EXPECT_TRUE(store.getDeltaRecordSet({{"srv", 49, 50}}).empty());
    EXPECT_FALSE(log.has("Sync", kUpdateIndex));
    expectIndexConsistent({"srv"});
}

TEST_F(DataSyncStoreTest, DirtySetFollowsTheStoredObject) {
    // The same id arriving twice from the other peer: the dirty set must hold
    // what the store holds, or the older copy would be saved.
    store.insert(rec(1, 10, "srv"));
    auto first = rec(1, 20, "srv");
    auto second = rec(1, 30, "srv");
    ASSERT_TRUE(store.updateSyncRecord(first));
    ASSERT_TRUE(store.updateSyncRecord(second));
    EXPECT_EQ(second, store.getRecord(uid(1)));
    EXPECT_EQ(second, store.getDirtyRecords().at(uid(1)));
    EXPECT_EQ(1u, store.getDirtyRecords().size());
}

TEST_F(DataSyncStoreTest, AddNewRecordStampsCreateAndUpdateAlike) {
    auto r = rec(1, 0, "", 1);
    r->setCreatePeer("someone");
    EXPECT_TRUE(store.addNewRecord(r));
    const std::int64_t n = r->getUpdateVersion();
    EXPECT_GT(n, DataSyncStatusSet::UUID_EPOCH_OFFSET);
    EXPECT_EQ(n, r->getCreateVersion());
    EXPECT_EQ("me", r->getUpdatePeer());
    EXPECT_EQ("me", r->getCreatePeer());
    EXPECT_EQ(0, r->getDeleted());
    EXPECT_EQ(n, store.getSyncStatusSet().getVersion("me"));
    EXPECT_EQ(r, store.getDirtyRecords().at(uid(1)));
    expectIndexConsistent({"me"});
}

TEST_F(DataSyncStoreTest, AddNewRecordOfPresentIdRefusedOrRevives) {
    auto stored = rec(1, 40, "srv", 1);
    store.insert(stored);
    store.insert(rec(2, 41, "srv"));

    EXPECT_FALSE(store.addNewRecord(rec(1, 0, "")));
    EXPECT_TRUE(log.has("Sync", kAddNewExists));
    EXPECT_TRUE(store.getDirtyRecords().empty());
    EXPECT_EQ("", store.getSyncStatusSet().toString());

    // A new object marked deleted asks for the stored record's revival.
    auto request = rec(1, 0, "x", 1);
    EXPECT_TRUE(store.addNewRecord(request));
    EXPECT_EQ(stored, store.getRecord(uid(1)));
    EXPECT_EQ(0, stored->getDeleted());
    EXPECT_EQ("me", stored->getUpdatePeer());
    EXPECT_EQ(40, stored->getCreateVersion());
    EXPECT_EQ(store.getSyncStatusSet().getVersion("me"), stored->getUpdateVersion());
    // The revived record, not the request, is what must be saved.
    EXPECT_EQ(stored, store.getDirtyRecords().at(uid(1)));
    EXPECT_EQ(1, request->getDeleted());
    EXPECT_TRUE(store.getDeltaRecordSet({{"srv", 39, 40}}).empty());
    expectIndexConsistent({"me", "srv"});
}

TEST_F(DataSyncStoreTest, UpdateRecordRevivesAndRestamps) {
    EXPECT_FALSE(store.updateRecord(rec(1, 1, "srv")));
    EXPECT_TRUE(log.has("Sync", kUpdateMissing));

    auto tomb = rec(1, 40, "srv", 1);
    store.insert(tomb);
    EXPECT_TRUE(store.updateRecord(tomb));
    EXPECT_EQ(0, tomb->getDeleted());
    EXPECT_EQ("me", tomb->getUpdatePeer());
    EXPECT_EQ(store.getSyncStatusSet().getVersion("me"), tomb->getUpdateVersion());
    EXPECT_EQ(tomb, store.getDirtyRecords().at(uid(1)));
    EXPECT_FALSE(log.has("Sync", kUpdateIndex));
    expectIndexConsistent({"me", "srv"});
}

TEST_F(DataSyncStoreTest, ChangesThroughANewObjectKeepIndexWhole) {
    // A caller may pass a fresh object carrying another version than the
    // stored one: the index entry to move is the stored record's.
    store.insert(rec(1, 40, "srv"));
    store.insert(rec(2, 40, "srv"));
    store.insert(rec(3, 41, "srv"));

    auto fresh = rec(1, 7, "srv");
    EXPECT_TRUE(store.updateRecord(fresh));
    EXPECT_EQ(fresh, store.getRecord(uid(1)));
    auto freshDelete = rec(3, 999, "srv");
    EXPECT_TRUE(store.deleteRecord(freshDelete));
    EXPECT_EQ(1, freshDelete->getDeleted());
    EXPECT_FALSE(log.has("Sync", kUpdateIndex));
    EXPECT_EQ(0u, log.count());
    expectIndexConsistent({"me", "srv"});
    EXPECT_EQ(3u, store.totalCount());
    DataSyncRecordList left = store.getDeltaRecordSet({{"srv", 0, 100}});
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(uid(2), left.front()->getId());
}

TEST_F(DataSyncStoreTest, VersionChangedBehindTheStoreIsReportedAndRepaired) {
    auto r = rec(1, 40, "srv");
    store.insert(r);
    r->setUpdateVersion(60); // changed in place, then handed back
    EXPECT_TRUE(store.updateSyncRecord(r));
    EXPECT_TRUE(log.has("Sync", kUpdateIndex));
    EXPECT_TRUE(store.getDeltaRecordSet({{"srv", 39, 40}}).empty());
    EXPECT_EQ(1u, store.getDeltaRecordSet({{"srv", 59, 60}}).size());
    expectIndexConsistent({"srv"});
}

TEST_F(DataSyncStoreTest, DeleteRecordRules) {
    EXPECT_FALSE(store.deleteRecord(rec(9, 1, "srv")));
    EXPECT_TRUE(log.has("Sync", kDeleteMissing));

    auto live = rec(1, 40, "srv");
    live->setDeferredDelete(0);
    store.insert(live);
    EXPECT_TRUE(store.deleteRecord(live));
    EXPECT_EQ(1, live->getDeleted());
    EXPECT_EQ("me", live->getUpdatePeer());
    const std::int64_t first = live->getUpdateVersion();

    // A tombstone without deferred delete: refused, the passed object stays.
    auto again = rec(1, first, "me", 1);
    EXPECT_FALSE(store.deleteRecord(again));
    EXPECT_TRUE(log.has("Sync", kNotDeleted));
    EXPECT_EQ(again, store.getRecord(uid(1)));
    EXPECT_EQ(first, again->getUpdateVersion());
    expectIndexConsistent({"me", "srv"});

    // A deferred tombstone is stamped again; the flag stays.
    again->setDeferredDelete(1);
    EXPECT_TRUE(store.deleteRecord(again));
    EXPECT_GT(again->getUpdateVersion(), first);
    EXPECT_EQ(1, again->getDeferredDelete());
    EXPECT_EQ(again, store.getDirtyRecords().at(uid(1)));
    expectIndexConsistent({"me", "srv"});
}

TEST_F(DataSyncStoreTest, StampsRiseStrictlyWithinOneTick) {
    auto r = rec(1, 1, "srv");
    store.insert(r);
    std::int64_t last = 0;
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(i % 2 ? store.updateRecord(r) : store.deleteRecord(r));
        ASSERT_GT(r->getUpdateVersion(), last);
        last = r->getUpdateVersion();
        store.clearDirtyRecords();
    }
    EXPECT_EQ(last, store.getSyncStatusSet().getVersion("me"));
    expectIndexConsistent({"me"});
}

TEST_F(DataSyncStoreTest, StampsRiseAcrossClockSteppingBack) {
    // The own entry lies far ahead of the clock, as after a clock step back.
    const std::int64_t ahead = DataSyncStatusSet::currentTicks() + 36000000000LL;
    store.getSyncStatusSet().updateStatusSet("me", ahead);
    auto a = rec(1, 0, "");
    auto b = rec(2, 0, "");
    ASSERT_TRUE(store.addNewRecord(a));
    ASSERT_TRUE(store.addNewRecord(b));
    EXPECT_EQ(ahead + 1, a->getUpdateVersion());
    EXPECT_EQ(ahead + 2, b->getUpdateVersion());
}

TEST_F(DataSyncStoreTest, StampsStayAboveOwnVersionsWhenStatusEntryIsLowered) {
    auto a = rec(1, 0, "");
    ASSERT_TRUE(store.addNewRecord(a));
    const std::int64_t stamped = a->getUpdateVersion() + 50000000000LL;
    // The other peer hands back a change carrying this peer's name and a
    // version ahead of the clock, then one with a low version lowers the
    // status-set entry.
    ASSERT_TRUE(store.addSyncRecord(rec(2, stamped, "me")));
    ASSERT_TRUE(store.updateSyncRecord(rec(2, 5, "me")));
    EXPECT_EQ(5, store.getSyncStatusSet().getVersion("me"));
    auto b = rec(3, 0, "");
    ASSERT_TRUE(store.addNewRecord(b));
    EXPECT_GT(b->getUpdateVersion(), stamped);
}

TEST_F(DataSyncStoreTest, StampExhaustedIsRefused) {
    store.getSyncStatusSet().updateStatusSet("me", std::numeric_limits<std::int64_t>::max());
    auto a = rec(1, 0, "");
    EXPECT_FALSE(store.addNewRecord(a));
    EXPECT_EQ(0u, store.totalCount());
    EXPECT_TRUE(store.getDirtyRecords().empty());
}

TEST_F(DataSyncStoreTest, MarkRecordAsDirtyKeepsFirstObject) {
    auto a = rec(1, 1, "srv");
    auto b = rec(1, 2, "srv");
    store.markRecordAsDirty(a);
    store.markRecordAsDirty(b);
    EXPECT_EQ(1u, store.getDirtyRecords().size());
    EXPECT_EQ(a, store.getDirtyRecords().at(uid(1)));
    store.clearDirtyRecords();
    EXPECT_TRUE(store.getDirtyRecords().empty());
}

TEST_F(DataSyncStoreTest, DeltaRecordSetRangeAndPeer) {
    // peer "srv" stamped 5..10, "other" inside the range, two at 7 in order.
    for (int v = 5; v <= 10; ++v)
        store.insert(rec(v, v, "srv"));
    store.insert(rec(20, 7, "srv"));
    store.insert(rec(21, 8, "other"));
    DataSyncRecordList got = store.getDeltaRecordSet({{"srv", 5, 9}});
    std::vector<int> ids;
    for (const auto& r : got)
        ids.push_back(static_cast<int>(r->getUpdateVersion()) * 100 +
                      (r->getId() == uid(20) ? 20 : 0));
    EXPECT_EQ((std::vector<int>{600, 700, 720, 800, 900}), ids);

    // Entries come one after the other, in list order.
    DataSyncRecordList two = store.getDeltaRecordSet({{"other", 0, 100}, {"srv", 9, 10}});
    ASSERT_EQ(2u, two.size());
    EXPECT_EQ(uid(21), two.front()->getId());
    EXPECT_EQ(uid(10), two.back()->getId());
    EXPECT_TRUE(store.getDeltaRecordSet({{"srv", 9, 5}}).empty());
}

TEST_F(DataSyncStoreTest, GetRecordByIndex) {
    EXPECT_FALSE(store.getRecord(0));
    EXPECT_EQ(0u, log.count());
    EXPECT_FALSE(store.getRecord(-1));
    EXPECT_TRUE(log.has("Sync", kGetFailed));
    log.clear();

    for (int n : {5, 1, 9, 3})
        store.insert(rec(n, n, "srv"));
    std::vector<int> order;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(store.totalCount()); ++i)
        order.push_back(static_cast<int>(store.getRecord(i)->getUpdateVersion()));
    EXPECT_EQ((std::vector<int>{1, 3, 5, 9}), order);
    EXPECT_EQ(3, store.getRecord(1)->getUpdateVersion()); // backwards
    EXPECT_FALSE(store.getRecord(4));
    EXPECT_EQ(0u, log.count());

    // A record inserted before the last position shifts the positions.
    store.insert(rec(2, 2, "srv"));
    EXPECT_EQ(3, store.getRecord(2)->getUpdateVersion());
    EXPECT_EQ(9, store.getRecord(4)->getUpdateVersion());
    EXPECT_EQ(1, store.getRecord(0)->getUpdateVersion());
}

TEST_F(DataSyncStoreTest, CountsAndEquality) {
    store.insert(rec(1, 1, "srv"));
    store.insert(rec(2, 2, "srv", 1));
    auto odd = rec(3, 3, "srv");
    odd->setDeleted(2); // neither live nor a tombstone by the deleted test
    store.insert(odd);
    EXPECT_EQ(3u, store.totalCount());
    EXPECT_EQ(1, store.activeCount());

    DataSyncStore bigger;
    bigger.insert(rec(1, 1, "srv"));
    bigger.insert(rec(2, 2, "srv", 1));
    bigger.insert(odd);
    bigger.insert(rec(4, 4, "srv"));
    EXPECT_TRUE(store == bigger);
    EXPECT_FALSE(bigger == store);
    EXPECT_TRUE(bigger != store);

    bigger.getSyncStatusSet().updateStatusSet("srv", 4);
    EXPECT_FALSE(store == bigger);
    store.getSyncStatusSet().updateStatusSet("srv", 4);
    EXPECT_TRUE(store == bigger);
    store.getRecord(uid(1))->setRenamedStr("x");
    EXPECT_FALSE(store == bigger);
}

// What the store must hold, kept the plain way: records in an id-ordered
// map and the version index as a multimap, in which an equal version goes
// after the ones already there and a move takes out that id's entry under
// the old version.
struct StoreModel {
    std::map<Poco::UUID, DataSyncRecordPtr> records;
    std::multimap<std::int64_t, Poco::UUID> index;
    std::map<Poco::UUID, std::int64_t> indexedAt;

    void add(const DataSyncRecordPtr& r) {
        records[r->getId()] = r;
        index.emplace(r->getUpdateVersion(), r->getId());
        indexedAt[r->getId()] = r->getUpdateVersion();
    }
    void move(const DataSyncRecordPtr& r) {
        auto range = index.equal_range(indexedAt.at(r->getId()));
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == r->getId()) {
                index.erase(it);
                break;
            }
        }
        records[r->getId()] = r;
        index.emplace(r->getUpdateVersion(), r->getId());
        indexedAt[r->getId()] = r->getUpdateVersion();
    }
    // What getDeltaRecordSet must give for the whole range of these peers.
    DataSyncRecordList delta(const std::vector<std::string>& peers) const {
        DataSyncRecordList out;
        for (const std::string& peer : peers)
            for (const auto& item : index) {
                const DataSyncRecordPtr& r = records.at(item.second);
                if (r->getUpdatePeer() == peer &&
                    r->getUpdateVersion() != std::numeric_limits<std::int64_t>::min())
                    out.push_back(r);
            }
        return out;
    }
};

DataSyncRecordPtr copyOf(const DataSyncRecordPtr& r) {
    auto c = std::make_shared<DataSyncRecord>();
    c->copy(*r);
    return c;
}

TEST_F(DataSyncStoreTest, ManyChangesKeepMapIndexAndOrderAsThePlainModel) {
    // Thousands of records with many equal versions, changed tens of
    // thousands of times through new objects and the stored ones, with the
    // index and the id order read in between: this grows the id table
    // several times, sorts the index while dead items and unsorted ones are
    // pending, and drops dead items once they outnumber the records.
    StoreModel model;
    std::mt19937 random(20240611);
    const std::vector<std::string> peers = {"a", "b", "me"};
    const int kIds = 3000;
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto check = [&](int step) {
        SCOPED_TRACE("step " + std::to_string(step));
        ASSERT_EQ(model.records.size(), store.totalCount());
        DataSyncStatusDeltaList everything;
        for (const std::string& p : peers)
            everything.emplace_back(p, std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::int64_t>::max());
        ASSERT_TRUE(model.delta(peers) == store.getDeltaRecordSet(everything));
        std::int32_t i = 0;
        for (const auto& entry : model.records) {
            ASSERT_EQ(entry.second, store.getRecord(i++));
            ASSERT_EQ(entry.second, store.getRecord(entry.first));
        }
        ASSERT_FALSE(store.getRecord(i));
    };

    for (int step = 0; step < 40000; ++step) {
        const int n = pick(kIds) + 1;
        const Poco::UUID id = uid(n);
        auto stored = model.records.find(id);
        const std::int64_t version = pick(40); // many records share a version
        const char* peer = pick(2) ? "a" : "b";
        if (stored == model.records.end()) {
            auto r = rec(n, version, peer);
            if (pick(2)) {
                ASSERT_TRUE(store.insert(r));
            } else {
                ASSERT_TRUE(store.addSyncRecord(r));
            }
            model.add(r);
        } else {
            const int kind = pick(4);
            // Changes come through a new object or the stored one itself.
            DataSyncRecordPtr r = pick(3) ? copyOf(stored->second) : stored->second;
            if (kind == 0) {
                r = copyOf(r);
                r->setUpdateVersion(version);
                r->setUpdatePeer(peer);
                ASSERT_TRUE(store.updateSyncRecord(r));
                model.move(r);
            } else if (kind == 1) {
                ASSERT_TRUE(store.updateRecord(r));
                model.move(r);
            } else if (kind == 2) {
                // A tombstone without deferral is refused; a new object
                // still takes the stored one's place, also in the index.
                r->setDeferredDelete(pick(2));
                const bool replaced = r != stored->second;
                if (store.deleteRecord(r) || replaced)
                    model.move(r);
            } else {
                ASSERT_FALSE(store.insert(copyOf(r)));
            }
        }
        // Far enough apart that more dead items pile up between two
        // reads of the index than there are records.
        if (step % 7919 == 0 || step == 39999)
            check(step);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    // Refused deletions are the only complaints: no index entry went amiss.
    for (const std::string& text : log.texts("Sync"))
        ASSERT_EQ(kNotDeleted, text);
}

} // namespace
