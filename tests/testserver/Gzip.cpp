/*
 * Compresses text to gzip in memory and tests an Accept-Encoding value for gzip, whatever its
 * case.
 */
#include "Gzip.h"

#include <Poco/DeflatingStream.h>
#include <Poco/String.h>

#include <sstream>

namespace testsrv {

std::string gzipText(const std::string& text) {
    std::ostringstream out;
    Poco::DeflatingOutputStream deflater(out, Poco::DeflatingStreamBuf::STREAM_GZIP);
    deflater.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing writes out the pending data and gzip trailer, so it precedes out.str().
    deflater.close();
    return out.str();
}

bool acceptsGzip(const std::string& acceptEncoding) {
    return Poco::toLower(acceptEncoding).find("gzip") != std::string::npos;
}

} // namespace testsrv
