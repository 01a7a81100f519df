// synccon's lines on what holds the sync; see SyncconNotices.h.
#include "SyncconNotices.h"

#include "CVDefs.h"
#include "ErrorCodes.h"
#include "FSAreaNames.h"
#include "SyncconConfig.h"
#include "UtilEscape.h"

#include <iostream>
#include <vector>

using Orvane::Sync::FSWorker;
using SignInState = Orvane::Sync::FSWorker::SignInState;

namespace synccon {

namespace {

// The caption of the send step's progress, posted once a pass got past the
// approval and begins to upload.
const std::string UPLOADING_CAPTION = "Uploading Changes";

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The changes the engine's notice of a pushed configuration names, each
// value whole (as the notice shows it, escaped).
std::vector<Orvane::Sync::ConfigChange> configChanges(const std::string& engineText) {
    std::vector<Orvane::Sync::ConfigChange> changes;
    Orvane::Sync::configAppliedChanges(engineText, changes);
    return changes;
}

} // namespace

std::string inParentheses(const std::string& text) { return text.empty() ? std::string() : " (" + text + ")"; }

NoticeContext noticeContextOf(Orvane::Sync::FSAppRunner& engine, const std::string& consoleConfigPath) {
    NoticeContext context;
    context.settingsPath = Orvane::Sync::FSAppRunner::getConfigFilePath();
    context.consoleConfigPath = consoleConfigPath;
    const RecordList settings = engine.getSettings();
    if (!settings.empty() && settings[0]) {
        const RecordMap& s = *settings[0];
        context.serverURL = s.get(Cirvault::URL_KEY);
        context.profile = s.get(Cirvault::PROFILE_KEY);
        const std::string pct = s.get("deleteapprovalpct");
        if (!pct.empty())
            context.approvalPct = pct;
    }
    return context;
}

std::string approvalNeededLine(int count, const NoticeContext& context) {
    return "Sync held: " + std::to_string(count) +
           " files and folders to delete or change on the server (each counted once) wait for approval (" +
           context.approvalPct +
           "% or more of the synced files). Nothing is uploaded until then, new files included. synccon cannot "
           "approve: to let them through, set \"skipdeleteapproval\" (type bool, value 1) or a \"deleteapprovalpct\" "
           "higher than " +
           context.approvalPct + " (type string) in " + context.settingsPath + ", then restart synccon.";
}

std::string approvalEndedLine() { return "Sync goes on: the local changes no longer wait for approval."; }

std::string quotaHeldLine(const std::string& engineText) {
    return "Uploads held: " + engineText + " Uploads are tried again at later passes.";
}

std::string quotaEndedLine() { return "Uploads go on: the server accepted an upload again."; }

std::string diskFullLine(const std::string& engineText) { return "Disk full: " + engineText; }

std::string diskFullEndedLine() {
    return "Downloads go on: every download that waited for room on the local disk has been placed.";
}

std::string unreachableLine(const std::string& error, const NoticeContext& context) {
    return "Server not reached: " + context.serverURL + inParentheses(error) +
           ". Sync waits and tries again at later passes.";
}

std::string reachedAgainLine(const NoticeContext& context) {
    return "Server reached again: " + context.serverURL + ". Sync goes on.";
}

std::string signInRefusedLine(const std::string& error, const NoticeContext& context) {
    return "Sign-in failed: " + context.serverURL + " refused the account " + context.profile + inParentheses(error) +
           ". Sync stopped. " + newPasswordAdvice(context);
}

std::string newPasswordAdvice(const NoticeContext& context) {
    return "synccon does not try a refused password again: write the account's current password as the entry "
           "\"password\" in " +
           context.consoleConfigPath + " and start synccon again.";
}

std::string signInFailedLine(const std::string& error, const NoticeContext& context) {
    return "Sign-in failed: " + context.serverURL + " answered the sign-in of " + context.profile +
           " with an error" + inParentheses(error) + ". Sync tries again at later passes.";
}

std::string signedInAgainLine(const NoticeContext& context) {
    return "Signed in again: " + context.profile + " at " + context.serverURL + ". Sync goes on.";
}

std::string loginBlockedLine(const NoticeContext& context) {
    return "Login blocked: the administrator of " + context.serverURL + " blocked this client from signing in as " +
           context.profile + "; the account was removed from this client. synccon ends.";
}

std::string remoteWipeLine(const NoticeContext& context) {
    return "Remote wipe: the administrator of " + context.serverURL +
           " blocked this client and had the sync folders and offline folders of " + context.profile +
           " removed from it. synccon ends.";
}

std::string configAppliedLine(const std::string& engineText) {
    std::vector<Orvane::Sync::ConfigChange> changes;
    // A notice that cannot be read as its changes is shown as it came.
    if (!Orvane::Sync::configAppliedChanges(engineText, changes))
        return Orvane::Util::escapeControls("Configuration applied: " + engineText);
    std::string shown;
    for (const Orvane::Sync::ConfigChange& change : changes) {
        // The values are escaped already; the quotes keep each whole.
        std::string explained = change.setting + " \"" + change.value + "\"";
        if (change.setting == "skipdeleteapproval")
            explained += change.value == "1" ? " (large deletes and changes are no longer held for approval)"
                                             : " (large deletes and changes are held for approval again)";
        else if (change.setting == "deleteapprovalpct")
            explained += " (deletes and changes of " + change.value + "% or more of the synced files wait for approval)";
        shown += (shown.empty() ? "" : ", ") + explained;
    }
    return "Configuration applied: the server changed " + shown + ".";
}

std::string commandRefusedLine(const std::string& engineText) {
    return Orvane::Util::escapeControls("Remote command refused: " + engineText + ".");
}

void SyncNotices::setContext(const NoticeContext& context) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_context = context;
}

void SyncNotices::print(const std::string& line) { printLine(m_out, line); }

void SyncNotices::onEvent(Orvane::Sync::uiEventType type, const std::string& text, int value) {
    using namespace Orvane::Sync;
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (type) {
    case DEL_CONFIRM:
        // Posted by every pass the approval holds back.
        if (!m_approvalHeld) {
            m_approvalHeld = true;
            print(approvalNeededLine(value, m_context));
        }
        break;
    case START_RT:
        if (text == UPLOADING_CAPTION && m_approvalHeld) {
            m_approvalHeld = false;
            print(approvalEndedLine());
        }
        break;
    case SHOW_NOTIFICATION:
        // One notice per pass whose uploads the server refused for quota.
        if (startsWith(text, UploadFailedQuotaErrorCode().getCode()) && !m_quotaHeld) {
            m_quotaHeld = true;
            print(quotaHeldLine(text));
        }
        // A sync folder that is not synced (missing, replaced, another
        // account's), and its coming back; a copy of one taken up and merged;
        // a removed marker written again: the engine tells each once.
        if (startsWith(text, FOLDER_HELD_NOTICE) || startsWith(text, FOLDER_BACK_NOTICE) ||
            startsWith(text, FOLDER_COPY_NOTICE) || startsWith(text, FOLDER_REMARKED_NOTICE))
            print(text);
        // A team or network folders' name refused (another area's): told
        // once by the engine.
        if (startsWith(text, AREA_NAME_REFUSED_NOTICE))
            print(text);
        // The engine tells of a full disk once a wait for room begins, and
        // of its end once nothing waits for room any more. An offline job
        // tells of each of its downloads that does not fit: one line per
        // run, apart from the sync's wait (which it neither begins nor ends).
        if (startsWith(text, DownloadDiskFullErrorCode().getCode())) {
            if (endsWith(text, Orvane::Sync::OfflineJobActivity::NO_ROOM_NEXT_RUN_TEXT)) {
                if (!m_offlineDiskFullTold) {
                    m_offlineDiskFullTold = true;
                    print(diskFullLine(text));
                }
            } else if (!m_diskFullHeld) {
                m_diskFullHeld = true;
                print(diskFullLine(text));
            }
        }
        // An offline job that does not run (told once for each reason) and
        // runs again, a run that changed anything, and a job folder put
        // back from a backup: they name the user's folders, escaped.
        if (startsWith(text, OFFLINE_JOB_HELD_NOTICE) || startsWith(text, OFFLINE_JOB_BACK_NOTICE) ||
            startsWith(text, OFFLINE_JOB_DONE_NOTICE) || startsWith(text, OFFLINE_JOB_PUT_BACK_NOTICE))
            print(Orvane::Util::escapeControls(text));
        // The engine tells of a folder that refuses writes once a wait begins.
        if (startsWith(text, FSWorker::REFUSED_WRITES_TEXT))
            print(text);
        // An upload the server refused or that met a network fault, once its
        // wait (or a streak of the other kind) begins; a new item of a
        // read-only folder that is never sent, once.
        if (startsWith(text, FSWorker::UPLOAD_WAITS_TEXT) || startsWith(text, FSWorker::NETWORK_WAITS_TEXT) ||
            startsWith(text, FSWorker::READ_ONLY_NEW_TEXT))
            print(Orvane::Util::escapeControls(text));
        // A move the server refused or that met a network fault, once its
        // wait begins; the old place of a file kept on the server because
        // its new place was not taken, once.
        if (startsWith(text, FSWorker::MOVE_WAITS_TEXT) || startsWith(text, FSWorker::MOVE_NOT_SENT_TEXT) ||
            startsWith(text, FSWorker::MOVE_KEPT_TEXT))
            print(Orvane::Util::escapeControls(text));
        if (text == FSWorker::DISK_ROOM_AGAIN_TEXT && m_diskFullHeld) {
            m_diskFullHeld = false;
            print(diskFullEndedLine());
        }
        // What the server's administrator did: a pushed configuration (a
        // new approval percentage is named by later lines), a command this
        // client refused, and the previous account's folder moved aside.
        if (startsWith(text, CONFIG_APPLIED_NOTICE)) {
            print(configAppliedLine(text));
            for (const Orvane::Sync::ConfigChange& change : configChanges(text))
                if (change.setting == "deleteapprovalpct")
                    m_context.approvalPct = change.value;
        }
        // Pushed settings this client does not apply (their values quoted
        // and escaped by the engine), told once by the engine.
        if (startsWith(text, CONFIG_IGNORED_NOTICE))
            print(Orvane::Util::holdsControls(text) ? Orvane::Util::escapeControls(text) : text);
        if (startsWith(text, UNTRUSTED_COMMAND_NOTICE) || text == CENTRAL_MANAGEMENT_OFF_NOTICE)
            print(commandRefusedLine(text));
        if (startsWith(text, OLD_ACCOUNT_KEPT_NOTICE))
            print(Orvane::Util::escapeControls(text));
        break;
    case LOGIN_BLOCKED:
        // Posted once the block (and the wipe) is done; synccon's main
        // thread ends the program.
        if (m_endStatus == 0) {
            const bool wiped = text == "Wipe";
            m_endStatus = wiped ? REMOTE_WIPE_EXIT : LOGIN_BLOCKED_EXIT;
            print(wiped ? remoteWipeLine(m_context) : loginBlockedLine(m_context));
        }
        break;
    case OFFLINE_JOB_STATS:
        // Posted as an offline job's run ends: its next run tells again.
        m_offlineDiskFullTold = false;
        break;
    case START_TRANSIT:
        if (value == 1)
            m_uploading.insert(text);
        break;
    case STOP_TRANSIT: {
        // Ends an upload begun under that name (0 done, 1 failed); the same
        // numbers end downloads, which were never begun as uploads.
        const auto it = m_uploading.find(text);
        if (it == m_uploading.end() || (value != 0 && value != 1))
            break;
        m_uploading.erase(it);
        if (value == 0 && m_quotaHeld) {
            m_quotaHeld = false;
            print(quotaEndedLine());
        }
        break;
    }
    default:
        break;
    }
}

void SyncNotices::onSignInState(SignInState state, const std::string& error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A worker that has not tried yet (a new one after a restart) changes
    // nothing: the state printed last stands until it is replaced.
    if (state == SignInState::NotTried || state == m_signIn)
        return;
    const SignInState before = m_signIn;
    m_signIn = state;
    switch (state) {
    case SignInState::SignedIn:
        if (before == SignInState::Unreachable)
            print(reachedAgainLine(m_context));
        else if (before == SignInState::Refused || before == SignInState::Failed)
            print(signedInAgainLine(m_context));
        break;
    case SignInState::Unreachable:
        print(unreachableLine(error, m_context));
        break;
    case SignInState::Refused:
        print(signInRefusedLine(error, m_context));
        break;
    case SignInState::Failed:
        print(signInFailedLine(error, m_context));
        break;
    case SignInState::NotTried:
        break;
    }
}

int SyncNotices::endStatus() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_endStatus;
}

SyncNotices& consoleNotices() {
    static SyncNotices notices(std::cout);
    return notices;
}

void pollSignInState(Orvane::Sync::FSAppRunner& engine, SyncNotices& notices) {
    const std::shared_ptr<FSWorker> worker = engine.syncWorker();
    if (!worker)
        return;
    std::string error;
    const SignInState state = worker->signInState(error);
    notices.onSignInState(state, error);
    if (state == SignInState::Refused)
        engine.shutdown(true);
}

} // namespace synccon
