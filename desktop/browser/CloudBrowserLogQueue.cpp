// The browser window's lower pane: worker events from any thread, queue
// rows, log lines and the three View commands of the pane.
#include "BrowserHost.h"
#include "BrowserLogLine.h"
#include "CloudBrowser.h"
#include "wxAuiNotebookEx.h"

#include <Poco/Logger.h>

#include <wx/listctrl.h>
#include <wx/splitter.h>
#include <wx/textctrl.h>

#include <cstdarg>
#include <vector>

namespace Orvane {
namespace Sync {

namespace {

// Reads whether a thread event carries a queue-row update, without the
// toolkit's assertion on a payload of another type.
struct PayloadOf : wxThreadEvent {
    // Naming the member through PayloadOf satisfies the protected access rule, and the resulting
    // pointer to member then works on any wxThreadEvent, not just a PayloadOf. An event without a
    // payload answers false.
    static bool holdsQueueData(const wxThreadEvent& event) {
        const wxAny wxEventAnyPayloadMixin::*payload = &PayloadOf::m_payload;
        return (event.*payload).CheckType<CBQueueData>();
    }
};

} // namespace

void CloudBrowser::postThreadEvent(int kind, const std::string& text) {
    wxThreadEvent event(wxEVT_THREAD, ID_WORKER_EVENT);
    event.SetInt(kind);
    event.SetString(wxString::FromUTF8(text));
    // wxQueueEvent takes ownership of the heap clone and may be called from any thread. The clone
    // carries its own copy of the string, so nothing is shared with the local event that dies
    // here.
    wxQueueEvent(this, event.Clone());
}

void CloudBrowser::postQueueThreadEvent(CBQueueData data) {
    wxThreadEvent event(wxEVT_THREAD, ID_WORKER_EVENT);
    event.SetInt(EVENT_QUEUE);
    event.SetPayload(data);
    wxQueueEvent(this, event.Clone());
}

// Runs on the window's own thread, where the list and log controls may be touched. The event's
// integer chooses the action, and unknown kinds are ignored.
void CloudBrowser::OnWorkerEvent(wxThreadEvent& event) {
    switch (event.GetInt()) {
    case EVENT_RELOAD: {
        // A copy, because OnLoadList takes the path by reference and assigns m_currentPath itself.
        const std::string path = m_currentPath;
        OnLoadList(path, true);
        break;
    }
    case EVENT_LOG:
        // The text is passed as an argument, so a percent sign in a worker's message is not read
        // as a format.
        cbLogMessage("%s", event.GetString().utf8_string().c_str());
        break;
    case EVENT_QUEUE:
        if (PayloadOf::holdsQueueData(event))
            processQueueEvent(event.GetPayload<CBQueueData>());
        break;
    default:
        break;
    }
}

void CloudBrowser::processQueueEvent(CBQueueData data) {
    // Column 2 holds each row's key. The keys are gathered in row order, so the row that
    // planQueueChange returns can be used directly as a list index.
    std::vector<std::string> keys;
    const int rows = m_queueList->GetItemCount();
    keys.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i)
        keys.push_back(m_queueList->GetItemText(i, 2).utf8_string());
    const QueueRowChange change = planQueueChange(keys, data);
    switch (change.kind) {
    case QueueRowChange::APPEND: {
        // InsertItem returns the index the row really got, and the other columns must be set on
        // that one.
        const long at = m_queueList->InsertItem(change.row, wxString::FromUTF8(data.status));
        m_queueList->SetItem(at, 1, wxString::FromUTF8(data.name));
        m_queueList->SetItem(at, 2, wxString::FromUTF8(data.key));
        break;
    }
    case QueueRowChange::REMOVE:
        m_queueList->DeleteItem(change.row);
        break;
    case QueueRowChange::SET_STATUS:
        // Only the status column changes; the name and the key stay as inserted.
        m_queueList->SetItem(change.row, 0, wxString::FromUTF8(data.status));
        break;
    case QueueRowChange::NONE:
        break;
    }
}

void CloudBrowser::cbLogMessage(const char* format, ...) {
    // Whatever goes wrong while formatting or appending ends in the application log, so writing a
    // log line does not throw into the handler that asked for it.
    try {
        va_list args;
        va_start(args, format);
        const std::string text = browserLogText(format, args);
        va_end(args);
        DesktopEngine* engine = browserHost().engine();
        const std::string pattern =
            engine != nullptr ? engine->getDateTimeFormat() : std::string(DEFAULT_DATE_TIME_PATTERN);
        const std::string line = browserLogStamp(pattern) + " " + text;
        m_log->AppendText(wxString::FromUTF8(line));
        m_log->AppendText("\n");
    } catch (...) {
        Poco::Logger::get("BROWSER").error("BROWSER: Exception in  cbLogMessage ");
    }
}

// Unsplitting hides the notebook but does not destroy it, so the next call can split again, with
// the sash 500 pixels from the top.
void CloudBrowser::OnHideMessageLog(wxCommandEvent&) {
    if (m_mainSplitter->IsSplit())
        m_mainSplitter->Unsplit(m_notebook);
    else
        m_mainSplitter->SplitHorizontally(m_upperPanel, m_notebook, 500);
}

void CloudBrowser::OnQueueClear(wxCommandEvent&) { m_queueList->DeleteAllItems(); }

// ChangeValue sends no text event, unlike SetValue.
void CloudBrowser::OnLogClear(wxCommandEvent&) { m_log->ChangeValue(wxEmptyString); }

} // namespace Sync
} // namespace Orvane
