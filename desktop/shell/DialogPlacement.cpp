#include "DialogPlacement.h"

#include <wx/dialog.h>
#include <wx/event.h>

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

int ModalRunWatch::Enter(wxDialog* dialog) {
    m_open.insert(dialog);
    return wxID_NONE;
}

// Called for every run, also one that another hook answered unseen.
void ModalRunWatch::Exit(wxDialog* dialog) { m_open.erase(dialog); }
