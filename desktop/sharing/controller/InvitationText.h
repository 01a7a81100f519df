// The texts of the invitation mail that follows adding a user to a share by
// address: sender line, subject, header, body in its two wordings (a new
// account to create, an existing account to sign in with) and the footer
// with its unsubscribe link.
#pragma once

#include <string>

namespace InvitationText {

// The name the mail is sent under: the sender's display name, the account
// name when the account has none.
std::string senderName(const std::string& displayName, const std::string& account);
// name + " <" + email + ">"; the name alone without an address, the address
// alone without a name.
std::string fromLine(const std::string& senderName, const std::string& senderEmail);
std::string subject(const std::string& senderName);
std::string header(const std::string& senderName);

// New account: the share's name and link, then how to create the account.
std::string newAccountBody(const std::string& shareName, const std::string& shareUrl, const std::string& invitee);
// Existing account: the share's name and link (as the server gives it for
// the share's location), then how to sign in.
std::string existingAccountBody(const std::string& shareName, const std::string& link, const std::string& invitee);

// The share URL up to its first "/url" (all of it without one).
std::string unsubscribeBase(const std::string& shareUrl);
// The footer; the address in the unsubscribe link is URI-encoded.
std::string footer(const std::string& shareUrl, const std::string& invitee);

} // namespace InvitationText
