// Events the engine posts to the front end. The engine never calls a window:
// whatever it has to show (progress, a notice, a question for the user, a
// window to open) goes through uiPostEvent with one of these numbers, a text
// and an integer. Each program links its own definition of uiPostEvent; the
// engine library defines none.
#pragma once

#include <string>

namespace Orvane {
namespace Sync {

// The numbers are shared with every front end and must not change.
// 17, 26, 27 and 29 are unused.
enum uiEventType {
    CREATE_PROGRESS_DIALOG = 0,   // phase caption; number of steps (100: no count)
    UPDATE_PROGRESS_DIALOG = 1,   // caption of the current item; steps done
    PULSE_PROGRESS_DIALOG = 2,    // caption with the current folder or item; 0
    CLOSE_PROGRESS_DIALOG = 3,    // closing caption; no meaning
    SHOW_NOTIFICATION = 4,        // notice text; 0 information, 1 share-link result, 2 error
    COPY_CLIPBOARD = 5,           // the share link; 0
    DEL_CONFIRM = 6,              // empty; files and folders a pass would delete or change
    SHOW_2FA_DIALOG = 7,          // empty; 0
    SHOW_AUTHCODE_TIMEOUT_DIALOG = 8, // empty; 0
    SHOW_FILEBROWSER = 9,         // empty; 0
    START_RT = 10,                // real-time step caption; number of steps (100: no count)
    UPDATE_RT = 11,               // caption; steps done
    PULSE_RT = 12,                // caption with the current folder or item; 0
    STOP_RT = 13,                 // step caption (empty at worker shutdown); no meaning
    START_TRANSIT = 14,           // file name; 0 download, 1 upload
    STOP_TRANSIT = 15,            // file name or pass summary; 0 done, 1 upload failed,
                                  // 2 download failed, 4 pass summary
    REFRESH_STATS = 16,           // empty; 0
    SETTINGS_CHANGED = 18,        // empty; 0
    RESOLVE_CONFLICT_DIALOG = 19, // local path of the conflicting file; 1
    SHOW_QUICKSHARE_DIALOG = 20,  // server path; 1 folder, 0 file
    SHOW_SHARING_ADVANCED_DIALOG = 21, // "advanced show"; 0
    SHOW_MAIN_DIALOG = 22,        // empty; 0
    SHOW_CVPROPERTIES_DIALOG = 23, // server path; 1
    HANDLE_SSO_COOKIE = 24,       // the sign-in cookie text; 1
    SHOW_NOTIFICATION_RECENTLOGSWINDOW = 25, // one recent-activity line; 0
    LOGIN_BLOCKED = 28,           // "Unauthorized" or "Wipe"; 1
    OFFLINE_JOB_STATS = 30,       // statistics document of a job run; 0
    UPLOAD_PROGRESS = 31,         // upload progress text; 0
    DOWNLOAD_PROGRESS = 32,       // label ":" progress text; 0
};

// The value of SHOW_NOTIFICATION. A front end shows the text of an
// information or an error notice as its own (escaped: it may hold server and
// file names). The share-link result is the loopback "/getsharedlink"
// handler's alone: its text is the shared item's name (empty when no link
// was made) and the desktop shows a fixed sentence in its place, so a notice
// posted with it would never be read. Notices go through postNotice.
enum NoticeLevel { NOTICE_INFORMATION = 0, NOTICE_SHARE_LINK_RESULT = 1, NOTICE_ERROR = 2 };

// Posts an event to the front end. `text` is UTF-8; `flag` is false at every
// posting site. Defined by each program, not by the engine. Every definition
// must return at once (never wait for the user or a window thread), accept
// calls from any thread at any time and concurrently, copy what it keeps,
// may drop any event, and must not call back into the engine synchronously
// (a poster may hold its own locks while posting).
void uiPostEvent(uiEventType type, const std::string& text, int value, bool flag);

// Posts a notice the user reads as it stands: information, or an error
// (shown even while notices are off when every error is to be shown).
inline void postNotice(const std::string& text, NoticeLevel level) {
    uiPostEvent(SHOW_NOTIFICATION, text, level == NOTICE_ERROR ? NOTICE_ERROR : NOTICE_INFORMATION, false);
}

} // namespace Sync
} // namespace Orvane
