// The browser window's job body, folder transfers and completion callbacks:
// members of the window that run on the jobs' threads and hand the work to
// BrowserTransfers, which reports back through the window's thread events.
#include "CloudBrowser.h"

namespace Orvane {
namespace Sync {

ActiveThreadContext CloudBrowser::simulImpl(const ActiveThreadContext& job) { return m_transfers.simulImpl(job); }

bool CloudBrowser::getRemoteFileList(const ActiveThreadContext& job, BrowserTransfers::Listing& lists,
                                     const std::string& path) {
    return m_transfers.getRemoteFileList(job, lists, path);
}

void CloudBrowser::downloadRemoteFiles(const BrowserTransfers::Listing& lists, const ActiveThreadContext& job) {
    m_transfers.downloadRemoteFiles(lists, job);
}

void CloudBrowser::processRemoteFolder(RecordPtr entry, const ActiveThreadContext& job) {
    m_transfers.processRemoteFolder(entry, job);
}

void CloudBrowser::processRemoteFile(RecordPtr entry, const ActiveThreadContext& job) {
    m_transfers.processRemoteFile(entry, job);
}

bool CloudBrowser::uploadFolder(const ActiveThreadContext& job) { return m_transfers.uploadFolder(job); }

void CloudBrowser::uploadOK(ActiveThreadContext& result) { m_transfers.uploadOK(result); }

void CloudBrowser::uploadFailed(ActiveThreadContext& result) { m_transfers.uploadFailed(result); }

void CloudBrowser::downloadOK(ActiveThreadContext& result) { m_transfers.downloadOK(result); }

void CloudBrowser::downloadFailed(ActiveThreadContext& result) { m_transfers.downloadFailed(result); }

} // namespace Sync
} // namespace Orvane
