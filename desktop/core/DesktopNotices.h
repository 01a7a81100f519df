// What the desktop makes of the engine's notice events: whether a desktop
// notice appears, with which text, whether it shows even while notices are
// switched off, and whether the main window's Recent Log gains a line; the
// texts of the delete-approval and failed-sign-in boxes; the About text.
#pragma once

#include "FSEvents.h"

#include <functional>
#include <string>

struct NoticeDecision {
    bool notice = false;      // a desktop notice appears
    std::string message;      // its body (UTF-8)
    bool forced = false;      // asked to show even while notices are off
    bool recentLog = false;   // the text goes to the Recent Log as well
};

const std::string SHARE_LINK_CREATED_TEXT = "A link has been created and copied to your clipboard ready for sharing";
const std::string SHARE_LINK_FAILED_TEXT = "Failed to create share link for ";

// A notice event with its value and text, under the two switches of the
// settings file: notices enabled (no "disablenotifications") and
// "showallerrornotifications". Value 1 is a share-link result (text: the
// item's name, empty when no link was made) and never reaches the Recent
// Log; value 2 is an error, forced while every error is to be shown; any
// other value is information.
NoticeDecision decideNotice(int value, const std::string& text, bool notificationsEnabled, bool showAllErrors);

// A notice's text as the desktop shows it, in the notice and in the Recent
// Log: one line that shows what it holds. Notices carry server and file
// names, which may hold line breaks, control characters and the
// bidirectional controls (U+202E would show "rlo\u202Etxt.exe" as
// "rloexe.txt"): these are escaped as synccon escapes its lines
// (Util::escapeControls). Line breaks that end the text are the engine's
// own and are dropped first.
std::string shownNoticeText(const std::string& text);

// Looks a text up in the translation catalogue (the key when none has it).
using TranslateFn = std::function<std::string(const std::string&)>;

// The delete-approval box asking whether count files may change on the
// server (deleted or changed files and folders, each once, as the sync
// worker counts them); it
// ends saying that closing the box is a No (deleteApprovalStep). The
// caption is not translated.
std::string deleteApprovalText(int count, const TranslateFn& translate);
std::string deleteApprovalCaption(const std::string& productName);

// What the engine is asked after the delete-approval box: to go ahead with
// the changes, to take the server's state back (the records reset while the
// sync is stopped, then started again), or nothing.
enum class DeleteApprovalStep { Approve, Refuse, Nothing };
// yes: the box was answered Yes (any other end, a close included, counts
// as No). leaving: the program's exit ended the box; that is no answer, so
// nothing is asked and the engine asks again at its next start.
// engineRunning: whether the engine still runs after the box.
DeleteApprovalStep deleteApprovalStep(bool yes, bool leaving, bool engineRunning);

// The box shown when a sign-in made in the background failed.
std::string failedSignInText(const TranslateFn& translate);
std::string failedSignInCaption(const std::string& productName, const TranslateFn& translate);

// The About box (not translated).
std::string aboutText(const std::string& version);
std::string aboutCaption(const std::string& productName);

// The notice and Recent Errors entry when the loopback server could not
// listen on its port: the port, why (reason, the system's words), what
// does not work meanwhile and where the port is set.
std::string loopbackPortNotice(const std::string& productName, const std::string& port, const std::string& reason,
                               const std::string& settingsFile);

// The notice and Recent Errors entry when the settings file could not be
// read and was replaced: the file and the copy that keeps its content. A
// copy that is the file itself means it is no regular file and was left
// where it is, not replaced.
std::string settingsSetAsideNotice(const std::string& settingsFile, const std::string& badCopy);
