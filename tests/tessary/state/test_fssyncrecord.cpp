/*
 * Builds sync records by each route they can arrive and checks every field through the getters.
 * Delta tests start from one good set of text fields, change a few, and hand the result to
 * fromSAXRecord, which maps server paths to local ones and answers false for input it refuses. The
 * other tests go through the constructors, the row form (saveFSRecord and loadFSRecord) and the
 * byte form behind the base class. The last two pin down how records share texts in memory without
 * one record's setter changing another's value. The tables depend on the good record being
 * accepted as it stands, so a change to it touches nearly every delta test.
 */
#include "common/ScopedTimeZone.h"
#include "FSSyncRecord.h"
#include "SyncRecordCompare.h"

#include "LogCapture.h"
#include "RecordList.h"
#include "UtilText.h"
#include "Variant.h"

#include <Poco/DateTime.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using Orvane::Sync::FSSyncRecord;
using Orvane::Sync::FSSyncRecordPtr;
using testrec::ACCOUNT;
using testrec::NETWORK;
using testrec::PROFILE;
using testrec::TEAM;

namespace {

// Kept in lower case because the tests compare it with getId().toString() and with ids inside log
// messages, both as plain text.
const std::string ID = "6f1c1a3e-8f0a-4c3b-9a55-0d5c0f3b2a11";
const std::string SYNC_FOLDER = "/user7";

// 2021-03-04 05:06:07 UTC in 100-ns ticks since 1582-10-15.
const std::int64_t T_2021_03_04_050607 = 1614834367LL * 10000000LL + 122192928000000000LL;

// A well-formed delta record of a file in My Files.
RecordMap::Map goodRecord() {
    // The fields depend on each other: fullpath must end in name, so a row that changes one of
    // them usually has to change the other to stay acceptable. The size carries a thousands
    // separator on purpose, so the plain case already covers its removal.
    return {
        {"id", ID},
        {"updateversion", "12"},
        {"updatepeer", "server"},
        {"createversion", "3"},
        {"createpeer", "client"},
        {"isdeleted", "0"},
        {"type", "1"},
        {"flags", ""},
        {"name", "a.txt"},
        {"parent", "/user7/docs"},
        {"fullpath", "/user7/docs/a.txt"},
        {"size", "1,024"},
        {"modified", "2021-03-04 05:06:07"},
        {"attribs", "x"},
        {"friendly", "A file"},
    };
}

// Applies changes to the good record: a value sets the key, nullopt-like
// marker "<absent>" removes it.
const char* const ABSENT = "<absent>";
RecordMap::Map with(std::map<std::string, std::string> changes) {
    // Works on a fresh copy, so rows cannot affect one another.
    RecordMap::Map rec = goodRecord();
    for (auto& kv : changes) {
        // This compares the text, since one side is a std::string; an empty value therefore stays
        // a present but empty field, which the tables treat differently from an absent one.
        if (kv.second == ABSENT)
            rec.erase(kv.first);
        else
            rec[kv.first] = kv.second;
    }
    return rec;
}

// The one way the tables reach fromSAXRecord: profile, sync folder and the network, team and
// account names stay fixed, so a different result can come only from the fields.
bool readDelta(FSSyncRecord& rec, const RecordMap::Map& fields,
               const std::string& profile = PROFILE) {
    return rec.fromSAXRecord(profile, SYNC_FOLDER, Cirvault::makeRecord(fields), NETWORK, TEAM,
                             ACCOUNT);
}

// The NUL is added as a counted string because a literal passed as const char* would end at it.
// withNul("a", ".txt") is 6 characters long: one, the NUL, then four.
std::string withNul(const std::string& a, const std::string& b) {
    return a + std::string(1, '\0') + b;
}

} // namespace

TEST(FSSyncRecordDelta, ReadsAGoodRecord) {
    FSSyncRecord rec;
    ASSERT_TRUE(readDelta(rec, goodRecord()));
    EXPECT_EQ(rec.getId().toString(), ID);
    EXPECT_EQ(rec.getUpdateVersion(), 12);
    EXPECT_EQ(rec.getUpdatePeer(), "server");
    EXPECT_EQ(rec.getCreateVersion(), 3);
    EXPECT_EQ(rec.getCreatePeer(), "client");
    EXPECT_EQ(rec.getDeleted(), 0);
    EXPECT_EQ(rec.getType(), 1);
    EXPECT_EQ(rec.getFlags(), "");
    EXPECT_EQ(rec.getName(), "a.txt");
    EXPECT_EQ(rec.getParent(), "/user7/docs");
    // The profile's own root "/user7" is swapped for "My Files" and the rest, "/docs", is kept.
    EXPECT_EQ(rec.getLocalParent(), "My Files/docs");
    EXPECT_EQ(rec.getFullPath(), "/user7/docs/a.txt");
    EXPECT_EQ(rec.getLocalFullPath(), "My Files/docs/a.txt");
    EXPECT_EQ(rec.getSize(), 1024);
    // The expected number is 1614834367 * 10,000,000 + 122192928000000000 = 138341271670000000
    // ticks.
    EXPECT_EQ(rec.getModified(), T_2021_03_04_050607);
    EXPECT_EQ(rec.getAttribs(), "x");
    EXPECT_EQ(rec.getFriendlyName(), "A file");
    EXPECT_EQ(rec.getSyncFolderPath(), SYNC_FOLDER);
    // Local-only fields are not part of a delta record.
    EXPECT_EQ(rec.getFileCRC(), "");
    // A local scan supplies these, so reading a delta must leave them at their defaults.
    EXPECT_EQ(rec.getFileModTime(), "");
    EXPECT_EQ(rec.getFileID(), "");
}

TEST(FSSyncRecordDelta, AcceptTable) {
    // The changes are laid over the good record; check then looks at just the fields the row is
    // about.
    struct Case {
        const char* what;
        std::map<std::string, std::string> changes;
        std::function<void(const FSSyncRecord&)> check;
    };
    const std::vector<Case> cases = {
        {"size with separators", {{"size", "1,234,567,890,123"}},
         [](const FSSyncRecord& r) { EXPECT_EQ(r.getSize(), 1234567890123LL); }},
        {"largest size", {{"size", "9223372036854775807"}},
         [](const FSSyncRecord& r) { EXPECT_EQ(r.getSize(), INT64_MAX); }},
        {"zero size", {{"size", "0"}}, [](const FSSyncRecord& r) { EXPECT_EQ(r.getSize(), 0); }},
        {"deleted record", {{"isdeleted", "1"}},
         [](const FSSyncRecord& r) { EXPECT_TRUE(r.isDeleted()); }},
        {"large versions", {{"updateversion", "138,341,271,670,000,000"}},
         [](const FSSyncRecord& r) { EXPECT_EQ(r.getUpdateVersion(), 138341271670000000LL); }},
        {"server-root parent", {{"parent", "/"}, {"fullpath", "/user7"}, {"name", "user7"}, {"type", "0"}},
         [](const FSSyncRecord& r) {
             // A parent of "/" is stored as an empty text on both sides, as the server root has no
             // local counterpart. The full path "/user7" is still accepted, because its last piece
             // equals the name "user7", and it maps to the bare root "My Files".
             EXPECT_EQ(r.getParent(), "");
             EXPECT_EQ(r.getLocalParent(), "");
             EXPECT_EQ(r.getLocalFullPath(), "My Files");
             EXPECT_EQ(r.getType(), 0);
         }},
        {"file at the profile root", {{"parent", "/user7"}, {"fullpath", "/user7/a.txt"}},
         [](const FSSyncRecord& r) {
             // Here the parent is exactly the profile root, so nothing follows "My Files" and no
             // trailing separator may appear.
             EXPECT_EQ(r.getLocalParent(), "My Files");
             EXPECT_EQ(r.getLocalFullPath(), "My Files/a.txt");
         }},
        {"shared item", {{"parent", "/SHARED/bob"}, {"fullpath", "/SHARED/bob/a.txt"}},
         [](const FSSyncRecord& r) {
             // "/SHARED" gives way to "Shared with Me" and the owner's folder stays. The next
             // row's "/SHARED/tfacct/t" begins the same way yet lands under "Team Folders", so the
             // longer prefix has to win over the general one.
             EXPECT_EQ(r.getLocalParent(), "Shared with Me/bob");
             EXPECT_EQ(r.getLocalFullPath(), "Shared with Me/bob/a.txt");
         }},
        {"team folder item", {{"parent", "/SHARED/tfacct/t"}, {"fullpath", "/SHARED/tfacct/t/a.txt"}},
         [](const FSSyncRecord& r) { EXPECT_EQ(r.getLocalFullPath(), "Team Folders/t/a.txt"); }},
        {"network folder item", {{"parent", "/EXTERNAL/n"}, {"fullpath", "/EXTERNAL/n/a.txt"}},
         [](const FSSyncRecord& r) { EXPECT_EQ(r.getLocalFullPath(), "Network Folders/n/a.txt"); }},
        {"non-ASCII names",
         {{"name", "Résumé 日本.txt"}, {"parent", "/user7/Dokumente"},
          {"fullpath", "/user7/Dokumente/Résumé 日本.txt"}},
         [](const FSSyncRecord& r) {
             // Names outside ASCII must come through byte for byte, both in the name itself and at
             // the end of the mapped path, where the two are compared.
             EXPECT_EQ(r.getName(), "Résumé 日本.txt");
             EXPECT_EQ(r.getLocalFullPath(), "My Files/Dokumente/Résumé 日本.txt");
         }},
        {"dotted names that are ordinary", {{"name", "..."}, {"fullpath", "/user7/docs/..."}},
         [](const FSSyncRecord& r) { EXPECT_EQ(r.getLocalFullPath(), "My Files/docs/..."); }},
        {"missing modified leaves 0", {{"modified", ABSENT}},
         [](const FSSyncRecord& r) { EXPECT_EQ(r.getModified(), 0); }},
        {"empty modified leaves 0", {{"modified", ""}},
         [](const FSSyncRecord& r) { EXPECT_EQ(r.getModified(), 0); }},
        {"single-digit time fields", {{"modified", "2021-3-4 5:6:7"}},
         [](const FSSyncRecord& r) { EXPECT_EQ(r.getModified(), T_2021_03_04_050607); }},
        {"missing optional texts", {{"attribs", ABSENT}, {"friendly", ABSENT}, {"updatepeer", ABSENT}},
         [](const FSSyncRecord& r) {
             // These texts may be absent and then stay empty, unlike id, versions, isdeleted and
             // size, whose absence rejects the record.
             EXPECT_EQ(r.getAttribs(), "");
             EXPECT_EQ(r.getFriendlyName(), "");
             EXPECT_EQ(r.getUpdatePeer(), "");
         }},
        {"SKIP record whose path maps nowhere", {{"flags", "SKIP"}, {"fullpath", "/nowhere/x"}, {"parent", "/nowhere"}},
         [](const FSSyncRecord& r) {
             // With SKIP the four paths are replaced by the word itself and no mapping is tried;
             // "/nowhere/x" would otherwise be refused. The comparison of the path's last piece
             // with the name is left out too, since "x" is not "a.txt". The remaining fields are
             // read as usual, and the name itself is still checked, as the last row of RejectTable
             // shows.
             EXPECT_EQ(r.getParent(), "SKIP");
             EXPECT_EQ(r.getFullPath(), "SKIP");
             EXPECT_EQ(r.getLocalParent(), "SKIP");
             EXPECT_EQ(r.getLocalFullPath(), "SKIP");
             EXPECT_EQ(r.getUpdateVersion(), 12);
             EXPECT_EQ(r.getId().toString(), ID);
             EXPECT_EQ(r.getSize(), 1024);
         }},
        {"SKIP record with hostile paths", {{"flags", "SKIP"}, {"fullpath", "/user7/../../x"}},
         [](const FSSyncRecord& r) { EXPECT_EQ(r.getLocalFullPath(), "SKIP"); }},
        {"full path with a trailing separator", {{"fullpath", "/user7/docs/a.txt/"}},
         [](const FSSyncRecord& r) { EXPECT_EQ(r.getLocalFullPath(), "My Files/docs/a.txt"); }},
        {"other flag words map paths normally", {{"flags", "READONLY"}},
         [](const FSSyncRecord& r) {
             // Other flag texts are simply stored; READONLY must not trigger the path replacement
             // that SKIP does.
             EXPECT_EQ(r.getFlags(), "READONLY");
             EXPECT_EQ(r.getLocalFullPath(), "My Files/docs/a.txt");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new record for each row, so a value left by an earlier row cannot pass for one read
        // now.
        FSSyncRecord rec;
        // ASSERT ends the whole test at the first refused row; going on would run check on a
        // half-filled record.
        ASSERT_TRUE(readDelta(rec, with(c.changes)));
        c.check(rec);
    }
}

TEST(FSSyncRecordDelta, RejectTable) {
    // Here a row has no check function, because refusal is the whole expected result.
    struct Case {
        const char* what;
        std::map<std::string, std::string> changes;
    };
    // Several rows sit one step past an accepted value: size 9223372036854775807 is read in
    // AcceptTable, while 9223372036854775808 is refused here. For isdeleted, 3000000000 is above
    // the signed 32-bit limit of 2147483647. In the last group the path often maps correctly, as
    // "/user7/docs" does, but its last piece "docs" is not the name "a.txt", and that alone
    // rejects the record.
    const std::vector<Case> cases = {
        // numbers
        {"missing update version", {{"updateversion", ABSENT}}},
        {"empty update version", {{"updateversion", ""}}},
        {"non-numeric update version", {{"updateversion", "12a"}}},
        {"empty create version", {{"createversion", ""}}},
        {"missing isdeleted", {{"isdeleted", ABSENT}}},
        {"isdeleted beyond 32 bits", {{"isdeleted", "3000000000"}}},
        {"empty type", {{"type", ""}}},
        {"missing size", {{"size", ABSENT}}},
        {"empty size", {{"size", ""}}},
        {"separators without digits", {{"size", ","}}},
        {"sign without digits", {{"size", "-"}}},
        {"size with a blank inside", {{"size", "1 024"}}},
        {"size with a decimal point", {{"size", "10.5"}}},
        {"size beyond 64 bits", {{"size", "9223372036854775808"}}},
        // identity
        {"missing id", {{"id", ABSENT}}},
        {"bad id", {{"id", "not-a-uuid"}}},
        {"truncated id", {{"id", "6f1c1a3e-8f0a-4c3b-9a55"}}},
        // dates
        {"garbage date", {{"modified", "garbage"}}},
        {"impossible day", {{"modified", "2021-02-30 00:00:00"}}},
        {"month out of range", {{"modified", "2021-13-04 05:06:07"}}},
        {"ISO separator", {{"modified", "2021-03-04T05:06:07"}}},
        {"trailing zone", {{"modified", "2021-03-04 05:06:07Z"}}},
        {"date without time", {{"modified", "2021-03-04"}}},
        {"epoch seconds", {{"modified", "1614834367"}}},
        // paths outside every root
        {"unmapped full path", {{"fullpath", "/other/x"}}},
        {"empty full path", {{"fullpath", ""}}},
        {"case-different profile", {{"fullpath", "/USER7/x"}}},
        {"server root as full path", {{"fullpath", "/"}}},
        // what a hostile server could send
        {"parent references in full path", {{"fullpath", "/user7/../../x"}}},
        {"escape through shared", {{"fullpath", "/SHARED/../../etc/passwd"}}},
        {"escape through a team folder", {{"fullpath", "/SHARED/tfacct/../../../x"}}},
        {"escape through network folders", {{"fullpath", "/EXTERNAL/.."}}},
        {"current-folder piece", {{"fullpath", "/user7/./a.txt"}}},
        {"NUL in full path", {{"fullpath", withNul("/user7/a", "/../../x")}}},
        // the full path must end in the record's own name
        {"full path of the profile root", {{"fullpath", "/user7"}}},
        {"full path of the parent folder", {{"fullpath", "/user7/docs"}}},
        {"full path of another item", {{"fullpath", "/user7/docs/b.txt"}}},
        {"full path of a shared owner's folder", {{"fullpath", "/SHARED/bob"}}},
        {"full path of the team folder root", {{"fullpath", "/SHARED/tfacct"}}},
        {"full path of the network folder root", {{"fullpath", "/EXTERNAL"}}},
        {"name of the parent folder", {{"name", "docs"}}},
        {"empty name", {{"name", ""}}},
        {"name differing in case", {{"name", "A.txt"}}},
        {"name with separator", {{"name", "../x"}}},
        {"name with plain separator", {{"name", "docs/a.txt"}}},
        {"name is parent reference", {{"name", ".."}, {"fullpath", "/user7/docs/.."}}},
        {"name is current folder", {{"name", "."}}},
        {"name with NUL", {{"name", withNul("a", ".txt")}}},
        {"SKIP record with parent-reference name", {{"flags", "SKIP"}, {"name", ".."}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FSSyncRecord rec;
        // Starts as true so that an exception, which skips the assignment below, also fails the
        // EXPECT_FALSE.
        bool ok = true;
        // Bad ids and dates must come back as false; callers are not expected to catch anything
        // from the reader.
        EXPECT_NO_THROW(ok = readDelta(rec, with(c.changes)));
        EXPECT_FALSE(ok);
    }
}

// An empty pointer is answered with false before anything is read from it.
TEST(FSSyncRecordDelta, NullRecordIsRejected) {
    FSSyncRecord rec;
    EXPECT_FALSE(rec.fromSAXRecord(PROFILE, SYNC_FOLDER, Cirvault::RecordPtr(), NETWORK, TEAM, ACCOUNT));
}

// The fields are read in a fixed order, and a refusal stops at the bad one without undoing the
// rest. A caller that gets false therefore holds a partly filled record and must not use it as a
// whole one.
TEST(FSSyncRecordDelta, RejectionKeepsFieldsReadSoFar) {
    FSSyncRecord rec;
    ASSERT_FALSE(readDelta(rec, with({{"size", "lots"}})));
    EXPECT_EQ(rec.getSyncFolderPath(), SYNC_FOLDER);
    EXPECT_EQ(rec.getId().toString(), ID);
    EXPECT_EQ(rec.getUpdateVersion(), 12);
    // The paths are mapped before the size is read, so they are already in place.
    EXPECT_EQ(rec.getLocalFullPath(), "My Files/docs/a.txt");
    EXPECT_EQ(rec.getSize(), 0);
    // The good record has "x" here; an empty text shows that reading stopped before attribs.
    EXPECT_EQ(rec.getAttribs(), "");
}

TEST(FSSyncRecordDelta, RejectionsAreLoggedOnTheSyncLogger) {
    // Must exist before the first read, as it can only hold messages logged during its lifetime.
    // The record below is reused, but the expected messages differ, so an earlier one cannot
    // satisfy a later check.
    testsrv::LogCapture log("Sync");
    FSSyncRecord rec;

    ASSERT_FALSE(readDelta(rec, with({{"updateversion", ""}})));
    // Unreadable numbers are logged at trace level, while path, name and date refusals below are
    // errors. The wording is matched as it is logged, so changing a message means changing it here
    // as well.
    EXPECT_TRUE(log.contains("fromSAXRecordBad Update Version for ID " + ID, Poco::Message::PRIO_TRACE));

    ASSERT_FALSE(readDelta(rec, with({{"size", ""}})));
    EXPECT_TRUE(log.contains("fromSAXRecord Bad size for ID " + ID, Poco::Message::PRIO_TRACE));

    ASSERT_FALSE(readDelta(rec, with({{"fullpath", "/other/x"}})));
    // The message names both the server path and the profile, the two inputs needed to see why the
    // mapping came out empty.
    EXPECT_TRUE(log.contains("fromSAXRecord Empty Local Full Path trying to translate: /other/x with profile user7",
                             Poco::Message::PRIO_ERROR));

    ASSERT_FALSE(readDelta(rec, with({{"modified", "garbage"}})));
    // A bad date surfaces as a Poco exception inside the reader, which catches it, logs it and
    // returns false.
    EXPECT_TRUE(log.contains("fromSAXRecord Poco Exception caught : ", Poco::Message::PRIO_ERROR));

    ASSERT_FALSE(readDelta(rec, with({{"name", "../x"}})));
    // With this name the full path no longer ends in it either; the expected message shows that
    // the name is judged first.
    EXPECT_TRUE(log.contains("fromSAXRecord Bad name for ID " + ID, Poco::Message::PRIO_ERROR));

    // "/user7" does map, to "My Files", so this refusal comes from the last piece "user7" not
    // being "a.txt", and it gets a message of its own.
    ASSERT_FALSE(readDelta(rec, with({{"fullpath", "/user7"}})));
    EXPECT_TRUE(log.contains("fromSAXRecord Bad fullpath for ID " + ID, Poco::Message::PRIO_ERROR));
}

TEST(FSSyncRecordDelta, ModifiedIsUtcWhateverTheMachineZone) {
    // The delta's times carry no zone and are UTC; the value must not shift
    // with the machine's zone, while the local-time text of it does.
    struct Zone {
        // A POSIX zone text, whose offset is what must be added to local time to get UTC, so the
        // sign is the reverse of the usual one: EST5 is five hours behind UTC and <+0530>-5:30 is
        // five and a half ahead.
        const char* tz;
        // The local text expected for 05:06:07 UTC: minus 5:00 gives 00:06:07, plus 5:30 gives
        // 10:36:07.
        const char* localText;
    };
    const Zone zones[] = {
        {"UTC0", "2021-03-04 05:06:07"},
        {"EST5", "2021-03-04 00:06:07"},
        {"<+0530>-5:30", "2021-03-04 10:36:07"},
    };
    for (const Zone& z : zones) {
        SCOPED_TRACE(z.tz);
        // Lives until the end of the loop body, so both the reading and the conversion to local
        // text run under this zone.
        ScopedTimeZone zone(z.tz);
        FSSyncRecord rec;
        ASSERT_TRUE(readDelta(rec, goodRecord()));
        EXPECT_EQ(rec.getModified(), T_2021_03_04_050607);
        // Ten ticks make one microsecond, the unit Poco::Timestamp holds; a remainder would be
        // lost in the conversion below.
        EXPECT_EQ(rec.getModified() % 10, 0); // whole microseconds
        Poco::DateTime utc(Poco::Timestamp::fromUtcTime(rec.getModified()));
        EXPECT_EQ(Orvane::Util::localTimeStrFromUTCTime(utc), z.localText);
    }
}

TEST(FSSyncRecord, DefaultAndIdentityConstructors) {
    FSSyncRecord empty;
    EXPECT_TRUE(empty.getId().isNull());
    // -1 marks a type not yet set; 0 and 1 are both real values in the delta tables.
    EXPECT_EQ(empty.getType(), -1);
    EXPECT_EQ(empty.getSize(), 0);
    EXPECT_EQ(empty.getModified(), 0);
    EXPECT_EQ(empty.getName(), "");

    Poco::UUID id(ID);
    // The texts after modified (77) run attribs, flags, friendly name, sync folder, local parent,
    // local full path. They are all strings, so two swapped arguments would still compile; the
    // checks below catch some such swaps.
    FSSyncRecord scanned(id, 0, "docs", "/user7", "/user7/docs", 0, 77, "", "", "docs", "/user7",
                         "My Files", "My Files/docs");
    EXPECT_EQ(scanned.getId(), id);
    // This constructor takes no versions, peers or deleted mark, so they start at zero or empty.
    EXPECT_EQ(scanned.getUpdateVersion(), 0);
    EXPECT_EQ(scanned.getCreateVersion(), 0);
    EXPECT_EQ(scanned.getUpdatePeer(), "");
    EXPECT_EQ(scanned.getDeleted(), 0);
    EXPECT_EQ(scanned.getType(), 0);
    EXPECT_EQ(scanned.getModified(), 77);
    EXPECT_EQ(scanned.getLocalParent(), "My Files");
    EXPECT_EQ(scanned.getLocalFullPath(), "My Files/docs");
    EXPECT_EQ(scanned.getFileCRC(), "");
    EXPECT_EQ(scanned.getFileModTime(), "");
    EXPECT_EQ(scanned.getFileID(), "");
}

TEST(FSSyncRecord, DatabaseColumnsRebuildAnEqualRecord) {
    // The sync database keeps one column per field and rebuilds a record with
    // the full constructor; nothing may be lost on the way.
    const FSSyncRecord original = testrec::fullySetRecord();
    // Refers to the base part of the same object without copying it. It brings the id, versions,
    // peers and deleted mark, which the full constructor takes in one piece.
    const Orvane::DataSync::DataSyncRecord& base = original;
    // Most arguments are neighbouring strings, and a wrong order would compile; using a record
    // with its fields filled in is what lets the comparison below notice one.
    FSSyncRecord rebuilt(base, original.getType(), original.getName(), original.getParent(),
                         original.getFullPath(), original.getSize(), original.getModified(),
                         original.getAttribs(), original.getFlags(), original.getFriendlyName(),
                         original.getSyncFolderPath(), original.getLocalParent(),
                         original.getLocalFullPath(), original.getFileCRC(),
                         original.getFileModTime(), original.getFileID());
    EXPECT_TRUE(testrec::sameRecord(original, rebuilt));
    // Compares the base part by its own operator, apart from the field-by-field helper.
    EXPECT_TRUE(static_cast<const Orvane::DataSync::DataSyncRecord&>(rebuilt) == base);

    FSSyncRecord copied(original);
    EXPECT_TRUE(testrec::sameRecord(original, copied));
    FSSyncRecord assigned;
    // Assignment starts from an already built record, so it is checked apart from copy
    // construction.
    assigned = original;
    EXPECT_TRUE(testrec::sameRecord(original, assigned));
}

TEST(FSSyncRecord, RecordFormRoundTrip) {
    const FSSyncRecord original = testrec::fullySetRecord();
    Orvane::Data::VariantRow row = original.saveFSRecord();

    // The stored form: exactly the nine FS entries and the nine base ones,
    // with the documented types.
    EXPECT_EQ(row.getNumFields(), 18u);
    EXPECT_EQ(row["FSTYPE"].getInt(), 1);
    EXPECT_EQ(row["FSNAME"].getString(), "Résumé 日本.txt");
    EXPECT_EQ(row["FSPARENT"].getString(), "/user7/docs");
    EXPECT_EQ(row["FSFULLPATH"].getString(), "/user7/docs/Résumé 日本.txt");
    // 5000000000 does not fit in 32 bits, so this entry has to be a 64-bit one; the same goes for
    // the tick count below.
    EXPECT_EQ(row["FSSIZE"].getInt64(), 5000000000LL);
    EXPECT_EQ(row["FSMODIFIED"].getInt64(), 138341271670000000LL);
    EXPECT_EQ(row["FSATTRIBS"].getString(), "x");
    EXPECT_EQ(row["FSFLAGS"].getString(), "READONLY");
    EXPECT_EQ(row["FSFRIENDLY"].getString(), "Résumé (friendly)");
    EXPECT_EQ(row["BDR_ID"].getString(), ID);

    // Local-only fields keep the receiving record's values.
    FSSyncRecord loaded(Poco::UUID(), -1, "", "", "", 0, 0, "", "", "", "/mine", "Mine",
                        "Mine/x");
    // Recognisable values, different from what the row's source holds, so that an overwrite by
    // loadFSRecord would show.
    loaded.setFileCRC("1");
    loaded.setFileModTime("2000-01-01 00:00:00");
    loaded.setFileID("5");
    loaded.loadFSRecord(row);

    // Six fields are not in the row: sync folder path, local parent, local full path, checksum,
    // file time and file id. The expected result is the original with just those taken from the
    // receiving record.
    FSSyncRecord expected = original;
    expected.setSyncFolderPath("/mine");
    expected.setLocalParent("Mine");
    expected.setLocalFullPath("Mine/x");
    expected.setFileCRC("1");
    expected.setFileModTime("2000-01-01 00:00:00");
    expected.setFileID("5");
    EXPECT_TRUE(testrec::sameRecord(expected, loaded));
}

TEST(FSSyncRecord, ByteFormRoundTripThroughTheBaseClass) {
    FSSyncRecord original = testrec::fullySetRecord();
    // Held through the base pointer on purpose: the call to toRawData must still reach the file
    // record's own form.
    Orvane::DataSync::DataSyncRecordPtr asBase = std::make_shared<FSSyncRecord>(original);
    std::shared_ptr<Orvane::Data::RawData> data = asBase->toRawData();
    ASSERT_TRUE(data);
    // The byte count must equal that of the full 18-entry row; writing just the base entries would
    // give fewer.
    EXPECT_EQ(data->getTotalBytes(), original.saveFSRecord().getSize());

    // The same buffer is written and then read, so it is set back to its start in between.
    data->reset();
    auto loaded = std::make_shared<FSSyncRecord>();
    // The bytes leave out the local-only fields, so they are filled in by hand; otherwise the
    // final comparison would fail on them.
    loaded->setSyncFolderPath(original.getSyncFolderPath());
    loaded->setLocalParent(original.getLocalParent());
    loaded->setLocalFullPath(original.getLocalFullPath());
    loaded->setFileCRC(original.getFileCRC());
    loaded->setFileModTime(original.getFileModTime());
    loaded->setFileID(original.getFileID());
    // Both pointers share one object, so what is read through the base pointer appears in *loaded.
    Orvane::DataSync::DataSyncRecordPtr loadedBase = loaded;
    loadedBase->fromRawData(data);
    EXPECT_TRUE(testrec::sameRecord(original, *loaded));
}

TEST(FSSyncRecord, DefaultRecordRoundTripsWithEmptyTexts) {
    FSSyncRecord original;
    original.setId(Poco::UUID(ID));
    Orvane::Data::VariantRow row = original.saveFSRecord();
    // Begins with its fields filled, so an empty text or a zero in the row has to overwrite
    // something to pass.
    FSSyncRecord loaded = testrec::fullySetRecord();
    loaded.loadFSRecord(row);
    EXPECT_EQ(loaded.getType(), -1);
    EXPECT_EQ(loaded.getName(), "");
    EXPECT_EQ(loaded.getParent(), "");
    EXPECT_EQ(loaded.getFlags(), "");
    EXPECT_EQ(loaded.getSize(), 0);
    EXPECT_EQ(loaded.getUpdatePeer(), "");
    EXPECT_EQ(loaded.getDeleted(), 0);
}

TEST(FSSyncRecord, LoadingARowWithoutAnEntryFailsWithTheTypeError) {
    Orvane::Data::VariantRow row = testrec::fullySetRecord().saveFSRecord();
    // Copies the row entry by entry except the size, leaving the others with their right types, so
    // the missing entry is the sole cause of the failure.
    Orvane::Data::VariantRow partial;
    for (const auto& entry : row.entries())
        if (entry.first != "FSSIZE")
            partial[entry.first] = entry.second;
    FSSyncRecord loaded;
    EXPECT_THROW(loaded.loadFSRecord(partial), Orvane::Data::BadVariantRequest);
    // Entries read before the missing one are in.
    EXPECT_EQ(loaded.getFullPath(), "/user7/docs/Résumé 日本.txt");
    // The source row has a non-zero time; 0 here shows that modified is read after the size and
    // was not reached.
    EXPECT_EQ(loaded.getModified(), 0);

    // The row is complete again, but the type is now a text. It is refused even though "1" could
    // be read as a number: loading does not convert between types.
    row["FSTYPE"] = Orvane::Data::VariantField(std::string("1"));
    EXPECT_THROW(loaded.loadFSRecord(row), Orvane::Data::BadVariantRequest);
}

// The flag is stored as a number, so true and false must become exactly 1 and 0, the values that
// isdeleted carries in a delta.
TEST(FSSyncRecord, SetIsDeleted) {
    FSSyncRecord rec;
    rec.setIsDeleted(true);
    EXPECT_EQ(rec.getDeleted(), 1);
    rec.setIsDeleted(false);
    EXPECT_EQ(rec.getDeleted(), 0);
}

// Records keep a friendly name equal to the item's name only once and share
// repeated texts; every field must still read back as it was set, whatever
// the order of the setters and after copies.
TEST(FSSyncRecord, FriendlyNameStaysWhatWasSetWhenTheNameChanges) {
    // The steps run on an empty record, and their order is the point: the same setters in another
    // order can leave a different way of storing the two names.
    struct Case {
        const char* what;
        std::function<void(FSSyncRecord&)> steps;
        std::string name;
        std::string friendly;
    };
    const std::vector<Case> cases = {
        {"friendly set to the name, then renamed",
         [](FSSyncRecord& r) {
             // After the second call both names are one stored text. The rename must then give the
             // friendly name "a.txt" of its own, or it would silently turn into "b.txt".
             r.setName("a.txt");
             r.setFriendlyName("a.txt");
             r.setName("b.txt");
         },
         "b.txt", "a.txt"},
        {"renamed to the friendly name",
         [](FSSyncRecord& r) {
             // The opposite direction: two different names become equal through setName, and both
             // must still read "Alice".
             r.setName("a.txt");
             r.setFriendlyName("Alice");
             r.setName("Alice");
         },
         "Alice", "Alice"},
        {"friendly left empty, then named", [](FSSyncRecord& r) { r.setName("a.txt"); }, "a.txt", ""},
        {"friendly other than the name, then renamed twice",
         [](FSSyncRecord& r) {
             // The friendly name is set while the name is still empty, so it must not be taken as
             // equal to it, nor change with either rename.
             r.setFriendlyName("Alice");
             r.setName("a.txt");
             r.setName("b.txt");
         },
         "b.txt", "Alice"},
        {"friendly made the name again",
         [](FSSyncRecord& r) {
             // The friendly name goes from shared to separate and back to shared before the last
             // rename, which must again leave "a.txt" behind.
             r.setName("a.txt");
             r.setFriendlyName("Alice");
             r.setFriendlyName("a.txt");
             r.setName("c.txt");
         },
         "c.txt", "a.txt"},
    };
    for (const Case& c : cases) {
        FSSyncRecord rec;
        c.steps(rec);
        EXPECT_EQ(rec.getName(), c.name) << c.what;
        EXPECT_EQ(rec.getFriendlyName(), c.friendly) << c.what;
        FSSyncRecord copy(rec);
        // Renaming the copy must leave the copy's friendly name alone and must not reach back into
        // the record it came from.
        copy.setName("other");
        EXPECT_EQ(copy.getFriendlyName(), c.friendly) << c.what;
        EXPECT_EQ(rec.getName(), c.name) << c.what;
        // The record form keeps both.
        Orvane::Data::VariantRow row = rec.saveFSRecord();
        // The row has separate entries for the two names, so a loaded record must give both back
        // even where they were stored once.
        FSSyncRecord loaded;
        loaded.loadFSRecord(row);
        EXPECT_EQ(loaded.getName(), c.name) << c.what;
        EXPECT_EQ(loaded.getFriendlyName(), c.friendly) << c.what;
    }
}

TEST(FSSyncRecord, RepeatedTextsAreSharedAndChangeOnlyTheirOwnRecord) {
    Poco::UUID id(ID);
    const std::string parent = "/user7/a folder with a long enough name";
    // The two records agree in parent, sync folder, local parent, flags and attribs but differ in
    // name and full path, as two files in one folder do.
    FSSyncRecord first(id, 1, "a.txt", parent, parent + "/a.txt", 1, 2, "x", "READONLY", "a.txt", SYNC_FOLDER,
                       "My Files/a folder with a long enough name", "My Files/a folder with a long enough name/a.txt");
    FSSyncRecord second(id, 1, "b.txt", parent, parent + "/b.txt", 1, 2, "x", "READONLY", "b.txt", SYNC_FOLDER,
                        "My Files/a folder with a long enough name", "My Files/a folder with a long enough name/b.txt");
    // One copy of the parent for both.
    EXPECT_EQ(&first.getParent(), &second.getParent());
    // Comparing addresses, not values, is what proves sharing; it works because the getters return
    // references to the stored text.
    EXPECT_EQ(&first.getLocalParent(), &second.getLocalParent());
    EXPECT_EQ(&first.getSyncFolderPath(), &second.getSyncFolderPath());

    // A setter must make this record hold another text and not write into the shared one, or the
    // first record's parent would change as well.
    second.setParent("/user7/elsewhere");
    second.setFlags("");
    second.setAttribs("");
    EXPECT_EQ(first.getParent(), parent);
    EXPECT_EQ(first.getFlags(), "READONLY");
    EXPECT_EQ(first.getAttribs(), "x");
    EXPECT_EQ(second.getParent(), "/user7/elsewhere");
    EXPECT_EQ(second.getFlags(), "");
    EXPECT_EQ(second.getAttribs(), "");

    // A text whose holders are all gone can come back.
    {
        // Once this block ends, no record here holds the text, so the next setter must store it
        // anew and not find a leftover of the old one.
        FSSyncRecord passing;
        passing.setParent("/user7/passing");
    }
    FSSyncRecord later;
    later.setParent("/user7/passing");
    EXPECT_EQ(later.getParent(), "/user7/passing");
}
