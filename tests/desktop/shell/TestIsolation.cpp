/*
 * Keeps tests of one process from affecting each other, through a googletest listener. At program
 * start it records the working folder, environment, product texts and running children; before
 * each later test it empties the session's folders, and after each test it closes windows, ends
 * child processes and puts the recorded state back. Whatever a test left open or running is
 * reported as a failure of that test and then removed, so that the next one starts from the same
 * state. The folders are emptied only when DESKTOP_SESSION_DIR is set.
 */
#include "TestIsolation.h"

#include "DesktopEngine.h"
#include "FSCustom.h"
#include "WindowTestSupport.h"
#include "WxSyncApp.h"

#include <gtest/gtest.h>

#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/toplevel.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

extern char** environ;

namespace {

// What a test gets to wait for its own children to end after its last
// step: a program told to stop may still be on its way out.
// DESKTOP_TEST_CHILD_END_LIMIT_MS sets another bound (a check of this
// listener uses a short one).
int childEndLimitMs() {
    const char* limit = std::getenv("DESKTOP_TEST_CHILD_END_LIMIT_MS");
    // An empty variable counts as unset and gives 60000 ms; "2500" gives 2500 ms.
    return limit && *limit ? std::atoi(limit) : 60 * 1000;
}

std::string envValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : std::string();
}

std::map<std::string, std::string> environment() {
    std::map<std::string, std::string> all;
    for (char** e = environ; e && *e; ++e) {
        // Splits at the first equals sign, so "A=b=c" gives the name A and the value "b=c"; an
        // entry without one is left out.
        const char* eq = std::strchr(*e, '=');
        if (eq)
            all[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
    }
    return all;
}

struct Child {
    pid_t pid;
    std::string name;
};

// The running (not yet ended) child processes of this process.
std::vector<Child> runningChildren() {
    std::vector<Child> children;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return children;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only names that are digits throughout are processes; "self" or "12a" is passed over.
        if (end == entry->d_name || *end != '\0')
            continue;
        std::ifstream in("/proc/" + std::string(entry->d_name) + "/stat");
        // Stays empty when the process ended after the folder was listed; the bracket check below
        // then skips it.
        std::string stat;
        std::getline(in, stat);
        // "pid (name) state ppid ...": the name may hold spaces and brackets.
        const auto open = stat.find('(');
        // Searching from the end finds the bracket that closes the name: "42 (a) b) S 7" gives the
        // name "a) b", the state S and the parent 7.
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        // Only direct children count. A zombie (Z) has ended and merely waits to be collected, so
        // it is not running.
        if (ppid == self && state != 'Z' && state != 'X')
            children.push_back(Child{static_cast<pid_t>(pid), stat.substr(open + 1, close - open - 1)});
    }
    ::closedir(proc);
    return children;
}

// Replaces the folder by a new empty one at the same path.
void makeEmptyFolder(const std::string& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    std::filesystem::create_directories(path, error);
    if (error)
        ADD_FAILURE() << "cannot make the empty folder " << path << ": " << error.message();
}

// A copy of the four global product texts, which a test may change: current() takes it and
// install() writes it back.
struct ProductTexts {
    std::string productName, storeData, userData, updateURL;

    static ProductTexts current() {
        using namespace Orvane::Sync::Custom;
        return ProductTexts{gProductName, gStoreData, gUserData, gUpdateURL};
    }
    void install() const {
        using namespace Orvane::Sync::Custom;
        gProductName = productName;
        gStoreData = storeData;
        gUserData = userData;
        gUpdateURL = updateURL;
    }
};

// The application object as LoopApp made it: no windows, no engine.
void resetApp(WxSyncApp& app) {
    app.m_exiting = false;
    app.m_modalRunsEnded = false;
    app.m_settingsDialog = nullptr;
    app.m_appRunner = nullptr;
    app.m_engine = nullptr;
    app.m_webServerWorker = nullptr;
    app.m_webEditWorker = nullptr;
    app.m_activityStatus = nullptr;
    app.m_mainDialog = nullptr;
    app.m_advancedShareDialog = nullptr;
    app.m_quickShareDialog = nullptr;
    app.m_sharingController = nullptr;
    app.m_cloudBrowser = nullptr;
    app.m_sessionTimeoutDialog = nullptr;
    app.m_uninstall = false;
    app.m_updateAvailable = false;
    app.m_updateCheckFailed = false;
    app.m_resourceFolder.clear();
    app.m_paths = StartupPaths();
    app.m_settings = StartupSettings();
}

// Gives the class name, with the title added for a top-level window, such as: wxDialog "Sign in".
std::string describe(wxWindow* window) {
    std::string text = window->GetClassInfo() ? wxString(window->GetClassInfo()->GetClassName()).utf8_string() : "window";
    if (auto* top = dynamic_cast<wxTopLevelWindow*>(window))
        text += " \"" + top->GetTitle().utf8_string() + "\"";
    return text;
}

class TestIsolationListener : public testing::EmptyTestEventListener {
public:
    void OnTestProgramStart(const testing::UnitTest&) override {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) != nullptr)
            m_cwd = cwd;
        m_environment = environment();
        m_texts = ProductTexts::current();
        // Children that run before the first test belong to the surroundings and are never
        // reported or killed.
        for (const Child& c : runningChildren())
            m_ownChildren.insert(c.pid);
        m_session = envValue("DESKTOP_SESSION_DIR");
        m_runtime = envValue("XDG_RUNTIME_DIR");
        std::error_code error;
        // The names present now are the ones OnTestStart keeps in the runtime folder.
        if (!m_session.empty() && !m_runtime.empty())
            for (const auto& entry : std::filesystem::directory_iterator(m_runtime, error))
                m_sessionRuntime.insert(entry.path().filename().string());
    }

    void OnTestStart(const testing::TestInfo&) override {
        // The first test finds the folders as the session made them.
        if (m_started++ > 0 && !m_session.empty()) {
            makeEmptyFolder(envValue("HOME"));
            makeEmptyFolder(envValue("TMPDIR"));
            // The runtime folder holds the session's bus sockets: only what
            // came after them goes (the program's lock file, for one).
            std::error_code error;
            // Collected first and removed afterwards, because deleting entries while iterating
            // over their folder leaves open what the iterator still reports.
            std::vector<std::filesystem::path> later;
            for (const auto& entry : std::filesystem::directory_iterator(m_runtime, error))
                if (m_sessionRuntime.count(entry.path().filename().string()) == 0)
                    later.push_back(entry.path());
            for (const auto& path : later)
                std::filesystem::remove_all(path, error);
        }
        // The recorder appends to the log: emptied, the test reads only
        // the notifications of its own steps.
        const std::string log = envValue("DESKTOP_SESSION_NOTIFY_LOG");
        if (!log.empty())
            std::ofstream(log, std::ios::trunc);
    }

    // Windows go first, while the application object still has its engine pointer and the
    // environment is still the test's; the shared state is put back only after windows and
    // children are dealt with.
    void OnTestEnd(const testing::TestInfo& info) override {
        const std::string test = std::string(info.test_suite_name()) + "." + info.name();
        closeWindows(test);
        endChildren(test);
        if (WxSyncApp* app = WxSyncApp::instance())
            resetApp(*app);
        Orvane::Sync::setDesktopEngine(nullptr);
        m_texts.install();
        restoreEnvironment();
        if (!m_cwd.empty() && ::chdir(m_cwd.c_str()) != 0)
            ADD_FAILURE() << "cannot go back to " << m_cwd;
    }

    void OnTestProgramEnd(const testing::UnitTest& unit) override {
        // Three tests selected and three skipped print the line; an empty selection does not.
        if (unit.test_to_run_count() > 0 && unit.skipped_test_count() == unit.test_to_run_count())
            std::printf("%s\n", SKIPPED_SUITE_LINE);
        std::fflush(stdout);
    }

private:
    void closeWindows(const std::string& test) {
        if (wxTheApp == nullptr)
            return;
        // What the test's last steps queued, windows it destroyed included.
        wxTheApp->ProcessPendingEvents();
        // Any active loop other than the main one means that a modal run has not returned.
        if (wxEventLoopBase* active = wxEventLoopBase::GetActive()) {
            if (active != wxTheApp->GetMainLoop())
                ADD_FAILURE() << test << " left a modal run (a nested event loop) going";
        }
        // The windows are listed first and destroyed in a second loop, since destroying may change
        // wxTopLevelWindows during the walk.
        std::vector<wxWindow*> left;
        for (wxWindow* window : wxTopLevelWindows) {
            // Destroyed by the test: the toolkit deletes it when idle (a
            // last top-level window stays shown until then).
            if (window->IsBeingDeleted() || wxTheApp->IsScheduledForDestruction(window))
                continue;
            auto* dialog = dynamic_cast<wxDialog*>(window);
            if (dialog && dialog->IsModal())
                ADD_FAILURE() << test << " left the modal dialog " << describe(window) << " running";
            else if (window->IsShown())
                ADD_FAILURE() << test << " left the window " << describe(window) << " open";
            left.push_back(window);
        }
        for (wxWindow* window : left) {
            // A modal dialog must leave its loop before it is destroyed, so that its ShowModal
            // call can return.
            if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal())
                dialog->EndModal(wxID_CANCEL);
            window->Destroy();
        }
        // Destroy only schedules a top-level window; the event loop has to run until the toolkit
        // has deleted it.
        if (!pumpUntil([] { return wxTopLevelWindows.empty(); })) {
            std::string names;
            for (wxWindow* window : wxTopLevelWindows)
                names += " " + describe(window);
            ADD_FAILURE() << "the windows" << names << " that " << test << " left are not destroyed";
        }
    }

    void endChildren(const std::string& test) {
        // Scans /proc anew on each call, so every round of the waits below sees the current
        // children.
        auto strays = [this] {
            std::vector<Child> found;
            for (const Child& c : runningChildren())
                if (m_ownChildren.count(c.pid) == 0)
                    found.push_back(c);
            return found;
        };
        // Children that end within the limit are no failure; only those left after it are reported
        // and killed.
        if (pumpUntil([&] { return strays().empty(); }, childEndLimitMs()))
            return;
        for (const Child& c : strays()) {
            ADD_FAILURE() << test << " left its child process " << c.name << " (" << c.pid << ") running";
            ::kill(c.pid, SIGKILL);
        }
        // Ended by the signal; whoever started it collects it.
        pumpUntil([&] { return strays().empty(); });
    }

    void restoreEnvironment() {
        // A copy, so that unsetting variables below does not disturb the walk.
        const auto now = environment();
        for (const auto& [name, value] : now)
            if (m_environment.count(name) == 0)
                ::unsetenv(name.c_str());
        // Puts back variables the test removed or changed and leaves equal ones alone; the last
        // argument 1 makes setenv overwrite.
        for (const auto& [name, value] : m_environment) {
            auto it = now.find(name);
            if (it == now.end() || it->second != value)
                ::setenv(name.c_str(), value.c_str(), 1);
        }
    }

    std::string m_cwd;
    std::string m_session;
    std::string m_runtime;
    std::set<std::string> m_sessionRuntime;
    std::map<std::string, std::string> m_environment;
    ProductTexts m_texts;
    std::set<pid_t> m_ownChildren;
    int m_started = 0;
};

} // namespace

void installTestIsolation() {
    // The listener list takes ownership and deletes the listener. End events reach listeners in
    // reverse order, so one appended last adds its failures before the default printer reports the
    // test's result.
    testing::UnitTest::GetInstance()->listeners().Append(new TestIsolationListener);
}
