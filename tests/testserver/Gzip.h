// Gzip for test replies: the server compresses listings when the client
// accepts it, and tests build compressed bodies of their own.
#pragma once

#include <string>

namespace testsrv {

// The gzip form of text.
std::string gzipText(const std::string& text);

// Whether an Accept-Encoding header value lists gzip.
bool acceptsGzip(const std::string& acceptEncoding);

} // namespace testsrv
