// Helpers of the window tests: waiting on the event loop, a modal-dialog
// recorder that answers for the user, screenshots, and a browser recorder.
#pragma once

#include "common/EventLimit.h"

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <clocale>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Runs the event loop until the condition holds or the time is up (an upper
// bound for a broken case, not a pause, by default EVENT_LIMIT_MS); answers
// whether it holds.
bool pumpUntil(const std::function<bool()>& condition, int limitMs = EVENT_LIMIT_MS);

// Shows the top-level window, raises it and waits until the window manager
// has made it the active window, so that typed keys reach it and not the
// window that had the input focus before; answers whether it became active.
bool showActive(wxTopLevelWindow* window);

// Waits until the window is on the screen and the toolkit has given it its
// first size; answers whether that came. Until then the toolkit reports a
// stand-in: the frame's estimated decorations around a window of 1x1 (a
// busy machine showed 4x22 and 4x26). The size given may differ from the
// one the window asked for by what the window manager's frame differs from
// the toolkit's estimate (a busy machine gave 296 for 300).
bool shownAndSized(wxTopLevelWindow* window);

// Records every modal box or dialog the code under test opens and answers it
// as the test says, without showing it.
class ModalDialogRecorder : public wxModalDialogHook {
public:
    struct Seen {
        std::string kind;                 // "message", "file", "folder", "text" or "dialog"
        std::string caption;
        std::string text;                 // a box's message; a text entry's value as it opened
        std::vector<std::string> buttons; // "OK", "Yes", "No", "Cancel"
        long icon = 0;                    // wxICON_* of a message box
        std::string name;                 // the file name a file dialog proposes
    };
    struct Answer {
        Answer(int code, std::string text = std::string(), std::function<void()> during = nullptr)
            : returnCode(code), value(std::move(text)), whileOpen(std::move(during)) {}
        int returnCode;     // wxID_OK, wxID_YES, wxID_NO, wxID_CANCEL ...
        std::string value;  // the path a file dialog gives, the typed text
        // Runs while the dialog counts as open, before the answer is given
        // (for example to post events that reach the code under test in the
        // dialog's own event loop).
        std::function<void()> whileOpen;
    };

    ModalDialogRecorder();
    ~ModalDialogRecorder() override;

    // Queues the answer to the next dialog; without one, a box with only an
    // OK button is answered OK and anything else is cancelled.
    void answer(const Answer& a) { m_answers.push_back(a); }
    const std::vector<Seen>& seen() const { return m_seen; }

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    std::vector<Seen> m_seen;
    std::deque<Answer> m_answers;
};

// What a dialog that the code under test ran modally showed of its place
// among the windows, and how Escape ended it.
struct ModalRunCheck {
    bool ran = false;               // a dialog ran modally and came on the screen
    std::string title;              // its title (a message box: its caption)
    unsigned long transientFor = 0; // the X window its WM_TRANSIENT_FOR names
    bool active = false;            // the window manager made it the active window
    bool endedByEscape = false;     // its run ended after Escape was typed
    int code = wxID_NONE;           // the code its run ended with (a box: wxID_CANCEL for its close)
};

// Runs open, which makes the code under test run a dialog or a message box
// modally; once that is on the screen and active, reads its
// WM_TRANSIENT_FOR and types Escape. A run that Escape leaves open is ended
// (with wxID_ABORT) so that a broken case ends. Hooks registered before
// must let the dialog run (answer wxID_NONE).
ModalRunCheck checkModalRun(const std::function<void()>& open);

// Watches, while it lives, the buttons that a window holds when the watch
// starts: each size a layout gives one that is lower than the button's own
// minimum height ("label: height < minimum"). A button sized zero counts
// for nothing: the toolkit leaves it undrawn.
class SqueezedButtonWatch {
public:
    explicit SqueezedButtonWatch(wxWindow* top);
    ~SqueezedButtonWatch();
    SqueezedButtonWatch(const SqueezedButtonWatch&) = delete;
    SqueezedButtonWatch& operator=(const SqueezedButtonWatch&) = delete;
    const std::vector<std::string>& seen() const { return m_seen; }
    // How many buttons are watched.
    std::size_t watched() const { return m_buttons.size(); }

private:
    void onSize(wxSizeEvent& event);
    std::vector<wxWindow*> m_buttons;
    std::vector<std::string> m_seen;
};

// Takes the window's minimum size away, makes its client area lower than its
// sizer's minimum by cut pixels (as the toolkit's guess of a window manager's
// title bar does) and lays it out as the toolkit's size event does; whether
// the client area came out that low.
bool layOutBelowMinimum(wxTopLevelWindow* window, int cut);

// The window's label as UTF-8.
std::string labelOf(wxWindow* window);

// The value of an environment variable, "" when it is not set.
inline std::string envValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The C locale while it lives: text outside ASCII has no multibyte form.
class CLocale {
public:
    CLocale() : m_old(std::setlocale(LC_ALL, nullptr)) { std::setlocale(LC_ALL, "C"); }
    ~CLocale() { std::setlocale(LC_ALL, m_old.c_str()); }

private:
    std::string m_old;
};

// The X window of a shown top-level window (0 when it has none).
unsigned long xWindowOf(wxWindow* window);

// Saves what the window shows on the screen as a PNG file in the build
// folder's "screenshots" folder; returns the file's path, empty on failure.
std::string saveScreenshot(wxWindow* window, const std::string& name);

// Makes "open in browser" record each target as a line: writes a
// "localconfig.xml" whose browser command is a recorder script into a
// temporary working folder, which is the working directory while the object
// lives.
class BrowserRecorder {
public:
    BrowserRecorder();
    ~BrowserRecorder();
    BrowserRecorder(const BrowserRecorder&) = delete;
    BrowserRecorder& operator=(const BrowserRecorder&) = delete;

    // Waits until count lines were recorded (or the limit passed) and
    // returns the lines recorded.
    std::vector<std::string> waitForLines(std::size_t count, int limitMs = EVENT_LIMIT_MS);

private:
    std::string m_folder;
    std::string m_oldCwd;
    std::string m_lines;
    int m_fifoFd = -1;
};
