// The new offline job's rules: local folder overlap, the backup name and
// server path, the record built from the choices and its refusals in order,
// and the separator helpers.
#include "OfflineJobRules.h"

#include <gtest/gtest.h>

using namespace Orvane::Sync;

namespace {

// Only the local folder and the sync type vary between the jobs in these tests; the server path is
// a fixed filler.
FOOfflineJobDataPtr job(const std::string& local, std::int32_t syncType) {
    auto j = std::make_shared<FOOfflineJobData>();
    j->localPath = local;
    j->remotePath = "/EXTERNAL/x";
    j->syncType = syncType;
    return j;
}

TEST(SeparatorHelpers, RemoveOneOrAllTrailingSeparators) {
    // removeEndingSlash takes off at most one separator and leaves a text that is nothing but one
    // separator as it is. removeSeparator takes off the whole run, slashes and backslashes mixed,
    // so "/" becomes "" and a caller must be ready for an empty result.
    const std::vector<std::array<const char*, 3>> cases = {
        // text, removeEndingSlash, removeSeparator
        {"/", "/", ""},
        {"", "", ""},
        {"a//", "a/", "a"},
        {"a\\", "a", "a"},
        {"/x/\\/\\", "/x/\\/", "/x"},
        {"/x", "/x", "/x"},
        {"\\", "\\", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c[1], removeEndingSlash(c[0])) << c[0];
        EXPECT_EQ(c[2], removeSeparator(c[0])) << c[0];
    }
}

TEST(PathWithin, ComparesWholeComponents) {
    // The first path is tested against the second as its base, and an equal path counts as within.
    // Trailing separators of the base do not matter. The match must start at the front and end at
    // a component, so "/data/docs" is not in "/data/doc".
    const std::vector<std::tuple<const char*, const char*, bool>> cases = {
        {"/data/doc", "/data/doc", true},
        {"/data/doc/x", "/data/doc", true},
        {"/data/doc/x", "/data/doc/", true},
        {"/data/docs", "/data/doc", false},
        {"/data/doc2/x", "/data/doc", false},
        {"/data", "/data/doc", false},
        {"/anything", "/", true},
        {"/EXTERNAL/backups/x", "/EXTERNAL/backups//", true},
        {"/EXTERNAL/net/EXTERNAL/backups", "/EXTERNAL/backups", false},
        {"", "/data", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::get<2>(c), pathWithin(std::get<0>(c), std::get<1>(c)))
            << std::get<0>(c) << " in " << std::get<1>(c);
}

TEST(LocalChoice, EqualAnyJobOrNestedWithABackupIsRefused) {
    // One job of each sync type. An equal folder is refused for all three, but nesting, in either
    // direction, only for the local-to-remote job.
    const std::vector<FOOfflineJobDataPtr> jobs = {
        job("/home/u/Sync/Network Folders/net", FOOfflineJobData::SYNC_TWO_WAY),
        job("/data/doc", FOOfflineJobData::SYNC_LOCAL_TO_REMOTE),
        job("/srv/copy", FOOfflineJobData::SYNC_REMOTE_TO_LOCAL),
    };
    // "/data/doc" is both equal to the backup's folder and within it; AlreadyAdded must win, so
    // equality has to be decided before nesting. "/" is refused because it holds "/data/doc".
    const std::vector<std::pair<const char*, LocalChoiceRefusal>> cases = {
        {"/home/u/Sync/Network Folders/net", LocalChoiceRefusal::AlreadyAdded},
        {"/srv/copy", LocalChoiceRefusal::AlreadyAdded},
        {"/data/doc", LocalChoiceRefusal::AlreadyAdded},
        {"/data/doc/sub", LocalChoiceRefusal::Nested},
        {"/data", LocalChoiceRefusal::Nested},
        {"/", LocalChoiceRefusal::Nested},
        // Beside a backup, by whole components.
        {"/data/docs", LocalChoiceRefusal::None},
        {"/data/doc2/x", LocalChoiceRefusal::None},
        // Nesting with network and remote-to-local jobs is allowed.
        {"/srv/copy/inner", LocalChoiceRefusal::None},
        {"/home/u/Sync", LocalChoiceRefusal::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, checkLocalChoice(c.first, jobs)) << c.first;
}

TEST(BackupName, LastComponentOrTheTopFolderName) {
    // "/" has no last component and gives an empty name, which buildNewOfflineJob later turns into
    // the refusal NoRemoteName. A bare drive such as "C:" gets a name of its own, without the
    // colon.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"/home/user/Documents", "Documents"},
        {"/data", "data"},
        {"/data/", "data"},
        {"/", ""},
        {"C:", "C_Drive"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, backupFolderName(c.first)) << c.first;
    // Trailing separators of the backup path go before the parts are joined, so "//" leaves no
    // empty component and "/" gives "/desk1/data".
    EXPECT_EQ("/EXTERNAL/backups/desk1/Documents", backupRemotePath("/EXTERNAL/backups//", "desk1", "Documents"));
    EXPECT_EQ("/desk1/data", backupRemotePath("/", "desk1", "data"));
}

class NewJob : public ::testing::Test {
protected:
    // The strings are matched to the fields by position, so a change in the order of the fields
    // would shift them without a compile error.
    NewJobContext context{"/EXTERNAL/backups/", "alice", "desk1", "/home/alice/Sync",
                          "Network Folders", "Team Folders", ""};
    // Sets neither a local folder nor the offline switch, so the job's local path has to be
    // derived from the server path.
    NewJobChoices network(const std::string& remote, const std::string& schedule, bool realtime) {
        NewJobChoices c;
        c.jobType = JOB_KIND_NETWORKSHARE;
        c.remotePath = remote;
        c.schedule = schedule;
        c.realtimeAllowed = realtime;
        return c;
    }
};

TEST_F(NewJob, NetworkFolderLivesInsideTheSyncFolder) {
    const NewJobResult r = buildNewOfflineJob(network("/EXTERNAL/net", "realtime", true), context);
    ASSERT_EQ(NewJobRefusal::None, r.refusal);
    EXPECT_EQ("/EXTERNAL/net", r.job->remotePath);
    // "/EXTERNAL/" is replaced by the sync folder and the context's folder name, and the rest,
    // "net", is kept.
    EXPECT_EQ("/home/alice/Sync/Network Folders/net", r.job->localPath);
    EXPECT_EQ(0, r.job->syncType);
    EXPECT_TRUE(r.job->recurse);
    EXPECT_EQ("realtime", r.job->schedule);
    EXPECT_EQ("", r.job->lastRun);
    EXPECT_FALSE(r.job->remoteDelete);
    EXPECT_FALSE(r.job->sendEmail);
}

TEST_F(NewJob, BackupGoesUnderTheBackupPathByFriendlyName) {
    NewJobChoices c;
    c.jobType = JOB_KIND_BACKUP;
    c.localPath = "/home/alice/Documents";
    c.schedule = "1h";
    const NewJobResult r = buildNewOfflineJob(c, context);
    ASSERT_EQ(NewJobRefusal::None, r.refusal);
    // The pieces are the backup path without its final slash, "desk1" from the context and the
    // last component of the local folder.
    EXPECT_EQ("/EXTERNAL/backups/desk1/Documents", r.job->remotePath);
    EXPECT_EQ("/home/alice/Documents", r.job->localPath);
    EXPECT_EQ(1, r.job->syncType);
}

TEST_F(NewJob, OfflineModeTakesTheModeAndTheChosenLocalFolder) {
    // Modes 0 to 2 are taken over as the sync type; 7 stands for an index out of range, which
    // falls back to 0.
    for (int mode : {0, 1, 2, 7}) {
        NewJobChoices c = network("/SHARED/bob/proj", "manual", false);
        c.offline = true;
        c.localPath = "/home/alice/Sync/Shared with Me/bob/proj";
        c.modeIndex = mode;
        const NewJobResult r = buildNewOfflineJob(c, context);
        ASSERT_EQ(NewJobRefusal::None, r.refusal) << mode;
        EXPECT_EQ(mode == 7 ? 0 : mode, r.job->syncType);
        EXPECT_EQ(c.localPath, r.job->localPath);
    }
    // Outside offline mode the local folder comes from this mapping. An empty result means that
    // the server path has no local counterpart.
    EXPECT_EQ("/home/alice/Sync/Shared with Me/bob/proj", derivedLocalPath(context, "/SHARED/bob/proj"));
    EXPECT_EQ("", derivedLocalPath(context, "/elsewhere/x"));
}

TEST_F(NewJob, RefusalsComeInTheirOrder) {
    struct Case {
        const char* name;
        NewJobChoices choices;
        std::string backupPath;
        NewJobRefusal expected;
    };
    // This choice breaks two rules at once, real time without permission and a folder without a
    // name, so the refusal it gets shows which check runs first.
    NewJobChoices backupOfRoot;
    backupOfRoot.jobType = JOB_KIND_BACKUP;
    backupOfRoot.localPath = "/";
    backupOfRoot.schedule = "realtime";
    NewJobChoices backupFine = backupOfRoot;
    backupFine.localPath = "/data";
    backupFine.schedule = "manual";
    const std::vector<Case> cases = {
        // The backup-path warning comes before the real-time refusal.
        {"in the backup path", network("/EXTERNAL/backups/x", "realtime", false), "/EXTERNAL/backups",
         NewJobRefusal::InsideBackupPath},
        {"the backup path itself", network("/EXTERNAL/backups", "manual", false), "/EXTERNAL/backups//",
         NewJobRefusal::InsideBackupPath},
        {"a name only beginning like it", network("/EXTERNAL/backups2", "manual", false), "/EXTERNAL/backups",
         NewJobRefusal::None},
        {"holding the backup path further down", network("/EXTERNAL/net/EXTERNAL/backups", "manual", false),
         "/EXTERNAL/backups", NewJobRefusal::None},
        {"a backup path outside /EXTERNAL/ is not checked", network("/EXTERNAL/b/x", "manual", false), "/EXTERNAL",
         NewJobRefusal::None},
        // Real time before the unmapped path.
        {"real time not allowed", network("/elsewhere", "realtime", false), "", NewJobRefusal::RealtimeNotAllowed},
        {"unmapped server folder", network("/elsewhere", "manual", false), "", NewJobRefusal::Unmapped},
        {"the server root", network("/", "manual", false), "", NewJobRefusal::Unmapped},
        // For a backup, real time before the name.
        {"backup of / in real time", backupOfRoot, "/EXTERNAL/backups", NewJobRefusal::RealtimeNotAllowed},
        {"backup of a top folder", backupFine, "/EXTERNAL/backups", NewJobRefusal::None},
    };
    for (const Case& c : cases) {
        // A copy for each row keeps one row's backup path from reaching the next.
        NewJobContext ctx = context;
        ctx.backupPath = c.backupPath;
        const NewJobResult r = buildNewOfflineJob(c.choices, ctx);
        EXPECT_EQ(c.expected, r.refusal) << c.name;
        // A job is handed back exactly when nothing was refused, so callers must check the refusal
        // before they use the pointer.
        EXPECT_EQ(c.expected == NewJobRefusal::None, r.job != nullptr) << c.name;
    }
    NewJobChoices root = backupOfRoot;
    // With real time out of the way, the same folder gets as far as the name check and fails
    // there.
    root.schedule = "manual";
    EXPECT_EQ(NewJobRefusal::NoRemoteName, buildNewOfflineJob(root, context).refusal);
}

} // namespace
