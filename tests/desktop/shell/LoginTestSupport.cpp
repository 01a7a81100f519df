/*
 * Drives the login form by handing events straight to its controls, takes pictures of windows once
 * they are really drawn, and runs a recording script in a scratch folder. For a picture,
 * showMapped() waits until the display has mapped the window, then screenshotOfWindow() saves and
 * inspects pictures until one passes looksDrawn() or the time is up. The waiting goes through
 * pumpUntil() with a condition to test. CompanionStandIn changes the working directory of the
 * whole process, so nested objects must end in the reverse order of their creation.
 */
#include "LoginTestSupport.h"

#include "WxSettingsDialog.h"

#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>

#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

LoginForm::LoginForm(WxSettingsDialog* w)
    : address(wxDynamicCast(w->FindWindow(20001), wxTextCtrl)),
      account(wxDynamicCast(w->FindWindow(20004), wxTextCtrl)),
      password(wxDynamicCast(w->FindWindow(20003), wxTextCtrl)),
      button(wxDynamicCast(w->FindWindow(wxID_OK), wxButton)),
      deviceLink(wxDynamicCast(w->FindWindow(17002), wxHyperlinkCtrl)),
      ssoLink(wxDynamicCast(w->FindWindow(17010), wxHyperlinkCtrl)), window(w) {
    // wxDynamicCast gives null for a missing window as well as for one of another class, so this
    // check covers both and the other methods use the pointers untested.
    if (!address || !account || !password || !button || !deviceLink || !ssoLink)
        throw std::runtime_error("login form controls missing");
}

void LoginForm::click(wxHyperlinkCtrl* link) {
    wxHyperlinkEvent event(link, link->GetId(), link->GetURL());
    // The handlers run inside this call, so their effects are there when click() returns, except
    // for what they postpone themselves.
    link->GetEventHandler()->ProcessEvent(event);
}

void LoginForm::press() {
    wxCommandEvent event(wxEVT_BUTTON, wxID_OK);
    // An event made by hand has no source; handlers that ask for the event's object get the
    // button.
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

void LoginForm::fill(const std::string& url, const std::string& user, const std::string& pass) {
    // SetValue() sends a text event as typing does, so handlers that watch the fields run too;
    // ChangeValue() would stay silent.
    address->SetValue(wxString::FromUTF8(url));
    account->SetValue(wxString::FromUTF8(user));
    password->SetValue(wxString::FromUTF8(pass));
}

namespace {

// The toolkit's own drawing of a message box, shown without a modal loop.
class ShownBox : public wxGenericMessageDialog {
public:
    using wxGenericMessageDialog::wxGenericMessageDialog;
    // The base class makes its controls in this protected method, which otherwise runs when the
    // box is shown modally.
    void build() { DoCreateMsgdialog(); }
};

} // namespace

std::string screenshotOfBox(const ModalDialogRecorder::Seen& box, const std::string& name) {
    // Alone on the screen, so that nothing behind it passes for its drawing.
    std::vector<wxWindow*> hidden;
    for (wxWindow* w : wxTopLevelWindows)
        if (w->IsShown() && !w->IsBeingDeleted()) {
            // Only windows that were visible are remembered, so one that was hidden before doesn't
            // appear at the end.
            hidden.push_back(w);
            w->Hide();
        }
    auto* shown = new ShownBox(nullptr, wxString::FromUTF8(box.text), wxString::FromUTF8(box.caption),
                               wxOK | box.icon);
    // The box has no children until it is built, so this comes before its texts are collected.
    shown->build();
    std::vector<wxWindow*> texts;
    for (wxWindow* child : shown->GetChildren())
        if (child->IsKindOf(wxCLASSINFO(wxStaticText)))
            texts.push_back(child);
    std::string path;
    if (showMapped(shown))
        // A picture printed for a person to look at: some boxes never count
        // as drawn (their text is not dark), so this wait keeps a short bound.
        path = screenshotOfWindow(shown, name, texts, 10000);
    shown->Destroy();
    // Destroy() only queues a top-level window for deletion. The wait lets that happen before the
    // other windows return, and it compares the pointer without following it.
    pumpUntil([shown] { return wxTopLevelWindows.Find(shown) == nullptr; });
    for (wxWindow* w : hidden)
        w->Show();
    return path;
}

namespace {

gboolean noteMapped(GtkWidget*, GdkEvent*, gpointer flag) {
    *static_cast<bool*>(flag) = true;
    // FALSE lets the event go on to the toolkit's own handlers.
    return FALSE;
}

} // namespace

bool showMapped(wxWindow* window) {
    bool mapped = false;
    // Connected before Show() so that the event can't be missed. The flag lives in this call's
    // frame, so the handler must be disconnected before returning, also after a time-out.
    const gulong id = g_signal_connect(window->m_widget, "map-event", G_CALLBACK(noteMapped), &mapped);
    window->Show();
    const bool ok = pumpUntil([&] { return mapped; });
    g_signal_handler_disconnect(window->m_widget, id);
    return ok;
}

namespace {

bool dark(const wxImage& image, int x, int y) {
    // A weighted brightness from 0 to 255: pure red gives 255 * 3 / 10 = 76 and is dark, a middle
    // grey of 128 is not.
    const int luminance = (image.GetRed(x, y) * 3 + image.GetGreen(x, y) * 6 + image.GetBlue(x, y)) / 10;
    return luminance < 110;
}

// Whether the saved picture of window shows its background in the corner
// of its client area and text in each control.
bool looksDrawn(const std::string& path, wxWindow* window, const std::vector<wxWindow*>& withText) {
    const wxImage image(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
    if (!image.IsOk())
        return false;
    const wxRect frame = window->GetScreenRect();
    // The picture starts at the frame's top left corner, so screen positions are made relative to
    // it: with the frame at (100, 50) and the client area at (105, 80), the point tested is (7,
    // 32).
    const wxPoint client = window->ClientToScreen(wxPoint(2, 2)) - frame.GetTopLeft();
    if (client.x < 0 || client.y < 0 || client.x >= image.GetWidth() || client.y >= image.GetHeight())
        return false;
    const wxColour background = window->GetBackgroundColour();
    // Allows a difference of up to 15 in each colour channel, so 240 matches 255 and 239 does not.
    auto near = [](int a, int b) { return a - b < 16 && b - a < 16; };
    if (!near(image.GetRed(client.x, client.y), background.Red()) ||
        !near(image.GetGreen(client.x, client.y), background.Green()) ||
        !near(image.GetBlue(client.x, client.y), background.Blue()))
        return false;
    for (wxWindow* control : withText) {
        wxRect r = control->GetScreenRect();
        r.Offset(-frame.x, -frame.y);
        // Clipped so that no pixel outside the picture is read; a control wholly outside leaves
        // nothing to search and counts as without text.
        r.Intersect(wxRect(0, 0, image.GetWidth(), image.GetHeight()));
        bool text = false;
        for (int y = r.y; y < r.GetBottom() && !text; ++y)
            for (int x = r.x; x < r.GetRight() && !text; ++x)
                text = dark(image, x, y);
        if (!text)
            return false;
    }
    return true;
}

} // namespace

std::string screenshotOfWindow(wxWindow* window, const std::string& name, const std::vector<wxWindow*>& withText,
                               int limitMs) {
    window->Raise();
    window->Refresh();
    std::string path;
    const bool drawn = pumpUntil(
        [&] {
            path = saveScreenshot(window, name);
            return !path.empty() && looksDrawn(path, window, withText);
        },
        limitMs);
    // After a time-out path may still name a picture that failed the test, so drawn decides what
    // is returned.
    return drawn ? path : std::string();
}

CompanionStandIn::CompanionStandIn(const std::string& extraLines) {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/companion.XXXXXX";
    // mkdtemp() replaces the X characters in place, so it needs the string's own writable buffer.
    if (::mkdtemp(&base[0]) == nullptr)
        throw std::runtime_error("mkdtemp");
    m_folder = base;
    if (::mkdir((m_folder + "/Velloran").c_str(), 0700) != 0)
        throw std::runtime_error("mkdir");
    const std::string script = m_folder + "/Velloran/Velloran";
    {
        // The block closes the file before anyone can start the script: the text is then written
        // out, and Linux refuses to execute a file still open for writing.
        std::ofstream out(script);
        out << "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
            << m_folder << "/args.txt'\n"
            << extraLines << "\nexit 0\n";
    }
    ::chmod(script.c_str(), 0700);
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr)
        throw std::runtime_error("getcwd");
    m_oldCwd = cwd;
    if (::chdir(m_folder.c_str()) != 0)
        throw std::runtime_error("chdir");
}

CompanionStandIn::~CompanionStandIn() {
    // The folder is left before it is removed, so the process isn't standing in a deleted
    // directory. A failure is passed over, since a destructor must not throw.
    if (::chdir(m_oldCwd.c_str()) != 0) {
    }
    wxFileName::Rmdir(wxString::FromUTF8(m_folder), wxPATH_RMDIR_RECURSIVE);
}

// Empty when the script has not run or got no arguments; ran() tells the two apart. An argument
// that contains a line break comes back as several entries.
std::vector<std::string> CompanionStandIn::arguments() const {
    std::vector<std::string> lines;
    std::ifstream in(m_folder + "/args.txt");
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The script's redirection creates args.txt even without arguments, and before the extra lines
// run, so the file shows that the script started, not that it finished.
bool CompanionStandIn::ran() const { return ::access((m_folder + "/args.txt").c_str(), F_OK) == 0; }
