// Watches SQLite connections wait for each other's locks. While a watch
// lives, connections opened in the process use a file-system layer that is
// SQLite's default one except that it adds up the sleeps of the busy
// handler: a connection that meets a lock and waits it out sleeps, one that
// gives up at once does not. Tests that hold a lock release it once the
// other connection has waited a given time, instead of guessing when it
// started waiting.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

namespace sqlite_test {

class BusyWaitWatch {
public:
    BusyWaitWatch() {
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        if (base == nullptr || s_base != nullptr)
            throw std::logic_error("BusyWaitWatch: no default file-system layer, or a watch is already active");
        s_base = base;
        s_sleptMicros = 0;
        m_vfs = *base;
        m_vfs.pNext = nullptr;
        m_vfs.zName = "busywaitwatch";
        m_vfs.xSleep = &countedSleep;
        if (sqlite3_vfs_register(&m_vfs, 1) != SQLITE_OK) {
            s_base = nullptr;
            throw std::runtime_error("BusyWaitWatch: cannot register the file-system layer");
        }
    }
    ~BusyWaitWatch() {
        sqlite3_vfs_unregister(&m_vfs);
        s_base = nullptr;
    }
    BusyWaitWatch(const BusyWaitWatch&) = delete;
    BusyWaitWatch& operator=(const BusyWaitWatch&) = delete;

    // Time the busy handlers slept so far.
    std::chrono::microseconds slept() const { return std::chrono::microseconds(s_sleptMicros.load()); }

    // Waits until the busy handlers slept at least `amount`, or until
    // `over` holds (the waiting side ended); false after five minutes.
    bool awaitSlept(std::chrono::microseconds amount, const std::function<bool()>& over) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (slept() < amount && !over()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return slept() >= amount;
    }

private:
    static int countedSleep(sqlite3_vfs*, int micros) {
        s_sleptMicros += micros;
        return s_base->xSleep(s_base, micros);
    }

    static inline std::atomic<long long> s_sleptMicros{0};
    static inline sqlite3_vfs* s_base = nullptr;
    sqlite3_vfs m_vfs{};
};

} // namespace sqlite_test
