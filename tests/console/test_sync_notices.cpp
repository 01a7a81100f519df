// synccon's lines on what holds the sync, from the events the engine posts
// at every pass and the sign-in state it keeps: each hold is told once when
// it begins, and again only after it ended and began anew.
#include "SyncconNotices.h"

#include "ErrorCodes.h"
#include "FSAreaNames.h"
#include "common/TextFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using namespace Orvane::Sync;
using SignIn = FSWorker::SignInState;
using synccon::NoticeContext;
using synccon::SyncNotices;

namespace {

// The expected lines are built by the same synccon functions from this same context, so its values
// only have to be fixed, not real. The approval percentage is text, like the values the server
// pushes, and stays 15 unless a case pushes another.
NoticeContext context() {
    NoticeContext c;
    c.settingsPath = "/home/u/syncclientconfig.xml";
    c.serverURL = "https://files.example";
    c.profile = "alice";
    c.approvalPct = "15";
    return c;
}

// One row of the table: feed plays events into a SyncNotices that has seen nothing yet, and lines
// is the whole output expected, in order. A line too many fails the case just as a missing one
// does.
struct NoticeCase {
    const char* name;
    std::function<void(SyncNotices&)> feed;
    std::vector<std::string> lines;
};

} // namespace

// Most expected lines come from synccon's own line functions or are the posted text itself, so
// this test checks when a line is printed, in what order and with which count or reason, rather
// than its wording.
TEST(SyncNotices, EachHoldIsToldOncePerOccurrence) {
    const NoticeContext c = context();
    // The code comes from the error class, so the text stays in step with it; quotaHeldLine takes
    // the whole text, code included.
    const std::string quota = UploadFailedQuotaErrorCode().getCode() + " Failed to upload file, Disk Quota Exceeded";
    const std::string full = DownloadDiskFullErrorCode().getCode() + ": big.txt (60 MB) does not fit in /h/.cache (1 MB free).";
    // Carries the same code as full and is posted with the same event and number. The text at its
    // end marks it as an offline job's, which has to be told apart from the sync's own wait for
    // room.
    const std::string offlineFull = DownloadDiskFullErrorCode().getCode() + ": a.iso (60 MB) does not fit in /o (1 MB free)." +
                                    OfflineJobActivity::NO_ROOM_NEXT_RUN_TEXT;
    // A second file of the same job. It differs from offlineFull only in the file's name, so
    // within one run it must add no line.
    const std::string offlineFull2 = DownloadDiskFullErrorCode().getCode() + ": b.iso (60 MB) does not fit in /o (1 MB free)." +
                                     OfflineJobActivity::NO_ROOM_NEXT_RUN_TEXT;
    const std::vector<NoticeCase> cases = {
        {"approval asked at every pass, then a pass gets through, then asked again",
         [](SyncNotices& n) {
             // The number of DEL_CONFIRM is the count the line shows. The line is printed when the
             // hold begins, so it says 12; the 14 of the next pass is not told, although the count
             // has changed.
             n.onEvent(DEL_CONFIRM, "", 12);
             n.onEvent(STOP_RT, "Uploading Changes", 0);
             n.onEvent(DEL_CONFIRM, "", 14);
             // These three starts give one ended line between them, not one each.
             n.onEvent(START_RT, "Removing Local: ", 100);
             n.onEvent(START_RT, "Uploading Changes", 3);
             n.onEvent(START_RT, "Uploading Changes", 0);
             // The hold has ended, so this is a new one and is told with its own count, 20.
             n.onEvent(DEL_CONFIRM, "", 20);
         },
         {synccon::approvalNeededLine(12, c), synccon::approvalEndedLine(), synccon::approvalNeededLine(20, c)}},
        {"passes without approval say nothing",
         [](SyncNotices& n) {
             // The same start that can follow a hold prints nothing here: with no hold begun there
             // is none to end.
             n.onEvent(START_RT, "Uploading Changes", 2);
             n.onEvent(SHOW_NOTIFICATION, "Login Failed, relogin x", 2);
         },
         {}},
        {"quota refusals until an upload is accepted",
         [&](SyncNotices& n) {
             // The number of START_TRANSIT is the direction (1 an upload, 0 a download), that of
             // STOP_TRANSIT the outcome (0 is success). A stop does not say which direction it
             // ends, so that has to be remembered from the start of the same name.
             n.onEvent(START_TRANSIT, "a.txt", 1);
             n.onEvent(STOP_TRANSIT, "a.txt", 1);
             n.onEvent(SHOW_NOTIFICATION, quota, 2);
             n.onEvent(SHOW_NOTIFICATION, quota, 2);
             // A download of the same name ends nothing.
             n.onEvent(START_TRANSIT, "b.txt", 0);
             n.onEvent(STOP_TRANSIT, "b.txt", 0);
             // The stop that follows is the very same event as the one after the download. Only
             // this start, with 1, makes it an accepted upload that ends the hold.
             n.onEvent(START_TRANSIT, "b.txt", 1);
             n.onEvent(STOP_TRANSIT, "b.txt", 0);
             n.onEvent(SHOW_NOTIFICATION, quota, 2);
         },
         {synccon::quotaHeldLine(quota), synccon::quotaEndedLine(), synccon::quotaHeldLine(quota)}},
        {"an upload that fails during a quota hold does not end it",
         [&](SyncNotices& n) {
             n.onEvent(SHOW_NOTIFICATION, quota, 2);
             n.onEvent(START_TRANSIT, "c.txt", 1);
             n.onEvent(STOP_TRANSIT, "c.txt", 1);
             // This repeat is the check: had the failed upload of c.txt ended the hold, a second
             // held line would be printed here.
             n.onEvent(SHOW_NOTIFICATION, quota, 2);
             n.onEvent(START_TRANSIT, "d.txt", 1);
             n.onEvent(STOP_TRANSIT, "d.txt", 0);
         },
         {synccon::quotaHeldLine(quota), synccon::quotaEndedLine()}},
        {"a full disk at every pass until nothing waits for room; an upload or a small download ends nothing",
         [&](SyncNotices& n) {
             // The download that did not fit prints nothing by itself; the line comes with the
             // notice after it.
             n.onEvent(START_TRANSIT, "big.txt", 0);
             n.onEvent(STOP_TRANSIT, "big.txt", 2);
             n.onEvent(SHOW_NOTIFICATION, full, 2);
             n.onEvent(SHOW_NOTIFICATION, full, 2);
             n.onEvent(START_TRANSIT, "up.txt", 1);
             n.onEvent(STOP_TRANSIT, "up.txt", 0);
             n.onEvent(START_TRANSIT, "small.txt", 0);
             n.onEvent(STOP_TRANSIT, "small.txt", 0);
             // Still silent, which shows that neither the finished upload nor the small download
             // ended the hold. A small file that fits says nothing about room for the big one.
             n.onEvent(SHOW_NOTIFICATION, full, 2);
             n.onEvent(START_TRANSIT, "big.txt", 0);
             n.onEvent(STOP_TRANSIT, "big.txt", 0);
             n.onEvent(SHOW_NOTIFICATION, FSWorker::DISK_ROOM_AGAIN_TEXT, 0);
             // The engine's word that there is room again ends a hold once; repeated with no hold
             // open, it adds no line.
             n.onEvent(SHOW_NOTIFICATION, FSWorker::DISK_ROOM_AGAIN_TEXT, 0);
             n.onEvent(SHOW_NOTIFICATION, full, 2);
         },
         {synccon::diskFullLine(full), synccon::diskFullEndedLine(), synccon::diskFullLine(full)}},
        {"an offline job's downloads that do not fit: one line per run, the sync's own wait for room told apart",
         [&](SyncNotices& n) {
             // Eight events give four lines. This one is told, the second file of the run is not,
             // and the sync's own full disk is told although the job's was just before. The job's
             // next refusal is silent again, so the sync's line in between did not begin a new
             // run.
             n.onEvent(SHOW_NOTIFICATION, offlineFull, 2);
             n.onEvent(SHOW_NOTIFICATION, offlineFull2, 2);
             n.onEvent(SHOW_NOTIFICATION, full, 2);
             n.onEvent(SHOW_NOTIFICATION, offlineFull2, 2);
             // The job's statistics mark the end of its run, so the refusal after them belongs to
             // a new run and is told again.
             n.onEvent(OFFLINE_JOB_STATS, "<resp/>", 0);
             n.onEvent(SHOW_NOTIFICATION, offlineFull, 2);
             // Ends only the sync's own wait. The job's refusal after it stays silent, because its
             // run was already told and no statistics came in between.
             n.onEvent(SHOW_NOTIFICATION, FSWorker::DISK_ROOM_AGAIN_TEXT, 0);
             n.onEvent(SHOW_NOTIFICATION, offlineFull, 2);
         },
         {synccon::diskFullLine(offlineFull), synccon::diskFullLine(full), synccon::diskFullLine(offlineFull),
          synccon::diskFullEndedLine()}},
        {"a local folder that refuses writes, told by the engine once a wait begins",
         [](SyncNotices& n) {
             // The line expected is the posted text unchanged. The engine posts it once per wait,
             // so there is no ended line to follow; a notice without a known opening, like the
             // next one, is not printed.
             n.onEvent(SHOW_NOTIFICATION, FSWorker::REFUSED_WRITES_TEXT + "the folder /s/ro refuses writes", 2);
             n.onEvent(SHOW_NOTIFICATION, "3 changed", 0);
         },
         {FSWorker::REFUSED_WRITES_TEXT + "the folder /s/ro refuses writes"}},
        {"an upload the server refused, one that met a network fault and a new file of a read-only folder, each "
         "told by the engine once",
         [](SyncNotices& n) {
             n.onEvent(SHOW_NOTIFICATION,
                       FSWorker::UPLOAD_WAITS_TEXT + "Failed: no write permission : Error for \"My Files/a.txt\"", 2);
             n.onEvent(SHOW_NOTIFICATION,
                       FSWorker::NETWORK_WAITS_TEXT + "Failed: Connection reset by peer : Error for \"My Files/d.txt\"",
                       2);
             n.onEvent(SHOW_NOTIFICATION, FSWorker::READ_ONLY_NEW_TEXT + "\"My Files/ro/b.txt\" is new", 0);
             // The same kind of refusal as the first, but without the engine's opening text, so it
             // is not printed. The opening decides, not the number: the read-only notice above is
             // printed with 0, this one is not with 2.
             n.onEvent(SHOW_NOTIFICATION, "Failed: no write permission : Error for \"My Files/c.txt\"", 2);
         },
         {FSWorker::UPLOAD_WAITS_TEXT + "Failed: no write permission : Error for \"My Files/a.txt\"",
          FSWorker::NETWORK_WAITS_TEXT + "Failed: Connection reset by peer : Error for \"My Files/d.txt\"",
          FSWorker::READ_ONLY_NEW_TEXT + "\"My Files/ro/b.txt\" is new"}},
        {"a move the server refused, one that met a network fault and an old place kept on the server, each "
         "told by the engine once",
         [](SyncNotices& n) {
             n.onEvent(SHOW_NOTIFICATION,
                       FSWorker::MOVE_WAITS_TEXT + "Failed: no write permission : \"a/x.txt\" -> \"b/x.txt\"", 2);
             n.onEvent(SHOW_NOTIFICATION, FSWorker::MOVE_NOT_SENT_TEXT + "no answer : \"a/y.txt\" -> \"b/y.txt\"",
                       2);
             n.onEvent(SHOW_NOTIFICATION,
                       FSWorker::MOVE_KEPT_TEXT + "\"My Files/z.txt\" moved to \"Shared with Me/bob/ro/z.txt\"", 0);
             // A plain failure without one of the engine's move texts in front stays off the
             // console, so three lines come from four notices.
             n.onEvent(SHOW_NOTIFICATION, "Move failed: \"a/x.txt\"", 2);
         },
         {FSWorker::MOVE_WAITS_TEXT + "Failed: no write permission : \"a/x.txt\" -> \"b/x.txt\"",
          FSWorker::MOVE_NOT_SENT_TEXT + "no answer : \"a/y.txt\" -> \"b/y.txt\"",
          FSWorker::MOVE_KEPT_TEXT + "\"My Files/z.txt\" moved to \"Shared with Me/bob/ro/z.txt\""}},
        {"server down at every pass, then back",
         [](SyncNotices& n) {
             // Seven states give three lines. Being signed in at the start ends no hold; a new
             // reason, "Timeout", is still the same hold and keeps the first reason's line; the
             // second SignedIn in a row has nothing left to end.
             n.onSignInState(SignIn::SignedIn, "");
             n.onSignInState(SignIn::Unreachable, "Connection refused");
             n.onSignInState(SignIn::Unreachable, "Timeout");
             n.onSignInState(SignIn::NotTried, "");
             n.onSignInState(SignIn::SignedIn, "");
             n.onSignInState(SignIn::SignedIn, "");
             n.onSignInState(SignIn::Unreachable, "Connection refused");
         },
         {synccon::unreachableLine("Connection refused", c), synccon::reachedAgainLine(c),
          synccon::unreachableLine("Connection refused", c)}},
        {"server down at start, then back with another password, then the right one",
         [](SyncNotices& n) {
             n.onSignInState(SignIn::Unreachable, "Connection refused");
             // Goes straight from one hold to another: the refusal is told without a line that the
             // server is reached again. The end is then worded for the latest hold, as signed in
             // again.
             n.onSignInState(SignIn::Refused, "Invalid username or password");
             n.onSignInState(SignIn::Refused, "Invalid username or password");
             n.onSignInState(SignIn::SignedIn, "");
         },
         {synccon::unreachableLine("Connection refused", c),
          synccon::signInRefusedLine("Invalid username or password", c), synccon::signedInAgainLine(c)}},
        {"a sync folder not synced and back: the engine tells each once, each is one line",
         [](SyncNotices& n) {
             n.onEvent(SHOW_NOTIFICATION, std::string(FOLDER_HELD_NOTICE) + "/h/Cloud/My Files: it is missing.", 2);
             n.onEvent(SHOW_NOTIFICATION, "some other notice", 0);
             n.onEvent(SHOW_NOTIFICATION, std::string(FOLDER_BACK_NOTICE) + "/h/Cloud/My Files is back.", 0);
         },
         {std::string(FOLDER_HELD_NOTICE) + "/h/Cloud/My Files: it is missing.",
          std::string(FOLDER_BACK_NOTICE) + "/h/Cloud/My Files is back."}},
        {"a copy of a sync folder taken up, and a removed marker written again: one line each",
         [](SyncNotices& n) {
             // Printed with the number 1 as well as with 0, each as posted.
             n.onEvent(SHOW_NOTIFICATION, std::string(FOLDER_COPY_NOTICE) + "/h/Cloud holds the marker.", 1);
             n.onEvent(SHOW_NOTIFICATION, std::string(FOLDER_REMARKED_NOTICE) + "/h/Cloud/My Files: written again.", 0);
         },
         {std::string(FOLDER_COPY_NOTICE) + "/h/Cloud holds the marker.",
          std::string(FOLDER_REMARKED_NOTICE) + "/h/Cloud/My Files: written again."}},
        {"a folder name refused: one line",
         [](SyncNotices& n) {
             // The quotes around the name come out as they are; they are not escaped.
             n.onEvent(SHOW_NOTIFICATION, std::string(AREA_NAME_REFUSED_NOTICE) + "the teamfoldername \"My Files\".",
                       2);
         },
         {std::string(AREA_NAME_REFUSED_NOTICE) + "the teamfoldername \"My Files\"."}},
        {"a server error at sign-in",
         [](SyncNotices& n) {
             // The server gave no reason, and the line is still printed, with an empty one. This
             // hold ends with the same line as a refused sign-in.
             n.onSignInState(SignIn::Failed, "");
             n.onSignInState(SignIn::Failed, "");
             n.onSignInState(SignIn::SignedIn, "");
         },
         {synccon::signInFailedLine("", c), synccon::signedInAgainLine(c)}},
    };
    for (const NoticeCase& nc : cases) {
        SCOPED_TRACE(nc.name);
        std::ostringstream out;
        // A new stream and a new SyncNotices for each case: several cases end with a hold still
        // open, which would silence the first line of a later one.
        SyncNotices notices(out);
        // Has to come before the events, as lines are printed while they are fed and name values
        // of the context.
        notices.setContext(c);
        nc.feed(notices);
        EXPECT_EQ(nc.lines, testfiles::lines(out.str()));
    }
}

// What the server's administrator did is told once, in one line each (text
// from the server escaped); a block or a wipe sets the status synccon ends
// with, and a new approval percentage is named by the lines after it.
TEST(SyncNotices, WhatTheServerDidIsToldInOneLineEach) {
    const NoticeContext c = context();
    // What the context must have become inside SyncNotices after the server pushed 40; used only
    // to build an expected line.
    NoticeContext at40 = c;
    at40.approvalPct = "40";
    // Like the rows of the test above, with the status synccon is to end with. It is 0 where
    // nothing blocks the login, so a notice that wrongly sets a status fails too.
    struct ServerCase {
        const char* name;
        std::function<void(SyncNotices&)> feed;
        std::vector<std::string> lines;
        int endStatus;
    };
    const std::vector<ServerCase> cases = {
        {"a blocked login, told once",
         [](SyncNotices& n) {
             n.onEvent(LOGIN_BLOCKED, "Unauthorized", 1);
             // On its own this text means a remote wipe. After a block already told it prints
             // nothing and leaves the status at LOGIN_BLOCKED_EXIT: the first event decides.
             n.onEvent(LOGIN_BLOCKED, "Wipe", 1);
         },
         {synccon::loginBlockedLine(c)}, synccon::LOGIN_BLOCKED_EXIT},
        {"a remote wipe", [](SyncNotices& n) { n.onEvent(LOGIN_BLOCKED, "Wipe", 1); }, {synccon::remoteWipeLine(c)},
         synccon::REMOTE_WIPE_EXIT},
        {"a new approval percentage pushed, then a pass held for approval",
         [](SyncNotices& n) {
             // The notices start with 15 from the context. This push alone must change it, as
             // setContext is not called again, and the approval line after it has to name 40.
             n.onEvent(SHOW_NOTIFICATION, configAppliedNotice({{"deleteapprovalpct", "40"}}), 2);
             n.onEvent(DEL_CONFIRM, "", 7);
         },
         {"Configuration applied: the server changed deleteapprovalpct \"40\" (deletes and changes of 40% or more of "
          "the synced files wait for approval).",
          synccon::approvalNeededLine(7, at40)},
         0},
        {"a pushed value over two lines stays on one",
         [](SyncNotices& n) { n.onEvent(SHOW_NOTIFICATION, configAppliedNotice({{"checkmodtime", "a\nb"}}), 2); },
         {"Configuration applied: the server changed checkmodtime \"a\\nb\"."}, 0},
        {"a pushed value holding other settings' names is one change, whole",
         [](SyncNotices& n) {
             // The first value contains text that looks like two more changes. Split at its commas
             // it would set the percentage to 5; taken whole, the percentage stays 15, which the
             // approval line built from c checks. Only the second entry really changes
             // skipdeleteapproval.
             n.onEvent(SHOW_NOTIFICATION,
                       configAppliedNotice({{"altbwfromtime", "10:00, deleteapprovalpct 5, skipdeleteapproval 0"},
                                            {"skipdeleteapproval", "1"}}),
                       2);
             // Still told although skipdeleteapproval was just set to 1: the line follows the
             // engine's question, not the setting.
             n.onEvent(DEL_CONFIRM, "", 7);
         },
         {"Configuration applied: the server changed altbwfromtime \"10:00, deleteapprovalpct 5, skipdeleteapproval "
          "0\", skipdeleteapproval \"1\" (large deletes and changes are no longer held for approval).",
          synccon::approvalNeededLine(7, c)},
         0},
        {"pushed settings this client does not apply, told as the engine tells them",
         [](SyncNotices& n) {
             // The expected line is the notice itself, so the line break in the value must already
             // be escaped by configIgnoredNotice, and printing must not escape it a second time.
             n.onEvent(SHOW_NOTIFICATION, configIgnoredNotice({{"syncfolderlocation", "/h/x\ny"}}), 0);
         },
         {configIgnoredNotice({{"syncfolderlocation", "/h/x\ny"}})}, 0},
        {"refused commands",
         [](SyncNotices& n) {
             // The words in front and the full stop at the end are added by SyncNotices; the
             // posted notice has neither. A refused command leaves the end status at 0.
             n.onEvent(SHOW_NOTIFICATION, CENTRAL_MANAGEMENT_OFF_NOTICE, 2);
             n.onEvent(SHOW_NOTIFICATION, std::string(UNTRUSTED_COMMAND_NOTICE) + "10002) was not carried out", 2);
         },
         {std::string("Remote command refused: ") + CENTRAL_MANAGEMENT_OFF_NOTICE + ".",
          std::string("Remote command refused: ") + UNTRUSTED_COMMAND_NOTICE + "10002) was not carried out."},
         0},
        {"the previous account's folder moved aside",
         [](SyncNotices& n) { n.onEvent(SHOW_NOTIFICATION, std::string(OLD_ACCOUNT_KEPT_NOTICE) + "/h/Cloud.bob-1", 0); },
         {std::string(OLD_ACCOUNT_KEPT_NOTICE) + "/h/Cloud.bob-1"}, 0},
    };
    for (const ServerCase& sc : cases) {
        SCOPED_TRACE(sc.name);
        std::ostringstream out;
        SyncNotices notices(out);
        // Every case starts from 15 percent, also the one that expects 40 later.
        notices.setContext(c);
        sc.feed(notices);
        EXPECT_EQ(sc.lines, testfiles::lines(out.str()));
        // Read after all events were fed, so it also shows that later events did not replace a
        // status already set.
        EXPECT_EQ(sc.endStatus, notices.endStatus());
    }
}
