// The remote file browser's history of visited folders, oldest first, with
// the position of the folder shown. Needs no display.
#pragma once

#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

class BrowserHistory {
public:
    // Empty, position -1.
    void clear();
    // Drops every entry after the position, appends the path and makes it
    // the position. No length limit and no check against the last entry: a
    // folder listed again is appended again.
    void add(const std::string& path);
    // One step back or forward; false, with nothing changed, at the first or
    // the last entry (and in an empty history).
    bool back();
    bool forward();

    // The entry at the position; empty while the history is empty.
    std::string current() const;
    int position() const { return m_position; }
    const std::vector<std::string>& entries() const { return m_entries; }

private:
    std::vector<std::string> m_entries;
    int m_position = -1;
};

} // namespace Sync
} // namespace Orvane
