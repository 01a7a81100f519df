// What the file browser's transfers need of their window: a log line, a
// queue-row update and a reload of the current folder (all posted to the
// window's GUI thread), the translation of a text, the settings record and
// the application's exiting flag. The window implements it with its thread
// events; the tests with a recorder. Called from transfer threads.
#pragma once

#include "BrowserQueue.h"
#include "RecordList.h"

#include <string>

namespace Orvane {
namespace Sync {

class BrowserTransferReporter {
public:
    virtual ~BrowserTransferReporter() = default;
    // One line of the window's log pane.
    virtual void logLine(const std::string& text) = 0;
    // One update of the window's queue pane.
    virtual void queueRow(const CBQueueData& row) = 0;
    // Lists the window's current folder again.
    virtual void reload() = 0;
    // The text in the user's language (UTF-8).
    virtual std::string translate(const std::string& text) = 0;
    // The engine's settings record (empty without an engine).
    virtual RecordList settings() = 0;
    // Whether the application has begun to exit: then nothing is posted.
    virtual bool exiting() = 0;
};

} // namespace Sync
} // namespace Orvane
