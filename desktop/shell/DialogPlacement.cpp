#include "DialogPlacement.h"

#include <algorithm>
#include <iterator>

#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/event.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

void cancelOnEscape(wxDialog* dialog) {
    dialog->Bind(wxEVT_CHAR_HOOK, [dialog](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE) {
            dialog->Close();
            return;
        }
        event.Skip();
    });
}

void presentUnparented(wxTopLevelWindow* window) {
    window->CentreOnScreen(wxBOTH);
    window->Show();
    window->Raise();
}

void presentToUser(wxTopLevelWindow* window) {
    if (!window->IsShown())
        window->Show();
    window->Iconize(false);
    window->Raise();
    // The activation request carries the X server's present time: the window
    // manager's focus-stealing prevention then takes it for what it is, the
    // user's own request.
    GtkWidget* widget = window->m_widget;
    guint32 time = GDK_CURRENT_TIME;
    GdkWindow* shown = gtk_widget_get_window(widget);
    if (shown != nullptr && GDK_IS_X11_WINDOW(shown))
        time = gdk_x11_get_server_time(shown);
    gtk_window_present_with_time(GTK_WINDOW(widget), time);
}

void standAsApplicationWindow(wxTopLevelWindow* window) {
    gtk_window_set_type_hint(GTK_WINDOW(window->m_widget), GDK_WINDOW_TYPE_HINT_NORMAL);
}

void keepOnScreen(wxTopLevelWindow* window) {
    wxWindow* anchor = window->GetParent() != nullptr ? window->GetParent() : window;
    int index = wxDisplay::GetFromWindow(anchor);
    if (index == wxNOT_FOUND)
        index = wxDisplay::GetFromWindow(window);
    const wxRect area = wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
    // Asked of the toolkit's window itself: a chooser is the toolkit's own
    // dialog, whose size and place the dialog object does not know.
    GtkWindow* gtk = GTK_WINDOW(window->m_widget);
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(gtk, &width, &height);
    gtk_window_get_position(gtk, &x, &y);
    // The window manager's frame around it, once it has one.
    int frameWidth = 0, frameHeight = 0;
    if (GdkWindow* shown = gtk_widget_get_window(window->m_widget)) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(shown, &frame);
        frameWidth = std::max(0, frame.width - width);
        frameHeight = std::max(0, frame.height - height);
    }
    const int fitWidth = std::max(1, std::min(width, area.width - frameWidth));
    const int fitHeight = std::max(1, std::min(height, area.height - frameHeight));
    if (fitWidth != width || fitHeight != height)
        gtk_window_resize(gtk, fitWidth, fitHeight);
    const int fitX = std::max(area.x, std::min(x, area.GetRight() + 1 - fitWidth - frameWidth));
    const int fitY = std::max(area.y, std::min(y, area.GetBottom() + 1 - fitHeight - frameHeight));
    if (fitX != x || fitY != y)
        gtk_window_move(gtk, fitX, fitY);
}

void keepOnScreenWhenShown(wxTopLevelWindow* window) {
    // A call queued on the window itself goes with it if it never ran.
    window->CallAfter([window] { keepOnScreen(window); });
}

bool layOutAtLeastMinimum(wxWindow* window) {
    wxSizer* sizer = window->GetSizer();
    if (sizer == nullptr)
        return false;
    wxSize area = window->GetClientSize();
    area.IncTo(sizer->GetMinSize());
    sizer->SetDimension(wxPoint(0, 0), area);
    return true;
}

int ModalRunWatch::Enter(wxDialog* dialog) {
    m_open.push_back(dialog);
    return wxID_NONE;
}

// Called for every run, also one that another hook answered unseen.
void ModalRunWatch::Exit(wxDialog* dialog) {
    const auto run = std::find(m_open.rbegin(), m_open.rend(), dialog);
    if (run != m_open.rend())
        m_open.erase(std::next(run).base());
}

// Xlib's macros with plain names (None, Status, Bool...) would replace
// identifiers of the sources compiled after this one in the same unit.
#undef None
#undef Status
#undef Bool
#undef Success
#undef True
#undef False
#undef Always
