// A busy notice over a window while a server request runs on a worker
// thread. The window thread goes on handling its events meanwhile, so the
// notice paints and every window keeps answering; the notice's Cancel
// button (Escape, its close box) abandons the request: the caller goes on at
// once and whatever the request brings back later is dropped.
#pragma once

#include <wx/dialog.h>
#include <wx/string.h>

#include <functional>
#include <memory>

class wxGUIEventLoop;

class BusyNotice {
public:
    // Shows the notice with the text, centred over parent (on the screen
    // when the parent is not shown). A given slot points at the notice for
    // as long as it lives (then at what it pointed at before).
    BusyNotice(wxWindow* parent, const wxString& text, BusyNotice** slot = nullptr);
    ~BusyNotice();
    BusyNotice(const BusyNotice&) = delete;
    BusyNotice& operator=(const BusyNotice&) = delete;

    // Runs work on a worker thread and handles the window thread's events
    // (the other windows disabled for input) until it has ended: true, and
    // an exception work threw is thrown here. False when the notice was
    // cancelled, before or during the run; the work then ends on its own and
    // its outcome goes nowhere, so it must own all it touches (shared
    // pointers and copies, never the caller's locals). With cancellable
    // false the Cancel button is held disabled for this run (for a step
    // whose outcome must not be dropped once it is under way): a cancel
    // meanwhile waits for the run's end, which answers true, and counts for
    // the runs after it.
    bool run(std::function<void()> work, bool cancellable = true);

    // Ends the run in progress as the Cancel button would; later runs
    // answer false at once.
    void cancel();
    bool cancelled() const { return m_cancelled; }

    // The notice window and its text (the tests look at them).
    wxDialog* window() const { return m_dialog; }
    wxWindow* textControl() const { return m_text; }

    // The notice being shown by the window thread now, innermost; null when
    // none is.
    static BusyNotice* current();

private:
    struct Run;
    void finished(const std::shared_ptr<Run>& run);

    wxDialog* m_dialog = nullptr;
    wxWindow* m_text = nullptr;
    wxWindow* m_cancelButton = nullptr;
    wxGUIEventLoop* m_loop = nullptr;
    bool m_cancelled = false;
    bool m_cancelHeld = false;
    BusyNotice* m_outer = nullptr;
    BusyNotice** m_slot = nullptr;
    BusyNotice* m_slotBefore = nullptr;
};
