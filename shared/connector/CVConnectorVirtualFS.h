// A read-only view of one zip archive on disk: the archive is opened once,
// its members are listed by glob pattern and read one at a time into a string
// stream. One mutex per view serialises every operation, since the reads
// share one file stream and reposition it.
#pragma once

#include <Poco/FileStream.h>
#include <Poco/Mutex.h>
#include <Poco/Zip/ZipArchive.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Cirvault {

class VirtualFS {
public:
    VirtualFS();
    ~VirtualFS();
    VirtualFS(const VirtualFS&) = delete;
    VirtualFS& operator=(const VirtualFS&) = delete;

    // Loads the zip archive at path (relative paths against the working
    // directory), replacing one loaded before; nothing happens when that path
    // is loaded already. Throws std::runtime_error "VFS Load Failed" when the
    // file is missing or cannot be opened; the zip library's exceptions for a
    // file that is not a readable archive pass through, and a file without
    // members or directory gives Poco::Zip::ZipException. After a failure
    // nothing is loaded.
    void setArchive(const std::string& path);
    // The loaded archive's path, "" when none is loaded.
    std::string getArchive() const;
    // Appends the names of the archive's members that match the glob pattern
    // ("" stands for "*"), in ascending byte-wise order. Folder entries are
    // members too. Throws std::runtime_error "VFS Not Loaded" when no archive
    // is loaded.
    void getArchiveMembers(std::vector<std::string>& members, const std::string& pattern);
    // Appends the member's uncompressed bytes to out and sets size to their
    // number. Throws std::runtime_error "VFS Not Loaded" or "VFS File Not
    // Found", Poco::AssertionViolationException when the bytes read differ
    // from the size the archive records, and the zip or inflate library's
    // exceptions for corrupt data.
    void readFile(const std::string& member, std::ostringstream& out, unsigned int& size);
    // As readFile for a member holding gzip data, which is inflated on the
    // way; size is the number of inflated bytes. No size check.
    void readFileGZ(const std::string& member, std::ostringstream& out, unsigned int& size);

private:
    void unload();
    // The member's local header; throws when nothing is loaded or there is no
    // such member.
    const Poco::Zip::ZipLocalFileHeader& findMember(const std::string& op, const std::string& member);

    std::string m_path;
    std::shared_ptr<Poco::Zip::ZipArchive> m_archive;
    std::shared_ptr<Poco::FileInputStream> m_file;
    mutable Poco::Mutex m_mutex;
};

} // namespace Cirvault
