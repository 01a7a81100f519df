// The overlay-state cache of the loopback server: local path (NFC) to the
// state word the engine answered, each entry valid for a fixed lifetime from
// the moment it was added. Reading does not extend an entry; adding a key
// again replaces it and starts its lifetime anew. Every operation is atomic
// under the cache's own lock, and expired entries are dropped as they are
// met, so a flood of distinct paths does not grow the cache beyond what one
// lifetime brings in.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Orvane {
namespace Sync {

class FSStatusCache {
public:
    // Milliseconds on a clock that never goes back.
    using Clock = std::function<std::int64_t()>;

    explicit FSStatusCache(std::int64_t lifetimeMs = 10000);
    FSStatusCache(const FSStatusCache&) = delete;
    FSStatusCache& operator=(const FSStatusCache&) = delete;

    // The state of a valid entry; false on a miss (an expired entry is
    // removed here).
    bool get(const std::string& key, std::string& value);
    void add(const std::string& key, const std::string& value);
    void remove(const std::string& key);
    void clear();
    // Entries held now, expired ones not yet dropped included.
    std::size_t size() const;

    // Test seams: the lifetime of entries added from now on, and the clock
    // (an empty function restores the steady clock). Both also empty the
    // cache.
    void setLifetime(std::int64_t lifetimeMs);
    void setClock(Clock clock);

private:
    struct Entry {
        std::string value;
        std::int64_t expires;
    };
    std::int64_t now() const;
    void dropExpired(std::int64_t at);

    mutable std::mutex m_mutex;
    std::int64_t m_lifetime;
    Clock m_clock;
    std::unordered_map<std::string, Entry> m_entries;
    // Keys in the order they were added, with the expiry given then; with
    // one lifetime for all, the oldest expire first.
    std::deque<std::pair<std::string, std::int64_t>> m_order;
};

} // namespace Sync
} // namespace Orvane

// The process-wide overlay-state cache (10 s lifetime).
extern Orvane::Sync::FSStatusCache gStatusCache;
