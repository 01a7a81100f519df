// Download routes of the test server and the parts tests reuse to build
// their own (for example a second instance that plays a storage node a
// download is redirected to, serving without a session).
#pragma once

#include "TestServer.h"

#include <string>

namespace testsrv {

// The server path a download names: filepath itself when its last component
// is filename (the client sends the file's full path), else filepath/filename.
std::string downloadServerPath(const std::string& filepath, const std::string& filename);

// Answers the store file at serverPath as a download: 200 with the whole
// file, or for a "Range: bytes=..." header (a-b, a-, -n) 206 with
// Content-Range, 416 when the range lies outside the file; 404 when there
// is no such file. A malformed Range header is ignored (whole file).
void serveStoreFile(TestServer& server, const Request& request, Response& response, const std::string& serverPath);

// The "/core/downloadfile" handler. With requireSession, a request without a
// valid session gets 401 and a path outside the user's folder ("/" + user)
// and the user's other sync folders (SyncModel.h) 403 with the body "Access
// denied"; without it any store file is served.
Handler downloadFileHandler(bool requireSession);

} // namespace testsrv
