// Error codes that only the desktop program raises: start-up failures
// (501xx), the server certificate (50201) and the login window's connection
// and proxy-input errors (50030, 50031, which continue the engine's series).
//
// The start-up and certificate messages are translated in the current
// language when the code is constructed; a code built before any catalogue
// is loaded shows the English text. Name and number are never translated.
#pragma once

#include "ErrorCodes.h"

namespace Orvane {
namespace Sync {

class CannotConnectToServerErrorCode : public ::Cirvault::ErrorInfo {
public:
    CannotConnectToServerErrorCode();
};

class InvalidProxyInputErrorCode : public ::Cirvault::ErrorInfo {
public:
    InvalidProxyInputErrorCode();
};

} // namespace Sync
} // namespace Orvane

#define DESKTOP_TRANSLATED_ERROR_CODE(NAME)                                                        \
    class NAME##ErrorCode : public ::Cirvault::ErrorInfo {                                         \
    public:                                                                                        \
        NAME##ErrorCode();                                                                         \
    };

DESKTOP_TRANSLATED_ERROR_CODE(FailedCreatingDataDirectory)
DESKTOP_TRANSLATED_ERROR_CODE(FailedWritingConfigFile)
DESKTOP_TRANSLATED_ERROR_CODE(FailedInitializingSSL)
DESKTOP_TRANSLATED_ERROR_CODE(AppAlreadyRunning)
DESKTOP_TRANSLATED_ERROR_CODE(FailedInitializingSyncEngine)
DESKTOP_TRANSLATED_ERROR_CODE(FailedInvalidCredentials)
DESKTOP_TRANSLATED_ERROR_CODE(BadSSLCertificate)

#undef DESKTOP_TRANSLATED_ERROR_CODE
