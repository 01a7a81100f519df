/*
 * Tests how DataSyncManager merges a delta of remote records into a DataSyncStore and how it
 * builds a delta for another peer. Test records are built from short id, version, peer and deleted
 * specs, put into a store and handed to applyDeltaRecordSet with an expected and a remote status
 * set. The tests then check the return value and counters and, as the case needs, the stored
 * objects by identity, the dirty set, the status set and the log. A table covers the single
 * decisions. Separate tests cover refusals, duplicate ids, record order and deltas of thousands of
 * records.
 */
#include "DataSyncManager.h"
#include "synccore/datasync_test_util.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace Orvane::DataSync;
using dstest::uid;

namespace {

// Records the conflict-marker calls and may bring a strategy of its own.
class TrackedRecord : public DataSyncRecord {
public:
    using DataSyncRecord::DataSyncRecord;
    // One entry per marker call, in call order, so a test can tell one call from two as well as
    // true from false. In these tests true marks an undecided conflict and false a decided one.
    std::vector<bool> conflictCalls;
    // Null unless a test sets it; with null the manager falls back to the strategy passed to
    // applyDeltaRecordSet.
    std::shared_ptr<DataSyncStrategy> own;

    // Replaces the base behaviour entirely: the call is recorded and nothing else changes on the
    // record.
    void isConflict(bool c) override { conflictCalls.push_back(c); }
    std::shared_ptr<DataSyncStrategy> getConflictResolutionStrategy() override { return own; }
};

// The pair of uts and peer is the record's last change, which the merge compares with a status
// set. A deleted value of 1 makes the record a tombstone, which still takes a place in the store.
struct Spec {
    int id;
    std::int64_t uts;
    const char* peer;
    int deleted;
};

// Builds a TrackedRecord so that marker calls can be read back later. The first version and peer
// pair is what getUpdateVersion and getUpdatePeer return; the second pair is fixed to version 1
// and the same peer, as no test here varies it.
std::shared_ptr<TrackedRecord> make(const Spec& s) {
    return std::make_shared<TrackedRecord>(uid(s.id), s.uts, s.peer, 1, s.peer, s.deleted, 0, "",
                                           0);
}

// Expected counters, in the order the rows list them. Conflicts and concurrent are not
// interchangeable: a decided conflict raises both, while the undecided one in the deferring row
// gives conflicts 1 and concurrent 0.
struct Stats {
    int deltaSize, added, updated, removed, conflicts, concurrent;
};

// One record the store must hold after the merge. Version, peer and deleted flag are compared by
// value, and the object itself by identity through the last field.
struct Expect {
    int id;
    std::int64_t uts;
    const char* peer;
    int deleted;
    char from; // 'L': the local object is stored, 'R': the delta's object
};

// Names a strategy inside the static table; DecisionTable creates the strategy objects anew for
// each row and picks one by this value.
enum StrategyKind { REMOTE_WINS, DEFER, LOCAL_WINS };

// Rows are filled by position, so a field added or moved here must be added or moved in every row
// of the table too.
struct Row {
    const char* name;
    StrategyKind strategy;
    // The store's own peer name. It matters when both sides deleted the record: with own name "b"
    // against "a" the merge counts a removal, with "a" against "b" an update.
    const char* ownPeer;
    const char* remotePeer;
    std::vector<Spec> local;
    // Becomes the store's status set and is also passed as the expected one, so the status check
    // before the merge passes in every row.
    const char* storeStatus;
    // What the remote peer had seen. A local record last changed at me,60 counts as seen with
    // me,70 and as concurrent with me,59, with me,-1 or with no entry for me.
    const char* remoteStatus;
    // Applied in the order given; an id should come once per row, because the test keeps one
    // remote object per id for its identity check.
    std::vector<Spec> delta;
    // A false result also makes the test look for the conflict marker and the log texts of record
    // 1, so a refused row must have its undecided conflict on local id 1.
    bool result;
    Stats stats;
    // The complete content expected, tombstones included, since the number of entries is checked
    // against totalCount.
    std::vector<Expect> store;
    // Ids in the dirty set after the merge. A stored remote record is dirty and a local record
    // that stays is not, but a local record with an undecided conflict is dirty although the merge
    // was refused.
    std::set<int> dirty;
    // With a non-empty delta this follows the stamps of the delta's records, not the remote
    // status: in the mixed delta the remote says srv,90, the last record has 84, and the result is
    // srv,84.
    const char* status;
    std::set<int> addedIds;
    // Filled just where both sides had deleted the record and the own name sorts after the remote
    // one. A tombstone that replaces a live record counts as updated instead.
    std::set<int> removedIds;
};

// Builds the table on the first call and returns the same one afterwards. The mixed delta shows
// the rules together, with remote status me,55: id 5 is new (added), id 2 was last changed by srv
// at 40 (plain update), ids 1 and 4 were changed locally at 60 and 62 (concurrent, remote stored),
// and id 3 was changed at 61 but deleted remotely (concurrent, local kept). That gives 1 added, 3
// updated, 3 conflicts and 3 concurrent.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        // Row A: new to the store.
        {"A new record", REMOTE_WINS, "me", "srv", {{2, 30, "me", 0}}, "me,30;srv,50;",
         "srv,100;", {{1, 100, "srv", 0}}, true, {1, 1, 0, 0, 0, 0},
         {{1, 100, "srv", 0, 'R'}, {2, 30, "me", 0, 'L'}}, {1}, "me,30;srv,100;", {1}, {}},
        {"A new tombstone", REMOTE_WINS, "me", "srv", {}, "", "srv,100;", {{1, 100, "srv", 1}},
         true, {1, 1, 0, 0, 0, 0}, {{1, 100, "srv", 1, 'R'}}, {1}, "srv,100;", {1}, {}},
        // Row B: the remote peer had seen the local record's last change.
        {"B successor of remote change", REMOTE_WINS, "me", "srv", {{1, 50, "srv", 0}},
         "srv,50;", "srv,100;", {{1, 100, "srv", 0}}, true, {1, 0, 1, 0, 0, 0},
         {{1, 100, "srv", 0, 'R'}}, {1}, "srv,100;", {}, {}},
        {"B successor of seen local change", REMOTE_WINS, "me", "srv", {{1, 60, "me", 0}},
         "me,60;srv,50;", "me,60;srv,100;", {{1, 100, "srv", 0}}, true, {1, 0, 1, 0, 0, 0},
         {{1, 100, "srv", 0, 'R'}}, {1}, "me,60;srv,100;", {}, {}},
        {"B seen local change deleted remotely", REMOTE_WINS, "me", "srv", {{1, 60, "me", 0}},
         "me,60;", "me,70;srv,100;", {{1, 100, "srv", 1}}, true, {1, 0, 1, 0, 0, 0},
         {{1, 100, "srv", 1, 'R'}}, {1}, "me,60;srv,100;", {}, {}},
        // C1/C2: both deleted; the own peer name decides the counting.
        {"C1 both deleted, own name after remote", REMOTE_WINS, "b", "a", {{1, 60, "b", 1}},
         "a,50;b,60;", "a,100;b,55;", {{1, 100, "a", 1}}, true, {1, 0, 0, 1, 1, 1},
         {{1, 100, "a", 1, 'R'}}, {1}, "a,100;b,60;", {}, {1}},
        {"C2 both deleted, own name before remote", REMOTE_WINS, "a", "b", {{1, 60, "a", 1}},
         "a,60;b,50;", "a,55;b,100;", {{1, 100, "b", 1}}, true, {1, 0, 1, 0, 1, 1},
         {{1, 100, "b", 1, 'R'}}, {1}, "a,60;b,100;", {}, {}},
        // C3: a remote change brings a locally deleted record back.
        {"C3 remote change over local deletion", REMOTE_WINS, "me", "srv", {{1, 60, "me", 1}},
         "me,60;srv,50;", "srv,100;", {{1, 100, "srv", 0}}, true, {1, 0, 1, 0, 1, 1},
         {{1, 100, "srv", 0, 'R'}}, {1}, "me,60;srv,100;", {}, {}},
        // C4: a remote deletion meets a local change: the local record stays.
        {"C4 remote deletion over local change", REMOTE_WINS, "me", "srv", {{1, 60, "me", 0}},
         "me,60;srv,50;", "me,59;srv,100;", {{1, 100, "srv", 1}}, true, {1, 0, 0, 0, 1, 1},
         {{1, 60, "me", 0, 'L'}}, {}, "me,60;srv,100;", {}, {}},
        // C5: both changed; the remote record wins.
        {"C5 concurrent change, remote wins", REMOTE_WINS, "me", "srv", {{1, 60, "me", 0}},
         "me,60;srv,50;", "srv,100;", {{1, 100, "srv", 0}}, true, {1, 0, 1, 0, 1, 1},
         {{1, 100, "srv", 0, 'R'}}, {1}, "me,60;srv,100;", {}, {}},
        {"C5 remote status holds -1 for own peer", REMOTE_WINS, "me", "srv", {{1, 60, "me", 0}},
         "me,60;", "me,-1;srv,100;", {{1, 100, "srv", 0}}, true, {1, 0, 1, 0, 1, 1},
         {{1, 100, "srv", 0, 'R'}}, {1}, "me,60;srv,100;", {}, {}},
        {"C5 concurrent change, local wins", LOCAL_WINS, "me", "srv", {{1, 60, "me", 0}},
         "me,60;srv,50;", "srv,100;", {{1, 100, "srv", 0}}, true, {1, 0, 0, 0, 1, 1},
         {{1, 60, "me", 0, 'L'}}, {}, "me,60;srv,100;", {}, {}},
        // Several rows in one delta, applied in the order given.
        {"mixed delta", REMOTE_WINS, "me", "srv",
         {{1, 60, "me", 0}, {2, 40, "srv", 0}, {3, 61, "me", 0}, {4, 62, "me", 1}},
         "me,62;srv,40;", "me,55;srv,90;",
         {{5, 80, "srv", 0}, {2, 81, "srv", 0}, {1, 82, "srv", 0}, {3, 83, "srv", 1},
          {4, 84, "srv", 0}},
         true, {5, 1, 3, 0, 3, 3},
         {{1, 82, "srv", 0, 'R'},
          {2, 81, "srv", 0, 'R'},
          {3, 61, "me", 0, 'L'},
          {4, 84, "srv", 0, 'R'},
          {5, 80, "srv", 0, 'R'}},
         {1, 2, 4, 5}, "me,62;srv,84;", {5}, {}},
        // Deferring: one undecided conflict stops the whole merge.
        {"defer, one true conflict", DEFER, "me", "srv", {{1, 60, "me", 0}, {3, 40, "srv", 0}},
         "me,60;srv,40;", "me,10;srv,101;",
         {{2, 100, "srv", 0}, {3, 101, "srv", 0}, {1, 102, "srv", 0}}, false,
         {3, 0, 0, 0, 1, 0}, {{1, 60, "me", 0, 'L'}, {3, 40, "srv", 0, 'L'}}, {1},
         "me,60;srv,40;", {}, {}},
        {"defer, deletion over local change is no strategy question", DEFER, "me", "srv",
         {{1, 60, "me", 0}}, "me,60;", "srv,100;", {{1, 100, "srv", 1}}, true,
         {1, 0, 0, 0, 1, 1}, {{1, 60, "me", 0, 'L'}}, {}, "me,60;srv,100;", {}, {}},
        {"defer, remote change over local deletion", DEFER, "me", "srv", {{1, 60, "me", 1}},
         "me,60;", "srv,100;", {{1, 100, "srv", 0}}, true, {1, 0, 1, 0, 1, 1},
         {{1, 100, "srv", 0, 'R'}}, {1}, "me,60;srv,100;", {}, {}},
    };
    return table;
}

// Turns records back into the small numbers of the specs by comparing each id with uid(0) to
// uid(99). Ids of 100 and above would drop out silently, so table rows must stay below that; order
// and duplicates are lost in the set.
std::set<int> idsOf(const DataSyncRecordList& list) {
    std::set<int> out;
    for (int n = 0; n < 100; ++n)
        for (const auto& r : list)
            if (r->getId() == uid(n))
                out.insert(n);
    return out;
}

} // namespace

// Runs every row against a fresh store, manager and log capture, so nothing carries over from one
// row to the next. A failed ASSERT ends the whole test, and the rows after it do not run.
TEST(DataSyncManager, DecisionTable) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        dstest::LogCapture log;
        DataSyncStore store;
        store.getPeerName() = row.ownPeer;
        store.getSyncStatusSet() = DataSyncStatusSet(row.storeStatus);
        // Keeps the very objects handed to the store and the delta, for the identity checks and
        // the marker calls below.
        std::map<int, std::shared_ptr<TrackedRecord>> locals, remotes;
        for (const Spec& s : row.local) {
            locals[s.id] = make(s);
            // insert leaves the dirty set empty, which the merge needs: a store with dirty records
            // is refused before any decision is made.
            ASSERT_TRUE(store.insert(locals[s.id]));
        }
        DataSyncRecordList delta;
        for (const Spec& s : row.delta) {
            remotes[s.id] = make(s);
            delta.push_back(remotes[s.id]);
        }

        RemoteWinsSyncStrategy remoteWins;
        DeferSyncStrategy defer;
        LocalWinsSyncStrategy localWins;
        // The casts give the three branches one common type; without them the conditional
        // expression would not compile, as the strategies are different classes.
        DataSyncStrategy& strategy = row.strategy == REMOTE_WINS ? static_cast<DataSyncStrategy&>(remoteWins)
                                     : row.strategy == DEFER     ? static_cast<DataSyncStrategy&>(defer)
                                                                 : static_cast<DataSyncStrategy&>(localWins);
        DataSyncManager manager;
        DataSyncStats stats;
        const DataSyncStatusSet expected = store.getSyncStatusSet();
        const bool ok = manager.applyDeltaRecordSet(store, expected, DataSyncStatusSet(row.remoteStatus),
                                                    row.remotePeer, strategy, delta, stats);
        EXPECT_EQ(row.result, ok);
        EXPECT_EQ(row.stats.deltaSize, stats.deltaSize);
        EXPECT_EQ(row.stats.added, stats.added);
        EXPECT_EQ(row.stats.updated, stats.updated);
        EXPECT_EQ(row.stats.removed, stats.removed);
        EXPECT_EQ(row.stats.conflicts, stats.conflicts);
        EXPECT_EQ(row.stats.concurrent, stats.concurrentChanges);

        // Stops here on a wrong count, so that the loop below need not look for surplus records.
        ASSERT_EQ(row.store.size(), store.totalCount());
        for (const Expect& e : row.store) {
            SCOPED_TRACE(e.id);
            DataSyncRecordPtr got = store.getRecord(uid(e.id));
            ASSERT_TRUE(got);
            EXPECT_EQ(e.uts, got->getUpdateVersion());
            EXPECT_EQ(e.peer, got->getUpdatePeer());
            EXPECT_EQ(e.deleted, got->getDeleted());
            // Compares pointers, so a copy with equal values fails: the merge has to keep the
            // local object or store the delta's own object.
            if (e.from == 'L')
                EXPECT_EQ(locals[e.id], got);
            else
                EXPECT_EQ(remotes[e.id], got);
        }
        // The same translation from ids to small numbers as in idsOf, done here because the dirty
        // set is a map from id to record.
        std::set<int> dirty;
        for (const auto& d : store.getDirtyRecords()) {
            for (int n = 0; n < 100; ++n)
                if (d.first == uid(n))
                    dirty.insert(n);
            // The dirty entry and the stored record must be one object, otherwise a later save
            // could write an outdated copy.
            EXPECT_EQ(store.getRecord(d.first), d.second);
        }
        EXPECT_EQ(row.dirty, dirty);
        EXPECT_EQ(row.status, store.getSyncStatusSet().toString());
        EXPECT_EQ(row.addedIds, idsOf(manager.getAddedRecords()));
        EXPECT_EQ(row.removedIds, idsOf(manager.getRemovedRecords()));

        if (!row.result) {
            // The undecided conflict's local record is marked.
            EXPECT_EQ(std::vector<bool>{true}, locals[1]->conflictCalls);
            EXPECT_TRUE(log.has("DataSync", "[DataSync] Unable to resolve conflict for " +
                                                uid(1).toString()));
            EXPECT_TRUE(log.has("DataSync", "[DataSync] Unable to resolve 1 conflicts!"));
        }
    }
}

// The remote status has no entry for me, so both local changes at 60 count as unseen and both
// delta records are conflicts. Each vector must hold exactly one value: the marker is called once
// per decided conflict, although the merge goes over the delta in a dry run and a real run. In
// both cases the call goes to the record that does not end up in the store.
TEST(DataSyncManager, ConflictMarkerCalls) {
    DataSyncStore store;
    store.getPeerName() = "me";
    auto l1 = make({1, 60, "me", 0});
    auto l2 = make({2, 60, "me", 0});
    store.insert(l1);
    store.insert(l2);
    auto r1 = make({1, 100, "srv", 0}); // C5
    auto r2 = make({2, 101, "srv", 1}); // C4
    DataSyncRecordList delta{r1, r2};
    RemoteWinsSyncStrategy strategy;
    DataSyncManager manager;
    DataSyncStats stats;
    ASSERT_TRUE(manager.applyDeltaRecordSet(store, store.getSyncStatusSet(),
                                            DataSyncStatusSet("srv,101;"), "srv", strategy, delta,
                                            stats));
    EXPECT_EQ(std::vector<bool>{false}, l1->conflictCalls); // C5: told on the local record
    EXPECT_TRUE(r1->conflictCalls.empty());
    EXPECT_EQ(std::vector<bool>{false}, r2->conflictCalls); // C4: told on the remote record
    EXPECT_TRUE(l2->conflictCalls.empty());
}

// Two equal conflicts in one merge, where just the first local record brings a strategy. The
// delta's records bring none, so it is the local record that the manager has asked.
TEST(DataSyncManager, RecordSpecificStrategyOverridesGroupStrategy) {
    dstest::LogCapture log;
    DataSyncStore store;
    store.getPeerName() = "me";
    auto local = make({1, 60, "me", 0});
    local->own = std::make_shared<LocalWinsSyncStrategy>();
    auto plain = make({2, 60, "me", 0});
    store.insert(local);
    store.insert(plain);
    DataSyncRecordList delta{make({1, 100, "srv", 0}), make({2, 101, "srv", 0})};
    RemoteWinsSyncStrategy remoteWins;
    DataSyncManager manager;
    DataSyncStats stats;
    ASSERT_TRUE(manager.applyDeltaRecordSet(store, store.getSyncStatusSet(),
                                            DataSyncStatusSet("srv,101;"), "srv", remoteWins,
                                            delta, stats));
    // The record's own strategy keeps the local object, although the strategy passed to the merge
    // would have taken version 100.
    EXPECT_EQ(local, store.getRecord(uid(1)));
    EXPECT_EQ(101, store.getRecord(uid(2))->getUpdateVersion());
    // Counts record 2 alone; a conflict won by the local side is not an update.
    EXPECT_EQ(1, stats.updated);
    EXPECT_TRUE(log.has("DataSync",
                        "[DataSync] Using Record Specific Strategy for " + uid(1).toString()));
    EXPECT_TRUE(log.has("DataSync",
                        "[DataSync] Using Group Specific Strategy for " + uid(2).toString()));
}

namespace {

// Everything a refused merge must leave alone.
struct Snapshot {
    // The pointer shows whether a record was replaced, the copy whether the same object was
    // changed in place. The copy holds just the DataSyncRecord part, so marker calls are not
    // compared.
    std::vector<std::pair<DataSyncRecordPtr, DataSyncRecord>> records;
    DataSyncStore::RecordMap dirty;
    std::string status;

    explicit Snapshot(const DataSyncStore& store) {
        // The 32-bit signed index selects the getRecord that takes a position, not the one that
        // takes an id. Records are therefore compared in store order, and a changed order fails as
        // well.
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(store.totalCount()); ++i) {
            DataSyncRecordPtr r = store.getRecord(i);
            records.emplace_back(r, *r);
        }
        dirty = store.getDirtyRecords();
        status = store.getSyncStatusSet().toString();
    }
    void expectSame(const DataSyncStore& store) const {
        // Must stop before the loop, which would otherwise dereference records a smaller store
        // does not have. The ASSERT leaves just this helper; the calling test goes on.
        ASSERT_EQ(records.size(), store.totalCount());
        for (std::size_t i = 0; i < records.size(); ++i) {
            DataSyncRecordPtr r = store.getRecord(static_cast<std::int32_t>(i));
            EXPECT_EQ(records[i].first, r);
            EXPECT_EQ(records[i].second, *r);
        }
        EXPECT_EQ(dirty, store.getDirtyRecords());
        EXPECT_EQ(status, store.getSyncStatusSet().toString());
    }
};

} // namespace

// Covers the two checks made before any record is looked at: no dirty records, and a status set
// equal to the expected one.
TEST(DataSyncManager, RefusedDeltaLeavesStoreUnchanged) {
    dstest::LogCapture log;
    RemoteWinsSyncStrategy strategy;
    const DataSyncStatusSet remote("srv,200;");
    auto build = [](DataSyncStore& store) {
        store.getPeerName() = "me";
        store.getSyncStatusSet() = DataSyncStatusSet("me,60;srv,50;");
        store.insert(make({1, 60, "me", 0}));
        store.insert(make({2, 50, "srv", 0}));
    };
    // Makes new record objects on each call, so one refused attempt cannot influence the next.
    auto delta = [] {
        return DataSyncRecordList{make({1, 100, "srv", 0}), make({3, 101, "srv", 0})};
    };

    // Unsaved local changes: every merge is refused, an empty one too.
    {
        DataSyncStore store;
        build(store);
        // Updating record 2 makes it dirty. The snapshot has to come after this step, as the
        // update is part of the state the merge must preserve.
        ASSERT_TRUE(store.updateRecord(store.getRecord(uid(2))));
        Snapshot before(store);
        DataSyncManager manager;
        for (DataSyncRecordList list : {delta(), DataSyncRecordList()}) {
            DataSyncStats stats;
            // Passes the store's current status as the expected one, so the dirty record is the
            // one reason left for the refusal.
            EXPECT_FALSE(manager.applyDeltaRecordSet(store, store.getSyncStatusSet(), remote,
                                                     "srv", strategy, list, stats));
            // Zero even for the delta of two records: the refusal comes before the delta is
            // counted, unlike a refusal over an undecided conflict, which reports the full size.
            EXPECT_EQ(0, stats.deltaSize);
            EXPECT_EQ(0, stats.conflicts);
            before.expectSame(store);
        }
        EXPECT_TRUE(log.has("DataSync",
                            "[DataSync] Store has 1 or more dirty records before Sync!"));
    }
    // A status set other than the expected one.
    {
        DataSyncStore store;
        build(store);
        Snapshot before(store);
        DataSyncManager manager;
        // A lower version, a missing peer, an empty set and a surplus peer: the sets must be
        // equal, and covering one another is not enough.
        for (const char* expected : {"me,60;srv,49;", "me,60;", "", "me,60;srv,50;x,1;"}) {
            SCOPED_TRACE(expected);
            for (DataSyncRecordList list : {delta(), DataSyncRecordList()}) {
                DataSyncStats stats;
                EXPECT_FALSE(manager.applyDeltaRecordSet(store, DataSyncStatusSet(expected),
                                                         remote, "srv", strategy, list, stats));
                EXPECT_EQ(0, stats.deltaSize);
                before.expectSame(store);
                EXPECT_TRUE(manager.getAddedRecords().empty());
            }
        }
        EXPECT_TRUE(log.has("DataSync", "[DataSync] Requested Status Set Mismatch!"));
    }
}

// With no records to follow, the status takes the higher version per peer: me stays at 60 against
// 10, srv rises from 50 to 90, and the unknown x comes in with 3.
TEST(DataSyncManager, EmptyDeltaMergesRemoteStatusByMaximum) {
    DataSyncStore store;
    store.getPeerName() = "me";
    store.getSyncStatusSet() = DataSyncStatusSet("me,60;srv,50;");
    DataSyncManager manager;
    RemoteWinsSyncStrategy strategy;
    DataSyncStats stats;
    DataSyncRecordList none;
    EXPECT_TRUE(manager.applyDeltaRecordSet(store, DataSyncStatusSet("me,60;srv,50;"),
                                            DataSyncStatusSet("me,10;srv,90;x,3;"), "srv",
                                            strategy, none, stats));
    EXPECT_EQ("me,60;srv,90;x,3;", store.getSyncStatusSet().toString());
    EXPECT_EQ(0, stats.deltaSize + stats.added + stats.updated + stats.removed + stats.conflicts +
                     stats.concurrentChanges);
}

// Version 90 is applied first and 70 second, so the status ends at srv,70 although the store holds
// a record with 90. The order of a delta therefore matters; getDeltaRecordSet gives one peer's
// records by rising version.
TEST(DataSyncManager, StatusFollowsLastAppliedRecordNotHighest) {
    DataSyncStore store;
    store.getPeerName() = "me";
    DataSyncRecordList delta{make({1, 90, "srv", 0}), make({2, 70, "srv", 0})};
    DataSyncManager manager;
    RemoteWinsSyncStrategy strategy;
    DataSyncStats stats;
    ASSERT_TRUE(manager.applyDeltaRecordSet(store, DataSyncStatusSet(), DataSyncStatusSet("srv,90;"),
                                            "srv", strategy, delta, stats));
    EXPECT_EQ("srv,70;", store.getSyncStatusSet().toString());
    EXPECT_EQ(2, stats.added);
}

TEST(DataSyncManager, RealRunRefusalStopsAfterEarlierRecords) {
    dstest::LogCapture log;
    DataSyncStore store;
    store.getPeerName() = "me";
    // The same new id twice: both look new in the dry run; in the real run
    // the second meets the first as a concurrent change the strategy leaves
    // open.
    DataSyncRecordList delta{make({1, 90, "srv", 0}), make({1, 91, "srv", 0}),
                             make({2, 92, "srv", 0})};
    DataSyncManager manager;
    DeferSyncStrategy strategy;
    DataSyncStats stats;
    // The remote status srv,80 is what makes the duplicate a conflict: the copy stored first has
    // 90, which the remote counts as not having seen. The first record stays in the store and the
    // third is never reached, so a false result does not by itself mean an unchanged store.
    EXPECT_FALSE(manager.applyDeltaRecordSet(store, DataSyncStatusSet(), DataSyncStatusSet("srv,80;"),
                                             "srv", strategy, delta, stats));
    EXPECT_TRUE(log.has("DataSync", "[DataSync] Failed to Apply Delta Record in Pass2"));
    EXPECT_EQ(1, stats.conflicts); // none in the dry run, one counted in the real run
    EXPECT_EQ(1u, store.totalCount());
    EXPECT_EQ(90, store.getRecord(uid(1))->getUpdateVersion());
    EXPECT_FALSE(store.getRecord(uid(2)));
}

TEST(DataSyncManager, SameIdTwiceAppliesInOrder) {
    DataSyncStore store;
    store.getPeerName() = "me";
    auto second = make({1, 91, "srv", 0});
    DataSyncRecordList delta{make({1, 90, "srv", 0}), second};
    DataSyncManager manager;
    RemoteWinsSyncStrategy strategy;
    DataSyncStats stats;
    // Here the remote status srv,91 covers the first copy's 90, so the second copy is a plain
    // successor: one added, then one updated, and no question for the strategy.
    ASSERT_TRUE(manager.applyDeltaRecordSet(store, DataSyncStatusSet(), DataSyncStatusSet("srv,91;"),
                                            "srv", strategy, delta, stats));
    EXPECT_EQ(second, store.getRecord(uid(1)));
    // The dirty set holds the object the store holds, so the newer copy is saved.
    EXPECT_EQ(second, store.getDirtyRecords().at(uid(1)));
    EXPECT_EQ(1, stats.added);
    EXPECT_EQ(1, stats.updated);
}

TEST(DataSyncManager, DeltaRecordSetIsExactlyWhatTheOtherLacks) {
    DataSyncStore source;
    source.getPeerName() = "me";
    std::vector<DataSyncRecordPtr> mine;
    for (int n = 1; n <= 3; ++n) {
        // Version 0 and the empty peer are placeholders: addNewRecord stamps the record with the
        // store's own peer and a version, which the test reads back below.
        mine.push_back(make({n, 0, "", 0}));
        ASSERT_TRUE(source.addNewRecord(mine.back()));
    }
    for (int n = 11; n <= 13; ++n)
        ASSERT_TRUE(source.addSyncRecord(make({n, n * 10, "srv", 0})));
    // The deletion gives record 1 a newer version than record 3, which is why it comes after 3 in
    // the expected delta.
    ASSERT_TRUE(source.deleteRecord(mine[0])); // restamped after the others
    source.clearDirtyRecords();

    DataSyncManager manager;
    DataSyncStatusSet other;
    // Says that the other peer has seen me up to record 2 and srv up to 110. Records 2 and 11 lie
    // exactly on these limits and must be left out; zz has no records in the source and adds
    // nothing.
    other.updateStatusSet("me", mine[1]->getUpdateVersion());
    other.updateStatusSet("srv", 110);
    other.updateStatusSet("zz", 5);
    DataSyncRecordList delta = manager.getDeltaRecordSet(source, other);
    std::vector<Poco::UUID> got;
    for (const auto& r : delta)
        got.push_back(r->getId());
    // A vector, not a set, because the order is checked too: the records of me by version, then
    // those of srv.
    EXPECT_EQ((std::vector<Poco::UUID>{uid(3), uid(1), uid(12), uid(13)}), got);

    // A store's own status covers all its records, so a peer with the same status lacks nothing.
    EXPECT_TRUE(manager.getDeltaRecordSet(source, source.getSyncStatusSet()).empty());

    // Everything, handed to an empty peer, rebuilds an equal store.
    DataSyncStore target;
    target.getPeerName() = "srv";
    DataSyncRecordList all = manager.getDeltaRecordSet(source, DataSyncStatusSet());
    // Three own and three synced records; the tombstone of record 1 is sent as well, since the
    // other side has to learn of the deletion.
    EXPECT_EQ(6u, all.size());
    RemoteWinsSyncStrategy strategy;
    DataSyncStats stats;
    ASSERT_TRUE(manager.applyDeltaRecordSet(target, DataSyncStatusSet(), source.getSyncStatusSet(),
                                            "me", strategy, all, stats));
    EXPECT_EQ(6, stats.added);
    // Holds although the peer names differ, and although the merged records are dirty in the
    // target while the source's dirty set was cleared.
    EXPECT_TRUE(source == target);
    EXPECT_TRUE(target == source);
}

TEST(DataSyncManager, LongDeltaAppliesEveryRecordOnceInOrder) {
    // Longer than the merge's look-ahead, into a store that must grow: every
    // record is decided and applied exactly once, in the order given, and a
    // conflict near the end still stops the whole merge.
    const int kStored = 1500, kDelta = 3000;
    // Odd ids get versions 101 to 1599 from srv, even ids 10002 to 11500 from me. The status set
    // lies above both ranges, so it covers every stored record.
    auto fill = [&](DataSyncStore& store) {
        store.getPeerName() = "me";
        for (int n = 1; n <= kStored; ++n)
            store.insert(make({n, n % 2 ? 100 + n : 10000 + n, n % 2 ? "srv" : "me", 0}));
        store.getSyncStatusSet() = DataSyncStatusSet("me,20000;srv,2000;");
    };
    // Changes of every stored record (the even ones concurrent with a local
    // change), then new records; one id comes twice.
    DataSyncRecordList delta;
    for (int i = 1; i <= kDelta; ++i)
        delta.push_back(make({i, 30000 + i, "srv", 0}));
    auto again = make({7, 40000, "srv", 0});
    delta.push_back(again);
    // srv,40000 covers every odd record, while me,5000 lies below every even one. The 750 even
    // records are therefore concurrent changes and the odd ones plain updates.
    const DataSyncStatusSet remote("me,5000;srv,40000;");

    DataSyncStore store;
    fill(store);
    DataSyncManager manager;
    RemoteWinsSyncStrategy strategy;
    DataSyncStats stats;
    ASSERT_TRUE(manager.applyDeltaRecordSet(store, store.getSyncStatusSet(), remote, "srv",
                                            strategy, delta, stats));
    EXPECT_EQ(kDelta + 1, stats.deltaSize);
    EXPECT_EQ(kDelta - kStored, stats.added);
    // All 1500 stored records once, plus the second copy of id 7, which replaces its first copy at
    // 30007.
    EXPECT_EQ(kStored + 1, stats.updated);
    EXPECT_EQ(kStored / 2, stats.concurrentChanges);
    EXPECT_EQ(static_cast<std::uint64_t>(kDelta), store.totalCount());
    EXPECT_EQ(static_cast<std::size_t>(kDelta), store.getDirtyRecords().size());
    auto it = delta.begin();
    // Walks the delta in step with the ids. The appended copy of id 7 lies behind the last step
    // and is expected in place of the seventh element.
    for (int i = 1; i <= kDelta; ++i, ++it) {
        const DataSyncRecordPtr want = i == 7 ? again : *it;
        ASSERT_EQ(want, store.getRecord(uid(i))) << i;
        ASSERT_EQ(want, store.getDirtyRecords().at(uid(i))) << i;
    }
    DataSyncRecordList added = manager.getAddedRecords();
    ASSERT_EQ(static_cast<std::size_t>(kDelta - kStored), added.size());
    // New ids start right after the stored ones, and the list of added records must follow the
    // delta's order without gaps or repeats.
    int n = kStored + 1;
    for (const auto& r : added)
        ASSERT_EQ(uid(n++), r->getId());
    EXPECT_EQ("me,20000;srv,40000;", store.getSyncStatusSet().toString());
    // The range includes its upper end: ids other than 7 have versions 30001 to 33000, and id 7
    // counts with exactly 40000.
    EXPECT_EQ(static_cast<std::size_t>(kDelta),
              store.getDeltaRecordSet({{"srv", 30000, 40000}}).size());

    // A long delta whose only undecided conflict is its last record: the
    // dry run sees it, and nothing is applied.
    DataSyncStore other;
    fill(other);
    DataSyncRecordList late;
    for (int i = 1; i <= kDelta; ++i)
        if (i > kStored || i % 2)
            late.push_back(make({i, 30000 + i, "srv", 0}));
    late.push_back(make({kStored, 50000, "srv", 0})); // kStored is even: changed here too
    DeferSyncStrategy defer;
    DataSyncStats deferStats;
    EXPECT_FALSE(manager.applyDeltaRecordSet(other, other.getSyncStatusSet(), remote, "srv", defer,
                                             late, deferStats));
    EXPECT_EQ(1, deferStats.conflicts);
    // None of the new ids 1501 to 3000 came in, though they stand before the conflict in the
    // delta.
    EXPECT_EQ(static_cast<std::uint64_t>(kStored), other.totalCount());
    EXPECT_EQ(101, other.getRecord(uid(1))->getUpdateVersion());
    EXPECT_EQ("me,20000;srv,2000;", other.getSyncStatusSet().toString());
    // The refused merge leaves the local record of the conflict dirty, still at its own version
    // 11500 and not at 50000. A further merge into this store would be refused for as long as that
    // entry remains.
    ASSERT_EQ(1u, other.getDirtyRecords().size());
    EXPECT_EQ(10000 + kStored, other.getDirtyRecords().at(uid(kStored))->getUpdateVersion());
}
