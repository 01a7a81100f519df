// The name the holder of the data folder's lock writes into the lock file,
// as a refused start reads it: a killed holder's longer text is replaced
// whole, and a start in the moment before the holder has written its name
// whole waits for it.
#include "DataFolderLock.h"

#include "common/EventLimit.h"
#include "synccore/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

using Orvane::Sync::DataFolderLock;

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeWhole(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A holder that was killed left a longer name than the next holder's: the
// file then holds the new holder's name alone, and a start refused while
// it holds the lock names it.
TEST(DataFolderLockHolder, AKilledHoldersLongerTextIsReplacedWhole) {
    TempFolder folder;
    const std::string path = DataFolderLock::pathIn(folder.path());
    writeWhole(path, "syncclient 2147483647\n");

    DataFolderLock holder;
    ASSERT_EQ(DataFolderLock::Result::Acquired, holder.acquire(folder.path(), "synccon"));
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ("synccon " + pid + "\n", fileText(path));

    // Another open of the file (as another process's) is refused.
    DataFolderLock second;
    ASSERT_EQ(DataFolderLock::Result::HeldByOther, second.acquire(folder.path(), "syncclient"));
    EXPECT_EQ("synccon (process " + pid + ")", second.holder());
    EXPECT_EQ(0u, second.refusal(folder.path()).find("synccon (process " + pid + ") already syncs"))
        << second.refusal(folder.path());
}

// The holder has taken the lock and not yet written its name whole (the
// file holds the beginning of it) when a second start asks: that start
// waits for the name instead of answering at once, and names the holder
// once it is there. The name is written as soon as the second start is
// seen reading the file.
TEST(DataFolderLockHolder, AStartBeforeTheHolderWroteItsNameWaitsForIt) {
    TempFolder folder;
    const std::string path = DataFolderLock::pathIn(folder.path());
    writeWhole(path, "syncclient");
    const int held = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(0, ::flock(held, LOCK_EX | LOCK_NB));

    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_ACCESS), 0);

    std::future<std::string> asked = std::async(std::launch::async, [&folder] {
        DataFolderLock second;
        const DataFolderLock::Result result = second.acquire(folder.path(), "synccon");
        return result == DataFolderLock::Result::HeldByOther ? second.holder() : std::string("not refused");
    });

    // The second start reads the file (the unfinished name); it may also
    // have ended already without waiting, which the answer then shows.
    bool read = false;
    const auto limit = std::chrono::steady_clock::now() + EVENT_LIMIT;
    while (!read && std::chrono::steady_clock::now() < limit &&
           asked.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        struct pollfd p = {watch, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char events[4096];
            read = ::read(watch, events, sizeof events) > 0;
        }
    }
    const std::string name = "syncclient 4242\n";
    ASSERT_EQ(static_cast<ssize_t>(name.size()), ::pwrite(held, name.data(), name.size(), 0));

    ASSERT_EQ(std::future_status::ready, asked.wait_for(EVENT_LIMIT));
    EXPECT_TRUE(read) << "the second start never read the file";
    EXPECT_EQ("syncclient (process 4242)", asked.get());
    ::close(watch);
    ::close(held);
}

} // namespace
