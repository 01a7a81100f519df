/*
 * Answers lookups from a hash map and keeps a second queue, in order of adding, so that expired
 * entries are found without scanning the map. Both containers, the lifetime and the clock share
 * one mutex, which the public methods take and the private helpers expect to be held already.
 * Adding a key first trims what has expired; a lookup or a removal touches only the map and leaves
 * the key's queue record behind.
 */
#include "FSStatusCache.h"

#include <chrono>

Orvane::Sync::FSStatusCache gStatusCache(10000);

namespace Orvane {
namespace Sync {

FSStatusCache::FSStatusCache(std::int64_t lifetimeMs) : m_lifetime(lifetimeMs) {}

// Runs under m_mutex, since setClock replaces m_clock under it; a clock that called back into the
// cache would deadlock.
std::int64_t FSStatusCache::now() const {
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void FSStatusCache::dropExpired(std::int64_t at) {
    // With a lifetime of 10000, a key added at 0 and again at 4000 has records for 10000 and
    // 14000; at 10000 the first is popped while the map entry stays.
    while (!m_order.empty() && m_order.front().second <= at) {
        auto found = m_entries.find(m_order.front().first);
        // A key added again later carries a later expiry: keep it.
        if (found != m_entries.end() && found->second.expires == m_order.front().second)
            m_entries.erase(found);
        m_order.pop_front();
    }
}

bool FSStatusCache::get(const std::string& key, std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_entries.find(key);
    if (found == m_entries.end())
        return false;
    if (found->second.expires <= now()) {
        m_entries.erase(found);
        return false;
    }
    value = found->second.value;
    return true;
}

void FSStatusCache::add(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::int64_t at = now();
    dropExpired(at);
    const std::int64_t expires = at + m_lifetime;
    m_entries[key] = Entry{value, expires};
    m_order.emplace_back(key, expires);
}

void FSStatusCache::remove(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.erase(key);
}

void FSStatusCache::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
    m_order.clear();
}

std::size_t FSStatusCache::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

void FSStatusCache::setLifetime(std::int64_t lifetimeMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lifetime = lifetimeMs;
    // Entries of a longer, older lifetime at the front of m_order would hold back shorter ones
    // behind them, so the change starts from empty.
    m_entries.clear();
    m_order.clear();
}

void FSStatusCache::setClock(Clock clock) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clock = std::move(clock);
    // Expiries taken from the previous clock cannot be compared with the new one's time.
    m_entries.clear();
    m_order.clear();
}

} // namespace Sync
} // namespace Orvane
