/*
 * Google Test cases that pin down how a sync record compares, copies, settles conflicts and
 * travels through a VariantRow or a byte buffer. full() supplies a record with its fields filled
 * in, against which the tests look for changes. NamedRecord plays a derived kind whose own field
 * shares the row with the base fields, which separates base behaviour from derived behaviour. The
 * conflict tests pass two records by pointer to a strategy and check which pointer comes back. The
 * loading tests spoil a key of a saved row and check how far loadBase got.
 */
#include "DataSyncRecord.h"
#include "RawData.h"
#include "Variant.h"
#include "synccore/datasync_test_util.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <functional>

using namespace Orvane::DataSync;
using Orvane::Data::RawData;
using Orvane::Data::VariantField;
using Orvane::Data::VariantRow;
using dstest::uid;

namespace {

// A record kind with a field of its own and a byte form through a row, the
// way concrete record kinds build theirs.
class NamedRecord : public DataSyncRecord {
public:
    using DataSyncRecord::DataSyncRecord;
    std::string name;

    std::shared_ptr<RawData> toRawData() override {
        VariantRow row;
        saveBase(row);
        row["NAME"] = VariantField(name);
        // The buffer is sized from the row, so a field set after getSize would not be counted. New
        // fields belong before this line.
        auto data = std::make_shared<RawData>(row.getSize());
        row.write(data);
        return data;
    }
    // A base field of the wrong type is logged inside loadBase and not thrown, so NAME is still
    // read after it. A malformed id does throw, and then name keeps its old value.
    void fromRawData(std::shared_ptr<RawData>& data) override {
        // The buffer may come straight from the write in toRawData, with no other step in between,
        // so it is reset before the row reads it.
        data->reset();
        VariantRow row;
        row.read(data);
        loadBase(row);
        // Indexing a missing key would insert an empty field, so presence is tested first. Without
        // NAME the member keeps its value.
        if (row.hasField("NAME"))
            name = row["NAME"].getString();
    }
};

// Gives a new record on each call, so a test may change its copy freely. Update and create values
// differ (200 and 100, "srv" and "me"), so mixing them up would show.
DataSyncRecord full() {
    return DataSyncRecord(uid(1), 200, "srv", 100, "me", 1, 1, "old/name", 1);
}

} // namespace

TEST(DataSyncRecord, ConstructorsAndDefaults) {
    DataSyncRecord a, b;
    EXPECT_TRUE(a.getId().isNull());
    EXPECT_EQ(0, a.getUpdateVersion());
    EXPECT_EQ(0, a.getCreateVersion());
    EXPECT_EQ("", a.getUpdatePeer());
    EXPECT_EQ(0, a.getDeleted());
    EXPECT_EQ(0, a.getDeferredDelete());
    // Both ids are null here, and null ids count as equal.
    EXPECT_TRUE(a == b);

    DataSyncRecord withId(uid(3));
    EXPECT_EQ(uid(3), withId.getId());
    EXPECT_EQ(0, withId.getUpdateVersion());
    EXPECT_NE(a, withId);

    DataSyncRecord f = full();
    EXPECT_EQ(200, f.getUpdateVersion());
    EXPECT_EQ("srv", f.getUpdatePeer());
    EXPECT_EQ(100, f.getCreateVersion());
    EXPECT_EQ("me", f.getCreatePeer());
    EXPECT_TRUE(f.isDeleted());
    EXPECT_EQ("old/name", f.getRenamedStr());

    // The base class answers both calls with an empty pointer, so a caller holding a plain record
    // has to check before using the result.
    EXPECT_FALSE(a.getConflictResolutionStrategy());
    EXPECT_FALSE(a.toRawData());
}

TEST(DataSyncRecord, EveryBaseFieldTakesPartInEquality) {
    const DataSyncRecord base = full();
    // Each entry alters a single field of full(), mostly by the smallest step: 200 becomes 201,
    // and "old/name" becomes "old/Name", so case counts. Deferred delete goes from 1 to 2, which
    // shows that the number is compared and not just whether it is set. A new base field needs an
    // entry here.
    std::vector<std::function<void(DataSyncRecord&)>> changes = {
        [](DataSyncRecord& r) { r.setId(uid(2)); },
        [](DataSyncRecord& r) { r.setUpdateVersion(201); },
        [](DataSyncRecord& r) { r.setUpdatePeer("srw"); },
        [](DataSyncRecord& r) { r.setCreateVersion(101); },
        [](DataSyncRecord& r) { r.setCreatePeer("m"); },
        [](DataSyncRecord& r) { r.setDeleted(0); },
        [](DataSyncRecord& r) { r.setRenamed(0); },
        [](DataSyncRecord& r) { r.setRenamedStr("old/Name"); },
        [](DataSyncRecord& r) { r.setDeferredDelete(2); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        // A fresh record per round keeps changes from piling up; otherwise a field missing from
        // the comparison would hide behind an earlier change.
        DataSyncRecord r = full();
        EXPECT_EQ(base, r);
        changes[i](r);
        EXPECT_NE(base, r);
        // EXPECT_NE goes through operator!=, so operator== is checked on its own.
        EXPECT_FALSE(base == r);
    }
}

// The id is among the copied fields: target starts as uid(9) and ends equal to full(), which
// carries uid(1).
TEST(DataSyncRecord, CopyTakesBaseFieldsOnly) {
    NamedRecord target(uid(9));
    target.name = "mine";
    target.copy(full());
    EXPECT_EQ(full(), static_cast<DataSyncRecord&>(target));
    EXPECT_EQ("mine", target.name);
    // Derived fields do not take part in equality.
    NamedRecord other(uid(9));
    other.copy(full());
    other.name = "theirs";
    EXPECT_EQ(static_cast<DataSyncRecord&>(target), static_cast<DataSyncRecord&>(other));
}

// Runs each strategy on chosen pairs. Latest compares update versions: 70 against 50 picks local,
// 40 against 50 picks remote. The creator cases turn on whether a side's update peer equals its
// create peer: "me"/"me" qualifies, "me"/"x" does not, and local is preferred when both qualify.
TEST(DataSyncRecord, StrategyTable) {
    enum Win { LOCAL, REMOTE, NONE };
    // Local: updated by its creator "me" at 50; remote: by "srv", created by
    // "x", at 50.
    DataSyncRecord creatorLocal(uid(1), 50, "me", 10, "me", 0, 0, "", 0);
    DataSyncRecord foreignRemote(uid(1), 50, "srv", 10, "x", 0, 0, "", 0);
    DataSyncRecord creatorRemote(uid(1), 50, "srv", 10, "srv", 0, 0, "", 0);
    DataSyncRecord foreignLocal(uid(1), 70, "me", 10, "x", 0, 0, "", 0);
    DataSyncRecord older(uid(1), 40, "me", 10, "me", 0, 0, "", 0);

    LocalWinsSyncStrategy localWins;
    RemoteWinsSyncStrategy remoteWins;
    LatestWinsSyncStrategy latest;
    DeferSyncStrategy defer;
    CreatorWinsSyncStrategy creator;
    CustomSyncStrategy custom;
    custom.setChoice(uid(2), true); // another id: no effect on uid(1)

    // Holds pointers to the records above, not copies, because the winner is checked by identity.
    struct Case {
        const char* what;
        DataSyncStrategy* strategy;
        DataSyncRecord* local;
        DataSyncRecord* remote;
        Win expected;
    } cases[] = {
        {"local wins", &localWins, &older, &creatorRemote, LOCAL},
        {"remote wins", &remoteWins, &foreignLocal, &creatorRemote, REMOTE},
        {"latest, tie goes remote", &latest, &creatorLocal, &foreignRemote, REMOTE},
        {"latest, local newer", &latest, &foreignLocal, &foreignRemote, LOCAL},
        {"latest, remote newer", &latest, &older, &foreignRemote, REMOTE},
        {"defer", &defer, &creatorLocal, &foreignRemote, NONE},
        {"creator, local by creator", &creator, &creatorLocal, &foreignRemote, LOCAL},
        {"creator, both by creator", &creator, &creatorLocal, &creatorRemote, LOCAL},
        {"creator, remote by creator", &creator, &foreignLocal, &creatorRemote, REMOTE},
        {"creator, neither", &creator, &foreignLocal, &foreignRemote, NONE},
        {"custom, no entry", &custom, &creatorLocal, &foreignRemote, NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Copies taken by value before the call; comparing them afterwards shows that resolving a
        // conflict changed neither record.
        const DataSyncRecord localBefore = *c.local, remoteBefore = *c.remote;
        // Starts at null for every case, so a winner from the case before cannot pass for an
        // answer. In the NONE cases it must still be null after the call.
        DataSyncRecord* winner = nullptr;
        c.strategy->resolveConflict(c.local, c.remote, winner);
        EXPECT_EQ(c.expected == LOCAL ? c.local : c.expected == REMOTE ? c.remote : nullptr, winner);
        EXPECT_EQ(localBefore, *c.local);
        EXPECT_EQ(remoteBefore, *c.remote);
    }
}

TEST(DataSyncRecord, CustomStrategyLooksUpLocalIdOnly) {
    DataSyncRecord local(uid(1)), remote(uid(2));
    CustomSyncStrategy custom;
    DataSyncRecord* winner = nullptr;

    custom.setChoice(uid(2), true); // remote id alone does not count
    custom.resolveConflict(&local, &remote, winner);
    EXPECT_EQ(nullptr, winner);

    // Both ids now have an entry, and the local one decides: true picks local. Setting the same id
    // again further down replaces the choice, and false picks remote.
    custom.setChoice(uid(1), true);
    custom.resolveConflict(&local, &remote, winner);
    EXPECT_EQ(&local, winner);

    winner = nullptr;
    custom.setChoice(uid(1), false);
    custom.resolveConflict(&local, &remote, winner);
    EXPECT_EQ(&remote, winner);
}

TEST(DataSyncRecord, SaveBaseWritesTypedKeysAndLoadsBack) {
    const DataSyncRecord src = full();
    VariantRow row;
    // A value of the wrong type under a base key, and a key that saveBase does not know, show that
    // saving overwrites the first and leaves the second alone.
    row["BDR_UTS"] = VariantField(std::string("not a number"));
    row["OTHER"] = VariantField(5);
    src.saveBase(row);

    // Nine base keys plus OTHER; the BDR_UTS already present is replaced, not doubled.
    EXPECT_EQ(10u, row.getNumFields());
    EXPECT_EQ(uid(1).toString(), row["BDR_ID"].getString());
    // The text form of a UUID has 32 hex digits and 4 hyphens.
    EXPECT_EQ(36u, row["BDR_ID"].getString().size());
    EXPECT_EQ(200, row["BDR_UTS"].getInt64()); // replaced, now int64
    EXPECT_EQ("srv", row["BDR_UPEER"].getString());
    EXPECT_EQ(100, row["BDR_CTS"].getInt64());
    EXPECT_EQ("me", row["BDR_CPEER"].getString());
    EXPECT_EQ(1, row["BDR_DELETED"].getInt());
    EXPECT_EQ(1, row["BDR_RENAMED"].getInt());
    EXPECT_EQ("old/name", row["BDR_RENAMEDSTR"].getString());
    EXPECT_EQ(1, row["BDR_DEFERREDDELETE"].getInt());

    DataSyncRecord back;
    back.loadBase(row);
    EXPECT_EQ(src, back);
}

// loadBase reads the keys in a fixed order and gives up at the first one of the wrong type. It
// does not throw, so the caller is left with a record that is part new and part old.
TEST(DataSyncRecord, LoadBaseStopsAtBadFieldAndLogs) {
    dstest::LogCapture log;
    VariantRow row;
    full().saveBase(row);
    row["BDR_CTS"] = VariantField(100); // int instead of int64

    // The starting values differ from those in full(), so a field left alone can be told from a
    // loaded one: the create version stays 2 where the row's own would have been 100.
    DataSyncRecord target(uid(7), 1, "a", 2, "b", 0, 0, "keep", 0);
    target.loadBase(row);
    // Fields before the bad one are loaded, the rest keep their values.
    EXPECT_EQ(uid(1), target.getId());
    EXPECT_EQ(200, target.getUpdateVersion());
    EXPECT_EQ("srv", target.getUpdatePeer());
    EXPECT_EQ(2, target.getCreateVersion());
    EXPECT_EQ("b", target.getCreatePeer());
    EXPECT_EQ("keep", target.getRenamedStr());
    // The whole list is compared, so a second message from the same source would fail the test
    // too.
    EXPECT_EQ(std::vector<std::string>{"Caught BadVariantRequest Exception in loadBase"},
              log.texts("DataSyncRecord"));

    // A missing key is inserted as an empty field and stops loading too.
    VariantRow partial;
    partial["BDR_ID"] = VariantField(uid(4).toString());
    DataSyncRecord other;
    other.loadBase(partial);
    EXPECT_EQ(uid(4), other.getId());
    // This has to come before the next check, since indexing the row would itself insert the key
    // and make hasField true.
    EXPECT_TRUE(partial.hasField("BDR_UTS"));
    EXPECT_TRUE(partial["BDR_UTS"].isEmpty());
}

// Unlike a field of the wrong type, text that is no UUID raises an exception that loadBase lets
// through, so callers have to expect it. The id is read first, so the target is still unchanged.
TEST(DataSyncRecord, LoadBaseBadIdPropagates) {
    VariantRow row;
    full().saveBase(row);
    row["BDR_ID"] = VariantField(std::string("no-uuid"));
    DataSyncRecord target(uid(7));
    EXPECT_THROW(target.loadBase(row), Poco::SyntaxException);
    EXPECT_EQ(uid(7), target.getId());
}

TEST(DataSyncRecord, DerivedByteFormRoundTrip) {
    NamedRecord src(uid(5), 300, "srv", 100, "me", 0, 1, "r", 0);
    src.name = "report.pdf";
    std::shared_ptr<RawData> data = src.toRawData();
    ASSERT_TRUE(data);
    NamedRecord back;
    back.fromRawData(data);
    EXPECT_EQ(static_cast<DataSyncRecord&>(src), static_cast<DataSyncRecord&>(back));
    EXPECT_EQ("report.pdf", back.name);

    // The base record has no byte form and reads none.
    DataSyncRecord base(uid(5));
    // The buffer holds a full row with update version 300, so anything read from it would show in
    // the comparison below.
    base.fromRawData(data);
    EXPECT_EQ(DataSyncRecord(uid(5)), base);
}
