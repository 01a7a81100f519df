#include "StartupMessages.h"

#include "DesktopErrorCodes.h"
#include "DesktopTranslations.h"

StartupMessage startupMessage(StartupFailure failure, const std::string& productName) {
    const std::string errorCaption = productName + desktopTranslate(" Sync: Error");
    const std::string warningCaption = productName + desktopTranslate(" Sync: Warning");
    using Icon = StartupMessage::Icon;
    switch (failure) {
    case StartupFailure::NoSystemTray:
        return {desktopTranslate("Warning"),
                desktopTranslate("There appears to be no system tray support in your current environment."),
                Icon::Warning};
    case StartupFailure::SettingsFile:
        return {errorCaption, FailedWritingConfigFileErrorCode().getCode(), Icon::Warning};
    case StartupFailure::Tls:
        return {errorCaption, FailedInitializingSSLErrorCode().getCode(), Icon::Warning};
    case StartupFailure::AlreadyRunning:
        return {errorCaption, productName + AppAlreadyRunningErrorCode().getCode(), Icon::Warning};
    case StartupFailure::ConflictingApp:
        return {errorCaption, "Quillmark application is running. Please exit it first and then run Sync.",
                Icon::Warning};
    case StartupFailure::DataDirectory:
        return {warningCaption, FailedCreatingDataDirectoryErrorCode().getCode(), Icon::Error};
    case StartupFailure::Engine:
        return {warningCaption, FailedInitializingSyncEngineErrorCode().getCode(), Icon::Error};
    case StartupFailure::InvalidCredentials:
        return {errorCaption, FailedInvalidCredentialsErrorCode().getCode(), Icon::Error};
    }
    return {};
}
