/*
 * Decides how desktop notices and questions are handled and composes their wording. Every function
 * works from its arguments alone: settings, engine state, product name and translator are passed
 * in, and the result is returned for the caller to act on. Nothing is displayed, logged or
 * remembered here, so the rules can be exercised without a window.
 */
#include "DesktopNotices.h"

#include "UtilEscape.h"

NoticeDecision decideNotice(int value, const std::string& text, bool notificationsEnabled, bool showAllErrors) {
    NoticeDecision d;
    if (value == Orvane::Sync::NOTICE_SHARE_LINK_RESULT) {
        // The incoming text is not passed on; whether it is empty selects the message.
        d.message = text.empty() ? SHARE_LINK_FAILED_TEXT : SHARE_LINK_CREATED_TEXT;
        d.notice = notificationsEnabled;
        return d;
    }
    d.message = text;
    // With notifications off and showAllErrors on, an error still gets a notice, and any other
    // value does not. forced is also set when notifications are on.
    d.forced = value == Orvane::Sync::NOTICE_ERROR && showAllErrors;
    d.notice = notificationsEnabled || d.forced;
    d.recentLog = true;
    return d;
}

// Line ends at the end are cut before the control check, so "Done\r\n" comes back as "Done"
// without them causing an escape; a text of line ends alone becomes empty.
std::string shownNoticeText(const std::string& text) {
    std::string::size_type end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r'))
        --end;
    const std::string body = text.substr(0, end);
    return Orvane::Util::holdsControls(body) ? Orvane::Util::escapeControls(body) : body;
}

// The count stands between two separately translated pieces, so their blanks matter: 12 gives
// "Synchronization is about to modify 12 files in the server."
std::string deleteApprovalText(int count, const TranslateFn& translate) {
    return translate("Synchronization is about to modify ") + std::to_string(count) +
           translate(" files in the server.\n\nThis could happen because you modified, deleted or renamed existing "
                     "files or folders.\nTo prevent accidental changes to a large amount of files, we ask for "
                     "confirmation. \n\nAre you sure you want to make this change?\n\n") +
           translate("Click 'Yes' to proceed with the operation.\n") +
           translate("Click 'No' to revert the files from the server.\n") +
           translate("Closing this box counts as 'No'.\n");
}

std::string deleteApprovalCaption(const std::string& productName) {
    return productName + ": Confirm Synchronization Change of Multiple Files";
}

// Leaving or a stopped engine outranks the answer: even a yes then gives Nothing.
DeleteApprovalStep deleteApprovalStep(bool yes, bool leaving, bool engineRunning) {
    if (leaving || !engineRunning)
        return DeleteApprovalStep::Nothing;
    return yes ? DeleteApprovalStep::Approve : DeleteApprovalStep::Refuse;
}

std::string failedSignInText(const TranslateFn& translate) {
    return translate("Failed to Login with credentials, please relogin");
}

std::string failedSignInCaption(const std::string& productName, const TranslateFn& translate) {
    return productName + translate(" Sync: Error");
}

std::string aboutText(const std::string& version) { return "v" + version + "\n\n"; }

std::string aboutCaption(const std::string& productName) { return productName + " Sync App"; }

// An empty reason drops its parentheses too, leaving the port number directly followed by the full
// stop.
std::string loopbackPortNotice(const std::string& productName, const std::string& port, const std::string& reason,
                               const std::string& settingsFile) {
    return "The local integration server could not listen on port " + port +
           (reason.empty() ? std::string() : " (" + reason + ")") + ". Until it can, the file manager's " +
           productName + " menu entries and the web pages' requests to this program (open for editing, share, " +
           "properties) do not work. Another port can be set with the \"ipcport\" setting in " + settingsFile +
           "; then start " + productName + " again.";
}

// Equal paths mean that no separate copy exists and the original is still in place, so the text
// must not speak of a replacement.
std::string settingsSetAsideNotice(const std::string& settingsFile, const std::string& badCopy) {
    if (badCopy == settingsFile)
        return "The settings file " + settingsFile + " is not a regular file and could not be read, so default " +
               "settings are used. It was left as it is: put a settings file in its place, or remove it, and start " +
               "again.";
    return "The settings file " + settingsFile + " could not be read and was replaced with default settings. " +
           "Its content is kept in " + badCopy + ": settings you need can be copied from there.";
}
