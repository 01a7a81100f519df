// Held downloads: "/core/downloadfile" of a chosen server path does not
// answer until the test releases it, while every other download is served
// as usual (the route it wraps, download faults included). A test thus
// holds one file of a delta in the middle of its transfer for as long as it
// looks at what the client does meanwhile, without any timing. The holds
// come from the model (tests in the same process) and from a control file
// read while a download waits (tests that run the server as a program:
// `testserver --download-holds FILE`), one server path a line; a path held
// there is released when its line goes. A held download answers anyway
// after two minutes, so that a broken test ends. Every download the route
// serves is counted by path, and with `--download-log FILE` also appended
// to that file, one path a line.
#pragma once

#include "TestServer.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace testsrv {

class DownloadHolds {
public:
    // Downloads of serverPath wait from now on, until released.
    void hold(const std::string& serverPath);
    void release(const std::string& serverPath);
    void releaseAll();
    void setControlFile(const std::string& path);
    void setServedLog(const std::string& path);
    // Downloads of serverPath waiting now.
    int waiting(const std::string& serverPath);
    // Downloads of serverPath answered by the wrapped route.
    int served(const std::string& serverPath);

    // For the route: waits while serverPath is held (bounded), then counts
    // the download as served.
    void waitWhileHeld(const std::string& serverPath);
    void countServed(const std::string& serverPath);

private:
    bool heldNow(const std::string& serverPath, std::unique_lock<std::mutex>& lock);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<std::string> m_held;
    std::map<std::string, int> m_waiting;
    std::map<std::string, int> m_served;
    std::string m_controlFile;
    std::string m_servedLog;
};

// The server's hold model (one per server).
std::shared_ptr<DownloadHolds> downloadHolds(TestServer& server);

} // namespace testsrv
