// The marker file of a sync folder: what is written is read back, a value
// that would change the file's lines is refused, a missing or broken marker
// is told apart, and a write leaves no temporary file behind. Whatever else
// stands at the marker's name (a pipe, a folder, a link, a huge file,
// another user's file) is refused at once without being read, and whatever
// stands at the temporary name never holds up or diverts the write.
#include "FSFolderMarker.h"

#include "NobodyTestSupport.h"
#include "TempDir.h"
#include "common/EventLimit.h"
#include "synccore/TempFolder.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;

namespace {

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
        names.push_back(it.name());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(FolderMarker, WhatIsWrittenIsReadBackAndReplacedWhole) {
    testsrv::TempDir dir("marker");
    FolderMarker written{newFolderMarkerId(), "https://files.example.org:8443/x", "alice@example.org", "/alice"};
    std::string error;
    ASSERT_TRUE(writeFolderMarker(dir.path(), written, error)) << error;
    FolderMarker read;
    ASSERT_EQ(MarkerRead::Read, readFolderMarker(dir.path(), read, error));
    EXPECT_EQ(written.id, read.id);
    EXPECT_EQ(written.serverURL, read.serverURL);
    EXPECT_EQ(written.account, read.account);
    EXPECT_EQ(written.serverFolder, read.serverFolder);

    FolderMarker second{newFolderMarkerId(), "http://other", "bob", ""};
    EXPECT_NE(written.id, second.id);
    ASSERT_TRUE(writeFolderMarker(dir.path(), second, error)) << error;
    ASSERT_EQ(MarkerRead::Read, readFolderMarker(dir.path(), read, error));
    EXPECT_EQ(second.id, read.id);
    EXPECT_EQ("", read.serverFolder);
    EXPECT_EQ(std::vector<std::string>{FOLDER_MARKER_NAME}, namesIn(dir.path())) << "no temporary file is left";
}

TEST(FolderMarker, AValueWithALineBreakOrNoIdIsNotWritten) {
    const std::vector<FolderMarker> refused = {
        {"", "http://s", "alice", "/alice"},
        {"id\nid=other", "http://s", "alice", "/alice"},
        {"id", "http://s", "alice\naccount=mallory", "/alice"},
        {"id", "http://s\r", "alice", "/alice"},
        {"id", "http://s", "alice", "/alice\nurl=http://evil"},
    };
    for (const FolderMarker& marker : refused) {
        testsrv::TempDir dir("marker");
        std::string error;
        EXPECT_FALSE(writeFolderMarker(dir.path(), marker, error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(namesIn(dir.path()).empty());
    }
}

TEST(FolderMarker, AMissingFolderOrMarkerIsMissingAndABrokenOneUnreadable) {
    testsrv::TempDir dir("marker");
    FolderMarker read;
    std::string error;
    EXPECT_EQ(MarkerRead::Missing, readFolderMarker(dir.path(), read, error));
    EXPECT_EQ(MarkerRead::Missing, readFolderMarker(dir.file("gone"), read, error));
    dir.write(FOLDER_MARKER_NAME, "url=http://s\naccount=alice\n");
    EXPECT_EQ(MarkerRead::Unreadable, readFolderMarker(dir.path(), read, error));
    EXPECT_FALSE(error.empty());
    // A folder in the marker's place cannot be read as one.
    testsrv::TempDir other("marker");
    ASSERT_EQ(0, ::mkdir(other.file(FOLDER_MARKER_NAME).c_str(), 0700));
    EXPECT_EQ(MarkerRead::Unreadable, readFolderMarker(other.path(), read, error));
}

TEST(FolderMarker, WritingIntoAMissingFolderFails) {
    testsrv::TempDir dir("marker");
    std::string error;
    EXPECT_FALSE(writeFolderMarker(dir.file("gone"), FolderMarker{newFolderMarkerId(), "u", "a", ""}, error));
    EXPECT_FALSE(error.empty());
}

// A pinned write goes only into the folder of the pin: another folder at
// the place gets nothing; the pin then names the folder written into.
TEST(FolderMarker, APinnedWriteGoesOnlyIntoThePinnedFolder) {
    testsrv::TempDir dir("marker");
    const std::string place = dir.file("place");
    const std::string other = dir.file("other");
    ASSERT_EQ(0, ::mkdir(place.c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(other.c_str(), 0700));
    struct stat st;
    ASSERT_EQ(0, ::stat(other.c_str(), &st));
    FolderPin pin;
    pin.device = static_cast<std::uint64_t>(st.st_dev);
    pin.inode = static_cast<std::uint64_t>(st.st_ino);
    std::string error;
    EXPECT_FALSE(writeFolderMarker(place, FolderMarker{newFolderMarkerId(), "u", "a", ""}, error, &pin));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(namesIn(place).empty());
    EXPECT_TRUE(namesIn(other).empty());

    ASSERT_TRUE(writeFolderMarker(other, FolderMarker{newFolderMarkerId(), "u", "a", ""}, error, &pin)) << error;
    EXPECT_EQ(std::vector<std::string>{FOLDER_MARKER_NAME}, namesIn(other));
    FolderPin filled;
    ASSERT_TRUE(writeFolderMarker(place, FolderMarker{newFolderMarkerId(), "u", "a", ""}, error, &filled)) << error;
    ASSERT_EQ(0, ::stat(place.c_str(), &st));
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_ino), filled.inode);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_dev), filled.device);
}

TEST(FolderMarker, TheMarkersNamesAreKnownAndNoOthers) {
    EXPECT_TRUE(isFolderMarkerName(FOLDER_MARKER_NAME));
    EXPECT_TRUE(isFolderMarkerName(std::string(FOLDER_MARKER_NAME) + ".new"));
    for (const char* other : {"", ".sync-folder", "sync-folder-id", ".sync-folder-id.txt", "x.sync-folder-id"})
        EXPECT_FALSE(isFolderMarkerName(other)) << other;
}

namespace {

// A marker in the format written before the pass count was kept.
const std::string PREVIOUS_FORMAT = "# This folder is a sync folder. Leave this file in place; it moves with the folder.\n"
                                    "id=0d7c4f0e-8d1a-4b7e-9a55-3f1c2b7d9e01\n"
                                    "url=https://files.example.org\n"
                                    "account=alice\n"
                                    "folder=/alice\n";

// Runs call on a thread of its own and waits for its end, at most the event
// bound, so that a call that hangs fails the test rather than holding the
// suite. When it did not end, release is called until it does (it frees
// what the call waits on) and the answer is false.
bool endsInTime(const std::function<void()>& call, const std::function<void()>& release) {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    std::thread thread([state, call] {
        call();
        std::lock_guard<std::mutex> lock(state->mutex);
        state->done = true;
        state->changed.notify_all();
    });
    bool inTime;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        inTime = state->changed.wait_for(lock, EVENT_LIMIT, [&] { return state->done; });
        while (!state->done) {
            lock.unlock();
            release();
            lock.lock();
            state->changed.wait_for(lock, std::chrono::milliseconds(10), [&] { return state->done; });
        }
    }
    thread.join();
    return inTime;
}

// Frees a reader waiting on the pipe at path: a writer that comes and goes
// gives it the end of the file.
void releaseReader(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
}

// readFolderMarker on a thread, bounded (see endsInTime).
struct BoundedRead {
    bool inTime = false;
    MarkerRead result = MarkerRead::Read;
    FolderMarker marker;
    std::string error;
};
BoundedRead readInTime(const std::string& folder) {
    BoundedRead read;
    read.inTime = endsInTime([&] { read.result = readFolderMarker(folder, read.marker, read.error); },
                             [&] { releaseReader(folder + "/" + FOLDER_MARKER_NAME); });
    return read;
}

std::string markerPath(const testsrv::TempDir& dir) { return dir.file(FOLDER_MARKER_NAME); }
std::string tempPath(const testsrv::TempDir& dir) { return dir.file(std::string(FOLDER_MARKER_NAME) + ".new"); }

bool sparseFile(const std::string& path, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool sized = ::ftruncate(fd, size) == 0;
    return ::close(fd) == 0 && sized;
}

} // namespace

// Whatever stands at the marker's name that is not a small regular file of
// this user is refused at once, unread, with words that say what it is; a
// link is never followed, also to a good marker.
TEST(FolderMarker, WhatIsNoSmallFileOfThisUserIsRefusedAtOnceWithWhatItIs) {
    testsrv::TempDir elsewhere("marker");
    const std::string goodMarker = elsewhere.write("good", PREVIOUS_FORMAT);
    struct Case {
        const char* what;
        std::function<bool(const std::string& path)> make;
        std::string words;
        bool asRoot = false; // the case needs root and another user
    };
    const std::vector<Case> cases = {
        {"a pipe", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }, "it is a pipe (FIFO)"},
        {"a folder", [](const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; }, "it is a folder"},
        {"a link to a good marker",
         [&](const std::string& path) { return ::symlink(goodMarker.c_str(), path.c_str()) == 0; },
         "it is a symbolic link"},
        {"a dangling link",
         [&](const std::string& path) { return ::symlink(elsewhere.file("none").c_str(), path.c_str()) == 0; },
         "it is a symbolic link"},
        {"a file of 1 GB", [](const std::string& path) { return sparseFile(path, off_t(1) << 30); },
         "it is too large (1073741824 bytes)"},
        {"a good marker one byte past the bound",
         [](const std::string& path) {
             std::ofstream(path) << PREVIOUS_FORMAT << "#" << std::string(4097 - PREVIOUS_FORMAT.size() - 2, 'x')
                                 << "\n";
             return Poco::File(path).getSize() == 4097;
         },
         "it is too large (4097 bytes)"},
        {"a good marker of another user",
         [](const std::string& path) {
             std::ofstream(path) << PREVIOUS_FORMAT;
             return ::chown(path.c_str(), nobodytest::nobodyUid(), static_cast<gid_t>(-1)) == 0;
         },
         "it belongs to another user", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asRoot && !nobodytest::cannotRunAsNobody().empty()) {
            std::cout << "[  SKIPPED ] " << c.what << ": " << nobodytest::cannotRunAsNobody() << std::endl;
            continue;
        }
        testsrv::TempDir dir("marker");
        ASSERT_TRUE(c.make(markerPath(dir))) << std::strerror(errno);
        const BoundedRead read = readInTime(dir.path());
        ASSERT_TRUE(read.inTime) << "the read did not end";
        EXPECT_EQ(MarkerRead::Unreadable, read.result);
        EXPECT_EQ(c.words, read.error);
        EXPECT_EQ("", read.marker.id);
    }
}

// What the reader took before still reads the same: the previous format
// without a count, comments, Windows line ends, unknown keys, no line end
// at the end, a later line of a key over an earlier one, and a marker of
// exactly the bound.
TEST(FolderMarker, MarkersOfThePreviousFormatAndItsVariantsStillRead) {
    struct Case {
        const char* what;
        std::string text;
        FolderMarker expected;
    };
    const FolderMarker previous{"0d7c4f0e-8d1a-4b7e-9a55-3f1c2b7d9e01", "https://files.example.org", "alice",
                                "/alice"};
    const std::string padding = "#" + std::string(4096 - PREVIOUS_FORMAT.size() - 2, 'x') + "\n";
    const std::vector<Case> cases = {
        {"the previous format", PREVIOUS_FORMAT, previous},
        {"Windows line ends", "# c\r\nid=abc\r\nurl=http://s\r\naccount=bob\r\nfolder=\r\n",
         {"abc", "http://s", "bob", ""}},
        {"unknown keys and lines without =", "note\nid=abc\ncolour=blue\n\naccount=a=b\n", {"abc", "", "a=b", ""}},
        {"no line end at the end", "url=u\nid=abc", {"abc", "u", "", ""}},
        {"a later line over an earlier", "id=first\nid=second\n", {"second", "", "", ""}},
        {"exactly the bound", PREVIOUS_FORMAT + padding, previous},
    };
    ASSERT_EQ(4096u, cases.back().text.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsrv::TempDir dir("marker");
        dir.write(FOLDER_MARKER_NAME, c.text);
        FolderMarker read;
        std::string error;
        ASSERT_EQ(MarkerRead::Read, readFolderMarker(dir.path(), read, error)) << error;
        EXPECT_EQ(c.expected.id, read.id);
        EXPECT_EQ(c.expected.serverURL, read.serverURL);
        EXPECT_EQ(c.expected.account, read.account);
        EXPECT_EQ(c.expected.serverFolder, read.serverFolder);
        EXPECT_EQ(0u, read.count) << "no count is 0";
    }
}

// The pass count is written and read back, up to the largest number of 19
// digits; absent it is 0; anything but a plain number makes the marker
// unreadable rather than a count of 0.
TEST(FolderMarker, ThePassCountIsWrittenAndReadAndGarbageIsRefused) {
    for (const std::uint64_t count : {std::uint64_t(0), std::uint64_t(42), std::uint64_t(9999999999999999999ull)}) {
        testsrv::TempDir dir("marker");
        FolderMarker written{newFolderMarkerId(), "http://s", "alice", "/alice"};
        written.count = count;
        std::string error;
        ASSERT_TRUE(writeFolderMarker(dir.path(), written, error)) << error;
        EXPECT_NE(std::string::npos, TempFolder::slurp(markerPath(dir)).find("\ncount=" + std::to_string(count) + "\n"));
        FolderMarker read;
        ASSERT_EQ(MarkerRead::Read, readFolderMarker(dir.path(), read, error)) << error;
        EXPECT_EQ(count, read.count);
        EXPECT_EQ(written.id, read.id);
    }
    for (const char* garbage : {"count=abc", "count=-1", "count=+1", "count= 5", "count=5 ", "count=", "count=1.5",
                                "count=0x10", "count=10000000000000000000"}) {
        SCOPED_TRACE(garbage);
        testsrv::TempDir dir("marker");
        dir.write(FOLDER_MARKER_NAME, "id=abc\n" + std::string(garbage) + "\n");
        FolderMarker read;
        std::string error;
        EXPECT_EQ(MarkerRead::Unreadable, readFolderMarker(dir.path(), read, error));
        EXPECT_EQ("its count is not a number", error);
    }
}

// Whatever stands at the temporary name is removed before the marker is
// written: the write neither waits on a pipe nor writes through a link, and
// an old temporary file is replaced. The marker is in place afterwards and
// nothing stays at the temporary name.
TEST(FolderMarker, TheWriterClearsWhatStandsAtTheTemporaryName) {
    testsrv::TempDir elsewhere("marker");
    const std::string target = elsewhere.write("target", "left alone");
    struct Case {
        const char* what;
        std::function<bool(const std::string& temp)> make;
    };
    const std::vector<Case> cases = {
        {"a pipe", [](const std::string& temp) { return ::mkfifo(temp.c_str(), 0600) == 0; }},
        {"a link to a file", [&](const std::string& temp) { return ::symlink(target.c_str(), temp.c_str()) == 0; }},
        {"a dangling link",
         [&](const std::string& temp) { return ::symlink(elsewhere.file("made").c_str(), temp.c_str()) == 0; }},
        {"an old temporary file",
         [](const std::string& temp) {
             std::ofstream(temp) << "id=old\n" << std::string(10000, 'x');
             return ::chmod(temp.c_str(), 0400) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsrv::TempDir dir("marker");
        ASSERT_TRUE(c.make(tempPath(dir))) << std::strerror(errno);
        const FolderMarker written{newFolderMarkerId(), "http://s", "alice", "/alice"};
        bool wrote = false;
        std::string error;
        // A writer waiting in its open on the pipe is let go by a reader.
        int reader = -1;
        ASSERT_TRUE(endsInTime([&] { wrote = writeFolderMarker(dir.path(), written, error); },
                               [&] {
                                   if (reader < 0)
                                       reader = ::open(tempPath(dir).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                               }))
            << "the write did not end";
        if (reader >= 0)
            ::close(reader);
        ASSERT_TRUE(wrote) << error;
        FolderMarker read;
        ASSERT_EQ(MarkerRead::Read, readFolderMarker(dir.path(), read, error)) << error;
        EXPECT_EQ(written.id, read.id);
        EXPECT_EQ(std::vector<std::string>{FOLDER_MARKER_NAME}, namesIn(dir.path()));
        EXPECT_EQ("left alone", TempFolder::slurp(target));
        EXPECT_EQ((std::vector<std::string>{"target"}), namesIn(elsewhere.path()));
    }
}

// A folder at the temporary name or at the marker's own name is not removed
// (it may hold files): the write fails with an error naming it, and the
// folder, its content and a marker already in place stay as they were.
TEST(FolderMarker, AFolderAtEitherNameFailsTheWriteNamingItAndStays) {
    struct Case {
        std::vector<std::string> folders;
        std::string words;
    };
    const std::string temp = std::string(FOLDER_MARKER_NAME) + ".new";
    for (const Case& c : {Case{{FOLDER_MARKER_NAME}, "a folder stands at .sync-folder-id"},
                          Case{{temp, temp + "~"}, "a folder stands at .sync-folder-id.new~"}}) {
        SCOPED_TRACE(c.folders.front());
        testsrv::TempDir dir("marker");
        const bool atTemp = c.folders.front() == temp;
        if (atTemp)
            dir.write(FOLDER_MARKER_NAME, PREVIOUS_FORMAT);
        for (const std::string& name : c.folders) {
            ASSERT_EQ(0, ::mkdir(dir.file(name).c_str(), 0700));
            dir.write(name + "/kept.txt", "kept");
        }
        std::string error;
        EXPECT_FALSE(writeFolderMarker(dir.path(), FolderMarker{newFolderMarkerId(), "http://s", "alice", ""}, error));
        EXPECT_EQ(c.words, error);
        for (const std::string& name : c.folders)
            EXPECT_EQ("kept", TempFolder::slurp(dir.file(name + "/kept.txt")));
        EXPECT_EQ(c.folders.size() + (atTemp ? 1u : 0u), namesIn(dir.path()).size()) << "no temporary file is left";
        if (atTemp) {
            EXPECT_EQ(PREVIOUS_FORMAT, TempFolder::slurp(markerPath(dir)));
        }
    }
}

// A folder at the first temporary name (someone's files) does not keep the
// marker from being written: it is written under the second name, and the
// folder stays as it was.
TEST(FolderMarker, AFolderAtTheTemporaryNameIsWrittenAround) {
    testsrv::TempDir dir("marker");
    const std::string temp = std::string(FOLDER_MARKER_NAME) + ".new";
    ASSERT_EQ(0, ::mkdir(dir.file(temp).c_str(), 0700));
    dir.write(temp + "/kept.txt", "kept");
    std::string error;
    const FolderMarker written{newFolderMarkerId(), "http://s", "alice", ""};
    ASSERT_TRUE(writeFolderMarker(dir.path(), written, error)) << error;
    FolderMarker read;
    ASSERT_EQ(MarkerRead::Read, readFolderMarker(dir.path(), read, error)) << error;
    EXPECT_EQ(written.id, read.id);
    EXPECT_EQ("kept", TempFolder::slurp(dir.file(temp + "/kept.txt")));
    EXPECT_EQ(2u, namesIn(dir.path()).size()) << "no temporary file is left";
    EXPECT_TRUE(isFolderMarkerName(temp + "~"));
}

// A link or a pipe at the marker's own name is replaced by the written
// marker; a link's target is left alone.
TEST(FolderMarker, TheWriterReplacesALinkOrAPipeAtTheMarkersName) {
    testsrv::TempDir elsewhere("marker");
    const std::string target = elsewhere.write("target", PREVIOUS_FORMAT);
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link" : "a pipe");
        testsrv::TempDir dir("marker");
        ASSERT_EQ(0, link ? ::symlink(target.c_str(), markerPath(dir).c_str()) : ::mkfifo(markerPath(dir).c_str(), 0600));
        const FolderMarker written{newFolderMarkerId(), "http://s", "alice", ""};
        std::string error;
        ASSERT_TRUE(writeFolderMarker(dir.path(), written, error)) << error;
        const BoundedRead read = readInTime(dir.path());
        ASSERT_TRUE(read.inTime);
        ASSERT_EQ(MarkerRead::Read, read.result) << read.error;
        EXPECT_EQ(written.id, read.marker.id);
        EXPECT_EQ(PREVIOUS_FORMAT, TempFolder::slurp(target));
    }
}
