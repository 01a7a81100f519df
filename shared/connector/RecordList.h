// Records as the whole system passes them around: a RecordList is an ordered
// list of shared records, each a map from field name to text. Server replies
// arrive in this form, and the settings record travels as element 0 of one.
//
// Copies of a RecordList share the records. The settings record is read and
// changed from several threads at once (application, connectors, workers),
// so every record guards its map with its own lock: each single read or write
// is atomic, and a reader never sees a map in the middle of a change.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Cirvault {

class RecordMap {
public:
    // Keys iterate in ascending byte-wise order.
    using Map = std::map<std::string, std::string>;

    RecordMap() = default;
    explicit RecordMap(Map values);
    RecordMap(std::initializer_list<Map::value_type> values);
    RecordMap(const RecordMap& other);
    RecordMap& operator=(const RecordMap& other);

    // The value of key, "" when the key is absent.
    std::string get(const std::string& key) const;
    // The value of key, or fallback when the key is absent.
    std::string get(const std::string& key, const std::string& fallback) const;
    // True and the value when the key is present; value untouched otherwise.
    bool tryGet(const std::string& key, std::string& value) const;
    bool has(const std::string& key) const;
    std::size_t count(const std::string& key) const { return has(key) ? 1 : 0; }

    // Inserts the key or replaces its value.
    void set(const std::string& key, const std::string& value);
    // Removes the key; false when it was absent.
    bool erase(const std::string& key);
    void clear();
    // Replaces the whole content.
    void assign(Map values);

    std::size_t size() const;
    bool empty() const;

    // A consistent copy of the whole map, for iteration.
    Map snapshot() const;

    // Map-like access: (*record)["key"] reads the value ("" when absent) and
    // (*record)["key"] = "value" stores one; each is one locked operation.
    class Ref {
    public:
        Ref(RecordMap& owner, std::string key) : m_owner(owner), m_key(std::move(key)) {}
        operator std::string() const { return m_owner.get(m_key); }
        std::string str() const { return m_owner.get(m_key); }
        Ref& operator=(const std::string& value) {
            m_owner.set(m_key, value);
            return *this;
        }
        Ref& operator=(const char* value) {
            m_owner.set(m_key, value);
            return *this;
        }
        Ref& operator=(const Ref& other) {
            m_owner.set(m_key, other.str());
            return *this;
        }
        bool empty() const { return str().empty(); }
        friend bool operator==(const Ref& r, const std::string& s) { return r.str() == s; }
        friend bool operator==(const std::string& s, const Ref& r) { return r.str() == s; }
        friend bool operator==(const Ref& r, const char* s) { return r.str() == s; }
        friend bool operator!=(const Ref& r, const std::string& s) { return r.str() != s; }
        friend bool operator!=(const std::string& s, const Ref& r) { return r.str() != s; }
        friend bool operator!=(const Ref& r, const char* s) { return r.str() != s; }

    private:
        RecordMap& m_owner;
        std::string m_key;
    };

    Ref operator[](const std::string& key) { return Ref(*this, key); }
    std::string operator[](const std::string& key) const { return get(key); }

    bool operator==(const RecordMap& other) const;
    bool operator!=(const RecordMap& other) const { return !(*this == other); }

private:
    mutable std::mutex m_mutex;
    Map m_map;
};

using RecordPtr = std::shared_ptr<RecordMap>;
using RecordList = std::vector<RecordPtr>;

// A new, unshared record.
RecordPtr makeRecord(RecordMap::Map values = {});

// The field of record index, "" when the list has no such record or the
// record no such key.
std::string recordField(const RecordList& records, std::size_t index, const std::string& key);

} // namespace Cirvault

using Cirvault::RecordList;
using Cirvault::RecordMap;
using Cirvault::RecordPtr;
