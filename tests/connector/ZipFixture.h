// Zip archives made at test time with the zip library's writer.
#pragma once

#include <Poco/DateTime.h>
#include <Poco/DeflatingStream.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ziptest {

// Packs named texts into a zip file on disk, gzips a string in memory, and reads or writes whole
// files as bytes. makeZip throws when its file cannot be opened or written. readAll gives an empty
// string for a file it cannot open.
struct Member {
    std::string name; // path inside the archive, "/"-separated; ending in "/" makes a folder entry
    std::string content;
    Poco::Zip::ZipCommon::CompressionMethod method = Poco::Zip::ZipCommon::CM_DEFLATE;
};

inline void makeZip(const std::string& path, const std::vector<Member>& members) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    Poco::Zip::Compress zip(out, true);
    for (const Member& m : members) {
        // The empty check comes first because back() on an empty string is undefined. A name such
        // as "docs/" becomes a folder entry, and its content is ignored.
        if (!m.name.empty() && m.name.back() == '/') {
            zip.addDirectory(Poco::Path(m.name, Poco::Path::PATH_UNIX), Poco::DateTime());
            continue;
        }
        std::istringstream in(m.content);
        zip.addFile(in, Poco::DateTime(), Poco::Path(m.name, Poco::Path::PATH_UNIX), m.method);
    }
    // Writes the archive's central directory into the stream, so it has to come before the stream
    // is closed.
    zip.close();
    // Closing flushes what is still buffered, so a late write error shows in the state tested
    // next.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

inline std::string gzip(const std::string& text) {
    std::ostringstream packed;
    Poco::DeflatingOutputStream deflater(packed, Poco::DeflatingStreamBuf::STREAM_GZIP);
    deflater << text;
    // Writes the last compressed block and the gzip trailer; text taken from packed before this
    // would be cut short.
    deflater.close();
    return packed.str();
}

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

} // namespace ziptest
