// The desktop's error codes: names, numbers, display texts, and which
// messages follow the loaded translation catalogue.
#include "DesktopErrorCodes.h"
#include "DesktopTranslations.h"

#include "DesktopCoreTestSupport.h"
#include "synccore/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Holds a factory rather than a finished object, so a test can load a catalogue first and make the
// code afterwards. The message is the English text and serves as the catalogue key too.
struct CodeCase {
    const char* description;
    std::function<std::unique_ptr<Cirvault::ErrorInfo>()> make;
    const char* name;
    const char* number;
    const char* message;
    bool translated;
};

// Turns a code type into a function that makes a new object on each call and hands it over as its
// base type, so that one table can hold unrelated code classes. The type needs a default
// constructor.
template <class Code>
std::function<std::unique_ptr<Cirvault::ErrorInfo>()> maker() {
    return [] { return std::unique_ptr<Cirvault::ErrorInfo>(new Code()); };
}

const std::vector<CodeCase>& codeCases() {
    // Built on the first call and then shared by the tests, which get it by reference and cannot
    // change it.
    static const std::vector<CodeCase> cases = {
        {"cannot connect", maker<Orvane::Sync::CannotConnectToServerErrorCode>(), "CannotConnectToServer", "50030",
         "Unable to connect to Server", false},
        {"proxy input", maker<Orvane::Sync::InvalidProxyInputErrorCode>(), "InvalidProxyInput", "50031",
         "Please provide URL, port, username and password for the proxy server!", false},
        {"data directory", maker<FailedCreatingDataDirectoryErrorCode>(), "FailedCreatingDataDirectory", "50101",
         "Failed to create required data directories. Exiting Application.", true},
        {"settings file", maker<FailedWritingConfigFileErrorCode>(), "FailedWritingConfigFile", "50102",
         "Failed to write configuration file, Exiting", true},
        {"tls", maker<FailedInitializingSSLErrorCode>(), "FailedInitializingSSL", "50103",
         "Failed to write SSL Configuration, Exiting", true},
        {"already running", maker<AppAlreadyRunningErrorCode>(), "AppAlreadyRunning", "50104",
         " Sync Application is already running. Exiting!", true},
        {"engine", maker<FailedInitializingSyncEngineErrorCode>(), "FailedInitializingSyncEngine", "50105",
         "Failed to initialize sync engine. Check Folder Settings. Exiting Application.", true},
        {"credentials", maker<FailedInvalidCredentialsErrorCode>(), "FailedInvalidCredentials", "50106",
         "Failed to Login with credentials, please relogin", true},
        {"certificate", maker<BadSSLCertificateErrorCode>(), "BadSSLCertificate", "50201",
         "Invalid SSL Certificate on Server", true},
    };
    return cases;
}

TEST(DesktopErrorCodes, NamesNumbersAndDisplayTextsWithoutCatalogue) {
    for (const auto& c : codeCases()) {
        SCOPED_TRACE(c.description);
        const auto code = c.make();
        EXPECT_EQ(c.name, code->getName());
        EXPECT_EQ(c.number, code->getNumber());
        EXPECT_EQ(c.message, code->getMessage());
        // The full code is put together from the parts, for example "ZELK-50030-Unable to connect
        // to Server".
        EXPECT_EQ(std::string("ZELK-") + c.number + "-" + c.message, code->getCode());
    }
}

TEST(DesktopErrorCodes, AlreadyRunningKeepsTheBlankAfterTheSecondHyphen) {
    // The message itself begins with a blank. The whole text is written out here so that trimming
    // the message, or joining the parts differently, is noticed.
    EXPECT_EQ("ZELK-50104- Sync Application is already running. Exiting!", AppAlreadyRunningErrorCode().getCode());
}

// Every message gets a translation in a test language; only the start-up
// and certificate codes take it, and name and number never change.
TEST(DesktopErrorCodes, CatalogueTranslatesStartUpAndCertificateMessagesOnly) {
    TempFolder folder;
    std::map<std::string, std::string> entries;
    // The two codes marked as not translated get an entry as well. That they still show English
    // then means they do not ask the catalogue, not that an entry was lacking.
    for (const auto& c : codeCases())
        entries[c.message] = std::string("XL ") + c.number;
    const std::string archive = folder.file("test-catalogues.zip");
    writeCatalogueArchive(archive, {{"testish", entries}});

    // gs_pomanager is shared by the whole process, so its language is kept here and put back at
    // the end; otherwise later tests would run in the test language.
    const std::string before = gs_pomanager.getLanguage();
    gs_pomanager.setLanguage("testish");
    ASSERT_TRUE(gs_pomanager.addPoVfs(archive, "errortest"));
    for (const auto& c : codeCases()) {
        SCOPED_TRACE(c.description);
        const auto code = c.make();
        // For 50103 the message becomes "XL 50103" and the full code "ZELK-50103-XL 50103"; for
        // 50030 both keep the English text.
        const std::string expected = c.translated ? std::string("XL ") + c.number : std::string(c.message);
        EXPECT_EQ(expected, code->getMessage());
        EXPECT_EQ(std::string("ZELK-") + c.number + "-" + expected, code->getCode());
        EXPECT_EQ(c.name, code->getName());
    }
    gs_pomanager.removePoVfs(archive);
    gs_pomanager.setLanguage(before);
    // A code made after the archive is removed shows English again, so no translation outlives its
    // catalogue.
    EXPECT_EQ("Invalid SSL Certificate on Server", BadSSLCertificateErrorCode().getMessage());
}

} // namespace
