// The drop target of the browser's file list: files and folders dropped on
// it become uploads into the current server folder; while something is
// dragged over it, its colour tells whether the folder takes uploads.
#pragma once

#include <wx/dnd.h>

namespace Orvane {
namespace Sync {

class CloudBrowser;

class DNDFile : public wxFileDropTarget {
public:
    // The file list owns the drop target; the window outlives it.
    explicit DNDFile(CloudBrowser* owner) : m_owner(owner) {}

    wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult def) override;
    void OnLeave() override;
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& files) override;

private:
    CloudBrowser* m_owner;
};

} // namespace Sync
} // namespace Orvane
