// synccon and files at its two settings places that it cannot use: a pipe
// is never opened for reading (start-up would wait for a writer), one
// warning or error line tells of it, and the pipe stays; broken settings
// files set aside one after another each keep a copy of their own; and a
// cut "syncconconfig.xml" is named with the line and column where reading
// stopped.
#include "ConsoleTestSupport.h"

#include "SyncconConfig.h"
#include "TestServer.h"
#include "common/NamedPipe.h"


#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

using namespace consoletest;
using Orvane::Data::VariantRow;

namespace {

// The file of "Trying synccon" in README.md, as the here-document there
// writes it.
const std::string README_CONSOLE_CONFIG =
    "<variantrow>\n"
    "  <rowentry><name>url</name><type>string</type><value>http://127.0.0.1:8080</value></rowentry>\n"
    "  <rowentry><name>account</name><type>string</type><value>alice</value></rowentry>\n"
    "  <rowentry><name>password</name><type>string</type><value>secret</value></rowentry>\n"
    "</variantrow>\n";

bool lineStartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The line and column where reading the text stopped, counted by hand: the
// README's file has no tabs and no characters of several bytes.
std::string endPlace(const std::string& text) {
    const std::size_t lastBreak = text.rfind('\n');
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    const std::size_t column = 1 + text.size() - (lastBreak == std::string::npos ? 0 : lastBreak + 1);
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

} // namespace

class SyncconSettingsFiles : public ConsoleFixture {
protected:
    std::string settingsPath() const { return homeFolder() + "/syncclientconfig.xml"; }

    // The lines of a finished run that contain piece.
    static std::vector<std::string> linesWith(const RunResult& run, const std::string& piece) {
        std::vector<std::string> out;
        for (const std::string& line : run.lines) {
            if (line.find(piece) != std::string::npos)
                out.push_back(line);
        }
        return out;
    }
};

// A pipe as the per-user settings file: synccon goes past it without
// waiting for a writer, never opens it for reading, says so in one line,
// runs on the defaults and leaves the pipe where it is.
TEST_F(SyncconSettingsFiles, APipeAsTheSettingsFileIsReportedOnceAndLeftInPlace) {
    testsrv::TestServer server;
    server.addAccount("alice", "secret");
    testpipe::NamedPipe pipe(settingsPath());
    ASSERT_TRUE(pipe.made());
    writeConfig(accountConfig(server.baseUrl()));

    auto child = launch();
    OutputCollector output(*child);
    const std::string warning = "Warning: " + settingsPath() + " could not be read (it is a pipe, not a regular file)";
    bool readerSeen = false;
    EXPECT_TRUE(pipe.waitWithoutReader([&] { return output.count(warning) >= 1; }, readerSeen))
        << (readerSeen ? "synccon opened the pipe for reading\n" : "no warning\n") << output.text();
    ASSERT_FALSE(readerSeen);
    EXPECT_TRUE(pipe.waitWithoutReader([&] { return output.count(STARTING_SYNC) >= 1; }, readerSeen))
        << (readerSeen ? "synccon opened the pipe for reading\n" : "") << output.text();
    const std::vector<std::string> lines = output.stopAndCollect();
    std::size_t told = 0;
    for (const std::string& line : lines)
        told += line.find(settingsPath()) != std::string::npos ? 1 : 0;
    EXPECT_EQ(1u, told) << output.text();
    EXPECT_EQ(1u, output.count(warning + "; it is left as it is and synccon runs on default settings."));
    EXPECT_TRUE(pipe.inPlace());
    EXPECT_FALSE(Poco::File(settingsPath() + ".bad").exists());
    // The defaults: the data folder under the home folder.
    EXPECT_TRUE(Poco::File(dataFolder() + "/syncclient.db").exists());
}

// A pipe as the console's own file: one error line naming it, status 1, and
// the pipe never opened for reading.
TEST_F(SyncconSettingsFiles, APipeAsTheConsolesOwnFileEndsStartUpWithOneLine) {
    testpipe::NamedPipe pipe(configPath());
    ASSERT_TRUE(pipe.made());
    auto child = launch();
    OutputCollector output(*child);
    bool readerSeen = false;
    EXPECT_TRUE(pipe.waitWithoutReader([&] { return output.count("Error: ") >= 1; }, readerSeen))
        << (readerSeen ? "synccon opened the pipe for reading\n" : "") << output.text();
    EXPECT_EQ(1, child->wait());
    const std::vector<std::string> lines = output.stopAndCollect();
    ASSERT_EQ(2u, lines.size()) << output.text();
    EXPECT_EQ(BANNER, lines[0]);
    EXPECT_TRUE(lineStartsWith(lines[1], "Error: Failed to read syncconconfig.xml (" + configPath() +
                                         "): it is a pipe, not a regular file; see "))
        << lines[1];
    EXPECT_TRUE(pipe.inPlace());
}

// A log size synccon cannot use: synccon starts all the same, on the
// default size, and one warning names the entry and its value; the file
// keeps what the user wrote.
TEST_F(SyncconSettingsFiles, AnUnusableLogFileSizeIsNamedAndSyncconStarts) {
    testsrv::TestServer server;
    server.addAccount("alice", "secret");
    VariantRow settings;
    settings["logfilesize"] = "5 Mx";
    ASSERT_TRUE(settings.write(settingsPath()));
    writeConfig(accountConfig(server.baseUrl()));

    auto child = launch();
    std::vector<std::string> lines;
    ASSERT_TRUE(child->readUntil(STARTING_SYNC, lines)) << RunResult{0, lines}.text();
    EXPECT_TRUE(child->running());
    child->stop();
    const std::string warning = "Warning: The entry \"logfilesize\" of syncclientconfig.xml holds \"5 Mx\", which "
                                "cannot be used (";
    std::size_t named = 0;
    for (const std::string& line : lines) {
        if (line.find("logfilesize") != std::string::npos) {
            ++named;
            EXPECT_TRUE(lineStartsWith(line, warning)) << line;
            EXPECT_NE(std::string::npos, line.find("; its default \"10 M\" is used instead.")) << line;
        }
    }
    EXPECT_EQ(1u, named) << RunResult{0, lines}.text();
    const std::string log = TempFolder::slurp(dataFolder() + "/syncclient.log");
    std::size_t logged = 0;
    for (std::size_t at = log.find("The entry \"logfilesize\""); at != std::string::npos;
         at = log.find("The entry \"logfilesize\"", at + 1))
        ++logged;
    EXPECT_EQ(1u, logged) << log;
    VariantRow after;
    ASSERT_TRUE(after.read(settingsPath()));
    EXPECT_EQ("5 Mx", after["logfilesize"].getString());
}

// Two broken settings files in a row: the second copy gets a name of its
// own, the line names it, and the first copy is kept as it was.
TEST_F(SyncconSettingsFiles, TwoBrokenSettingsFilesInARowKeepBothCopies) {
    // The password is refused: each start ends after reading the files.
    testsrv::TestServer server;
    server.addAccount("alice", "secret");
    writeConfig(accountConfig(server.baseUrl(), "alice", "wrong"));
    const std::string first = "<variantrow><rowentry><name>skipdeleteapproval</name>";
    const std::string second = "<variantrow><rowentry><name>deleteapprovalpct</name>";
    std::ofstream(settingsPath()) << first;
    const RunResult run1 = runToEnd();
    std::ofstream(settingsPath()) << second;
    const RunResult run2 = runToEnd();

    EXPECT_EQ(first, TempFolder::slurp(settingsPath() + ".bad"));
    EXPECT_EQ(second, TempFolder::slurp(settingsPath() + ".bad.2"));
    const std::vector<std::string> told1 = linesWith(run1, settingsPath());
    const std::vector<std::string> told2 = linesWith(run2, settingsPath());
    ASSERT_EQ(1u, told1.size()) << run1.text();
    ASSERT_EQ(1u, told2.size()) << run2.text();
    EXPECT_NE(std::string::npos, told1[0].find("it is kept as " + settingsPath() + ".bad and")) << told1[0];
    EXPECT_NE(std::string::npos, told2[0].find("it is kept as " + settingsPath() + ".bad.2 and")) << told2[0];
    // The new file holds the defaults.
    VariantRow row;
    ASSERT_TRUE(row.read(settingsPath()));
    EXPECT_EQ("DEFAULT", row["syncclientlocation"].getString());
}

// Every cut of the README's file short of its end is named with the line
// and column where reading stopped, its end: the file ends inside an
// element (or, cut to nothing, is empty).
TEST_F(SyncconSettingsFiles, EveryCutOfTheReadmeFileNamesTheLineAndColumn) {
    // The whole file, and without its last line break, reads.
    for (std::size_t size : {README_CONSOLE_CONFIG.size(), README_CONSOLE_CONFIG.size() - 1}) {
        std::ofstream(configPath(), std::ios::trunc) << README_CONSOLE_CONFIG.substr(0, size);
        VariantRow row;
        EXPECT_TRUE(row.read(configPath())) << size;
    }
    for (std::size_t size = 0; size + 1 < README_CONSOLE_CONFIG.size(); ++size) {
        const std::string cut = README_CONSOLE_CONFIG.substr(0, size);
        SCOPED_TRACE("the first " + std::to_string(size) + " bytes");
        std::ofstream(configPath(), std::ios::trunc) << cut;
        const std::string reason = size == 0 ? "the file is empty" : "the file ends inside an element";
        EXPECT_EQ("it is malformed at " + endPlace(cut) + " (" + reason + ")",
                  synccon::recordFileProblem(configPath()));
    }
}

// synccon itself prints the place, for instance after the first 160 bytes
// (which end in "<type>string</type><" on the third line) and after the
// text "<name>password" of the fourth.
TEST_F(SyncconSettingsFiles, ACutConfigurationFileIsNamedWithItsPlaceBySynccon) {
    const struct {
        std::size_t size;
        const char* place;
    } cases[] = {
        {0, "line 1, column 1 (the file is empty)"},
        {12, "line 1, column 13 (the file ends inside an element)"},
        {160, "line 3, column 53 (the file ends inside an element)"},
        {README_CONSOLE_CONFIG.find("<name>password") + 14, "line 4, column 27 (the file ends inside an element)"},
        {README_CONSOLE_CONFIG.size() - 2, "line 5, column 13 (the file ends inside an element)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes");
        std::ofstream(configPath(), std::ios::trunc) << README_CONSOLE_CONFIG.substr(0, c.size);
        const RunResult run = runToEnd();
        EXPECT_EQ(1, run.status);
        ASSERT_EQ(2u, run.lines.size()) << run.text();
        EXPECT_EQ("Error: Failed to read syncconconfig.xml (" + configPath() + "): it is malformed at " + c.place +
                      "; see \"Trying synccon\" in README.md for its form",
                  run.lines[1]);
    }
}
