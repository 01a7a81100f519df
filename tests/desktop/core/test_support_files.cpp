// The Help page's files on real folders: the name proposed for a log copy,
// the log copy and its failures, and a configuration written beside its
// target and moved onto it only when something was written.
#include "SupportFiles.h"

#include "TempDir.h"
#include "common/TextFiles.h"

#include <gtest/gtest.h>

#include <Poco/File.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace {

using namespace Orvane::Sync;

// Gives bare names without their folder. They are sorted because a folder is listed in no fixed
// order and the result is compared with a whole vector.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    Poco::File(folder).list(names);
    std::sort(names.begin(), names.end());
    return names;
}

// Month, day and time are padded to two digits, and the hours run to 23.
TEST(SupportFiles, TheLogCopyIsNamedAfterTheLocalTimeToTheSecond) {
    EXPECT_EQ("Exported_synclient_2026-03-04-05-06-07.log",
              exportedLogFileName(Poco::LocalDateTime(2026, 3, 4, 5, 6, 7)));
    EXPECT_EQ("Exported_synclient_2025-12-31-23-59-59.log",
              exportedLogFileName(Poco::LocalDateTime(2025, 12, 31, 23, 59, 59)));
    EXPECT_STREQ("tessaryconfig.xml", CONFIG_EXPORT_FILE_NAME);
}

TEST(SupportFiles, TheLogCopyReplacesATargetAndReportsEveryFailure) {
    testsrv::TempDir dir("logcopy");
    // The 5000 lines come to 103890 bytes.
    std::string content;
    for (int i = 0; i < 5000; ++i)
        content += "line " + std::to_string(i) + " of the log\n";
    const std::string log = dir.write("syncclient.log", content);
    // A plain file used as if it were a folder makes a target whose folder can never be opened.
    const std::string blocker = dir.write("plainfile", "x");
    Poco::File(dir.file("afolder")).createDirectories();
    // At 200000 bytes this is longer than the log, so a copy that failed to shorten it would leave
    // old bytes at the end.
    dir.write("old.log", std::string(200000, 'o'));

    struct Case {
        std::string source;
        std::string target;
        LogCopyResult result;
    };
    const Case cases[] = {
        {log, dir.file("copy.log"), LogCopyResult::Copied},
        {log, dir.file("old.log"), LogCopyResult::Copied}, // a longer file there is replaced
        {dir.file("missing.log"), dir.file("never.log"), LogCopyResult::NoLog},
        {log, blocker + "/copy.log", LogCopyResult::Failed}, // its folder is a file
        {log, dir.file("afolder"), LogCopyResult::Failed},
        {log, dir.file("nofolder/copy.log"), LogCopyResult::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        std::string error;
        EXPECT_EQ(c.result, copyLogFile(c.source, c.target, error));
        if (c.result == LogCopyResult::Copied) {
            EXPECT_EQ(content, testfiles::readText(c.target));
            EXPECT_TRUE(error.empty());
        }
        // NoLog is a result of its own, apart from Failed, and nothing is asked of its error text.
        if (c.result == LogCopyResult::Failed) {
            EXPECT_FALSE(error.empty());
        }
    }
    // A missing log must be noticed before the target is created, or an empty file would be left
    // behind.
    EXPECT_FALSE(Poco::File(dir.file("never.log")).exists());
}

TEST(SupportFiles, AFileWrittenBesideItsTargetReplacesItOnlyWhenSomethingWasWritten) {
    testsrv::TempDir dir("writevia");
    // The earlier export is what a failed attempt must leave unharmed.
    const std::string target = dir.write("tessaryconfig.xml", "the user's earlier export");
    const std::string blocker = dir.write("plainfile", "x");
    // Makes a writer for a given text. The text is captured by value because the writer is called
    // long after this call has returned. The stream is a temporary, closed at the end of its
    // statement, so the file is complete when the writer returns; an empty text still creates a
    // file.
    auto writes = [](const std::string& text) {
        return [text](const std::string& path) { std::ofstream(path, std::ios::binary) << text; };
    };

    struct Case {
        const char* what;
        std::string target;
        std::function<void(const std::string&)> write;
        bool ok;
    };
    // The successful row has to stay last: it replaces the target, and the rows before it expect
    // the earlier export.
    const Case cases[] = {
        {"nothing written", target, [](const std::string&) {}, false},
        {"an empty file", target, writes(""), false},
        {"the writer throws", target, [](const std::string&) { throw std::runtime_error("disk full"); }, false},
        {"its folder is a file", blocker + "/tessaryconfig.xml", writes("<xml/>"), false},
        {"no such folder", dir.file("nofolder/tessaryconfig.xml"), writes("<xml/>"), false},
        {"written", target, writes("<xml><tessary/></xml>"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        // An exception from the writer does not pass through; it comes back as false with an error
        // text.
        EXPECT_EQ(c.ok, writeFileVia(c.target, c.write, error));
        EXPECT_EQ(c.ok, error.empty()) << error;
        // Reads the shared target in every row, also in those that aim at another path.
        EXPECT_EQ(c.ok ? "<xml><tessary/></xml>" : "the user's earlier export", testfiles::readText(target));
        // Nothing is left beside the target.
        EXPECT_EQ((std::vector<std::string>{"plainfile", "tessaryconfig.xml"}), namesIn(dir.path()));
    }
}

} // namespace
