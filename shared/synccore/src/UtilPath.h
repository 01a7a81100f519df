// Path and file utilities: the user's folders, the executable's folder,
// separators and conversions, folder creation, 64-bit seeks, file checksums,
// the folder scan's file-name filter and handing URLs to the desktop opener.
#pragma once

#include <Poco/File.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Poco {
class FileInputStream;
class FileOutputStream;
class Logger;
} // namespace Poco

namespace Orvane {
namespace Util {

// The "root" logger, where the utility functions report what failed.
Poco::Logger& rootLogger();

// The home folder without a trailing "/".
std::string getUserHomePath();
// The home folder with exactly one trailing "/".
std::string getUserPath();
// The home folder with a trailing "/", then "Desktop".
std::string getDesktopPath();
// Folders without a location on this platform: always empty.
std::string getDocumentsPath();
std::string getDownloadsPath();
std::string getMusicPath();
std::string getMoviesPath();
std::string getPicturesPath();
std::string getMacAppPluginsFolderPath();

// Absolute folder of the running executable, no trailing "/".
std::string getCurrentExePath();
// Makes the executable's folder the working directory and returns it.
std::string setWorkingDirectoryToExePath();

// Strips every trailing "/" and "\" and appends one "/"; empty stays empty.
void addEndingSeparator(const std::string& path, std::string& out);
// Removes one trailing "\"; a trailing "/" is kept.
void removeEndingSeparator(std::string& path);
// Appends "/" to a non-empty URL that does not end with one.
void addSeparatorToURL(const std::string& url, std::string& out);

// Splits a path at "/" and "\" into its last element (assigned to name) and
// the folder in front of it (appended to parent, each element followed by "/").
void splitFolder(const std::string& path, std::string& name, std::string& parent);

std::string convertPathToNative(const std::string& path);     // "\" -> "/"
std::string convertPathToNonNative(const std::string& path);  // elements joined by "\"
std::string convertPathToWindows(const std::string& path);    // elements joined by "//"

// Creates a folder and missing parents down to the second level; failures
// are logged, never thrown.
void createDirectories(Poco::File folder);

// Makes the folder at path private to the user (mode 0700): creates it, and
// any missing parent with the usual mode, or tightens an existing folder.
// False, logged, when it cannot be made or is not a folder. For the data
// folder and the folders inside it that hold the user's files and records.
bool createPrivateFolder(const std::string& path);

// Position a stream at a 64-bit offset in relative steps of at most 2^31-1.
bool largeFileSeekg(Poco::FileInputStream* stream, std::int64_t offset);
bool largeFileSeekp(Poco::FileOutputStream* stream, std::int64_t offset);

// CRC-32 (zlib's) of the byte range [offset, offset + length) of a file, as a
// decimal text. offset -1 means 0, length -1 the file's size. False when the
// file cannot be read, the range is not read in full (the file is shorter or
// shrank) or the cancel flag is set; crc is then left unchanged.
bool getFileCRC(const std::string& path, std::string& crc, std::int64_t offset, std::int64_t length,
                volatile bool* cancel);

// The content checksum the sync keeps for a local file's bytes: the CRC-32
// of getFileCRC and the SHA-256 of the same bytes, as "<crc>:<sha256 hex>".
// A checksum kept by an older version is the CRC-32 alone. The CRC-32 lets
// one same-size edit in four billion keep its value, so only the SHA-256
// tells that a file whose modification time moved still holds the same
// bytes. Computed in one read, with getFileCRC's range, cancel and failure
// rules.
bool getFileContentSum(const std::string& path, std::string& sum, std::int64_t offset, std::int64_t length,
                       volatile bool* cancel);
// The SHA-256 of bytes taken in piece by piece, for a checksum taken as a
// transfer's bytes stream.
class ContentHash {
public:
    ContentHash();
    ~ContentHash();
    ContentHash(const ContentHash&) = delete;
    ContentHash& operator=(const ContentHash&) = delete;
    void update(const char* data, std::size_t length);
    // The lowercase hex digest of every byte taken in so far.
    std::string hex() const;

private:
    struct Engine;
    std::unique_ptr<Engine> m_engine;
};
// A content checksum of the CRC-32 crc and the SHA-256 hex digest strong
// (empty: the CRC-32 alone).
std::string contentSumText(std::uint32_t crc, const std::string& strong);
// The same of a CRC-32 in its decimal text (as kept apart from its SHA-256).
std::string contentSumText(const std::string& crc, const std::string& strong);
// The CRC-32 part of a content checksum (the whole of an older one), and its
// SHA-256 part (empty when it has none).
std::string contentSumCRC(const std::string& sum);
std::string contentSumStrong(const std::string& sum);
// Whether text has the form of a content checksum, either form.
bool isContentSumText(const std::string& text);
// Whether two content checksums stand for the same bytes: where both hold
// the SHA-256, it decides; else the CRC-32 does (the only test of a checksum
// of an older version). False when either is empty.
bool sameContentSum(const std::string& a, const std::string& b);

// Kept for callers written for other platforms; they do nothing here.
bool setCustomPermissions(const std::string& path, bool flag);
bool isFixedDrive(const std::string& path);

// Extension of the path's file name without the "."; empty when none.
std::string getExtension(const std::string& path);
// False for the file names the folder scan leaves out of synchronisation.
bool isAllowedFile(const std::string& name);

// Hands a web address, file or folder to the browser command named in
// "localconfig.xml" or else to "xdg-open"; does not wait for it.
void launchDefaultBrowser(const std::string& url);

} // namespace Util
} // namespace Orvane
