/*
 * Keeps the visited paths in one vector and an index into it: stepping moves only the index, while
 * adding first discards what lies ahead of it. The index is -1 exactly while the vector is empty.
 */
#include "BrowserHistory.h"

namespace Orvane {
namespace Sync {

void BrowserHistory::clear() {
    m_entries.clear();
    m_position = -1;
}

void BrowserHistory::add(const std::string& path) {
    // With three entries and position 0, one entry stays and the new path becomes entry 1.
    if (m_position + 1 < static_cast<int>(m_entries.size()))
        m_entries.resize(static_cast<std::size_t>(m_position + 1));
    m_entries.push_back(path);
    m_position = static_cast<int>(m_entries.size()) - 1;
}

bool BrowserHistory::back() {
    if (m_position <= 0)
        return false;
    --m_position;
    return true;
}

bool BrowserHistory::forward() {
    if (m_position >= static_cast<int>(m_entries.size()) - 1)
        return false;
    ++m_position;
    return true;
}

std::string BrowserHistory::current() const {
    if (m_position < 0 || m_position >= static_cast<int>(m_entries.size()))
        return std::string();
    return m_entries[static_cast<std::size_t>(m_position)];
}

} // namespace Sync
} // namespace Orvane
