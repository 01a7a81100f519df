/*
 * Builds the sign-in failure texts from translated phrases, the product name, the connection's
 * error text and display codes. The stored-account path first separates refusals by the server
 * from connection failures, then reuses the same connection wording as the login window.
 */
#include "SignInMessages.h"

#include "DesktopErrorCodes.h"
#include "DesktopTranslations.h"
#include "FSCustom.h"

namespace Orvane {
namespace Sync {

std::string connectFailurePrefix(const std::string& reasonKey) {
    // The parts are joined without separators, so the blanks around the product name have to come
    // from the keys themselves.
    return desktopTranslate("Failed to connect to ") + Custom::gProductName + desktopTranslate(reasonKey);
}

std::string connectFailureText(const std::string& lastError) {
    std::string text = connectFailurePrefix(" Server. ");
    // This is OpenSSL's own wording, matched with its exact case. When it is found, the advice
    // replaces the raw error text.
    if (lastError.find("certificate verify failed") != std::string::npos)
        return text +
               "\r\nSSL Verification failed. Check if Server's SSL certificate is valid and not expired.\r\n" +
               BadSSLCertificateErrorCode().getCode();
    return text + "\r\n\r\n" + lastError + "\r\n\r\n" + CannotConnectToServerErrorCode().getCode();
}

std::string refusedSignInText(const std::string& lastError) {
    return lastError.empty() ? desktopTranslate("Invalid username or password") : lastError;
}

std::string failureBoxText(const std::string& error) {
    return error.empty() ? CannotConnectToServerErrorCode().getCode() : error;
}

SignInFailureBox storedSignInFailureBox(int result, const std::string& lastError) {
    // For these two results lastError is not shown, even when it holds text.
    if (result == -2 || result == -3)
        return {desktopTranslate("Error"), desktopTranslate("Failed to Login with credentials, please relogin")};
    // An empty error is handled here because connectFailureText would put two sets of blank lines
    // around nothing.
    std::string text = lastError.empty()
                           ? connectFailurePrefix(" Server. ") + "\r\n\r\n" + CannotConnectToServerErrorCode().getCode()
                           : connectFailureText(lastError);
    return {desktopTranslate("Server cannot be reached"), text};
}

} // namespace Sync
} // namespace Orvane
