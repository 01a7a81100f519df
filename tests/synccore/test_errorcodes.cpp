/*
 * Pins the text and the name each error class gives to the rest of the program. A table pairs a
 * factory for each class with the strings expected of it, and two tests walk that table, building
 * a fresh object per row: one compares texts, the other makes sure no two rows share a class. A
 * third test spells out a few full texts by hand and feeds the base class empty and odd arguments,
 * so a mistake in the joining rule cannot hide behind the table.
 */
#include "ErrorCodes.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>

namespace {

// One expected row. make is a plain function pointer, so the lambda stored in it must capture
// nothing; the caller owns what it returns.
struct CodeCase {
    std::unique_ptr<Cirvault::ErrorInfo> (*make)();
    const char* name;
    const char* number;
    const char* message;
};

// Builds class name and expected name from one token, so the two cannot drift apart: UploadFailed
// becomes the class UploadFailedErrorCode and the string "UploadFailed". Commas inside a quoted
// message do not split the macro's arguments.
#define CASE(NAME, NUMBER, MESSAGE)                                                                \
    CodeCase {                                                                                     \
        [] { return std::unique_ptr<Cirvault::ErrorInfo>(new Orvane::Sync::NAME##ErrorCode()); }, \
            #NAME, NUMBER, MESSAGE                                                                 \
    }

// Texts are compared whole, so a changed message or number in a class needs the same change here.
// Numbers need not be consecutive: the rows go from 50029 to 50032.
const CodeCase kCodes[] = {
    CASE(DownloadFailed, "50001", "Downloading of the file failed"),
    CASE(DownloadLocked, "50002", "Downloading of the file failed because the file is locked by another user"),
    CASE(NoSyncFolders, "50003", "Warning: No Folders available for synchronization"),
    CASE(UnexpectedServerResponse, "50004", "Unexpected server response"),
    CASE(UnexpectedLargeServerResponse, "50005", "Unexpected server response (Response is too large)"),
    CASE(UnexpectedXMLNumberServerResponse, "50006", "Unexpected server response (Invalid XML response)"),
    CASE(UnexpectedBadFSServerResponse, "50007", "Unexpected server response (Bad Data Record)"),
    CASE(UnexpectedBadNumRecsServerResponse, "50008", "Unexpected server response (Invalid Num Records)"),
    CASE(ProtocolMismatch, "50009", "Server Protocol version mismatch! Please upgrade server and client to latest version"),
    CASE(AccessCheckError, "50010", "Access Check Failure"),
    CASE(FailedLocalCreate, "50011", "Failed Creating Local Path"),
    CASE(FailedConflictCreate, "50012", "Failed Creating Local Conflict File"),
    CASE(FailedMoveFile, "50013", "Failed moving local file"),
    CASE(FailedCopyFile, "50014", "Failed copying local file"),
    CASE(EndSyncFailure, "50015", "Failed completing sync"),
    CASE(IncompatibleServer, "50016", "Incompatible Sever detected"),
    CASE(FailedRemoteCreate, "50017", "Failed Creating Remote Path"),
    CASE(UploadFailed, "50018", "Uploading of the file failed"),
    CASE(UploadFailedQuota, "50019", "Quota exceeded, Uploading of the file failed"),
    CASE(EmptyFileListing, "50020", "Empty Folder Listing"),
    CASE(SkipFileBadChars, "50021", "Bad characters in file name"),
    CASE(SkipInvalidExtension, "50022", "Skipping file with bad extension"),
    CASE(RemotePathNotExist, "50023", "Remote Path doesn't exist"),
    CASE(SkipFileInUse, "50024", "File in use by another application"),
    CASE(SkipFileReadonly, "50025", "File is read only"),
    CASE(SkipFileRegex, "50026", "File matches skip filter"),
    CASE(SkipIgnoredLocalTopFiles, "50027", "Skipping top level files or folders that are not inside a syncable folder"),
    CASE(ApplyDeltaFail, "50028", "Failed to apply delta record set, potential conflict"),
    CASE(MissingFileForUpload, "50029", "File marked for upload is missing"),
    CASE(SkipLargeBackupFile, "50032", "Skipping restricted backup files"),
    CASE(SkipRestrictedFilename, "50033", "Skipping file restricted by the server"),
};

#undef CASE

} // namespace

TEST(ErrorCodes, DisplayFormOfEveryCode) {
    for (const CodeCase& c : kCodes) {
        std::unique_ptr<Cirvault::ErrorInfo> code = c.make();
        // The first row expects "ZELK-50001-Downloading of the file failed". The row's name is
        // added to a failure because the loop would not otherwise tell which class broke.
        EXPECT_EQ(std::string("ZELK-") + c.number + "-" + c.message, code->getCode()) << c.name;
        EXPECT_EQ(c.name, code->getName());
    }
}

TEST(ErrorCodes, ExactTextsThatOthersSearchFor) {
    Orvane::Sync::SkipFileBadCharsErrorCode badChars;
    EXPECT_EQ("ZELK-50021-Bad characters in file name", badChars.getCode());
    // 5 for "ZELK-", 5 digits, 1 dash and 27 for the message make 38, so no trailing character
    // slips in.
    EXPECT_EQ(38u, badChars.getCode().size());
    const std::string activity = badChars.getCode() + ": /home/u/a?b";
    EXPECT_EQ(0u, activity.find("ZELK-50021"));

    EXPECT_EQ("ZELK-50016-Incompatible Sever detected", Orvane::Sync::IncompatibleServerErrorCode().getCode());
    EXPECT_EQ("ZELK-50023-Remote Path doesn't exist", Orvane::Sync::RemotePathNotExistErrorCode().getCode());
    EXPECT_EQ("ZELK-50019-Quota exceeded, Uploading of the file failed",
              Orvane::Sync::UploadFailedQuotaErrorCode().getCode());
    // Both dashes stay even when number and message are empty.
    EXPECT_EQ("ZELK--", Cirvault::ErrorInfo("", "", "").getCode());
    // The number is copied as given, never reformatted.
    EXPECT_EQ("ZELK-007-x", Cirvault::ErrorInfo("n", "007", "x").getCode());
}

TEST(ErrorCodes, EveryCodeIsItsOwnClass) {
    std::set<std::string> classes;
    for (const CodeCase& c : kCodes) {
        std::unique_ptr<Cirvault::ErrorInfo> code = c.make();
        // Dereferencing matters: typeid of the object gives its dynamic class, while typeid of the
        // pointer would be equal for every row.
        classes.insert(typeid(*code).name());
    }
    // The set drops duplicates, so two rows yielding the same class would leave it smaller than
    // the table.
    EXPECT_EQ(std::size(kCodes), classes.size());
}
