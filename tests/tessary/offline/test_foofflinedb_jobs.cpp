// Offline database: job rows, their deletion and the order of jobs by their
// last run.
#include "OfflineDBTestSupport.h"

#include "LogCapture.h"

#include <Poco/Message.h>

#include <algorithm>
#include <random>

using namespace offlinedbtest;
using Orvane::Sync::FOOfflineEntry;
using Orvane::Sync::FOOfflineJobData;
using Orvane::Sync::FOOfflineJobDataPtr;
using testsrv::LogCapture;

namespace {

// The nine fields and the key, in one line.
std::string showJob(const FOOfflineJobDataPtr& j) {
    // A failed look-up becomes the text "none" instead of a null dereference, so a comparison with
    // an expected job fails with both sides readable.
    if (!j)
        return "none";
    // Flags are written as words and the fields are kept apart by bars, so a failed comparison
    // shows which field differs. An empty field leaves two bars with nothing but spaces between
    // them.
    return j->remotePath + " | " + j->localPath + " | " + std::to_string(j->syncType) + " | " +
           (j->recurse ? "recurse" : "flat") + " | " + j->schedule + " | " + j->lastRun + " | " +
           j->lastRunTimeTaken + " | " + (j->remoteDelete ? "remote-delete" : "keep-remote") +
           " | " + (j->sendEmail ? "mail" : "no-mail");
}

// Copies the job into a shared pointer so that expected and stored jobs go through the same
// formatting.
std::string showJob(const FOOfflineJobData& j) { return showJob(std::make_shared<FOOfflineJobData>(j)); }

// The values run in the order remote path, local path, sync type, recurse, schedule, last run,
// duration, remote delete, mail. The rows cover both kinds of quote, non-ASCII text and the LIKE
// wildcards % and _. Local paths must stay distinct because they are the key, and tests rely on
// the positions: kJobs[0] is /home/u/Net and kJobs[1] is the job with the quotes.
const std::vector<FOOfflineJobData> kJobs = {
    {"/EXTERNAL/net", "/home/u/Net", 0, true, "realtime", "", "", false, false},
    {"/u/it's \"quoted\"", "/home/u/it's", 1, false, "daily 10:00", "2021-03-01 10:00:00",
     "00:01:05", true, true},
    {"/u/Ünïcødé/日本", "/home/u/Ünïcødé", 2, true, "", "2021-02-01 10:00:00", "N/A", true, false},
    {"/u/50%_off", "/home/u/50%_off", 1, false, "weekly", "", "", false, true},
    {"/u/a_b", "/home/u/a_b", 2, false, "manual", "not a date", "", false, false},
};

class OfflineDBJobs : public OpenOfflineDB {
protected:
    // ASSERT_TRUE leaves just this helper, not the calling test, and it needs a function that
    // returns void. A failed add still marks the test as failed.
    void addAll() {
        for (const FOOfflineJobData& job : kJobs)
            ASSERT_TRUE(m_db.FOAddJobRecord(&job)) << job.localPath;
    }
    // The job's path is passed twice, as the item's parent and as the job it belongs to. No job
    // row has to exist for it: tests add items for /home/u/Net2, which is not in kJobs.
    void addItem(const std::string& path, const std::string& job) {
        FOOfflineEntry e(path, 1, "n", job, 1, 1, job, "", "");
        ASSERT_TRUE(m_db.FOAddRecord(&e)) << path;
    }
};

TEST_F(OfflineDBJobs, JobsRoundTripFieldByField) {
    addAll();
    for (const FOOfflineJobData& job : kJobs) {
        SCOPED_TRACE(job.localPath);
        // Each job is found by either path and must come back whole. The third look-up below
        // returns just the local path for a remote one.
        EXPECT_EQ(showJob(job), showJob(m_db.getFOJobRecord(job.localPath)));
        EXPECT_EQ(showJob(job), showJob(m_db.getFOJobRecordByRemotePath(job.remotePath)));
        EXPECT_EQ(job.localPath, m_db.getLocalLinkPath(job.remotePath));
    }
    // Look-ups compare the whole path. "/home/u/Ne" is a prefix of a stored path, a trailing slash
    // makes another key, and % is an ordinary character: as a LIKE pattern "/home/u/50%" would
    // find "/home/u/50%_off", and "/u/a%b" would find "/u/a_b".
    EXPECT_FALSE(m_db.getFOJobRecord("/home/u/Ne"));
    EXPECT_FALSE(m_db.getFOJobRecord("/home/u/Net/"));
    EXPECT_FALSE(m_db.getFOJobRecord("/home/u/50%"));
    EXPECT_FALSE(m_db.getFOJobRecordByRemotePath("/u/a%b"));
    // This look-up has no pointer to leave null, so a miss is answered with an empty string.
    EXPECT_EQ("", m_db.getLocalLinkPath("/u/a_"));

    // All jobs are appended in the order they were added; earlier entries stay.
    std::vector<FOOfflineJobDataPtr> all{nullptr};
    EXPECT_TRUE(m_db.getAllFOJobRecord(all));
    // Five jobs and the null placed there beforehand make six entries. This has to be an ASSERT
    // because the loop below reads all[i + 1].
    ASSERT_EQ(kJobs.size() + 1, all.size());
    EXPECT_FALSE(all[0]);
    for (std::size_t i = 0; i < kJobs.size(); ++i)
        EXPECT_EQ(showJob(kJobs[i]), showJob(all[i + 1]));
    // Flags are stored as the texts "0" and "1".
    EXPECT_EQ("0|1|1|text", scalarText(m_db.raw(), "select RECURSE || '|' || REMOTEDELETE || '|' "
                                                   "|| SENDEMAIL || '|' || typeof(RECURSE) from "
                                                   "OFFLINEFOLDERS where LOCALLINKPATH = "
                                                   "'/home/u/it''s';"));
}

TEST_F(OfflineDBJobs, EmptyTableAppendsNothing) {
    // One job is in the vector beforehand, so both a cleared vector and an extra entry would
    // change the size. An empty table still counts as success.
    std::vector<FOOfflineJobDataPtr> all{std::make_shared<FOOfflineJobData>()};
    EXPECT_TRUE(m_db.getAllFOJobRecord(all));
    EXPECT_EQ(1u, all.size());
}

TEST_F(OfflineDBJobs, StoredFlagTextsReadAsNonZeroNumbers) {
    // Each pair is an SQL literal and the flag it must read as. Text is taken by its numeric
    // value: '2' is non-zero and so true, while 'yes' and 'true' have no leading digits, count as
    // 0 and read as false, as do NULL and the empty text.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"'1'", true}, {"'2'", true}, {"1", true},       {"'0'", false},
        {"''", false}, {"NULL", false}, {"'yes'", false}, {"'true'", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // All cases use the key '/l', so the row of the case before has to go first.
        m_db.raw().ExecuteUpdate("DELETE FROM OFFLINEFOLDERS;");
        // The row is written with plain SQL because a job's bool fields could not carry values
        // such as '2', NULL or 'yes'. The same literal goes into all three flag columns, and the
        // job must be readable although its other columns are not given.
        m_db.raw().ExecuteUpdate("INSERT INTO OFFLINEFOLDERS (LOCALLINKPATH, RECURSE, REMOTEDELETE, "
                                 "SENDEMAIL) VALUES ('/l', " + c.first + ", " + c.first + ", " +
                                 c.first + ");");
        auto job = m_db.getFOJobRecord("/l");
        ASSERT_TRUE(job);
        EXPECT_EQ(c.second, job->recurse);
        EXPECT_EQ(c.second, job->remoteDelete);
        EXPECT_EQ(c.second, job->sendEmail);
    }
}

TEST_F(OfflineDBJobs, SecondAddOfOneKeyFailsAndKeepsTheFirstRow) {
    addAll();
    // The copy keeps kJobs[1]'s local path and changes the remote path and schedule. The clash is
    // therefore on the local path alone, and the changed values would show if the stored row were
    // overwritten.
    FOOfflineJobData other = kJobs[1];
    other.remotePath = "/elsewhere";
    other.schedule = "hourly";
    LogCapture log("Sync");
    // The clash is reported through the return value and an error in the log, and does not reach
    // the caller as an exception.
    EXPECT_FALSE(m_db.FOAddJobRecord(&other));
    EXPECT_TRUE(log.contains("Exception in FOAddJobRecord ", Poco::Message::PRIO_ERROR)) << log.text();
    EXPECT_EQ(showJob(kJobs[1]), showJob(m_db.getFOJobRecord(other.localPath)));
    EXPECT_EQ(static_cast<int>(kJobs.size()), countOf(m_db.raw(), "select count(*) from OFFLINEFOLDERS;"));
}

TEST_F(OfflineDBJobs, UpdateRewritesTheJobAndLeavesItsTotals) {
    addAll();
    // The totals are not part of FOOfflineJobData, so they are set directly. An update that
    // replaced the whole row would lose them. 8000000000 does not fit in 32 bits, so a narrowed
    // value would show too.
    m_db.raw().ExecuteUpdate(
        "UPDATE OFFLINEFOLDERS SET TOTALFILES = 7, TOTALSIZE = 8000000000 WHERE LOCALLINKPATH = "
        "'/home/u/Net';");
    // Every field but the key differs from kJobs[0], so a column left out of the update shows up
    // in the comparison.
    const FOOfflineJobData changed{"/EXTERNAL/moved", "/home/u/Net", 2, false, "daily",
                                   "2022-01-01 00:00:00", "00:00:09", true, true};
    EXPECT_TRUE(m_db.FOUpdateJobRecord(&changed));
    EXPECT_EQ(showJob(changed), showJob(m_db.getFOJobRecord("/home/u/Net")));
    EXPECT_EQ("7|8000000000", scalarText(m_db.raw(), "select TOTALFILES || '|' || TOTALSIZE from "
                                                     "OFFLINEFOLDERS where LOCALLINKPATH = "
                                                     "'/home/u/Net';"));
    // The other jobs are untouched.
    for (std::size_t i = 1; i < kJobs.size(); ++i)
        EXPECT_EQ(showJob(kJobs[i]), showJob(m_db.getFOJobRecord(kJobs[i].localPath)));
}

TEST_F(OfflineDBJobs, UpdateOfADeletedJobAnswersFalse) {
    addAll();
    ASSERT_TRUE(m_db.FODeleteJobRecord(&kJobs[0]));
    LogCapture log("Sync");
    // Starts as true so that the false expected below can come from the call alone.
    bool answer = true;
    EXPECT_NO_THROW(answer = m_db.FOUpdateJobRecord(&kJobs[0]));
    EXPECT_FALSE(answer);
    EXPECT_TRUE(log.contains("FOUpdateJobRecord", Poco::Message::PRIO_ERROR)) << log.text();
    // The update must not bring the job back by inserting a row.
    EXPECT_FALSE(m_db.getFOJobRecord(kJobs[0].localPath));
}

TEST_F(OfflineDBJobs, DeletingAJobRemovesItsItemsOnlyAndKeepsItsActivity) {
    addAll();
    addItem("/home/u/Net/a", "/home/u/Net");
    addItem("/home/u/Net/b", "/home/u/Net");
    // /home/u/Net2 begins with the deleted job's path, so a delete that matched by prefix would
    // take this item as well.
    addItem("/home/u/Net2/c", "/home/u/Net2");
    addItem("/home/u/it's/d", "/home/u/it's");
    auto entry = std::make_shared<Orvane::Sync::FSActivity>(
        Orvane::Sync::FSActivity::LEVEL_NORMAL, Orvane::Sync::FSActivity::TYPE_DOWNLOAD, "m",
        "/home/u/Net/a", "Tessary");
    ASSERT_TRUE(m_db.activityAdd_WithLocalLinkPath(entry, "/home/u/Net"));

    EXPECT_TRUE(m_db.FODeleteJobRecord(&kJobs[0]));
    EXPECT_FALSE(m_db.getFOJobRecord("/home/u/Net"));
    // The order is by character code, where 'N' comes before 'i'.
    EXPECT_EQ((std::vector<std::string>{"/home/u/Net2/c", "/home/u/it's/d"}),
              column(m_db.raw(), "select FULLPATH from OBJECT order by FULLPATH;"));
    EXPECT_EQ(static_cast<int>(kJobs.size()) - 1,
              countOf(m_db.raw(), "select count(*) from OFFLINEFOLDERS;"));
    // The log entry carries the deleted job's path and is still there: the history of a job
    // outlives the job.
    EXPECT_EQ(1, countOf(m_db.raw(), "select count(*) from ACTIVITY where LOCALLINKPATH = "
                                     "'/home/u/Net';"));

    // By path, and again when nothing matches.
    EXPECT_TRUE(m_db.FODeleteJobRecordForPath("/home/u/it's"));
    // The job and its items went with the call before, so this one deletes no rows, and that is
    // not an error.
    EXPECT_TRUE(m_db.FODeleteJobRecordForPath("/home/u/it's"));
    EXPECT_EQ((std::vector<std::string>{"/home/u/Net2/c"}),
              column(m_db.raw(), "select FULLPATH from OBJECT;"));
}

TEST_F(OfflineDBJobs, DeletingAJobWhoseItemsCannotGoKeepsTheJobToo) {
    addAll();
    addItem("/home/u/Net/a", "/home/u/Net");
    // The trigger aborts every delete on OBJECT, which makes the item half of the job's deletion
    // fail on demand.
    m_db.raw().ExecuteUpdate("CREATE TRIGGER keep_items BEFORE DELETE ON OBJECT BEGIN "
                             "SELECT RAISE(ABORT, 'items kept'); END;");
    LogCapture log("Sync");
    EXPECT_FALSE(m_db.FODeleteJobRecord(&kJobs[0]));
    EXPECT_TRUE(log.contains("Exception in FODeleteJobRecord ", Poco::Message::PRIO_ERROR))
        << log.text();
    // Job and item must both still be there. A job deleted on its own would leave items that
    // belong to nothing.
    EXPECT_EQ(showJob(kJobs[0]), showJob(m_db.getFOJobRecord("/home/u/Net")));
    EXPECT_TRUE(m_db.getFORecord("/home/u/Net/a"));
}

TEST_F(OfflineDBJobs, ItemsOfAJobAreDeletedWithoutTheJob) {
    addAll();
    addItem("/home/u/Net/a", "/home/u/Net");
    addItem("/home/u/Net2/c", "/home/u/Net2");
    EXPECT_TRUE(m_db.FODeleteRecordsForJobRecord("/home/u/Net"));
    // Only the items are removed; the job row stays, and so does the item of the path that merely
    // starts the same.
    EXPECT_TRUE(m_db.getFOJobRecord("/home/u/Net"));
    EXPECT_EQ((std::vector<std::string>{"/home/u/Net2/c"}),
              column(m_db.raw(), "select FULLPATH from OBJECT;"));
}

TEST_F(OfflineDBJobs, DeletingAllJobsKeepsTheVersion) {
    addAll();
    addItem("/home/u/Net/a", "/home/u/Net");
    auto entry = std::make_shared<Orvane::Sync::FSActivity>(
        Orvane::Sync::FSActivity::LEVEL_NORMAL, Orvane::Sync::FSActivity::TYPE_ERROR, "m", "/p",
        "Tessary");
    // This entry is added without a job path, so clearing the log must not depend on entries being
    // tied to a job.
    ASSERT_TRUE(m_db.activityAdd(entry));

    EXPECT_TRUE(m_db.deleteAllJobRecords());
    for (const char* table : {"OBJECT", "OFFLINEFOLDERS", "ACTIVITY"})
        EXPECT_EQ(0, countOf(m_db.raw(), std::string("select count(*) from ") + table + ";")) << table;
    std::string status, notes;
    // The VERSION table is left out of the clearing. Without its row the file would no longer
    // open, since a missing version is refused.
    EXPECT_EQ(9, m_db.getVersionInfo(status, notes));
    EXPECT_EQ("Updated", notes);
}

// Items must never outlive their jobs: when the jobs cannot be deleted, the
// items stay too; the log is emptied all the same.
TEST_F(OfflineDBJobs, DeletingAllJobsIsAllOrNothingForJobsAndItems) {
    addAll();
    addItem("/home/u/Net/a", "/home/u/Net");
    auto entry = std::make_shared<Orvane::Sync::FSActivity>(
        Orvane::Sync::FSActivity::LEVEL_NORMAL, Orvane::Sync::FSActivity::TYPE_ERROR, "m", "/p",
        "Tessary");
    ASSERT_TRUE(m_db.activityAdd(entry));
    // The trigger blocks the job deletion while deletes on OBJECT remain possible, so items could
    // be lost if the two were not bound together.
    m_db.raw().ExecuteUpdate("CREATE TRIGGER keep_jobs BEFORE DELETE ON OFFLINEFOLDERS BEGIN "
                             "SELECT RAISE(ABORT, 'jobs kept'); END;");
    LogCapture log("Sync");
    EXPECT_FALSE(m_db.deleteAllJobRecords());
    EXPECT_TRUE(log.contains("Exception in deleteAllJobRecords ", Poco::Message::PRIO_ERROR))
        << log.text();
    EXPECT_EQ(static_cast<int>(kJobs.size()), countOf(m_db.raw(), "select count(*) from OFFLINEFOLDERS;"));
    EXPECT_TRUE(m_db.getFORecord("/home/u/Net/a"));
    // The log entry is gone although the call answered false, so a false answer does not mean that
    // nothing changed.
    EXPECT_EQ(0, countOf(m_db.raw(), "select count(*) from ACTIVITY;"));
}

// ---- Order by last run ----

FOOfflineJobDataPtr jobRun(const std::string& name, const std::string& lastRun) {
    // The name follows a three-character prefix in both paths, which names() and the checks on
    // localPath[3] rely on. Besides the paths, the last run is the one value that differs between
    // these jobs.
    return std::make_shared<FOOfflineJobData>("/r/" + name, "/l/" + name, 0, true, "", lastRun,
                                              "", false, false);
}

// Cuts the "/l/" that jobRun() puts in front, so "/l/feb" becomes "feb". A null job is shown as
// "null" because the sort has to accept null entries too.
std::vector<std::string> names(const std::vector<FOOfflineJobDataPtr>& jobs) {
    std::vector<std::string> out;
    for (const auto& j : jobs)
        out.push_back(j ? j->localPath.substr(3) : "null");
    return out;
}

TEST_F(OfflineDBJobs, JobsComeOutUndatedFirstThenOldestFirst) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> stored; // (name, LASTRUN)
        std::vector<std::string> expected;
    };
    // A last run counts as a date only if the whole text is one: a date without a time, a leading
    // character and a month 13 all sort with the empty text. Those entries are expected first, in
    // the order they were stored, followed by feb, mar09 and mar10.
    const std::vector<Case> cases = {
        {"three dates",
         {{"mar10", "2021-03-01 10:00:00"}, {"feb", "2021-02-01 10:00:00"},
          {"mar09", "2021-03-01 09:00:00"}},
         {"feb", "mar09", "mar10"}},
        {"empty and unreadable dates mixed in",
         {{"mar10", "2021-03-01 10:00:00"}, {"empty", ""}, {"feb", "2021-02-01 10:00:00"},
          {"junk", "yesterday"}, {"mar09", "2021-03-01 09:00:00"}, {"partial", "2021-03-01"},
          {"prefixed", "x2021-01-01 10:00:00"}, {"month13", "2021-13-01 10:00:00"}},
         {"empty", "junk", "partial", "prefixed", "month13", "feb", "mar09", "mar10"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the names mar10, feb and mar09, which would clash as keys if the earlier
        // rows stayed.
        m_db.raw().ExecuteUpdate("DELETE FROM OFFLINEFOLDERS;");
        for (const auto& s : c.stored) {
            auto job = jobRun(s.first, s.second);
            ASSERT_TRUE(m_db.FOAddJobRecord(job.get()));
        }
        std::vector<FOOfflineJobDataPtr> jobs;
        EXPECT_TRUE(m_db.getAllFOJobRecordSortedByOldestLastRun(jobs));
        EXPECT_EQ(c.expected, names(jobs));
    }

    // Jobs already in the vector are sorted with the stored ones.
    std::vector<FOOfflineJobDataPtr> jobs{jobRun("jan", "2021-01-01 00:00:00"), nullptr};
    // The table still holds the eight jobs of the last case, so with the two already present ten
    // come out. The null moves from second place to the front, and jan goes between the undated
    // jobs and feb.
    EXPECT_TRUE(m_db.getAllFOJobRecordSortedByOldestLastRun(jobs));
    EXPECT_EQ((std::vector<std::string>{"null", "empty", "junk", "partial", "prefixed", "month13",
                                        "jan", "feb", "mar09", "mar10"}),
              names(jobs));
}

// std::sort needs a strict weak ordering; anything less is undefined
// behaviour, which shows as a wrong order or a read past the vector under
// the sanitizers.
TEST(SortByOldestDate, IsAStrictWeakOrdering) {
    // Holds each kind of entry the comparison can meet: a null, two undated jobs with different
    // texts, and dated jobs of which two share the same time.
    const std::vector<FOOfflineJobDataPtr> sample = {
        nullptr,
        jobRun("empty", ""),
        jobRun("junk", "never"),
        jobRun("feb", "2021-02-01 10:00:00"),
        jobRun("mar09", "2021-03-01 09:00:00"),
        jobRun("mar09b", "2021-03-01 09:00:00"),
        jobRun("mar10", "2021-03-01 10:00:00"),
    };
    using Orvane::Sync::sortByOldestDate;
    // Two jobs are equivalent when neither sorts before the other, which is how std::sort itself
    // sees equal elements.
    auto equivalent = [](const FOOfflineJobDataPtr& a, const FOOfflineJobDataPtr& b) {
        return !sortByOldestDate(a, b) && !sortByOldestDate(b, a);
    };
    for (const auto& a : sample) {
        // No job may sort before itself, the null entry included.
        EXPECT_FALSE(sortByOldestDate(a, a));
        for (const auto& b : sample) {
            if (sortByOldestDate(a, b)) {
                EXPECT_FALSE(sortByOldestDate(b, a));
            }
            for (const auto& c : sample) {
                const std::vector<std::string> abc = names({a, b, c});
                if (sortByOldestDate(a, b) && sortByOldestDate(b, c)) {
                    EXPECT_TRUE(sortByOldestDate(a, c)) << abc[0] << " " << abc[2];
                }
                // Equivalence has to carry over as well. If an undated job were equivalent to
                // every dated one, feb and mar10 would both be equivalent to "empty" and yet not
                // to each other.
                if (equivalent(a, b) && equivalent(b, c)) {
                    EXPECT_TRUE(equivalent(a, c)) << abc[0] << " " << abc[2];
                }
            }
        }
    }

    // A vector large enough for std::sort's partitioning, shuffled.
    std::vector<FOOfflineJobDataPtr> many;
    for (int i = 0; i < 300; ++i) {
        // Days run from 01 to 28, all of which exist in February 2021, and are padded to two
        // digits: i = 8 gives "09" and i = 9 gives "10".
        const std::string day = (i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1);
        // Every third job is undated, alternating between "bad" for even i and the empty text for
        // odd i. The first letter, u or d, records the kind for the checks after sorting.
        many.push_back(i % 3 == 0 ? jobRun("u" + std::to_string(i), i % 2 ? "" : "bad")
                                  : jobRun("d" + std::to_string(i), "2021-02-" + day + " 10:00:00"));
    }
    // A fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 random(7);
    std::shuffle(many.begin(), many.end(), random);
    std::sort(many.begin(), many.end(), sortByOldestDate);
    std::size_t firstDated = 0;
    // Index 3 is the letter right after "/l/", so this counts the undated jobs at the front.
    while (firstDated < many.size() && many[firstDated]->localPath[3] == 'u')
        ++firstDated;
    // The multiples of three from 0 to 297 are 100 numbers, so all undated jobs must be in the
    // leading block.
    EXPECT_EQ(100u, firstDated);
    for (std::size_t i = firstDated; i < many.size(); ++i) {
        ASSERT_EQ('d', many[i]->localPath[3]) << i;
        if (i > firstDated) {
            // Comparing the texts is enough because all these dates have the same fixed-width
            // form, from year down to second. Equal neighbours are expected, as 200 jobs share 28
            // days.
            EXPECT_LE(many[i - 1]->lastRun, many[i]->lastRun) << i;
        }
    }
}

} // namespace
