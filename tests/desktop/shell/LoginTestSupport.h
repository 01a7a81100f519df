// Helpers of the login window's tests: reaching the form's controls, showing
// a recorded box for a screenshot, and a stand-in single-sign-on companion
// in a working folder of its own.
#pragma once

#include "WindowTestSupport.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

class WxSettingsDialog;

// The form's controls, found by their identifiers.
struct LoginForm {
    explicit LoginForm(WxSettingsDialog* window);
    wxTextCtrl* address;
    wxTextCtrl* account;
    wxTextCtrl* password;
    wxButton* button;
    wxHyperlinkCtrl* deviceLink;
    wxHyperlinkCtrl* ssoLink;
    wxWindow* window;

    // Clicks a mode link as the user would (the link's own URL).
    void click(wxHyperlinkCtrl* link);
    // Presses the sign-in button.
    void press();
    void fill(const std::string& url, const std::string& user, const std::string& pass);
};

// Shows a box as it was recorded (caption, text, icon) without a modal
// loop, saves a screenshot of it and removes it; returns the file.
std::string screenshotOfBox(const ModalDialogRecorder::Seen& box, const std::string& name);

// Shows the window and waits until the display has mapped it (the toolkit
// counts a window whose map arrives late as shown again).
bool showMapped(wxWindow* window);

// Saves a screenshot once the window is drawn on the screen: its own
// background shows in its corner and each of the given controls shows
// text. Empty when it never was.
std::string screenshotOfWindow(wxWindow* window, const std::string& name,
                               const std::vector<wxWindow*>& withText = {}, int limitMs = EVENT_LIMIT_MS);

// A working folder holding "Velloran/Velloran": a script that writes each
// argument on a line of "args.txt" and then runs the extra shell lines
// given. The folder is the working directory while the object lives.
class CompanionStandIn {
public:
    explicit CompanionStandIn(const std::string& extraLines = std::string());
    ~CompanionStandIn();
    CompanionStandIn(const CompanionStandIn&) = delete;
    CompanionStandIn& operator=(const CompanionStandIn&) = delete;

    std::vector<std::string> arguments() const;
    bool ran() const;
    std::string folder() const { return m_folder; }

private:
    std::string m_folder;
    std::string m_oldCwd;
};
