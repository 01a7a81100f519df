// The texts the login window shows when a sign-in fails, in the current
// language.
#pragma once

#include <string>

namespace Orvane {
namespace Sync {

// "Failed to connect to ", the product name and " Server. ", then: when
// lastError tells of a certificate that did not verify, the TLS advice and
// the display code of 50201; otherwise lastError between blank lines and the
// display code of 50030.
std::string connectFailureText(const std::string& lastError);

// The server refused the name or the password: its own words alone (the
// connection worked, so no code of a failed connection goes with them);
// "Invalid username or password" when it gave none.
std::string refusedSignInText(const std::string& lastError);

// "Failed to connect to ", the product name and the reason (a translation
// key such as " Server. Not a valid Cloud Server.").
std::string connectFailurePrefix(const std::string& reasonKey);

// What the failure box shows: the error, or the display code of 50030 when
// there is none.
std::string failureBoxText(const std::string& error);

} // namespace Sync
} // namespace Orvane
