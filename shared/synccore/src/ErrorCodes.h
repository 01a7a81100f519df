// Error codes shown to users: a symbolic name, a five-digit number and an
// English message, displayed as "ZELK-<number>-<message>".
#pragma once

#include <string>

namespace Cirvault {

// Holds the three texts of one error, which are set at construction and have no setters. The
// classes made by the macro below add no fields, so copying one into a plain ErrorInfo keeps its
// name, number and message; only the distinct type is lost.
class ErrorInfo {
public:
    // All three parameters are strings, so the compiler accepts them in a wrong order; the macro
    // below fixes the order for its classes.
    ErrorInfo(const std::string& name, const std::string& code, const std::string& message);
    // Virtual, so that an object of a derived class can be deleted through an ErrorInfo pointer.
    virtual ~ErrorInfo();

    // "ZELK-" + code + "-" + message.
    std::string getCode() const;

    // This and the next two getters return references into the object, valid only while it lives;
    // getCode builds a new string instead.
    const std::string& getName() const { return m_name; }
    // The bare number, such as "50001", without the prefix and message that getCode adds.
    const std::string& getNumber() const { return m_code; }
    const std::string& getMessage() const { return m_message; }

private:
    std::string m_name;
    // Kept as text and joined into getCode unchanged; nothing checks that it is made of five
    // digits.
    std::string m_code;
    std::string m_message;
};

} // namespace Cirvault

namespace Orvane {
namespace Sync {

// Defines one class per error. The first argument is used twice: pasted into the class name and
// turned into the name string, so DownloadFailed gives the class DownloadFailedErrorCode whose
// getName returns "DownloadFailed". The base is written with a leading :: because the macro is
// used outside its namespace. The expansion ends with its own semicolon, so the uses need none.
#define ORVANE_ERROR_CODE(NAME, NUMBER, MESSAGE)                                                   \
    class NAME##ErrorCode : public ::Cirvault::ErrorInfo {                                         \
    public:                                                                                        \
        NAME##ErrorCode() : ::Cirvault::ErrorInfo(#NAME, NUMBER, MESSAGE) {}                       \
    };

// A repeated name fails to compile as a class defined twice, but a repeated number does not, so
// check the list before adding one. The numbers run on from 50001 to 50029 and continue at 50032.
// Renaming an entry changes both its class and the text getName returns; changing a number or
// message changes what getCode shows.
ORVANE_ERROR_CODE(DownloadFailed, "50001", "Downloading of the file failed")
ORVANE_ERROR_CODE(DownloadLocked, "50002", "Downloading of the file failed because the file is locked by another user")
ORVANE_ERROR_CODE(NoSyncFolders, "50003", "Warning: No Folders available for synchronization")
ORVANE_ERROR_CODE(UnexpectedServerResponse, "50004", "Unexpected server response")
ORVANE_ERROR_CODE(UnexpectedLargeServerResponse, "50005", "Unexpected server response (Response is too large)")
ORVANE_ERROR_CODE(UnexpectedXMLNumberServerResponse, "50006", "Unexpected server response (Invalid XML response)")
ORVANE_ERROR_CODE(UnexpectedBadFSServerResponse, "50007", "Unexpected server response (Bad Data Record)")
ORVANE_ERROR_CODE(UnexpectedBadNumRecsServerResponse, "50008", "Unexpected server response (Invalid Num Records)")
ORVANE_ERROR_CODE(ProtocolMismatch, "50009", "Server Protocol version mismatch! Please upgrade server and client to latest version")
ORVANE_ERROR_CODE(AccessCheckError, "50010", "Access Check Failure")
ORVANE_ERROR_CODE(FailedLocalCreate, "50011", "Failed Creating Local Path")
ORVANE_ERROR_CODE(FailedConflictCreate, "50012", "Failed Creating Local Conflict File")
ORVANE_ERROR_CODE(FailedMoveFile, "50013", "Failed moving local file")
ORVANE_ERROR_CODE(FailedCopyFile, "50014", "Failed copying local file")
ORVANE_ERROR_CODE(EndSyncFailure, "50015", "Failed completing sync")
ORVANE_ERROR_CODE(IncompatibleServer, "50016", "Incompatible Sever detected")
ORVANE_ERROR_CODE(FailedRemoteCreate, "50017", "Failed Creating Remote Path")
ORVANE_ERROR_CODE(UploadFailed, "50018", "Uploading of the file failed")
ORVANE_ERROR_CODE(UploadFailedQuota, "50019", "Quota exceeded, Uploading of the file failed")
ORVANE_ERROR_CODE(EmptyFileListing, "50020", "Empty Folder Listing")
ORVANE_ERROR_CODE(SkipFileBadChars, "50021", "Bad characters in file name")
ORVANE_ERROR_CODE(SkipInvalidExtension, "50022", "Skipping file with bad extension")
ORVANE_ERROR_CODE(RemotePathNotExist, "50023", "Remote Path doesn't exist")
ORVANE_ERROR_CODE(SkipFileInUse, "50024", "File in use by another application")
ORVANE_ERROR_CODE(SkipFileReadonly, "50025", "File is read only")
ORVANE_ERROR_CODE(SkipFileRegex, "50026", "File matches skip filter")
ORVANE_ERROR_CODE(SkipIgnoredLocalTopFiles, "50027", "Skipping top level files or folders that are not inside a syncable folder")
ORVANE_ERROR_CODE(ApplyDeltaFail, "50028", "Failed to apply delta record set, potential conflict")
ORVANE_ERROR_CODE(MissingFileForUpload, "50029", "File marked for upload is missing")
ORVANE_ERROR_CODE(SkipLargeBackupFile, "50032", "Skipping restricted backup files")
ORVANE_ERROR_CODE(SkipRestrictedFilename, "50033", "Skipping file restricted by the server")
ORVANE_ERROR_CODE(DownloadDiskFull, "50034", "Downloading of the file failed, the local disk is full")

} // namespace Sync
} // namespace Orvane
