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

// A message box: its caption and its text.
struct SignInFailureBox {
    std::string caption;
    std::string text;
};

// What a sign-in with the stored account tells when it fails, by its result
// as the browser's listing store gives it (-2: the server refused the name,
// the password, a second factor or a device code; -3: the device session
// timed out; anything else: no answer from the server, such as a refused
// connection, a name that does not resolve, a time-out or a TLS failure)
// and the connection's error text. Only a refusal by the server gets the
// credentials message ("Failed to Login with credentials, please relogin",
// caption "Error"); otherwise the caption is "Server cannot be reached" and
// the text the login window's words for a failed connection (the error and
// the code of 50030, or the certificate advice and 50201).
SignInFailureBox storedSignInFailureBox(int result, const std::string& lastError);

} // namespace Sync
} // namespace Orvane
