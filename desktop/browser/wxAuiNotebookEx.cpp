/*
 * Passes construction on to wxAuiNotebook and strips borders through its layout manager.
 */
#include "wxAuiNotebookEx.h"

#include <wx/aui/framemanager.h>

wxAuiNotebookEx::wxAuiNotebookEx(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxAuiNotebook(parent, id, pos, size, style) {}

void wxAuiNotebookEx::RemoveExtraBorders() {
    wxAuiPaneInfoArray& panes = m_mgr.GetAllPanes();
    for (size_t i = 0; i < panes.GetCount(); ++i)
        panes.Item(i).PaneBorder(false);
    // Pane changes take effect only with Update.
    m_mgr.Update();
}
