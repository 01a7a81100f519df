// The process log's line formatter and file channel against the logging
// library's own pattern formatter and file channel: the same text for every
// line, the same files with the same content after every line (rotation at
// the same size, the same numbered names, the same purge), and lines that
// are in the file as soon as they are logged.
#include "FSAppRunner.h"
#include "FSLogFile.h"

#include "common/EventLimit.h"
#include "common/LoopDisk.h"
#include "common/ScopedTimeZone.h"
#include "common/SmallDisk.h"
#include "common/TextFiles.h"
#include "synccore/TempFolder.h"

#include <Poco/AutoPtr.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/FileChannel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/PatternFormatter.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using Orvane::Sync::LogFileChannel;
using Orvane::Sync::LogLineFormatter;

namespace {

const char* const PATTERN = "%m-%d-%y %H:%M:%S:%i [%I] :%q: %t";

Poco::Message message(Poco::Timestamp::TimeVal epochMicros, Poco::Message::Priority priority, long tid,
                      const std::string& text) {
    Poco::Message msg("Sync", text, priority);
    msg.setTime(Poco::Timestamp(epochMicros));
    msg.setTid(tid);
    return msg;
}

// name -> content of every "syncclient.log*" file in the folder.
std::map<std::string, std::string> logFiles(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
        if (it.name().compare(0, 14, "syncclient.log") == 0)
            files[it.name()] = testfiles::readText(it.path().toString());
    }
    return files;
}

std::string describe(const std::map<std::string, std::string>& files) {
    std::string text;
    for (const auto& file : files)
        text += file.first + " (" + std::to_string(file.second.size()) + " bytes)\n";
    return text;
}

void setUp(Poco::Channel& channel, const std::string& path, const std::string& rotation,
           const std::string& purgeCount) {
    channel.setProperty(Poco::FileChannel::PROP_ROTATION, rotation);
    channel.setProperty(Poco::FileChannel::PROP_PURGEAGE, "7 days");
    channel.setProperty(Poco::FileChannel::PROP_PURGECOUNT, purgeCount);
    channel.setProperty(Poco::FileChannel::PROP_PATH, path);
    channel.open();
}

} // namespace

// Messages at many times (milliseconds, second, day and year boundaries),
// of every priority and of several threads, in zones east and west of UTC
// with and without daylight saving: every line is the pattern formatter's.
TEST(LogLineFormatter, GivesThePatternFormattersText) {
    const Poco::Timestamp::TimeVal now = Poco::Timestamp().epochMicroseconds();
    const std::vector<Poco::Timestamp::TimeVal> times = {
        now,
        now + 1000,
        now + 999999,
        now + 1000000,
        now + 86400LL * 1000000 * 200,
        946684799LL * 1000000 + 999000, // 1999-12-31 23:59:59.999 UTC
        946684800LL * 1000000,          // 2000-01-01 00:00:00.000 UTC
        951782400LL * 1000000 + 7000,   // 2000-02-29 UTC
        4102444799LL * 1000000 + 1000,  // 2099-12-31 23:59:59.001 UTC
        1234567890LL * 1000000 + 123456,
        1234567890LL * 1000000 + 123999, // the same second again, after later ones
    };
    const std::vector<long> tids = {0, 7, 123456789};
    for (const char* zone : {"UTC0", "IST-5:30", "EST5EDT,M3.2.0,M11.1.0", "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
        ScopedTimeZone tz(zone);
        Poco::AutoPtr<Poco::PatternFormatter> expected(new Poco::PatternFormatter(PATTERN));
        expected->setProperty(Poco::PatternFormatter::PROP_TIMES, "local");
        Poco::AutoPtr<LogLineFormatter> formatter(new LogLineFormatter);
        for (const auto when : times) {
            for (int priority = Poco::Message::PRIO_FATAL; priority <= Poco::Message::PRIO_TRACE; ++priority) {
                for (const long tid : tids) {
                    const Poco::Message msg =
                        message(when, static_cast<Poco::Message::Priority>(priority), tid, "text: with [marks] %t");
                    std::string want;
                    expected->format(msg, want);
                    std::string got;
                    formatter->format(msg, got);
                    ASSERT_EQ(want, got) << zone << " at " << when << " priority " << priority;
                }
            }
        }
    }
}

// The channel and the library's file channel, each in a folder of its own
// that may start with an earlier log, take the same lines: after every line
// both folders hold the same files with the same content. Rotation by size
// (at the size, past it, a file already past it at the start), "never" and
// a rotation by interval; a purge count that keeps every archive.
TEST(LogFileChannel, WritesTheSameFilesAsTheFileChannel) {
    struct Case {
        std::string rotation;
        std::string earlier; // content of the log before the channel opens it
        std::size_t lineLength;
    };
    const std::vector<Case> cases = {
        {"1 K", "", 100},
        {"1 K", std::string(1100, 'e') + "\n", 100}, // already past the size
        {"1000", "", 99},                            // lines meet the size exactly
        {"2K", "an earlier run\n", 333},
        {" 3 K ", "", 5000}, // lines longer than the size
        {"never", "an earlier run\n", 100},
        {"daily", "", 100},
    };
    for (const Case& c : cases) {
        TempFolder ours;
        TempFolder theirs;
        if (!c.earlier.empty()) {
            ours.put("syncclient.log", c.earlier);
            theirs.put("syncclient.log", c.earlier);
        }
        Poco::AutoPtr<LogFileChannel> channel(new LogFileChannel);
        setUp(*channel, ours.file("syncclient.log"), c.rotation, "100");
        Poco::AutoPtr<Poco::FileChannel> reference(new Poco::FileChannel);
        setUp(*reference, theirs.file("syncclient.log"), c.rotation, "100");

        for (int i = 0; i < 60; ++i) {
            std::string text = "line " + std::to_string(i) + " ";
            text.resize(c.lineLength, 'x');
            const Poco::Message msg("Sync", text, Poco::Message::PRIO_INFORMATION);
            channel->log(msg);
            reference->log(msg);
            const auto got = logFiles(ours.path());
            const auto want = logFiles(theirs.path());
            ASSERT_EQ(want, got) << "rotation '" << c.rotation << "' after line " << i << "\nexpected:\n"
                                 << describe(want) << "got:\n"
                                 << describe(got);
        }
        if (c.rotation != "never" && c.rotation != "daily") {
            EXPECT_TRUE(logFiles(ours.path()).count("syncclient.log.3")) << c.rotation << ": too few rotations";
        }
        channel->close();
        reference->close();
    }
}

// A purge count keeps that many archived files, as the file channel does;
// the file being written is never among those purged.
TEST(LogFileChannel, PurgesToThePurgeCount) {
    TempFolder folder;
    Poco::AutoPtr<LogFileChannel> channel(new LogFileChannel);
    setUp(*channel, folder.file("syncclient.log"), "1 K", "3");
    for (int i = 0; i < 60; ++i)
        channel->log(Poco::Message("Sync", "line " + std::to_string(i) + std::string(200, 'p'),
                                   Poco::Message::PRIO_INFORMATION));
    const auto files = logFiles(folder.path());
    EXPECT_EQ(4u, files.size()) << describe(files);
    ASSERT_TRUE(files.count("syncclient.log"));
    EXPECT_EQ(0u, files.at("syncclient.log").find("line 55"));
    EXPECT_NE(std::string::npos, files.at("syncclient.log").find("line 59"));
}

// A rotation text is a size for the channel exactly where the file channel
// rotates by size; everything else is left to the file channel.
TEST(LogFileChannel, ReadsSizeRotationsAsTheFileChannelDoes) {
    const std::vector<std::pair<std::string, long long>> cases = {
        {"10 M", 10LL * 1024 * 1024}, {"1 K", 1024}, {"5K", 5120}, {" 7 M trailing", 7LL * 1024 * 1024},
        {"100", 100},                 {"never", 0},  {"2047 M", 2047LL * 1024 * 1024},
        // Not a size: an interval, a time of day, beyond an int, nothing.
        {"daily", -1}, {"2 hours", -1}, {"12:00", -1}, {"Mon,12:00", -1}, {"2048 M", -1},
        {"0", -1},     {"10 MB", -1},   {"abc", -1},
    };
    for (const auto& c : cases) {
        Poco::UInt64 limit = 12345;
        const bool bySize = LogFileChannel::sizeRotation(c.first, limit);
        EXPECT_EQ(c.second >= 0, bySize) << "'" << c.first << "'";
        if (bySize) {
            EXPECT_EQ(static_cast<Poco::UInt64>(c.second), limit) << "'" << c.first << "'";
        }
    }
}

// A rotation text the file channel rejects is rejected alike.
TEST(LogFileChannel, RejectsWhatTheFileChannelRejects) {
    for (const char* rotation : {"abc", "10 MB", "0"}) {
        Poco::AutoPtr<Poco::FileChannel> reference(new Poco::FileChannel);
        bool referenceThrew = false;
        try {
            reference->setProperty(Poco::FileChannel::PROP_ROTATION, rotation);
        } catch (...) {
            referenceThrew = true;
        }
        Poco::AutoPtr<LogFileChannel> channel(new LogFileChannel);
        bool threw = false;
        try {
            channel->setProperty(Poco::FileChannel::PROP_ROTATION, rotation);
        } catch (...) {
            threw = true;
        }
        EXPECT_EQ(referenceThrew, threw) << rotation;
    }
}

// Every line logged is in the file when a process dies right after it: a
// child logs lines through the channel and kills itself; the file holds
// every line, the ones after a rotation included.
TEST(LogFileChannel, LinesSurviveAKilledProcess) {
    TempFolder folder;
    const std::string path = folder.file("syncclient.log");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Poco::AutoPtr<LogFileChannel> channel(new LogFileChannel);
        setUp(*channel, path, "1 K", "10");
        for (int i = 0; i < 25; ++i)
            channel->log(Poco::Message("Sync", "line " + std::to_string(i) + std::string(90, 'k'),
                                       Poco::Message::PRIO_INFORMATION));
        ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto files = logFiles(folder.path());
    std::string all;
    for (const char* name : {"syncclient.log.1", "syncclient.log.0", "syncclient.log"}) {
        ASSERT_TRUE(files.count(name)) << describe(files);
        all += files.at(name);
    }
    const auto lines = testfiles::lines(all);
    ASSERT_EQ(25u, lines.size()) << describe(files);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ("line " + std::to_string(i) + std::string(90, 'k'), lines[static_cast<std::size_t>(i)]);
}

// A full disk never makes a log call throw, and the log goes on once there
// is space again: lines are dropped while the disk is full, and the first
// line written after it begins a line of its own (the last line the disk
// took may be cut short). Both writers: the channel's own (rotation by
// size) and the held file channel's (rotation by time).
TEST(LogFileChannel, AFullDiskDropsLinesAndTheLogGoesOnWhenThereIsSpace) {
    for (const char* rotation : {"1 M", "1 hours"}) {
        SCOPED_TRACE(rotation);
        TempFolder folder;
        const std::string diskFolder = folder.file("disk");
        Poco::File(diskFolder).createDirectories();
        smalldisk::SmallDisk disk(diskFolder, "64k");
        if (!disk.unavailable().empty())
            GTEST_SKIP() << disk.unavailable();
        const std::string path = diskFolder + "/syncclient.log";
        Poco::AutoPtr<LogFileChannel> channel(new LogFileChannel);
        setUp(*channel, path, rotation, "10");
        // About 100 KB of lines for a disk of 64 KB.
        const std::string filler(1000, 'f');
        for (int i = 0; i < 100; ++i) {
            EXPECT_NO_THROW(channel->log(Poco::Message("Sync", "line " + std::to_string(i) + filler,
                                                       Poco::Message::PRIO_INFORMATION)));
        }
        const std::string full = testfiles::readText(path);
        ASSERT_LT(full.size(), 100u * 1000u) << "the disk took every line";
        ASSERT_TRUE(disk.resize("1m"));
        EXPECT_NO_THROW(channel->log(Poco::Message("Sync", "after", Poco::Message::PRIO_INFORMATION)));
        EXPECT_NO_THROW(channel->log(Poco::Message("Sync", "and on", Poco::Message::PRIO_INFORMATION)));
        const auto lines = testfiles::lines(testfiles::readText(path));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ("after", lines[lines.size() - 2]);
        EXPECT_EQ("and on", lines.back());
        channel->close();
    }
}

namespace {

// The process log as the engine sets it up (setupLogging) in a folder of
// its own, at trace level; the loggers' channel and level come back after.
class ProcessLogInFolder {
public:
    ProcessLogInFolder()
        : m_channel(Poco::Logger::root().getChannel()), m_level(Poco::Logger::root().getLevel()) {
        Orvane::Sync::setupLogging(m_folder.path(), "trace", m_folder.file("no-settings.xml"));
    }
    ~ProcessLogInFolder() {
        Poco::Channel::Ptr ours = Poco::Logger::root().getChannel();
        Poco::Logger::setChannel("", m_channel);
        Poco::Logger::setLevel("", m_level);
        if (ours)
            ours->close();
    }
    ProcessLogInFolder(const ProcessLogInFolder&) = delete;
    ProcessLogInFolder& operator=(const ProcessLogInFolder&) = delete;

    std::string text() const { return testfiles::readText(m_folder.file("syncclient.log")); }

private:
    TempFolder m_folder;
    Poco::Channel::Ptr m_channel;
    int m_level;
};

} // namespace

// Text a message carries cannot begin a line of the log: through the
// process log as the engine sets it up, every message is one entry on one
// line that begins with the entry's time, and a message with a line break
// or another control, layout or invisible format character is written
// escaped as a whole
// (Util::escapeControls); a message without one is written as it is.
TEST(LogLineFormatter, EveryMessageIsOneLineBeginningWithItsTime) {
    struct Case {
        const char* what;
        std::string text;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"newline, CR and line separator", "a\nb\rc\xE2\x80\xA8" "d", "a\\nb\\rc\\u2028d"},
        {"a name that forges an entry", "Downloading nl\nFAKE 00:00:00 forged.txt",
         "Downloading nl\\nFAKE 00:00:00 forged.txt"},
        {"a multi-line reply", "<reply>\r\n  <status>ok</status>\r\n</reply>\n",
         "<reply>\\r\\n  <status>ok</status>\\r\\n</reply>\\n"},
        {"paragraph separator and NEL", "p\xE2\x80\xA9q\xC2\x85r", "p\\u2029q\\u0085r"},
        {"vertical tab, form feed, tab, escape", "v\x0B" "f\x0C" "t\t e\x1B[2J", "v\\x0Bf\\x0Ct\\t e\\x1B[2J"},
        {"bidirectional override", "abc\xE2\x80\xAEtxt.exe", "abc\\u202Etxt.exe"},
        {"invisible format characters a name hides", "real12-a\xE2\x80\x8B" "b\xEF\xBB\xBF" "c\xC2\xAD" "d.txt",
         "real12-a\\u200Bb\\uFEFFc\\u00ADd.txt"},
        {"a byte that is no UTF-8", "caf\xE9.txt", "caf\\xE9.txt"},
        {"a backslash beside a line break", "C:\\dir\nnext", "C:\\\\dir\\nnext"},
        // Nothing to escape: the text as it is, backslashes and all.
        {"a backslash alone", "Skip Regex: .*\\.tmp$", "Skip Regex: .*\\.tmp$"},
        {"text escaped already", "Web edit of /a\\nb", "Web edit of /a\\nb"},
        {"UTF-8 names", "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\x81",
         "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\x81"},
    };
    std::string logged;
    {
        ProcessLogInFolder log;
        for (const Case& c : cases)
            Poco::Logger::get("Sync").information(c.text);
        Poco::Logger::get("Sync").trace(cases[0].text);
        logged = log.text();
    }
    EXPECT_EQ(std::string::npos, logged.find('\r'));
    EXPECT_EQ(std::string::npos, logged.find("\xE2\x80\xA8"));
    EXPECT_EQ(std::string::npos, logged.find("\xC2\x85"));
    const std::vector<std::string> lines = testfiles::lines(logged);
    // The start-up line, one line per message, nothing else.
    ASSERT_EQ(cases.size() + 2, lines.size()) << logged;
    const std::regex entry("\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d\\d\\d \\[\\d+\\] :[FCEWNIDT]: (.*)");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, entry)) << "line " << i << ": " << lines[i];
        if (i == 0)
            continue;
        const Case& c = i <= cases.size() ? cases[i - 1] : cases[0];
        EXPECT_EQ(c.written, match[1].str()) << c.what;
    }
    EXPECT_NE(std::string::npos, lines.back().find(" :T: ")) << lines.back();
}

// The data folder's disk goes while the log is written (unmounted, its
// daemon ended) and comes back: nothing is made at the empty mount point,
// the lines of that time go to standard error, and once the
// disk is back the log goes on in its own file.
TEST(LogFileChannel, ADiskThatWentGetsNoLogAtItsMountPointAndTheLogGoesOnOnceBack) {
    TempFolder folder;
    const std::string diskFolder = folder.file("disk");
    Poco::File(diskFolder).createDirectories();
    loopdisk::LoopDisk disk(folder.file("disk.img"), diskFolder, loopdisk::Kind::Exfat);
    if (!disk.unavailable().empty())
        GTEST_SKIP() << disk.unavailable();
    const std::string path = diskFolder + "/syncclient.log";
    Poco::AutoPtr<LogFileChannel> channel(new LogFileChannel);
    setUp(*channel, path, "1 M", "10");
    const auto logLine = [&](const std::string& text) {
        channel->log(Poco::Message("Sync", text, Poco::Message::PRIO_INFORMATION));
    };
    logLine("before");
    ASSERT_EQ("before\n", testfiles::readText(path));

    ASSERT_TRUE(disk.unmount());
    testing::internal::CaptureStderr();
    logLine("away 1");
    logLine("away 2");
    const std::string away = testing::internal::GetCapturedStderr();
    EXPECT_EQ("away 1\naway 2\n", away);
    std::vector<std::string> atMountPoint;
    for (Poco::DirectoryIterator it(diskFolder), end; it != end; ++it)
        atMountPoint.push_back(it.name());
    EXPECT_TRUE(atMountPoint.empty()) << "made at the mount point: " << atMountPoint.front();

    ASSERT_TRUE(disk.mount());
    // The file is looked for again at most once a second.
    const auto end = std::chrono::steady_clock::now() + EVENT_LIMIT;
    int n = 0;
    std::string text;
    testing::internal::CaptureStderr();
    do {
        logLine("back " + std::to_string(n++));
        text = testfiles::readText(path);
        if (text.find("back ") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    testing::internal::GetCapturedStderr();
    const auto lines = testfiles::lines(text);
    ASSERT_GE(lines.size(), 2u) << text;
    EXPECT_EQ("before", lines.front());
    EXPECT_EQ("back " + std::to_string(n - 1), lines[1]);
    EXPECT_EQ(2u, lines.size()) << text;
    channel->close();
}
