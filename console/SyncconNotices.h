// What holds the sync, told on synccon's standard output. The engine posts
// its events at every pass and the console has no window to show a state in,
// so each hold is printed once, when it begins, and again only after it
// ended and began anew: changes that wait for a delete or change approval
// (which the console can never give), uploads refused for lack of quota,
// downloads that do not fit on the local disk (the sync's, and once per run
// an offline job's), a local folder that refuses writes, a server that cannot
// be reached (and when it is reached again), a failed sign-in, and a sync
// folder that is not synced because it is missing or is not the one its
// records were made in (and when it is back), an offline job that does not
// run on its folder (and when it runs again), an offline run's counts, and
// an offline job's folder put back from a backup. Nothing here answers the engine
// on the user's behalf.
//
// What the server's administrator does to this client is told too, one line
// each: a blocked login and a remote wipe (after which synccon ends with an
// exit status of its own), a pushed configuration that changed settings (and
// once the pushed settings this client does not apply), a
// command refused by this client, and the previous account's sync folder
// moved aside.
#pragma once

#include "FSAppRunner.h"
#include "FOOfflineFolderGuard.h"
#include "FSEvents.h"
#include "FSFolderGuard.h"
#include "FSWorker.h"
#include "OfflineJobActivity.h"

#include <mutex>
#include <ostream>
#include <set>
#include <string>

namespace synccon {

// What the lines name: the per-user settings file the engine reads the
// approval keys from, the console's own file (where a new password goes),
// the account and the approval percentage in force.
struct NoticeContext {
    std::string settingsPath;
    std::string consoleConfigPath;
    std::string serverURL;
    std::string profile;
    std::string approvalPct = "10";
};

// The context of a constructed engine: its settings file and settings
// record, and the path of the console's file.
NoticeContext noticeContextOf(Orvane::Sync::FSAppRunner& engine, const std::string& consoleConfigPath);

// " (text)", or nothing for an empty text.
std::string inParentheses(const std::string& text);

// The lines, one per state change.
std::string approvalNeededLine(int count, const NoticeContext& context);
std::string approvalEndedLine();
std::string quotaHeldLine(const std::string& engineText);
std::string quotaEndedLine();
std::string diskFullLine(const std::string& engineText);
std::string diskFullEndedLine();
std::string unreachableLine(const std::string& error, const NoticeContext& context);
std::string reachedAgainLine(const NoticeContext& context);
std::string signInRefusedLine(const std::string& error, const NoticeContext& context);
// What the user does after a refused password: synccon never tries a refused
// password again on its own (accounts lock after a few), so a new one comes
// from the console's file at the next start.
std::string newPasswordAdvice(const NoticeContext& context);
std::string signInFailedLine(const std::string& error, const NoticeContext& context);
std::string signedInAgainLine(const NoticeContext& context);
std::string loginBlockedLine(const NoticeContext& context);
std::string remoteWipeLine(const NoticeContext& context);
// The line of the engine's notice of a pushed configuration (which names
// every change made): each setting with its whole value as the notice
// quotes it, those of the hold of large deletes explained.
std::string configAppliedLine(const std::string& engineText);
std::string commandRefusedLine(const std::string& engineText);

// synccon's exit status once the server blocked its login, and once it
// blocked it and wiped the synced folders (start-up failures end with 1).
constexpr int LOGIN_BLOCKED_EXIT = 2;
constexpr int REMOTE_WIPE_EXIT = 3;

class SyncNotices {
public:
    explicit SyncNotices(std::ostream& out) : m_out(out) {}
    SyncNotices(const SyncNotices&) = delete;
    SyncNotices& operator=(const SyncNotices&) = delete;

    void setContext(const NoticeContext& context);

    // One event of the engine; any thread, returns at once.
    void onEvent(Orvane::Sync::uiEventType type, const std::string& text, int value);
    // How the sync worker's last sign-in ended, as polled from the engine.
    void onSignInState(Orvane::Sync::FSWorker::SignInState state, const std::string& error);
    // 0 while synccon goes on; once the server blocked the login (or
    // blocked it and wiped the folders) the status synccon ends with.
    int endStatus();

private:
    void print(const std::string& line);

    std::mutex m_mutex;
    std::ostream& m_out;
    NoticeContext m_context;
    // Changes wait for an approval: from the first request of a pass that
    // did not get through until a pass gets past the approval.
    bool m_approvalHeld = false;
    // The server refused an upload for lack of quota, until an upload is
    // accepted again.
    bool m_quotaHeld = false;
    // A download of the sync did not fit on the local disk, until nothing
    // waits for room any more.
    bool m_diskFullHeld = false;
    // A download of an offline job's run did not fit on its disk, until
    // that run ends.
    bool m_offlineDiskFullTold = false;
    // Names of the files whose upload has begun and not yet ended.
    std::multiset<std::string> m_uploading;
    Orvane::Sync::FSWorker::SignInState m_signIn = Orvane::Sync::FSWorker::SignInState::NotTried;
    // Set by the first block or wipe: the exit status.
    int m_endStatus = 0;
};

// synccon's notices, on standard output.
SyncNotices& consoleNotices();

// Hands the engine's sync worker's sign-in state to notices; nothing while
// no worker exists. Once the server refused the sign-in the engine's workers
// are stopped, so that the refused password is not sent again at later
// passes. Called from the console's main thread.
void pollSignInState(Orvane::Sync::FSAppRunner& engine, SyncNotices& notices);

} // namespace synccon
