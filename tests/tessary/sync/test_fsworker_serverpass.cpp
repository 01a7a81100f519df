// The sync worker's server pass against the test server, with a real
// "syncclient.db": the folder requests and the deltas they lead to, paging,
// the fault table of the delta reply, the folder requests' own outcomes, the
// sign-in again after a failure, the first-scan request, a pass that fails
// for any folder, and HTTPS.
#include "ServerPassTestSupport.h"

#include "CVConnectorXmlParser.h"
#include "ErrorCodes.h"
#include "FileTestSupport.h"
#include "TestPki.h"
#include "TinyProxy.h"
#include "common/TrustedTls.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>

#include <gtest/gtest.h>

#include <functional>

using namespace Orvane::Sync;
using passtest::PassWorker;
using workertest::SECOND;

namespace {


// The table-driven tests below call SetUp and TearDown themselves for every row, on top of the
// calls gtest makes. Both therefore run twice in a row, at the start and at the end of such a
// test, and must stand that.
class ServerPass : public passtest::ServerPassFixture {};

// Builds the status set of a folder that has seen one peer: version 3 gives the peer's name
// followed by ",3;". versionOf reads the number back out of this form.
std::string statusOfVersion(Poco::Int64 version) {
    return testsrv::SyncModel::PEER + "," + std::to_string(version) + ";";
}

// Scripted records name files the server does not hold: a local copy with
// the record's size and time (see passtest::deltaRecord), stored as last
// synced at the record's own version by storeLocalCopies, spares each the
// download, so the pass goes on to the apply step.
void placeLocalCopies(const std::string& syncPath, const std::vector<std::string>& names) {
    // localCopyRecord repeats this number, and the size 3 there is the length of the "abc" written
    // below. Change them together, or the stored record no longer describes the file on disk.
    const Poco::Timestamp time = Poco::Timestamp::fromEpochTime(1704164645); // 2024-01-02 03:04:05 UTC
    Poco::File(syncPath + "/My Files").createDirectories();
    for (const std::string& name : names) {
        const std::string path = syncPath + "/My Files/" + name;
        {
            Poco::FileOutputStream out(path);
            out << "abc";
        }
        // The stream must be closed before this, which the inner block does: bytes flushed later
        // would set the file's time to the moment of the flush.
        Poco::File(path).setLastModified(time);
    }
}

// The stored record of a local copy placed by placeLocalCopies, with the id
// the scripted deltas give it (passtest::uuidOf(number)).
FSSyncRecordPtr localCopyRecord(unsigned number, const std::string& name) {
    // The same instant as in placeLocalCopies, so the stored record agrees with the file.
    const Poco::Timestamp time = Poco::Timestamp::fromEpochTime(1704164645);
    auto record = std::make_shared<FSSyncRecord>(Poco::UUID(passtest::uuidOf(number)), 1, name, "/alice",
                                                 "/alice/" + name, 3, time.utcTime(), "", "", name, "/alice",
                                                 "My Files", "My Files/" + name);
    record->setUpdatePeer(testsrv::SyncModel::PEER);
    // Version 1 is what the scripted deltas for "one.txt" carry. The bulk helper below overrides
    // this update version and leaves the create version at 1.
    record->setUpdateVersion(1);
    record->setCreatePeer(testsrv::SyncModel::PEER);
    record->setCreateVersion(1);
    return record;
}

// Stores the records of many local copies (numbered from 1) in one save
// that keeps the folder's stored status set; copy i (from 0) at the version
// 2000 + i % 10, which the scripted delta of many records repeats.
void storeLocalCopies(FSSyncDB& db, const std::string& syncPath, const std::vector<std::string>& names) {
    // Starts from the folder's store as the database holds it, adds the records and saves it back
    // whole. The ASSERT macros leave only this helper when they fail, so the calling test still
    // goes on.
    Orvane::DataSync::DataSyncStore store;
    ASSERT_TRUE(db.getDataStore("/alice", "host=1", store));
    for (std::size_t i = 0; i < names.size(); ++i) {
        FSSyncRecordPtr record = localCopyRecord(static_cast<unsigned>(i + 1), names[i]);
        // Copy 13 gets id number 14 and version 2003; the delta built in DeltaFaults gives m13 the
        // same id and the version text "2,003". The two formulas must stay in step, or the records
        // count as changed and the worker wants to download them.
        record->setUpdateVersion(static_cast<std::int64_t>(2000 + i % 10));
        store.markRecordAsDirty(record);
    }
    int count = 0;
    Poco::Event stop;
    ASSERT_TRUE(db.saveDataStore("/alice", store, count, stop, syncPath));
}

// Reads the first peer's version only: std::stoll stops at the ";", so "peer,42;" gives 42. A
// status set without a comma, such as that of a folder never synced, gives -1.
Poco::Int64 versionOf(const std::string& status) {
    const std::size_t comma = status.find(',');
    return comma == std::string::npos ? -1 : std::stoll(status.substr(comma + 1));
}

// ---- The requests of a pass ----

TEST_F(ServerPass, FolderListThenOneDeltaPerChangedFolder) {
    model().addSyncFolder(USER, {"/SHARED/bob", false, "", false});
    server().writeFile("/alice/a.txt", "abc");
    server().writeFile("/SHARED/bob/b.txt", "defg");
    m_db->updateExternalPaths({"/EXTERNAL/nas"});
    // A stored status set with the form's own separators in it.
    const std::string odd = statusOfVersion(0) + "odd&peer=1,2;";
    // The value does two jobs: it differs from the server's status set, so the folder counts as
    // changed, and its "&", "=" and ";" would split the form body if the worker sent them
    // unescaped.
    ASSERT_TRUE(m_db->setStatusSet("/alice", odd));

    std::unique_ptr<PassWorker> worker = makeWorker();
    // Drops the requests made while the worker was set up, so that the journal holds those of the
    // pass alone.
    server().clearJournal();
    EXPECT_TRUE(worker->doSyncFromServer());

    const auto lists = server().journalFor("/app/sync/getsyncfolderlist");
    ASSERT_EQ(1u, lists.size());
    // The friendly name is "Desk top&1" in escaped form: the space has to go out as %20 and the
    // ampersand as %26, or the server would see one parameter more.
    EXPECT_EQ("/app/sync/getsyncfolderlist?v=1&friendly=Desk%20top%261", lists[0].target);
    EXPECT_EQ("count=1&path1=%2FEXTERNAL%2Fnas", lists[0].body);

    const auto deltas = server().journalFor("/app/sync/getsyncdelta");
    ASSERT_EQ(2u, deltas.size());
    // "/alice" sends back its stored status set unchanged, while "/SHARED/bob" has none stored yet
    // and sends an empty one. The order is part of the check: folders are asked for in the order
    // of the list.
    const std::vector<std::pair<std::string, std::string>> expected = {{"%2Falice", odd}, {"%2FSHARED%2Fbob", ""}};
    for (std::size_t i = 0; i < deltas.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ("/app/sync/getsyncdelta?friendly=Desk%20top%261&name=host%3D1&path=" + expected[i].first,
                  deltas[i].target);
        EXPECT_EQ("gzip", deltas[i].header("Accept-Encoding"));
        // The status set is the one field in the body; the folder and the names travel in the
        // request target checked above.
        EXPECT_EQ(std::vector<std::string>{"status"}, conntest::formFieldNames(deltas[i].body));
        EXPECT_EQ(expected[i].second, passtest::formValue(deltas[i].body, "status"));
    }
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
    EXPECT_EQ(model().statusSet(USER, "/SHARED/bob"), storedStatus("/SHARED/bob"));
    EXPECT_TRUE(errors().empty());
    // Each folder: its download step, then its apply step (local removals,
    // then the processing of the records).
    std::vector<std::string> steps;
    // Events are collected in posting order, so the comparison also proves that the first folder
    // is applied before the second one is asked for.
    for (const testfe::PostedEvent& e : workertest::eventsOfType(STOP_RT))
        steps.push_back(e.text);
    EXPECT_EQ((std::vector<std::string>{"Getting Changes from the server", "Removing Local: ", "Processing Changes",
                                        "Getting Changes from the server", "Removing Local: ", "Processing Changes"}),
              steps);

    // Nothing changed since: only the folder list is asked for.
    server().clearJournal();
    EXPECT_TRUE(worker->doSyncFromServer());
    // Counting the whole journal, not just the delta requests, also rules out a needless sign-in.
    EXPECT_EQ(1u, server().journal().size());
    EXPECT_EQ(1u, server().requestCount("/app/sync/getsyncfolderlist"));
}

TEST_F(ServerPass, GzipAndPlainDeltasGiveTheSameRecords) {
    server().writeFile("/alice/a.txt", "abc");
    server().writeFile("/alice/sub/b.txt", std::string(5000, 'b'));
    std::unique_ptr<PassWorker> worker = makeWorker();

    // Calls the download step directly, without the apply step that would move the stored status
    // set on. That is why the second call gets the full list again and the two can be compared.
    auto records = [&](bool gzip) {
        model().with([gzip](testsrv::SyncKnobs& k) { k.gzip = gzip; });
        bool result = false;
        EXPECT_TRUE(worker->doGetSyncDelta("/alice", result));
        EXPECT_TRUE(result);
        std::vector<std::string> out;
        for (const auto& base : worker->deltaRecords()) {
            // The cast to a reference throws std::bad_cast if the reader ever yields another
            // record type, which fails the test instead of reading a wrong object.
            const FSSyncRecord& r = dynamic_cast<const FSSyncRecord&>(*base);
            out.push_back(r.getFullPath() + "|" + std::to_string(r.getSize()) + "|" + r.getLocalFullPath());
        }
        return out;
    };
    const std::vector<std::string> compressed = records(true);
    const std::vector<std::string> plain = records(false);
    // The fixed count keeps the comparison below honest: two empty lists would be equal too.
    EXPECT_EQ(4u, compressed.size()); // /alice, a.txt, sub, sub/b.txt
    EXPECT_EQ(compressed, plain);
    EXPECT_NE(compressed.end(),
              std::find(compressed.begin(), compressed.end(), "/alice/sub/b.txt|5000|My Files/sub/b.txt"));
}

TEST_F(ServerPass, LimitedSyncAsksForTheStatusSetsOfItsPaths) {
    server().makeFolder("/alice/Docs");
    m_db->setConfigValue("APP", "LIMITSYNC", "1");
    std::unique_ptr<PassWorker> worker = makeWorker();

    // No limit paths and no external paths: nothing is sent.
    server().clearJournal();
    // The pass answers false because it had no folder to work on, yet this is no login fault: the
    // worker stays signed in and sends nothing at all.
    EXPECT_FALSE(worker->doSyncFromServer());
    EXPECT_TRUE(server().journal().empty());
    EXPECT_TRUE(worker->loggedIn());

    m_db->addLimitPaths({"/alice/Docs"});
    m_db->updateExternalPaths({"/EXTERNAL/nas"});
    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ(0u, server().requestCount("/app/sync/getsyncfolderlist"));
    const auto sets = server().journalFor("/app/sync/getsyncfolderstatusset");
    ASSERT_EQ(1u, sets.size());
    EXPECT_EQ("/app/sync/getsyncfolderstatusset", sets[0].target);
    // Limit paths come first and external paths after them, numbered in one sequence from 1, and
    // the count covers both kinds.
    EXPECT_EQ("v=1&count=2&path1=%2Falice%2FDocs&path2=%2FEXTERNAL%2Fnas", sets[0].body);
    const auto deltas = server().journalFor("/app/sync/getsyncdelta");
    // The external path was part of the question but leads to no delta request; only the limited
    // folder does.
    ASSERT_EQ(1u, deltas.size());
    EXPECT_NE(std::string::npos, deltas[0].target.find("&path=%2Falice%2FDocs"));
    EXPECT_EQ(model().statusSet(USER, "/alice/Docs"), storedStatus("/alice/Docs"));
}

// ---- Paging and empty deltas ----

TEST_F(ServerPass, PagedDeltaIsFetchedRoundByRound) {
    std::unique_ptr<PassWorker> worker = makeWorker();
    ASSERT_TRUE(worker->doSyncFromServer());
    const Poco::Int64 start = versionOf(storedStatus("/alice"));
    // Catches both the -1 of a missing status set and a version of 0, which would make the sums
    // below meaningless.
    ASSERT_GT(start, 0);

    for (int i = 0; i < 5; ++i)
        model().write("/alice/f" + std::to_string(i) + ".txt", "x");
    // Set after the first pass, so only the five new files are paged. They come as 2 + 2 + 1: from
    // a start of 10 the requests carry 10, 12 and 14, and the folder ends at 15.
    model().with([](testsrv::SyncKnobs& k) { k.pageSize = 2; });
    server().clearJournal();
    EXPECT_TRUE(worker->doSyncFromServer());

    const auto deltas = server().journalFor("/app/sync/getsyncdelta");
    ASSERT_EQ(3u, deltas.size());
    EXPECT_EQ(statusOfVersion(start), passtest::formValue(deltas[0].body, "status"));
    EXPECT_EQ(statusOfVersion(start + 2), passtest::formValue(deltas[1].body, "status"));
    EXPECT_EQ(statusOfVersion(start + 4), passtest::formValue(deltas[2].body, "status"));
    // Each round must store its status set before the next request is built, since that request
    // repeats it; the last round stores the final one.
    EXPECT_EQ(statusOfVersion(start + 5), storedStatus("/alice"));
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
}

TEST_F(ServerPass, AnEmptyFirstDeltaStoresItsStatusSet) {
    std::unique_ptr<PassWorker> worker = makeWorker();
    ASSERT_TRUE(worker->doSyncFromServer());
    const std::string current = storedStatus("/alice");
    // The same versions written differently: the folder is listed, and its
    // delta holds no record.
    ASSERT_TRUE(m_db->setStatusSet("/alice", current + "old,1;"));
    server().clearJournal();
    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ(1u, deltaRequests());
    // The added "old,1;" is gone, so the empty reply's status set replaced the stored one. Without
    // that the folder would be listed as changed on every pass.
    EXPECT_EQ(current, storedStatus("/alice"));
}

TEST_F(ServerPass, AnEmptyRepetitionEndsTheFolderUnapplied) {
    std::unique_ptr<PassWorker> worker = makeWorker();
    placeLocalCopies(m_syncDir->path(), {"one.txt"});
    ASSERT_TRUE(m_db->FSSyncRecordAdd(localCopyRecord(1, "one.txt").get(), ""));
    scriptDeltas();
    // This reply brings the folder to version 1 while the server stands at 3, so the worker asks
    // again. The scripted replies are handed out in the order they are added.
    m_script->add(passtest::deltaXml({passtest::deltaRecord(passtest::uuidOf(1), "one.txt", "1")},
                                     passtest::deltaMeta("1", statusOfVersion(1), statusOfVersion(3))));
    m_script->add(passtest::deltaXml({}, passtest::deltaMeta("0", statusOfVersion(2), statusOfVersion(3))));
    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ(2u, deltaRequests());
    // Version 2 from the empty second reply is not stored, unlike the status set of an empty first
    // delta in the test above. The pass still counts as a success, and the next one can carry on
    // from version 1.
    EXPECT_EQ(statusOfVersion(1), storedStatus("/alice"));
    EXPECT_TRUE(errors().empty());
}

// ---- The delta reply's faults ----

struct DeltaFault {
    // Not only a label for the trace: the loop compares it to find the Thumbs.db row, so renaming
    // that row means changing the comparison too.
    const char* name;
    // A deferred action, since each row gets its server, model and database from its own SetUp and
    // nothing can be set on them while the table is being built.
    std::function<void()> apply; // after the folder has been brought up to date
    bool result;                            // what the pass answers
    // The checks on it are made only when "skipped" is empty; a row with neither expects no
    // activity entry at all.
    const char* code;                       // the error's number in the activity log and notice; "" none
    bool rescan;                            // the login was lost and restored (a rescan follows)
    int pollInterval;                       // with "syncfrequency" 30
    bool statusStored;                      // the folder's status set moved on
    int changes;                            // records the delta took ("FS Need to Process"); -1 not read
    std::string skipped = "";               // the one entry of a record skipped alone holds this; "" none
};

TEST_F(ServerPass, DeltaFaults) {
    using testsrv::Fault;
    const std::string DELTA = "/app/sync/getsyncdelta";
    // The model is looked up when the action runs, not here, so the change lands on the one
    // belonging to the current row. The function is captured by value because the table outlives
    // the argument.
    auto knob = [this](std::function<void(testsrv::SyncKnobs&)> f) {
        return std::function<void()>([this, f] { model().with(f); });
    };
    auto fault = [this, DELTA](Fault f) {
        return std::function<void()>([this, DELTA, f] { server().setFault(DELTA, f); });
    };
    // The XML is built while the table is set up, so this suits only replies that do not depend on
    // the state of the run. The row with 1,234 records needs the stored status set and builds its
    // reply late.
    auto reply = [fault](const std::vector<testsrv::Fields>& records, const testsrv::Fields& meta) {
        return fault(Fault::withStatus(200, passtest::deltaXml(records, meta)));
    };
    std::vector<testsrv::Fields> many;
    std::vector<std::string> manyNames;
    // More than a thousand records, so that the count itself is written with a separator, as
    // "1,234". The versions run from "2,000" to "2,009" for the same reason.
    for (unsigned i = 0; i < 1234; ++i) {
        manyNames.push_back("m" + std::to_string(i));
        many.push_back(passtest::deltaRecord(passtest::uuidOf(i + 1), manyNames.back(), "2,00" + std::to_string(i % 10)));
    }
    testsrv::Fields badNumber = passtest::deltaRecord(passtest::uuidOf(99), "bad.txt", "7");
    // The index relies on the order of the fields in passtest::deltaRecord. "12x" starts with
    // digits, so a parser that stops at the first other character would wrongly accept it as 12.
    badNumber[11].second = "12x"; // size
    testsrv::Fields badId = passtest::deltaRecord("not-an-id", "bad-id.txt", "7");
    // XML 1.0 has no way to carry character 1. The C++ escape ends before the "n" because that is
    // no hex digit; a name going on with a letter from a to f would be drawn into the escape.
    testsrv::Fields control = passtest::deltaRecord(passtest::uuidOf(98), "ctl\x01name.txt", "7");

    // Raw records are sent along with the model's own new.txt, so the rows that skip one still
    // process 1 change. The length 524288001 is one byte above 500 * 1024 * 1024. An unsupported
    // protocol slows polling from 30 to 120, while a missing meta block or a status other than
    // SERVEROK fails the pass without any entry.
    const std::vector<DeltaFault> cases = {
        {"HTTP 500", fault(Fault::withStatus(500, "down")), false, "50004", true, 30, false, -1},
        {"declared above 500 MiB", fault(Fault::badContentLength("524288001")), false, "50005", true, 30, false, -1},
        {"numrecords not a number", reply({}, passtest::deltaMeta("many", "", "")), false, "50006", false, 30, false, -1},
        // A record that cannot be read fails alone: the rest applies and
        // the status set moves on past it.
        {"unparsable record number", knob([badNumber](testsrv::SyncKnobs& k) { k.rawRecords = {badNumber}; }), true,
         "", false, 30, true, 1, "Skipped server record " + passtest::uuidOf(99) + " named \"bad.txt\""},
        {"record id not an id", knob([badId](testsrv::SyncKnobs& k) { k.rawRecords = {badId}; }), true, "", false, 30,
         true, 1, "Skipped server record not-an-id named \"bad-id.txt\""},
        {"name XML cannot carry", knob([control](testsrv::SyncKnobs& k) { k.rawRecords = {control}; }), true, "",
         false, 30, true, 1, "named \"ctl\\x01name.txt\" at \"/alice/ctl\\x01name.txt\""},
        {"wrong count", knob([](testsrv::SyncKnobs& k) { k.numRecordsOffset = 1; }), false, "50008", false, 30, false, -1},
        {"protocol 3", knob([](testsrv::SyncKnobs& k) { k.protocolVersion = "3"; }), false, "50009", false, 120, false, -1},
        {"no meta", reply({}, {}), false, "", false, 30, false, -1},
        {"status not SERVEROK", reply({}, passtest::deltaMeta("0", "", "", "ERROR")), false, "", false, 30, false, -1},
        {"Thumbs.db counted and dropped",
         knob([](testsrv::SyncKnobs& k) {
             k.rawRecords = {passtest::deltaRecord(passtest::uuidOf(7), "Thumbs.db", "1")};
         }),
         true, "", false, 30, true, 1},
        // The delta expects the folder's stored status set, or it is refused.
        {"1,234 records",
         [this, many, manyNames, fault] {
             // Belongs in the action, not before the loop, because SetUp gives each row a fresh
             // database.
             storeLocalCopies(*m_db, m_syncDir->path(), manyNames);
             // Both status sets name version 9999, so the folder is complete after this reply and
             // no second round follows; the loop expects exactly one more delta request.
             testsrv::Fields meta = passtest::deltaMeta("1,234", statusOfVersion(9999), statusOfVersion(9999));
             // The second field is the status set the delta starts from. It must be what the
             // folder has stored at this moment, which is known only after the row's first pass.
             meta[1].second = storedStatus("/alice");
             fault(Fault::withStatus(200, passtest::deltaXml(many, meta)))();
         },
         true, "", false, 30, true, 1234},
        {"thousands separators in sizes and versions",
         [this] {
             // The size has to reach 1000 for a separator to appear: it goes out as "1,500". With
             // new.txt this makes the 2 changes expected.
             model().write("/alice/big.txt", std::string(1500, 'b'));
             model().with([](testsrv::SyncKnobs& k) { k.thousandsSeparators = true; });
         },
         true, "", false, 30, true, 2},
    };
    for (const DeltaFault& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server, database and sync folder for each row, so that a status set or login
        // changed by one fault cannot colour the next row.
        SetUp();
        placeLocalCopies(m_syncDir->path(), manyNames);
        {
            // The worker lives in an inner block so that it is destroyed before TearDown takes
            // away the database and server it uses.
            std::unique_ptr<PassWorker> worker = makeWorker();
            ASSERT_TRUE(worker->doSyncFromServer()); // up to date, first scan asked for
            // Gives the second pass a reason to ask for a delta. With the folder up to date only
            // the folder list would be requested, and the fault would never be met.
            model().write("/alice/new.txt", "x");
            const std::string before = storedStatus("/alice");
            c.apply();
            testfe::clearPostedEvents();
            const std::size_t signInsBefore = signIns();
            testsrv::LogCapture log("Sync");

            EXPECT_EQ(c.result, worker->doSyncFromServer());
            EXPECT_EQ(1u, deltaRequests() - 1); // one more than the first pass made
            EXPECT_TRUE(worker->loggedIn());
            EXPECT_EQ(c.rescan, worker->rescanAfterLogin());
            // Holds for the rows that expect a rescan as well: a failed delta request leads to no
            // new sign-in here, whereas a failed folder list does in FolderRequestOutcomes.
            EXPECT_EQ(signInsBefore, signIns());
            EXPECT_EQ(c.pollInterval, worker->pollInterval());
            EXPECT_EQ(c.statusStored, before != storedStatus("/alice"));
            if (c.changes >= 0) {
                EXPECT_EQ(1u, log.count("FS Need to Process : " + std::to_string(c.changes) + " changes from server"))
                    << log.text();
            }

            const FSActivityList entries = errors();
            // A record skipped alone leaves an entry in the activity log but must not raise an
            // error notice, since the pass succeeded.
            if (!c.skipped.empty()) {
                ASSERT_EQ(1u, entries.size());
                EXPECT_NE(std::string::npos, entries.front()->getMessage().find(c.skipped))
                    << entries.front()->getMessage();
                EXPECT_EQ(1u, log.count("Skipped server record")) << log.text();
                for (const std::string& notice : notices())
                    EXPECT_EQ(std::string::npos, notice.find("Error")) << notice;
            } else if (*c.code) {
                ASSERT_EQ(1u, entries.size());
                // Position 0 means the message has to begin with the code; finding it somewhere
                // inside would not do.
                EXPECT_EQ(0u, entries.front()->getMessage().find(std::string("Error: ZELK-") + c.code + "-"))
                    << entries.front()->getMessage();
                EXPECT_EQ(std::vector<std::string>{entries.front()->getMessage() + "|0"}, notices());
                EXPECT_EQ(1u, workertest::eventsOfType(REFRESH_STATS).size());
            } else {
                EXPECT_TRUE(entries.empty());
                for (const std::string& notice : notices())
                    EXPECT_EQ(std::string::npos, notice.find("Error")) << notice;
            }
            if (std::string(c.name) == "Thumbs.db counted and dropped") {
                EXPECT_EQ(1u, log.count("FCA: Skipped downloading thumbs.db file : Thumbs.db"));
            }
        }
        // A failed ASSERT leaves the test before this call; the TearDown gtest runs itself then
        // does the cleaning up.
        TearDown();
    }
}

// ---- The folder requests' own outcomes ----

struct FolderCase {
    const char* name;
    std::function<void()> apply;
    bool result;
    // Zero in every row: none of these outcomes may leave the worker with a folder to ask a delta
    // for.
    std::size_t deltas;   // delta requests made
    std::size_t signIns;  // sign-ins during the pass
    const char* notice;   // the notice posted; "" none
};

TEST_F(ServerPass, FolderRequestOutcomes) {
    using testsrv::Fault;
    const std::string LIST = "/app/sync/getsyncfolderlist";
    // Kept in a named string because the table holds only a pointer into it; a temporary would be
    // gone before the loop reads the notice.
    const std::string noFolders = NoSyncFoldersErrorCode().getCode();
    // A refusal can come as HTTP 200 with "Authentication Failed" as its body, and it has to lead
    // to one sign-in just as HTTP 500 does. An empty list or a ban on syncing is a valid answer
    // and must not cause a sign-in.
    const std::vector<FolderCase> cases = {
        {"sync not allowed", [this] { model().with([](testsrv::SyncKnobs& k) { k.allowSync = false; }); }, false, 0,
         0, ""},
        {"empty list",
         [this, LIST] {
             // The reply allows syncing and merely lists no folder, which keeps this row apart
             // from the one before it.
             server().setFault(LIST, Fault::withStatus(200, testsrv::recordsXml("syncfolders", "syncfolder", {},
                                                                                {{"allowsync", "1"}})));
         },
         false, 0, 0, ""},
        {"Authentication Failed body",
         [this, LIST] { server().setFault(LIST, Fault::withStatus(200, "Authentication Failed")); }, false, 0, 1, ""},
        {"HTTP 500: signed in again in the same pass",
         [this, LIST] { server().setFault(LIST, Fault::withStatus(500, "down")); }, false, 0, 1, ""},
        {"empty status set reply",
         [this] {
             // Limited sync makes the worker ask for status sets instead of the list, and the
             // server has none for this path.
             m_db->setConfigValue("APP", "LIMITSYNC", "1");
             m_db->addLimitPaths({"/nowhere"});
         },
         false, 0, 0, noFolders.c_str()},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        {
            std::unique_ptr<PassWorker> worker = makeWorker();
            c.apply();
            testfe::clearPostedEvents();
            // The sign-in made while the worker was set up would otherwise be counted among those
            // of the pass.
            server().clearJournal();
            EXPECT_EQ(c.result, worker->doSyncFromServer());
            EXPECT_EQ(c.deltas, deltaRequests());
            EXPECT_EQ(c.signIns, signIns());
            EXPECT_TRUE(worker->loggedIn());
            EXPECT_TRUE(worker->syncFolders().empty());
            if (*c.notice) {
                EXPECT_EQ(std::vector<std::string>{std::string(c.notice) + "|0"}, notices());
                const FSActivityList entries = errors();
                ASSERT_EQ(1u, entries.size());
                EXPECT_EQ(c.notice, entries.front()->getMessage());
            } else {
                EXPECT_TRUE(notices().empty());
                EXPECT_TRUE(errors().empty());
            }
        }
        TearDown();
    }
}

TEST_F(ServerPass, ATeamFolderOfAnotherAccountIsToldAndSkipped) {
    model().addSyncFolder(USER, {"/SHARED/teamx", true, "otheracct", false});
    // The worker is set up for the team folder of "teamacct" while the server offers that of
    // "otheracct"; the difference between the two is what triggers the notice.
    std::unique_ptr<PassWorker> worker = makeWorker({{"teamfoldername", "Team"}, {"teamfolderaccount", "teamacct"}});
    testfe::clearPostedEvents();
    // Skipping the mismatched folder is no failure: the pass still succeeds on the strength of
    // "/alice".
    EXPECT_TRUE(worker->doSyncFromServer());
    const auto deltas = server().journalFor("/app/sync/getsyncdelta");
    ASSERT_EQ(1u, deltas.size());
    EXPECT_NE(std::string::npos, deltas[0].target.find("&path=%2Falice"));
    EXPECT_EQ(std::vector<std::string>{"Team Folder available locally is not matching Server configured, Sync needs "
                                       "restart|0"},
              notices());
}

// ---- Signing in again ----

struct ReloginCase {
    const char* name;
    // Either action may be nullptr, and an empty std::function throws when called, so the loop
    // tests both before use.
    std::function<void()> before; // before the worker signs in
    std::function<void()> after;  // after it signed in
    int pollInterval;             // with "syncfrequency" 30
    // Events other than REFRESH_STATS; with an activity entry, its notice.
    std::vector<std::pair<int, std::string>> events;
    bool activityEntry; // a "Failed to Login! " entry is stored
};

TEST_F(ServerPass, FailedSignInsAtTheEndOfAPass) {
    // Refusals that need the user, such as a bad password or an expired device session, slow
    // polling from 30 to 600 and open a dialog. Faults that may pass by themselves slow it to 120
    // only, and of these just the server's error is written to the activity log.
    const std::vector<ReloginCase> cases = {
        {"bad password", [this] { set(Cirvault::PASSWORD_KEY, "wrong"); }, nullptr, 600,
         {{SHOW_NOTIFICATION, "Login Failed, relogin - Invalid username or password|2"}, {SHOW_2FA_DIALOG, "|0"}},
         false},
        {"second factor", [this] { state().requireSecondFactor(USER, "123456"); }, nullptr, 600,
         {{SHOW_NOTIFICATION, "Login Failed, relogin - |2"}, {SHOW_2FA_DIALOG, "|0"}}, false},
        {"device session timed out",
         [this] {
             set(Cirvault::LOGINMODE_KEY, "1");
             // Built after the login mode is set, so that the connector works with the device
             // settings. The request for access must come before the code is read, because it
             // registers the device with the server.
             Cirvault::CVConnector device = connector();
             ASSERT_TRUE(device.requestDeviceAccess());
             set(Cirvault::DEV_AUTH_CODE_KEY, state().deviceCode(USER));
             // Expired only after the valid code was stored: the worker then presents the right
             // code for a dead session, which has to be told apart from a wrong code.
             state().expireDeviceSession(USER);
         },
         nullptr, 600, {{SHOW_NOTIFICATION, "Device Session Timedout, relogin|2"}, {SHOW_AUTHCODE_TIMEOUT_DIALOG, "|0"}},
         false},
        // Multicast: the kernel refuses a TCP connection at once as
        // "network unreachable".
        {"network unreachable", nullptr, [this] { set(Cirvault::URL_KEY, "http://224.0.0.1:9"); }, 120, {}, false},
        {"server error", [this] { server().setFault("/core/loginguest", testsrv::Fault::withStatus(500)); }, nullptr,
         120, {}, true},
    };
    for (const ReloginCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        {
            if (c.before)
                c.before();
            std::unique_ptr<PassWorker> worker = makeWorker({}, false);
            // The result is left unchecked because it differs by row: the sign-in works where the
            // address is spoiled only afterwards.
            worker->signIn();
            if (c.after)
                c.after();
            // The failed sign-in above may have posted its own events; only those of the pass are
            // compared.
            testfe::clearPostedEvents();
            EXPECT_FALSE(worker->doSyncFromServer());
            EXPECT_FALSE(worker->loggedIn());
            EXPECT_EQ(c.pollInterval, worker->pollInterval());
            std::vector<std::pair<int, std::string>> events;
            for (const testfe::PostedEvent& e : testfe::postedEvents()) {
                if (e.type != REFRESH_STATS)
                    events.emplace_back(e.type, e.text + "|" + std::to_string(e.value));
            }
            const FSActivityList entries = errors();
            ASSERT_EQ(c.activityEntry ? 1u : 0u, entries.size());
            std::vector<std::pair<int, std::string>> expected = c.events;
            // The text of the entry is not known beforehand, so its notice is built from the entry
            // itself and expected after the row's own events.
            if (c.activityEntry) {
                EXPECT_EQ(0u, entries.front()->getMessage().find("Failed to Login! "));
                expected.emplace_back(SHOW_NOTIFICATION, entries.front()->getMessage() + "|0");
            }
            EXPECT_EQ(expected, events);
            EXPECT_EQ(0, worker->queued()); // no first scan without the server
        }
        TearDown();
    }
}

TEST_F(ServerPass, LoginFailureIsReportedAtMostHourly) {
    server().setFault("/core/loginguest", testsrv::Fault::withStatus(500));
    std::unique_ptr<PassWorker> worker = makeWorker({}, false);
    ASSERT_FALSE(worker->signIn());
    const Poco::Timestamp start = m_clock->now();
    // Seconds after the start and the number of entries by then. The limit is inclusive: nothing
    // new at 3599, a second entry at 3600. That entry starts a new hour, so 3630 adds none and
    // 7201 brings the third.
    const std::vector<std::pair<Poco::Timestamp::TimeDiff, std::size_t>> steps = {
        {0, 1}, {59 * 60 + 59, 1}, {60 * 60, 2}, {60 * 60 + 30, 2}, {2 * 60 * 60 + 1, 3}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.first);
        // Moves the test clock instead of waiting; each step is counted from the start, not from
        // the step before.
        m_clock->set(start + step.first * SECOND);
        EXPECT_FALSE(worker->doSyncFromServer());
        EXPECT_EQ(step.second, errors().size());
    }
}

TEST_F(ServerPass, ASignInThatWorksAgainAsksForARescan) {
    std::unique_ptr<PassWorker> worker = makeWorker({}, false);
    server().setFault("/core/loginguest", testsrv::Fault::withStatus(500));
    EXPECT_FALSE(worker->signIn());
    server().clearFaults();
    // The pass does no folder work without a login; it signs in again.
    EXPECT_FALSE(worker->doSyncFromServer());
    // The pass answers false although the login is back, because its folder work was left out. The
    // folders follow on the next pass, which comes at the normal interval.
    EXPECT_TRUE(worker->loggedIn());
    EXPECT_EQ(0u, server().requestCount("/app/sync/getsyncfolderlist"));
    EXPECT_EQ(30, worker->pollInterval());
    EXPECT_TRUE(worker->rescanAfterLogin());
}

// ---- The first-scan request ----

TEST_F(ServerPass, FirstScanIsAskedForOncePerStartup) {
    std::unique_ptr<PassWorker> worker = makeWorker();
    // Stays in force until it is cleared, so the sign-in that follows the failure cannot hide it
    // within the same pass.
    server().setFault("/app/sync/getsyncfolderlist", testsrv::Fault::withStatus(500));
    EXPECT_FALSE(worker->doSyncFromServer());
    EXPECT_EQ(0, worker->queued()); // nothing heard from the server yet
    server().clearFaults();

    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ(1, worker->queued());
    // The failed pass signed in again, which by itself would ask for a rescan; one full scan is
    // enough, so only the first-scan request remains.
    EXPECT_FALSE(worker->rescanAfterLogin()); // the first scan stands for it
    EXPECT_TRUE(worker->doSyncFromServer());
    // Nothing takes entries off the queue in this test, so its length equals the number of scans
    // asked for so far.
    EXPECT_EQ(1, worker->queued());

    // Started again.
    worker->readSettings(settings, "Network", "", "");
    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ(2, worker->queued());
}

// ---- A pass answers for every folder ----

TEST_F(ServerPass, AFailedFolderFailsThePassEvenWhenALaterOneSucceeds) {
    model().addSyncFolder(USER, {"/SHARED/bob", false, "", false});
    server().writeFile("/SHARED/bob/b.txt", "b");
    std::unique_ptr<PassWorker> worker = makeWorker();
    testsrv::Fault once = testsrv::Fault::withStatus(500, "down");
    // Only the first delta request fails. That is the one for "/alice", which is asked for before
    // "/SHARED/bob".
    once.times = 1;
    server().setFault("/app/sync/getsyncdelta", once);

    EXPECT_FALSE(worker->doSyncFromServer());
    EXPECT_EQ(2u, deltaRequests());
    // The failed folder keeps no status set, so it still counts as changed and is fetched whole by
    // the next pass.
    EXPECT_EQ("", storedStatus("/alice"));
    EXPECT_EQ(model().statusSet(USER, "/SHARED/bob"), storedStatus("/SHARED/bob"));

    // The next pass brings the first folder in.
    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
}

TEST_F(ServerPass, AFailedRepetitionFailsThePass) {
    std::unique_ptr<PassWorker> worker = makeWorker();
    placeLocalCopies(m_syncDir->path(), {"one.txt"});
    ASSERT_TRUE(m_db->FSSyncRecordAdd(localCopyRecord(1, "one.txt").get(), ""));
    scriptDeltas();
    m_script->add(passtest::deltaXml({passtest::deltaRecord(passtest::uuidOf(1), "one.txt", "1")},
                                     passtest::deltaMeta("1", statusOfVersion(1), statusOfVersion(2))));
    // A record count that is no number spoils the second round. Compare the empty repetition
    // further up: there the pass succeeds, here it fails, and in both the first round's version 1
    // stays stored.
    m_script->add(passtest::deltaXml({}, passtest::deltaMeta("oops", statusOfVersion(2), statusOfVersion(2))));
    EXPECT_FALSE(worker->doSyncFromServer());
    EXPECT_EQ(2u, deltaRequests());
    EXPECT_EQ(statusOfVersion(1), storedStatus("/alice"));
}

// ---- Sessions ----

// The three requests go out on the connector's sessions (here: through its
// proxy with credentials) and nothing secret reaches a log.
TEST_F(ServerPass, RequestsUseTheConnectorsSessionsAndLogNoSecrets) {
    const std::string proxyPassword = "proxy-pass-4711";
    testsrv::TinyProxy::Options options;
    options.user = "puser";
    options.password = proxyPassword;
    testsrv::TinyProxy proxy(options);
    server().writeFile("/alice/a.txt", "abc");
    std::unique_ptr<PassWorker> worker = makeWorker({{Cirvault::HTTP_PROXY_HOST, proxy.host()},
                                                     {Cirvault::HTTP_PROXY_PORT, std::to_string(proxy.port())},
                                                     {Cirvault::HTTP_PROXY_USER, "puser"},
                                                     {Cirvault::HTTP_PROXY_PASSWORD, proxyPassword}});
    std::string sessionValue;
    for (const Poco::Net::HTTPCookie& cookie : worker->connector()->getCookies()) {
        if (cookie.getName() == testsrv::TestServer::SESSION_COOKIE)
            sessionValue = cookie.getValue();
    }
    // An empty value would be found in any text, so the Cookie check below would prove nothing.
    ASSERT_FALSE(sessionValue.empty());

    testsrv::LogCapture sync("Sync");
    testsrv::LogCapture root("root");
    EXPECT_TRUE(worker->doSyncFromServer());
    // Switched while the worker exists, so the second pass has to pick it up and use the other
    // folder request. Nothing changed in between, hence still a single delta request for both
    // passes.
    m_db->setConfigValue("APP", "LIMITSYNC", "1");
    m_db->addLimitPaths({"/alice"});
    EXPECT_TRUE(worker->doSyncFromServer());

    for (const char* path :
         {"/app/sync/getsyncfolderlist", "/app/sync/getsyncfolderstatusset", "/app/sync/getsyncdelta"}) {
        SCOPED_TRACE(path);
        const auto entries = server().journalFor(path);
        ASSERT_EQ(1u, entries.size());
        // The Via header is added by the proxy, so it shows that the request did not go to the
        // server directly.
        EXPECT_NE(std::string::npos, entries[0].header("Via").find("tinyproxy"));
        EXPECT_NE(std::string::npos, entries[0].header("Cookie").find(sessionValue));
    }
    // The log may hold the request line, at debug level; the loop below makes sure that neither
    // the session nor the proxy password comes with it.
    EXPECT_EQ(1u, sync.count("Req : /app/sync/getsyncfolderlist?v=1&friendly=Desk%20top%261",
                             Poco::Message::PRIO_DEBUG));
    for (const testsrv::LogCapture* log : {&sync, &root}) {
        EXPECT_FALSE(log->contains(sessionValue)) << log->text();
        EXPECT_FALSE(log->contains("Cookie")) << log->text();
        EXPECT_FALSE(log->contains(proxyPassword)) << log->text();
    }
}

// ---- HTTPS ----

TEST_F(ServerPass, RunsOverHttpsWithTheConfiguredCAOnly) {
    testsrv::TempDir pkiDir("ppki");
    testsrv::TestPki pki(pkiDir.path());
    const testsrv::CertFiles ca = pki.createCA("testca");
    const testsrv::CertFiles good = pki.issueServerCert(ca, "server");
    // The certificate is well formed but signed by a CA that the client trust written below does
    // not contain.
    const testsrv::CertFiles rogue = pki.issueServerCert(pki.createCA("otherca"), "rogue");
    testfiles::writeClientTrust(pki, ca, pkiDir.path());
    testfiles::initClientTls(pkiDir.path());

    // The refused server first: the pass over the good one marks the sync
    // folder as that server's, which then refuses any other server's.
    for (const auto& c : {std::make_pair(rogue, false), std::make_pair(good, true)}) {
        SCOPED_TRACE(c.second ? "signed by the configured CA" : "signed by another CA");
        testsrv::TestServer https(testfiles::httpsOptions(c.first));
        https.addAccount(USER, PASSWORD);
        https.writeFile("/alice/a.txt", "abc");
        set(Cirvault::URL_KEY, https.baseUrl());
        std::unique_ptr<PassWorker> worker = makeWorker({}, false);
        if (c.second) {
            ASSERT_TRUE(worker->signIn());
            EXPECT_TRUE(worker->doSyncFromServer());
            ASSERT_EQ(1u, https.requestCount("/app/sync/getsyncdelta"));
            EXPECT_TRUE(https.journalFor("/app/sync/getsyncdelta")[0].secure);
            EXPECT_EQ(testsrv::syncModel(https)->statusSet(USER, "/alice"), storedStatus("/alice"));
        } else {
            // A session from before: the pass's requests meet the server's certificate.
            worker->connector() = std::make_shared<Cirvault::CVConnector>(
                settings, false, "Tessary", conntest::cookies({{testsrv::TestServer::SESSION_COOKIE, "s-1"}}));
            // Signing in would already fail on the certificate, and a worker without a login skips
            // its folder work. Marking it as logged in sends the pass on to the folder list
            // request, which is what has to be refused.
            worker->setLoggedIn(true);
            EXPECT_FALSE(worker->doSyncFromServer());
            EXPECT_FALSE(worker->loggedIn());
            // The handshake breaks off before any HTTP is sent, so the session cookie never
            // reaches this server.
            EXPECT_EQ(0u, https.requestCount("/app/sync/getsyncfolderlist"));
        }
    }
}


// More records with names XML cannot carry than the reader keeps by name:
// the first ones get an entry each, the rest one log line with their
// count, and all of them count against the reply's number of records, so
// the rest of the delta applies and the status set moves on.
TEST_F(ServerPass, UnreadableRecordsPastTheKeptOnesStillCount) {
    const std::size_t extra = 2;
    std::vector<testsrv::Fields> controls;
    // With a limit of 10, for example, 12 records would be sent: 10 entries, then one log line
    // saying that 2 more were skipped.
    for (std::size_t i = 0; i < Cirvault::MAX_UNREADABLE_KEPT + extra; ++i)
        controls.push_back(passtest::deltaRecord(passtest::uuidOf(static_cast<unsigned>(i) + 1000),
                                                 "ctl" + std::to_string(i) + "\x01.txt", "7"));
    std::unique_ptr<PassWorker> worker = makeWorker();
    ASSERT_TRUE(worker->doSyncFromServer());
    model().write("/alice/new.txt", "x");
    model().with([controls](testsrv::SyncKnobs& k) { k.rawRecords = controls; });
    const std::string before = storedStatus("/alice");
    testsrv::LogCapture log("Sync");

    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_NE(before, storedStatus("/alice"));
    // The one change is new.txt. It is applied only if all the unreadable records, kept by name or
    // not, are counted; otherwise the reply would fail as having a wrong count.
    EXPECT_EQ(1u, log.count("FS Need to Process : 1 changes from server")) << log.text();
    EXPECT_EQ(Cirvault::MAX_UNREADABLE_KEPT, errors().size());
    EXPECT_EQ(1u, log.count("Skipped " + std::to_string(extra) + " more server records")) << log.text();
}

} // namespace
