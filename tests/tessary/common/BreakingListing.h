// Makes the listings of one folder break off part way with an I/O error, as
// a failing disk or a network file system would, through the engine's folder
// entry reader (readFolderEntry). Process-wide while the object lives; one at
// a time.
#pragma once

#include "FSListing.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include <dirent.h>
#include <sys/stat.h>

namespace listingtest {

class BreakingListing {
public:
    // Listings of folder after the first `whole` ones give `given` entries
    // ("." and ".." count) and then fail with EIO.
    BreakingListing(const std::string& folder, int whole = 0, int given = 3) {
        struct stat st;
        if (::stat(folder.c_str(), &st) == 0) {
            std::lock_guard<std::mutex> lock(state().mutex);
            state().device = st.st_dev;
            state().inode = st.st_ino;
            state().whole = whole;
            state().given = given;
            state().listings = 0;
            state().failures = 0;
        }
        Orvane::Sync::setFolderEntryReader(&read);
    }
    ~BreakingListing() {
        Orvane::Sync::setFolderEntryReader(nullptr);
        std::lock_guard<std::mutex> lock(state().mutex);
        state().inode = 0;
    }
    BreakingListing(const BreakingListing&) = delete;
    BreakingListing& operator=(const BreakingListing&) = delete;

    // Listings of the folder that broke off so far.
    int failures() const {
        std::lock_guard<std::mutex> lock(state().mutex);
        return state().failures;
    }

private:
    struct State {
        std::mutex mutex;
        dev_t device = 0;
        ino_t inode = 0;
        int whole = 0;
        int given = 0;
        int listings = 0;
        int failures = 0;
        int calls = 0; // of the current listing
    };
    static State& state() {
        static State s;
        return s;
    }

    static struct dirent* read(DIR* dir) {
        struct stat st;
        const bool ours = ::fstat(::dirfd(dir), &st) == 0;
        {
            std::lock_guard<std::mutex> lock(state().mutex);
            State& s = state();
            if (ours && s.inode != 0 && st.st_ino == s.inode && st.st_dev == s.device) {
                // A listing starts at position 0.
                if (::telldir(dir) == 0) {
                    ++s.listings;
                    s.calls = 0;
                }
                if (s.listings > s.whole && ++s.calls > s.given) {
                    ++s.failures;
                    errno = EIO;
                    return nullptr;
                }
            }
        }
        return ::readdir(dir);
    }
};

} // namespace listingtest
