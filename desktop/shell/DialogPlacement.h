// How dialogs stand to other windows and how the user ends them.
#pragma once

#include <wx/modalhook.h>

#include <set>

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

// Lays the window's sizer out over its client area, and never over less than
// the sizer's minimum: a window shown for the first time has its client area
// cut by the toolkit's guess of the window manager's frame until the manager
// tells the real one, and laid out in that cut area its buttons would get
// less than their minimum height (the toolkit warns about each). For that
// moment the window's lower edge is clipped instead. For a window with a
// sizer; false (nothing done) for one without.
bool layOutAtLeastMinimum(wxWindow* window);

// Knows, while it lives, which dialogs run modally (message boxes and file
// choosers too): a window must not be destroyed while a run started from
// one of its handlers is still on the stack.
class ModalRunWatch : public wxModalDialogHook {
public:
    ModalRunWatch() { Register(); }
    ~ModalRunWatch() override { Unregister(); }
    ModalRunWatch(const ModalRunWatch&) = delete;
    ModalRunWatch& operator=(const ModalRunWatch&) = delete;
    bool anyOpen() const { return !m_open.empty(); }

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    std::set<wxDialog*> m_open;
};
