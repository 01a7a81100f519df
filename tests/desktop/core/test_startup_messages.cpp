// The start-up boxes: caption, text and icon for each failure.
#include "StartupMessages.h"

#include <gtest/gtest.h>

namespace {

// One expected box per failure. Caption and icon are separate columns because neither follows from
// the other.
struct MessageCase {
    StartupFailure failure;
    const char* caption;
    const char* text;
    StartupMessage::Icon icon;
};

// The product name passed in, "Acme", leads the captions that carry a name, as in "Acme Sync:
// Error". The icon has to be checked by itself: SettingsFile has an Error caption with the Warning
// icon, while DataDirectory has a Warning caption with the Error icon.
TEST(StartupMessages, CaptionTextAndIconPerFailure) {
    using Icon = StartupMessage::Icon;
    // The rows are listed by hand, so a new StartupFailure value is tested only once it has a row
    // here.
    const MessageCase cases[] = {
        {StartupFailure::NoSystemTray, "Warning",
         "There appears to be no system tray support in your current environment.", Icon::Warning},
        {StartupFailure::SettingsFile, "Acme Sync: Error", "ZELK-50102-Failed to write configuration file, Exiting",
         Icon::Warning},
        {StartupFailure::Tls, "Acme Sync: Error", "ZELK-50103-Failed to write SSL Configuration, Exiting",
         Icon::Warning},
        {StartupFailure::AlreadyRunning, "Acme Sync: Error",
         "Acme ZELK-50104- Sync Application is already running. Exiting!", Icon::Warning},
        {StartupFailure::DataFolderLock, "Acme Sync: Error",
         "Acme Sync cannot lock its data folder against a second program. Exiting Application.", Icon::Error},
        {StartupFailure::ConflictingApp, "Acme Sync: Error",
         "Quillmark application is running. Please exit it first and then run Sync.", Icon::Warning},
        {StartupFailure::DataDirectory, "Acme Sync: Warning",
         "ZELK-50101-Failed to create required data directories. Exiting Application.", Icon::Error},
        {StartupFailure::Engine, "Acme Sync: Warning",
         "ZELK-50105-Failed to initialize sync engine. Check Folder Settings. Exiting Application.", Icon::Error},
        {StartupFailure::InvalidCredentials, "Acme Sync: Error",
         "ZELK-50106-Failed to Login with credentials, please relogin", Icon::Error},
    };
    for (const auto& c : cases) {
        // Captions repeat between rows, so the text is what tells which row failed.
        SCOPED_TRACE(c.text);
        // Without the third argument the text is the fixed one alone, with no blank line or detail
        // after it.
        const StartupMessage m = startupMessage(c.failure, "Acme");
        EXPECT_EQ(c.caption, m.caption);
        EXPECT_EQ(c.text, m.text);
        EXPECT_EQ(c.icon, m.icon);
    }
}

// A failed TLS set-up names the files it reads and their folder below the
// fixed text.
TEST(StartupMessages, TlsFailureNamesTheFilesAndTheirFolder) {
    // The detail goes in as a ready-made text and is joined to the fixed one by a blank line.
    const StartupMessage m = startupMessage(StartupFailure::Tls, "Acme", tlsFilesDetail("/opt/acme"));
    EXPECT_EQ("ZELK-50103-Failed to write SSL Configuration, Exiting\n\nThe secure connection files "
              "\"clientcert.pem\" and \"clientca.pem\" in the folder /opt/acme could not be loaded.",
              m.text);
    // A single name gets quotes and no joining word; with three, a comma separates the first two
    // and "and" comes before the last.
    EXPECT_EQ("\"a\"", tlsFileList({"a"}));
    EXPECT_EQ("\"a\", \"b\" and \"c\"", tlsFileList({"a", "b", "c"}));
}

} // namespace
