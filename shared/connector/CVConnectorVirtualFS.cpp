/*
 * Keeps one zip archive open and serves its member list and contents from it. setArchive has to
 * succeed first; it parses the directory once and keeps the parsed archive and the open stream
 * together, because the directory only tells where a member lies and the bytes still come from the
 * stream. Both read methods take the mutex, look the member up through findMember and then
 * decompress it from that shared stream. unload drops the path, stream and directory as one.
 */
#include "CVConnectorVirtualFS.h"

#include <Poco/CountingStream.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Glob.h>
#include <Poco/InflatingStream.h>
#include <Poco/Logger.h>
#include <Poco/StreamCopier.h>
#include <Poco/Zip/ZipException.h>
#include <Poco/Zip/ZipStream.h>

#include <algorithm>

#include <stdexcept>

namespace Cirvault {

namespace {

const std::size_t BLOCK_SIZE = 8192;

Poco::Logger& vfsLog() {
    return Poco::Logger::get("VirtualFS");
}

// Whether the file ends in a zip end-of-directory record (it may be followed
// by a comment of up to 65535 bytes). The zip reader takes any file without
// member headers for an empty archive; this tells a real empty archive from
// a file that is no archive at all.
bool hasEndOfDirectory(std::istream& in) {
    // Reading the directory leaves the stream failed, and a seek on a failed stream does nothing.
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // The record takes 22 bytes even without a comment, so a shorter file cannot hold one.
    if (size < 22)
        return false;
    // The record can start no further from the end than this. For a file of 100000 bytes the tail
    // is 65557 bytes, read from offset 34443; a file of 500 bytes is read whole.
    const std::streamoff tail = std::min<std::streamoff>(size, 22 + 65535);
    in.seekg(size - tail, std::ios::beg);
    std::string bytes(static_cast<std::size_t>(tail), '\0');
    in.read(&bytes[0], tail);
    if (in.gcount() != tail)
        return false;
    return bytes.rfind(std::string("PK\x05\x06", 4)) != std::string::npos;
}

} // namespace

VirtualFS::VirtualFS() = default;

VirtualFS::~VirtualFS() {
    Poco::Mutex::ScopedLock lock(m_mutex);
    unload();
}

// Takes no lock itself: the destructor and setArchive call it with m_mutex held. It does nothing
// harmful when no archive is loaded.
void VirtualFS::unload() {
    m_path.clear();
    if (m_file)
        m_file->close();
    m_file.reset();
    m_archive.reset();
}

void VirtualFS::setArchive(const std::string& path) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    // Only the path text is compared, so a file that changed on disk under the same path is not
    // read again.
    if (!m_path.empty() && path == m_path)
        return;
    // The old archive goes before the new path is checked, which is why a failed load leaves the
    // view empty rather than on the previous archive.
    unload();

    bool present = false;
    try {
        present = !path.empty() && Poco::File(path).exists();
    } catch (const Poco::Exception&) {
        present = false;
    }
    if (!present)
        throw std::runtime_error("VFS Load Failed");

    std::shared_ptr<Poco::FileInputStream> file;
    try {
        file = std::make_shared<Poco::FileInputStream>(path, std::ios::in | std::ios::binary);
    } catch (const Poco::Exception&) {
        throw std::runtime_error("VFS Load Failed");
    }
    if (!file->good())
        throw std::runtime_error("VFS Load Failed");

    // Held in locals until the checks below are over: if parsing throws, the members stay as
    // unload left them.
    auto archive = std::make_shared<Poco::Zip::ZipArchive>(*file);
    if (archive->fileInfoBegin() == archive->fileInfoEnd() && !hasEndOfDirectory(*file))
        throw Poco::Zip::ZipException("Not a zip archive", path);
    // m_path is set only once the load has succeeded. Set earlier, it would make a second call for
    // a path that failed return at once as if it were loaded.
    m_file = file;
    m_archive = archive;
    m_path = path;
}

std::string VirtualFS::getArchive() const {
    Poco::Mutex::ScopedLock lock(m_mutex);
    return m_path;
}

void VirtualFS::getArchiveMembers(std::vector<std::string>& members, const std::string& pattern) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (!m_archive)
        throw std::runtime_error("VFS Not Loaded");
    Poco::Glob glob(pattern.empty() ? std::string("*") : pattern);
    // The directory is a map keyed by name: ascending byte-wise order.
    for (auto it = m_archive->fileInfoBegin(); it != m_archive->fileInfoEnd(); ++it) {
        if (glob.match(it->first))
            members.push_back(it->first);
    }
}

// The reference points into m_archive, so the caller must hold m_mutex until it has finished with
// the header; a setArchive in between would destroy it.
const Poco::Zip::ZipLocalFileHeader& VirtualFS::findMember(const std::string& op, const std::string& member) {
    if (!m_archive) {
        vfsLog().error(op + ": VFS is not loaded. Unable to read " + member);
        throw std::runtime_error("VFS Not Loaded");
    }
    auto it = m_archive->findHeader(member);
    if (it == m_archive->headerEnd())
        throw std::runtime_error("VFS File Not Found");
    // Reading the directory leaves the stream failed; the member read
    // repositions it.
    m_file->clear();
    return it->second;
}

void VirtualFS::readFile(const std::string& member, std::ostringstream& out, unsigned int& size) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    const Poco::Zip::ZipLocalFileHeader& header = findMember("readFile", member);
    Poco::Zip::ZipInputStream in(*m_file, header, true);
    // Only the bytes of this member are counted, so a stream that already
    // held text does not fail the check.
    const std::streamsize copied = Poco::StreamCopier::copyStream(in, out, BLOCK_SIZE);
    // A negative count becomes 0 before the cast, which would otherwise turn it into a huge
    // unsigned number.
    const Poco::UInt64 length = copied < 0 ? 0 : static_cast<Poco::UInt64>(copied);
    // By now the bytes are already in out. On a mismatch they stay there and size keeps the value
    // the caller passed in.
    if (length != header.getUncompressedSize()) {
        const std::string text = "File: " + member + " size mismatch! Uncompressed :" +
                                 std::to_string(header.getUncompressedSize()) +
                                 "StreamSize: " + std::to_string(length);
        vfsLog().error(text);
        throw Poco::AssertionViolationException(text);
    }
    size = static_cast<unsigned int>(length);
}

void VirtualFS::readFileGZ(const std::string& member, std::ostringstream& out, unsigned int& size) {
    Poco::Mutex::ScopedLock lock(m_mutex);
    const Poco::Zip::ZipLocalFileHeader& header = findMember("readFileGZ", member);
    Poco::Zip::ZipInputStream in(*m_file, header, true);
    Poco::CountingOutputStream counted(out);
    // Two layers of compression are undone: the zip stream yields the gzip bytes, the inflater
    // expands them, and the counter sees the expanded bytes on their way to out.
    Poco::InflatingOutputStream inflater(counted, Poco::InflatingStreamBuf::STREAM_GZIP);
    Poco::StreamCopier::copyStream(in, inflater, BLOCK_SIZE);
    inflater.flush();
    // The inflater has to be finished before the count is read, since output it still buffers has
    // not passed the counter.
    inflater.close();
    size = static_cast<unsigned int>(counted.chars());
}

} // namespace Cirvault
