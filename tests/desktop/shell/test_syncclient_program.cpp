// The program syncclient started as a process in the test session.
#include "SingleInstanceLock.h"
#include "TestPki.h"
#include "Variant.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string home() { return std::getenv("HOME"); }

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

mode_t modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The program with what lies beside it when installed: its pictures and
// translations, and the TLS files "clientca.pem" and "clientcert.pem" (from
// a test CA), in a folder of the session's temporary folder.
class Installation {
public:
    Installation() {
        m_folder = std::string(std::getenv("TMPDIR")) + "/installed";
        Poco::File(m_folder + "/pki").createDirectories();
        const std::string build = Poco::Path(SYNCCLIENT_PROGRAM).parent().toString();
        for (Poco::DirectoryIterator it(build), end; it != end; ++it) {
            const std::string name = it.name();
            const bool resource = name == "translationsdc.zip" ||
                                  (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0);
            if (resource || name == "syncclient")
                it->copyTo(m_folder + "/" + name);
        }
        testsrv::TestPki pki(m_folder + "/pki");
        const testsrv::CertFiles ca = pki.createCA("testca");
        const testsrv::CertFiles client = pki.issueServerCert(ca, "client");
        Poco::File(ca.cert).copyTo(m_folder + "/clientca.pem");
        Poco::File(client.cert).copyTo(m_folder + "/clientcert.pem");
    }
    ~Installation() {
        try {
            Poco::File(m_folder).remove(true);
        } catch (...) {
        }
    }
    std::string program() const { return m_folder + "/syncclient"; }

private:
    std::string m_folder;
};

class Program {
public:
    Program(const Installation& installation, const std::vector<std::string>& arguments) {
        const std::string path = installation.program();
        std::vector<std::string> args = {path};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
    }
    ~Program() { stop(SIGKILL); }
    // Waits for the program's end; its exit status, -1 when it was killed.
    int wait() {
        int status = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid)
            return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void stop(int signal) {
        if (m_pid > 0) {
            ::kill(m_pid, signal);
            wait();
        }
    }
    bool running() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

TEST(SyncClientProgram, UninstallSwitchEndsStartUpBeforeAnyFileIsTouched) {
    Installation installation;
    const std::string settings = home() + "/syncclientconfig.xml";
    ASSERT_FALSE(exists(settings));
    for (const char* sw : {"-u", "--uninstall"}) {
        Program program(installation, {sw});
        ASSERT_TRUE(program.running());
        EXPECT_NE(0, program.wait()) << sw;
        EXPECT_FALSE(exists(settings)) << sw;
        EXPECT_FALSE(exists(singleInstanceLockPath())) << sw;
    }
}

TEST(SyncClientProgram, StartsWithDefaultsAndHoldsTheLock) {
    Installation installation;
    Program program(installation, {});
    ASSERT_TRUE(program.running());
    // The staging folder is the last thing start-up creates.
    const std::string data = home() + "/CirvaultSyncData/client";
    ASSERT_TRUE(pumpUntil([&] { return exists(data + "/temp"); }));
    SingleInstanceLock probe;
    EXPECT_EQ(SingleInstanceLock::Result::HeldByOther, probe.acquire(singleInstanceLockPath()));
    EXPECT_EQ(0600u, modeOf(singleInstanceLockPath()));

    const std::string settings = home() + "/syncclientconfig.xml";
    EXPECT_EQ(0600u, modeOf(settings));
    Orvane::Data::VariantRow row;
    ASSERT_TRUE(row.read(settings));
    EXPECT_EQ("DEFAULT", row["syncclientlocation"].getString());
    EXPECT_EQ("DEFAULT", row["syncfolderlocation"].getString());

    EXPECT_EQ(0700u, modeOf(data));
    EXPECT_TRUE(exists(data + "/webedit"));
    EXPECT_TRUE(exists(data + "/temp"));
    EXPECT_TRUE(exists(home() + "/Cirvault"));
    program.stop(SIGTERM);
}

} // namespace
