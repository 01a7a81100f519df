// How dialogs stand to other windows and how the user ends them.
#pragma once

#include <wx/modalhook.h>

#include <vector>

class wxDialog;
class wxTopLevelWindow;
class wxWindow;

// Escape ends the dialog as its close box does (as Cancel), also when it has
// no button with the Cancel id.
void cancelOnEscape(wxDialog* dialog);

// A window opened with no window of the program behind it (from the tray or
// the loopback server): centred on the screen, shown and raised above the
// other windows.
void presentUnparented(wxTopLevelWindow* window);

// A window the user asked for from the tray, a menu or a link: shown, taken
// out of the minimised state, raised and given the focus, whatever other
// windows of the program are open.
void presentToUser(wxTopLevelWindow* window);

// Makes an unparented dialog that serves as a window of its own (the main
// window, the login window) an ordinary application window for the window
// manager: a dialog without a parent would be kept above every other
// window of the program, so a window opened later could not come to the
// front. Called before the window is first shown.
void standAsApplicationWindow(wxTopLevelWindow* window);

// Keeps the window whole on the work area of the screen it (or its parent)
// is on: a window larger than the area is made smaller, one placed partly
// off it is moved onto it.
void keepOnScreen(wxTopLevelWindow* window);

// The same once the window is shown, for a dialog that decides its own size
// and place when it is shown (a file or folder chooser): called before its
// modal run, it acts at the run's first turn.
void keepOnScreenWhenShown(wxTopLevelWindow* window);

// Lays the window's sizer out over its client area, and never over less than
// the sizer's minimum: a window shown for the first time has its client area
// cut by the toolkit's guess of the window manager's frame until the manager
// tells the real one, and laid out in that cut area its buttons would get
// less than their minimum height (the toolkit warns about each). For that
// moment the window's lower edge is clipped instead. For a window with a
// sizer; false (nothing done) for one without.
bool layOutAtLeastMinimum(wxWindow* window);

// Knows, while it lives, which dialogs run modally (message boxes and file
// choosers too) and in which order they were started: a window must not be
// destroyed while a run started from one of its handlers is still on the
// stack, and nested runs end from the innermost outwards.
class ModalRunWatch : public wxModalDialogHook {
public:
    ModalRunWatch() { Register(); }
    ~ModalRunWatch() override { Unregister(); }
    ModalRunWatch(const ModalRunWatch&) = delete;
    ModalRunWatch& operator=(const ModalRunWatch&) = delete;
    bool anyOpen() const { return !m_open.empty(); }
    // The dialog whose run started last and has not returned; null when
    // none runs.
    wxDialog* innermost() const { return m_open.empty() ? nullptr : m_open.back(); }

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    std::vector<wxDialog*> m_open;
};
