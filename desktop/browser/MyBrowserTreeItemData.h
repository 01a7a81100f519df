// The payload of a node of the browser's folder tree.
#pragma once

#include <wx/treebase.h>

#include <string>

namespace Orvane {
namespace Sync {

class MyBrowserTreeItemData : public wxTreeItemData {
public:
    MyBrowserTreeItemData(const std::string& path, bool childrenListed, bool fromListing)
        : m_path(path), m_childrenListed(childrenListed), m_fromListing(fromListing) {}
    ~MyBrowserTreeItemData() override = default;

    // The node's server path.
    std::string m_path;
    // The node's subfolders have been added from a listing.
    bool m_childrenListed;
    // Made from a listing record (false for the root).
    bool m_fromListing;
};

} // namespace Sync
} // namespace Orvane
