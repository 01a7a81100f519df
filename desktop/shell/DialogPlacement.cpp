#include "DialogPlacement.h"

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/sizer.h>
#include <wx/window.h>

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
    m_open.insert(dialog);
    return wxID_NONE;
}

// Called for every run, also one that another hook answered unseen.
void ModalRunWatch::Exit(wxDialog* dialog) { m_open.erase(dialog); }
