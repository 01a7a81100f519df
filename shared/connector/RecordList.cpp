/*
 * Keeps string fields in a map guarded by a mutex, and builds and reads lists of such records.
 * Each method locks for its own duration only and hands out copies, so no reference into the map
 * outlives the lock. A sequence such as has followed by get is not atomic. Operations on two maps
 * go through snapshot, which locks one map at a time.
 */
#include "RecordList.h"

namespace Cirvault {

RecordMap::RecordMap(Map values) : m_map(std::move(values)) {}

RecordMap::RecordMap(std::initializer_list<Map::value_type> values) : m_map(values) {}

RecordMap::RecordMap(const RecordMap& other) : m_map(other.snapshot()) {}

RecordMap& RecordMap::operator=(const RecordMap& other) {
    if (this != &other) {
        // The other map is copied before this one is locked. With both locks held at once, a = b
        // and b = a on two threads could deadlock.
        Map copy = other.snapshot();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_map.swap(copy);
    }
    return *this;
}

// An absent key and a stored empty string look the same here; has and tryGet tell them apart.
std::string RecordMap::get(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_map.find(key);
    return it == m_map.end() ? std::string() : it->second;
}

std::string RecordMap::get(const std::string& key, const std::string& fallback) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_map.find(key);
    // The fallback stands in for an absent key only; a stored empty string is returned as it is.
    return it == m_map.end() ? fallback : it->second;
}

bool RecordMap::tryGet(const std::string& key, std::string& value) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_map.find(key);
    if (it == m_map.end())
        return false;
    // value is written only on success, so a caller's default survives a missing key.
    value = it->second;
    return true;
}

bool RecordMap::has(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_map.find(key) != m_map.end();
}

void RecordMap::set(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_map[key] = value;
}

bool RecordMap::erase(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_map.erase(key) > 0;
}

void RecordMap::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_map.clear();
}

void RecordMap::assign(Map values) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The old contents move into the parameter and are destroyed after the lock is released.
    m_map.swap(values);
}

std::size_t RecordMap::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_map.size();
}

bool RecordMap::empty() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_map.empty();
}

RecordMap::Map RecordMap::snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_map;
}

bool RecordMap::operator==(const RecordMap& other) const {
    if (this == &other)
        return true;
    // The snapshots are taken one after the other, so a change in between can affect the answer.
    return snapshot() == other.snapshot();
}

RecordPtr makeRecord(RecordMap::Map values) {
    return std::make_shared<RecordMap>(std::move(values));
}

std::string recordField(const RecordList& records, std::size_t index, const std::string& key) {
    // An index past the end or a null record reads like a missing field: index 2 in a list of 2
    // gives "".
    if (index >= records.size() || !records[index])
        return std::string();
    return records[index]->get(key);
}

} // namespace Cirvault
