// Record files are read only when they are regular files: a pipe, socket,
// device or folder at the path reads as no usable file at once, and nothing
// ever waits on it.
#include "RecordFile.h"
#include "TempFolder.h"
#include "Variant.h"
#include "common/NamedPipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using Orvane::Data::nonRegularFileKind;
using Orvane::Data::readRecordFileText;
using Orvane::Data::RecordFileRead;
using Orvane::Data::VariantField;
using Orvane::Data::VariantRow;
using Orvane::Data::VariantTable;

namespace {

// A unix socket bound at path, for as long as the object lives.
class BoundSocket {
public:
    explicit BoundSocket(const std::string& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            return;
        path.copy(address.sun_path, path.size());
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~BoundSocket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;
    bool bound() const { return m_bound; }

private:
    int m_fd;
    bool m_bound = false;
};

} // namespace

TEST(RecordFile, ARegularFileIsReadWholeAlsoThroughALink) {
    TempFolder folder;
    const std::string bytes = std::string("<variantrow>\0tail\n", 18) + std::string(200000, 'x');
    const std::string path = folder.put("settings.xml", bytes);
    ASSERT_EQ(0, ::symlink(path.c_str(), folder.file("link.xml").c_str()));
    for (const std::string& p : {path, folder.file("link.xml")}) {
        std::string text;
        std::string problem = "stale";
        EXPECT_EQ(RecordFileRead::Read, readRecordFileText(p, text, problem)) << p;
        EXPECT_EQ(bytes, text) << p;
        EXPECT_EQ("", problem) << p;
        EXPECT_EQ("", nonRegularFileKind(p)) << p;
    }
}

TEST(RecordFile, NothingThereIsMissing) {
    TempFolder folder;
    ASSERT_EQ(0, ::symlink(folder.file("nowhere").c_str(), folder.file("dangling").c_str()));
    for (const std::string& p : {folder.file("absent"), folder.file("dangling"), folder.file("absent/below")}) {
        std::string text = "stale";
        std::string problem;
        EXPECT_EQ(RecordFileRead::Missing, readRecordFileText(p, text, problem)) << p;
        EXPECT_EQ("", text) << p;
        EXPECT_EQ("", nonRegularFileKind(p)) << p;
    }
}

// Each kind is refused and named; none is opened (the pipe sees no reader).
TEST(RecordFile, WhatIsNoRegularFileIsRefusedAndNamed) {
    TempFolder folder;
    testpipe::NamedPipe pipe(folder.file("pipe"));
    ASSERT_TRUE(pipe.made());
    BoundSocket socket(folder.file("sock"));
    ASSERT_TRUE(socket.bound());
    ASSERT_EQ(0, ::mkdir(folder.file("folder").c_str(), 0700));
    ASSERT_EQ(0, ::symlink(pipe.path().c_str(), folder.file("link-to-pipe").c_str()));
    const struct {
        std::string path;
        const char* kind;
    } cases[] = {
        {pipe.path(), "a pipe"},
        {folder.file("link-to-pipe"), "a pipe"},
        {folder.file("sock"), "a socket"},
        {folder.file("folder"), "a folder"},
        {"/dev/null", "a device"},
    };
    for (const auto& c : cases) {
        std::string text;
        std::string problem;
        bool readerSeen = false;
        std::future<RecordFileRead> read =
            std::async(std::launch::async, [&] { return readRecordFileText(c.path, text, problem); });
        ASSERT_TRUE(pipe.waitWithoutReader(
            [&] { return read.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, readerSeen))
            << c.path << (readerSeen ? ": opened for reading" : "");
        EXPECT_EQ(RecordFileRead::NotRegular, read.get()) << c.path;
        EXPECT_EQ(c.kind, problem) << c.path;
        EXPECT_EQ(c.kind, nonRegularFileKind(c.path)) << c.path;
        EXPECT_EQ("", text) << c.path;
    }
    EXPECT_TRUE(pipe.inPlace());
}

// A pipe where a row or a table file is read: false at once, and the pipe
// is never opened for reading.
TEST(RecordFile, RowAndTableReadOfAPipeFailAtOnce) {
    TempFolder folder;
    testpipe::NamedPipe pipe(folder.file("syncclientconfig.xml"));
    ASSERT_TRUE(pipe.made());
    VariantRow row;
    row["kept"] = VariantField(1);
    std::future<bool> rowRead = std::async(std::launch::async, [&] { return row.read(pipe.path()); });
    bool readerSeen = false;
    ASSERT_TRUE(pipe.waitWithoutReader(
        [&] { return rowRead.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, readerSeen))
        << (readerSeen ? "the row's read opened the pipe" : "the row's read did not end");
    EXPECT_FALSE(rowRead.get());
    EXPECT_EQ(0u, row.getNumFields());

    VariantTable table;
    std::future<bool> tableRead = std::async(std::launch::async, [&] { return table.read(pipe.path()); });
    ASSERT_TRUE(pipe.waitWithoutReader(
        [&] { return tableRead.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, readerSeen))
        << (readerSeen ? "the table's read opened the pipe" : "the table's read did not end");
    EXPECT_FALSE(tableRead.get());
    EXPECT_TRUE(pipe.inPlace());
}

// The race the open's flag and the check after it guard against: the path
// names a regular file when it is looked at and a pipe when it is opened.
// A thread swaps a file and a pipe at the path while reads go on; every
// read gets the whole file or refuses the pipe, and none waits on it. The
// reads and the swaps run in a child process, so that a read that waits
// (in its open or in a read) is ended with the child at the bound and the
// test fails instead of hanging.
TEST(RecordFile, APipeSwappedInDuringTheReadIsNeitherWaitedForNorRead) {
    TempFolder folder;
    const std::string bytes = "<variantrow><kept>1</kept></variantrow>\n";
    const std::string path = folder.put("settings.xml", bytes);
    testpipe::NamedPipe pipe(folder.file("pipe"));
    ASSERT_TRUE(pipe.made());

    int report[2];
    ASSERT_EQ(0, ::pipe2(report, O_CLOEXEC));
    const pid_t child = ::fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        ::close(report[0]);
        std::atomic<bool> stop{false};
        std::atomic<bool> swapFailed{false};
        std::thread swapper([&] {
            while (!stop) {
                if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, pipe.path().c_str(), RENAME_EXCHANGE) != 0) {
                    swapFailed = true;
                    return;
                }
            }
        });
        // Reads until each outcome was seen many times: the file changes
        // place between the look and the open in a share of them.
        const std::size_t enough = 3000;
        std::size_t files = 0;
        std::size_t pipes = 0;
        std::string wrong;
        std::size_t wrongCount = 0;
        while ((files < enough || pipes < enough) && wrongCount < 10 && !swapFailed) {
            std::string text;
            std::string problem;
            const RecordFileRead result = readRecordFileText(path, text, problem);
            if (result == RecordFileRead::Read && text == bytes)
                ++files;
            else if (result == RecordFileRead::NotRegular && problem == "a pipe" && text.empty())
                ++pipes;
            else {
                ++wrongCount;
                wrong += std::to_string(static_cast<int>(result)) + " \"" + problem + "\" " +
                         std::to_string(text.size()) + " bytes; ";
            }
        }
        stop = true;
        swapper.join();
        const std::string line = std::to_string(files) + " " + std::to_string(pipes) + " " +
                                 (swapFailed ? "1" : "0") + " " + wrong;
        const ssize_t written = ::write(report[1], line.data(), line.size());
        ::_exit(written == static_cast<ssize_t>(line.size()) ? 0 : 1);
    }
    ::close(report[1]);

    // The child's report, read until it closes its end, at most the bound.
    std::string line;
    const auto end = std::chrono::steady_clock::now() + EVENT_LIMIT;
    bool ended = false;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        struct pollfd fd = {report[0], POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(report[0], buffer, sizeof buffer);
        if (got > 0)
            line.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            ended = true;
    }
    ::close(report[0]);
    if (!ended)
        ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(ended) << "a read waited on the pipe";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reading child failed: " << status;

    std::istringstream in(line);
    std::size_t files = 0;
    std::size_t pipes = 0;
    int swapFailed = 0;
    in >> files >> pipes >> swapFailed;
    std::string wrong;
    std::getline(in, wrong);
    if (!wrong.empty() && wrong[0] == ' ')
        wrong.erase(0, 1);
    ASSERT_EQ(0, swapFailed) << "the file system cannot swap two names";
    EXPECT_EQ("", wrong);
    EXPECT_GE(files, 3000u);
    EXPECT_GE(pipes, 3000u);
}
