/*
 * Checks that launchDefaultBrowser() starts a program and hands it the address as one argument.
 * The fixture puts a recording shell script into a temporary working folder, to be started in
 * place of a browser. A test names the command in "localconfig.xml", launches, and waits for the
 * script's record to appear. The working folder and PATH belong to the whole process, so both are
 * saved and put back.
 */
#include "common/EventLimit.h"
#include "TempFolder.h"
#include "Util.h"
#include "Variant.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using Orvane::Data::VariantField;
using Orvane::Data::VariantRow;

namespace {

// Runs each test in a fresh working folder holding a script that records the
// arguments it was started with, one per line in brackets after their count.
class BrowserLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(nullptr, ::getcwd(m_before, sizeof(m_before)));
        ASSERT_EQ(0, ::chdir(m_dir.path().c_str()));
        char cwd[PATH_MAX];
        // The folder is read back after the change, because a symbolic link in the temporary path
        // would make the process see another name than m_dir gives.
        ASSERT_NE(nullptr, ::getcwd(cwd, sizeof(cwd)));
        m_cwd = cwd;
        m_out = m_cwd + "/args.out";
        m_script = writeRecorder("record.sh");
    }
    void TearDown() override {
        ASSERT_EQ(0, ::chdir(m_before));
    }

    std::string writeRecorder(const std::string& name) {
        // The script writes to a ".tmp" file and then renames it. recorded() waits for the final
        // name, so it cannot pick up a half-written record.
        const std::string path = m_dir.put(
            name, "#!/bin/sh\n"
                  "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > '" +
                      m_out + ".tmp'\n"
                      "mv '" + m_out + ".tmp' '" + m_out + "'\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }

    void setCommand(const std::string& command) {
        VariantRow config;
        config["BrowserLaunchCommand"] = VariantField(command);
        ASSERT_TRUE(config.write("localconfig.xml"));
    }

    // What the recorder wrote, once it has written it.
    std::string recorded() {
        const auto deadline = std::chrono::steady_clock::now() + EVENT_LIMIT;
        while (!Poco::File(m_out).exists() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The record is removed once read, so the next wait ends on the record of the next launch.
        const std::string text = TempFolder::slurp(m_out);
        ::unlink(m_out.c_str());
        return text;
    }

    TempFolder m_dir;
    char m_before[PATH_MAX];
    std::string m_cwd;
    std::string m_out;
    std::string m_script;
};

TEST_F(BrowserLaunch, ConfiguredCommandGetsTheAddressAsItsOnlyArgument) {
    setCommand(m_script);
    const struct {
        std::string url;
        std::string argument;
    } cases[] = {
        {"https://files.example.org/ui?x=1&y='2' ; rm -rf ~ $(id)",
         "https://files.example.org/ui?x=1&y='2' ; rm -rf ~ $(id)"},
        {"mailto:someone@example.org", "mailto:someone@example.org"},
        {"/home/u/My Files/report.pdf", "/home/u/My Files/report.pdf"},
        // Relative local paths become absolute: never taken for an option.
        {"--help", m_cwd + "/--help"},
        {"conflict copy.txt", m_cwd + "/conflict copy.txt"},
    };
    for (const auto& c : cases) {
        Orvane::Util::launchDefaultBrowser(c.url);
        // A count of 1 with the text unchanged shows that spaces, quotes, ";" and "$(id)" were
        // neither split nor run by a shell.
        EXPECT_EQ("1\n[" + c.argument + "]\n", recorded()) << c.url;
    }
}

TEST_F(BrowserLaunch, FallsBackToTheDesktopOpener) {
    // The recorder takes the opener's name, and the working folder goes first in PATH, so it is
    // found before an installed one.
    writeRecorder("xdg-open");
    const char* oldPath = std::getenv("PATH");
    // Copied, because setenv() may invalidate the pointer that getenv() returned.
    const std::string savedPath = oldPath ? oldPath : "";
    ::setenv("PATH", (m_cwd + ":" + savedPath).c_str(), 1);

    // No "localconfig.xml" at all.
    Orvane::Util::launchDefaultBrowser("https://example.org/");
    // Results are kept and compared after PATH is restored.
    const std::string noConfig = recorded();

    // A configured but empty command.
    setCommand("");
    Orvane::Util::launchDefaultBrowser("https://example.org/empty");
    const std::string emptyCommand = recorded();

    // A command that is not a text.
    VariantRow config;
    config["BrowserLaunchCommand"] = VariantField(5);
    ASSERT_TRUE(config.write("localconfig.xml"));
    Orvane::Util::launchDefaultBrowser("https://example.org/int");
    const std::string intCommand = recorded();

    ::setenv("PATH", savedPath.c_str(), 1);
    EXPECT_EQ("1\n[https://example.org/]\n", noConfig);
    EXPECT_EQ("1\n[https://example.org/empty]\n", emptyCommand);
    EXPECT_EQ("1\n[https://example.org/int]\n", intCommand);
}

TEST_F(BrowserLaunch, MissingCommandDoesNotThrow) {
    setCommand(m_cwd + "/no-such-browser");
    EXPECT_NO_THROW(Orvane::Util::launchDefaultBrowser("https://example.org/"));
}

} // namespace
