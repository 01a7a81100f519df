/*
 * Joins the parts of an invitation mail into its texts and returns each as a new string; nothing
 * is kept between calls. The functions stand alone, except that footer gets its link base from
 * unsubscribeBase. Apart from the address in the unsubscribe link, values go in exactly as given.
 */
#include "InvitationText.h"

#include "CVConnector.h"

namespace InvitationText {

std::string senderName(const std::string& displayName, const std::string& account) {
    return displayName.empty() ? account : displayName;
}

std::string fromLine(const std::string& senderName, const std::string& senderEmail) {
    // The empty address is tested first, so with both parts empty the result is the empty name and
    // no stray " <>".
    if (senderEmail.empty())
        return senderName;
    if (senderName.empty())
        return senderEmail;
    return senderName + " <" + senderEmail + ">";
}

std::string subject(const std::string& senderName) { return senderName + " has shared files with you"; }

std::string header(const std::string& senderName) { return "\n" + senderName + " has shared files with you."; }

std::string newAccountBody(const std::string& shareName, const std::string& shareUrl, const std::string& invitee) {
    return shareName + "\n\n" + "at " + shareUrl + "\n\n" +
           "To access these shared files, you need to create a new account with \nemail " + invitee +
           " to access the shared files.";
}

std::string existingAccountBody(const std::string& shareName, const std::string& link, const std::string& invitee) {
    return shareName + "\n\nat " + link + "\n\n" + "Login to Cirvault using your existing account with email\n" +
           invitee + " to access your shared files.";
}

std::string unsubscribeBase(const std::string& shareUrl) {
    // The first match counts: "a/url/b" gives "a", and "a/b" stays whole.
    const std::size_t cut = shareUrl.find("/url");
    return cut == std::string::npos ? shareUrl : shareUrl.substr(0, cut);
}

std::string footer(const std::string& shareUrl, const std::string& invitee) {
    // The parentheses make a std::string first; two bare literals cannot be added to each other.
    return "You received this message because you signed up for an account at Cirvault.\n" +
           ("Unsubscribe: " + unsubscribeBase(shareUrl) + "/core/unsubscribe?emailid=") +
           Cirvault::encodeFormValue(invitee) + "\nPowered by Cirvault";
}

} // namespace InvitationText
