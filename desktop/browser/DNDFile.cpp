#include "DNDFile.h"

#include "CloudBrowser.h"

namespace Orvane {
namespace Sync {

wxDragResult DNDFile::OnEnter(wxCoord x, wxCoord y, wxDragResult def) {
    m_owner->OnDragEnter();
    // The hint does not change whether a drop is taken.
    return OnDragOver(x, y, def);
}

void DNDFile::OnLeave() { m_owner->OnDragLeave(); }

bool DNDFile::OnDropFiles(wxCoord, wxCoord, const wxArrayString& files) { return m_owner->OnDropFiles(files); }

} // namespace Sync
} // namespace Orvane
