#include "BusyNotice.h"

#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <exception>
#include <mutex>
#include <thread>

namespace {

BusyNotice* gCurrentNotice = nullptr;

} // namespace

// What a run shares with its worker thread. The worker only ever touches
// this; owner is cleared (under the lock) once the window thread stops
// waiting, so a worker that ends after a cancel finds no one to tell.
struct BusyNotice::Run {
    std::mutex mutex;
    BusyNotice* owner = nullptr;
    bool done = false;
    std::exception_ptr error;
};

BusyNotice::BusyNotice(wxWindow* parent, const wxString& text, BusyNotice** slot) : m_slot(slot) {
    m_dialog = new wxDialog(parent, wxID_ANY, parent ? parent->GetLabel() : wxString(), wxDefaultPosition,
                            wxDefaultSize, wxCAPTION | wxCLOSE_BOX);
    auto* box = new wxBoxSizer(wxVERTICAL);
    m_text = new wxStaticText(m_dialog, wxID_ANY, text);
    box->Add(m_text, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 20);
    m_cancelButton = new wxButton(m_dialog, wxID_CANCEL);
    box->Add(m_cancelButton, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_CENTER_HORIZONTAL, 15);
    m_dialog->SetSizerAndFit(box);
    m_dialog->SetEscapeId(wxID_CANCEL);
    m_dialog->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { cancel(); }, wxID_CANCEL);
    m_dialog->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        if (event.CanVeto())
            event.Veto();
        cancel();
    });
    if (parent && parent->IsShown())
        m_dialog->CentreOnParent();
    else
        m_dialog->CentreOnScreen();
    m_dialog->Show();
    m_dialog->Raise();
    m_outer = gCurrentNotice;
    gCurrentNotice = this;
    if (m_slot) {
        m_slotBefore = *m_slot;
        *m_slot = this;
    }
}

BusyNotice::~BusyNotice() {
    gCurrentNotice = m_outer;
    if (m_slot && *m_slot == this)
        *m_slot = m_slotBefore;
    m_dialog->Hide();
    // Destroyed at once: events the worker queued on it go with it.
    delete m_dialog;
}

BusyNotice* BusyNotice::current() { return gCurrentNotice; }

void BusyNotice::cancel() {
    m_cancelled = true;
    // A held run is waited for to its end; the cancel counts from then on.
    if (m_loop && !m_cancelHeld)
        m_loop->ScheduleExit();
}

void BusyNotice::finished(const std::shared_ptr<Run>& run) {
    std::lock_guard<std::mutex> lock(run->mutex);
    if (run->owner == this && m_loop)
        m_loop->ScheduleExit();
}

bool BusyNotice::run(std::function<void()> work, bool cancellable) {
    if (m_cancelled)
        return false;
    auto shared = std::make_shared<Run>();
    shared->owner = this;
    wxDialog* dialog = m_dialog;
    std::thread([shared, dialog, work = std::move(work)] {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->done = true;
        shared->error = error;
        // The notice still waits for this run: wake its loop on the window
        // thread (the dialog outlives every owner that is set).
        if (BusyNotice* owner = shared->owner)
            dialog->CallAfter([owner, shared] { owner->finished(shared); });
    }).detach();

    m_cancelHeld = !cancellable;
    m_cancelButton->Enable(cancellable);
    {
        // Input goes to the notice only, as with a modal box; every window
        // still paints and handles its queued events.
        wxWindowDisabler disabler(m_dialog);
        wxGUIEventLoop loop;
        m_loop = &loop;
        bool done = false;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            done = shared->done;
        }
        if (!done)
            loop.Run();
        m_loop = nullptr;
    }
    m_cancelHeld = false;
    m_cancelButton->Enable(true);

    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->owner = nullptr;
    if (!shared->done) {
        m_cancelled = true;
        return false;
    }
    if (shared->error)
        std::rethrow_exception(shared->error);
    return true;
}
