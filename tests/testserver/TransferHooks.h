// Fault hooks that act in the middle of a transfer, for tests of what a
// client does when a file changes while it is read or fetched: the hook
// runs a test's action on the server's thread at a fixed point of the
// request, so the test needs no timing at all.
#pragma once

#include "TestServer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace testsrv {

// Wraps the streamed "/upload" route: the first upload request whose body
// has brought at least afterBytes bytes has them read, then `during` runs
// (while the client is still sending the rest), then the route's own
// handler reads the whole body as sent. Later uploads pass untouched.
void duringUpload(TestServer& server, long long afterBytes, std::function<void()> during);

// Wraps the streamed "/upload" route: before each upload is handled (the
// server has taken none of it yet), `before` runs with the server path the
// file goes to (the request's folder and the file name of its form part).
// For names without quotes or line breaks, as tests use.
void beforeEachUpload(TestServer& server, std::function<void(const std::string& serverPath)> before);

// Wraps the streamed "/upload" route: while *refusing is set, an upload
// into the server folder `folder` (the request's "path") is answered with
// status and text before the server takes any of it, as a server answers a
// write it does not allow. Uploads elsewhere, and every upload once
// *refusing is cleared, pass untouched.
void refuseUploadsInto(TestServer& server, const std::string& folder, int status, const std::string& text,
                       std::shared_ptr<std::atomic<bool>> refusing);

// Wraps the streamed "/upload" route: the first upload to serverPath is read
// whole, as a server that takes the bytes and completes the file later
// does, but stored nowhere and answered 503; the test stores its bytes when
// the late completion is due. Other uploads pass untouched.
void withholdUpload(TestServer& server, const std::string& serverPath);

// Wraps "/core/downloadfile": `before` runs once, before the first download
// request is answered (the client has begun the download).
void beforeDownload(TestServer& server, std::function<void()> before);

} // namespace testsrv
