/*
 * Maps each start-up failure to a caption, text and icon, then appends the caller's detail if
 * there is one. The mapping is kept in an internal function, so the detail is handled in one place
 * for every failure. The TLS helpers build such a detail separately, in untranslated English, for
 * the caller to pass in.
 */
#include "StartupMessages.h"

#include "DesktopErrorCodes.h"
#include "DesktopTranslations.h"

namespace {

// Declared ahead of its use; the later unnamed namespace in this source file is the same one, so
// the definition there belongs to this declaration.
StartupMessage startupMessageText(StartupFailure failure, const std::string& productName);

} // namespace

StartupMessage startupMessage(StartupFailure failure, const std::string& productName, const std::string& detail) {
    StartupMessage message = startupMessageText(failure, productName);
    if (!detail.empty())
        message.text += "\n\n" + detail;
    return message;
}

std::string tlsFileList(const std::vector<std::string>& files) {
    std::string list;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The last name is joined with " and ", earlier ones with a comma: three files give "a",
        // "b" and "c", each in quotes. One file gets no joiner, and an empty list gives an empty
        // string.
        if (i > 0)
            list += i + 1 == files.size() ? " and " : ", ";
        list += "\"" + files[i] + "\"";
    }
    return list;
}

std::string tlsFilesDetail(const std::string& folder) {
    return "The secure connection files " + tlsFileList({"clientcert.pem", "clientca.pem"}) + " in the folder " +
           folder + " could not be loaded.";
}

namespace {

StartupMessage startupMessageText(StartupFailure failure, const std::string& productName) {
    // The translation keys begin with a blank because they are joined directly to the product
    // name.
    const std::string errorCaption = productName + desktopTranslate(" Sync: Error");
    const std::string warningCaption = productName + desktopTranslate(" Sync: Warning");
    using Icon = StartupMessage::Icon;
    // There is no default label, so a compiler can warn when a new enumerator has no case. Caption
    // and icon are chosen separately: DataDirectory and Engine pair the warning caption with the
    // error icon.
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
        // The product's name stands apart from the error code.
        return {errorCaption, productName + " " + AppAlreadyRunningErrorCode().getCode(), Icon::Warning};
    case StartupFailure::DataFolderLock:
        return {errorCaption,
                productName + desktopTranslate(" Sync cannot lock its data folder against a second program. Exiting "
                                               "Application."),
                Icon::Error};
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
    // Reached only for a value outside the enumerators; the box then has empty texts and the
    // Warning icon.
    return {};
}

} // namespace
