/*
 * Supplies the name, number and message of each desktop error code to the ErrorInfo base. The two
 * codes inside the namespace pass fixed English text, while those made by the macro pass their
 * message through desktopTranslate whenever one is constructed.
 */
#include "DesktopErrorCodes.h"

#include "DesktopTranslations.h"

namespace Orvane {
namespace Sync {

CannotConnectToServerErrorCode::CannotConnectToServerErrorCode()
    : ::Cirvault::ErrorInfo("CannotConnectToServer", "50030", "Unable to connect to Server") {}

InvalidProxyInputErrorCode::InvalidProxyInputErrorCode()
    : ::Cirvault::ErrorInfo("InvalidProxyInput", "50031",
                            "Please provide URL, port, username and password for the proxy server!") {}

} // namespace Sync
} // namespace Orvane

// NAME serves twice: AppAlreadyRunning yields the class AppAlreadyRunningErrorCode and the error
// name "AppAlreadyRunning". The header's macro of the same name takes one argument and is
// undefined there, which lets this one be defined.
#define DESKTOP_TRANSLATED_ERROR_CODE(NAME, NUMBER, MESSAGE)                                       \
    NAME##ErrorCode::NAME##ErrorCode() : ::Cirvault::ErrorInfo(#NAME, NUMBER, desktopTranslate(MESSAGE)) {}

// These stay outside the namespaces because the header declares their classes at global scope.
DESKTOP_TRANSLATED_ERROR_CODE(FailedCreatingDataDirectory, "50101",
                              "Failed to create required data directories. Exiting Application.")
DESKTOP_TRANSLATED_ERROR_CODE(FailedWritingConfigFile, "50102", "Failed to write configuration file, Exiting")
DESKTOP_TRANSLATED_ERROR_CODE(FailedInitializingSSL, "50103", "Failed to write SSL Configuration, Exiting")
// The leading blank is part of the message: the start-up box puts the
// product name directly in front of the display text.
DESKTOP_TRANSLATED_ERROR_CODE(AppAlreadyRunning, "50104", " Sync Application is already running. Exiting!")
DESKTOP_TRANSLATED_ERROR_CODE(FailedInitializingSyncEngine, "50105",
                              "Failed to initialize sync engine. Check Folder Settings. Exiting Application.")
DESKTOP_TRANSLATED_ERROR_CODE(FailedInvalidCredentials, "50106", "Failed to Login with credentials, please relogin")
DESKTOP_TRANSLATED_ERROR_CODE(BadSSLCertificate, "50201", "Invalid SSL Certificate on Server")
