// A sync client for the two-client tests: runs one sync worker on a sync
// folder and a data folder with its own "syncclient.db", signed in to the
// server named on the command line, and prints one line per thing a test
// follows (flushed at once):
//   "started"                      the worker runs
//   "event TYPE VALUE TEXT"        an event the engine posted
//   "idle N"                       the N-th wake that ran a sync cycle which
//                                  did nothing and left nothing pending
//   "stopped"                      the worker was shut down (SIGTERM/SIGINT)
//   "failed TEXT"                  the start failed (exit status 1)
//
// Time runs fast: every wait of the engine that runs out takes at most a few
// milliseconds of real time while the engine's clock moves on by the whole
// wait, so its five-second pauses and its poll interval pass quickly.
//
// --die-at STAGE:N ends the process with SIGKILL from within the engine's
// own event call, at the N-th record of a delta being applied ("apply") or
// downloaded ("download"), or of the local changes being sent ("upload"):
// the kill lands at the same point every time. --die-at end:N ends it so
// at the N-th end of a pass that changed the sync folders, right before
// anything of that end is written (the pass's changes made and recorded).
//
// --lock 1 takes the data folder's lock (DataFolderLock.h) before anything
// is opened there, as synccon and syncclient do.
//
// --as-user NAME, when started as root, drops to that user's ids (no
// supplementary groups) before anything else, so that file permissions bite
// as they do for an ordinary user.
#include "CVConnector.h"
#include "CVDefs.h"
#include "DataFolderLock.h"
#include "FSClock.h"
#include "FSEvents.h"
#include "FSFolderGuard.h"
#include "FSLogFile.h"
#include "FSSyncDB.h"
#include "FSWorker.h"

#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/PatternFormatter.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

std::mutex g_outMutex;
std::atomic<long> g_events{0};

// Where the process kills itself: the START_RT text of the stage and the
// record number; none when the text is empty.
std::string g_dieStage;
int g_dieAt = 0;
std::atomic<bool> g_inDieStage{false};

void printLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_outMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

// Real time plus the time skipped by waits that ran out.
class FastClock : public Orvane::Sync::FSClock {
public:
    explicit FastClock(long tickMs) : m_tickMs(tickMs) {}

    Poco::Timestamp now() override { return Poco::Timestamp() + m_skipped.load(); }
    Poco::Notification* waitDequeue(Poco::NotificationQueue& queue, long milliseconds) override {
        Poco::Notification* note = queue.waitDequeueNotification(std::min(milliseconds, m_tickMs));
        if (!note)
            skip(milliseconds);
        return note;
    }
    bool waitEvent(Poco::Event& event, long milliseconds) override {
        if (event.tryWait(std::min(milliseconds, m_tickMs)))
            return true;
        skip(milliseconds);
        return false;
    }

private:
    void skip(long milliseconds) {
        if (milliseconds > m_tickMs)
            m_skipped += static_cast<Poco::Timestamp::TimeDiff>(milliseconds - m_tickMs) * 1000;
    }

    const long m_tickMs;
    std::atomic<Poco::Timestamp::TimeDiff> m_skipped{0};
};

using FolderCountStep = Orvane::Sync::FSFolderCount::Step;

// The worker with a loop that reports when it has gone quiet.
class ClientWorker : public Orvane::Sync::FSWorker {
public:
    using FSWorker::FSWorker;

    void run() override {
        if (g_dieStage == "end" && m_folderGuard) {
            // The end of a pass looks at the root first (the first key).
            m_folderGuard->setCountStepHook([](const std::string& key, bool ending, FolderCountStep step) {
                static int ends = 0;
                if (ending && step == FolderCountStep::Looked && key == Orvane::Sync::FOLDER_ID_ROOT &&
                    ++ends == g_dieAt)
                    std::raise(SIGKILL);
            });
        }
        m_startedEvent.set();
        beginRun();
        long idle = 0;
        for (;;) {
            const Poco::Timestamp lastCycle = m_lastServerSyncTime;
            const long events = g_events.load();
            if (!wake())
                break;
            const bool cycled = m_lastServerSyncTime != lastCycle;
            const bool quiet = g_events.load() == events;
            if (cycled && quiet && m_serverChecked && !m_initialScanPending && !m_syncPending && !m_scanRequested &&
                !m_rescanAfterLogin && !scanExists() && m_queue.empty() && m_fileSendList.empty())
                printLine("idle " + std::to_string(++idle));
        }
    }
};

void usage() {
    std::fprintf(stderr, "usage: sync_test_client --url URL --user NAME --password TEXT --sync DIR --data DIR\n"
                         "       [--host NAME] [--friendly NAME] [--set KEY=VALUE]... [--tick MS]\n"
                         "       [--die-at apply:N|download:N|upload:N|end:N] [--log LEVEL] [--as-user NAME]\n"
                         "       [--lock 1]\n");
}

} // namespace

namespace Orvane {
namespace Sync {

void uiPostEvent(uiEventType type, const std::string& text, int value, bool) {
    ++g_events;
    printLine("event " + std::to_string(static_cast<int>(type)) + " " + std::to_string(value) + " " + oneLine(text));
    if (g_dieStage.empty())
        return;
    if (type == START_RT)
        g_inDieStage = text == g_dieStage;
    else if (type == UPDATE_RT && g_inDieStage && value == g_dieAt)
        std::raise(SIGKILL);
}

} // namespace Sync
} // namespace Orvane

int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    std::map<std::string, std::string> extra;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--set") {
            const std::string::size_type eq = value.find('=');
            if (eq == std::string::npos) {
                usage();
                return 2;
            }
            extra[value.substr(0, eq)] = value.substr(eq + 1);
        } else {
            args[key] = value;
        }
    }
    for (const char* needed : {"--url", "--user", "--password", "--sync", "--data"}) {
        if (args[needed].empty()) {
            usage();
            return 2;
        }
    }
    if (!args["--as-user"].empty() && ::geteuid() == 0) {
        const struct passwd* user = ::getpwnam(args["--as-user"].c_str());
        if (!user || ::setgroups(0, nullptr) != 0 || ::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0) {
            printLine("failed to run as " + args["--as-user"] + ": " + std::strerror(errno));
            return 1;
        }
        // Changing ids makes the process undumpable, which keeps the leak
        // checker of sanitizer builds from inspecting it at exit.
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    }
    const std::string syncPath = args["--sync"];
    const std::string dataPath = args["--data"];
    if (!args["--die-at"].empty()) {
        const std::string die = args["--die-at"];
        const std::string::size_type colon = die.find(':');
        const std::string stage = die.substr(0, colon);
        g_dieAt = colon == std::string::npos ? 0 : std::atoi(die.c_str() + colon + 1);
        if (stage == "apply")
            g_dieStage = "Processing Changes";
        else if (stage == "download")
            g_dieStage = "Getting Changes from the server";
        else if (stage == "upload")
            g_dieStage = "Uploading Changes";
        else if (stage == "end")
            g_dieStage = "end";
        if (g_dieStage.empty() || g_dieAt <= 0) {
            usage();
            return 2;
        }
    }

    // SIGTERM and SIGINT are taken by the main thread alone (every thread
    // started later inherits the mask).
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Poco::File(syncPath).createDirectories();
    Poco::File(dataPath).createDirectories();
    Orvane::Sync::DataFolderLock dataFolderLock;
    if (args["--lock"] == "1" &&
        dataFolderLock.acquire(dataPath, "sync_test_client") != Orvane::Sync::DataFolderLock::Result::Acquired) {
        printLine("failed to lock the data folder");
        return 1;
    }
    {
        // The programs' own log channel: a data folder whose disk goes and
        // comes back costs lines, never the thread that logs.
        Poco::AutoPtr<Orvane::Sync::LogFileChannel> file(new Orvane::Sync::LogFileChannel);
        file->setProperty(Poco::FileChannel::PROP_PATH, dataPath + "/syncclient.log");
        file->setProperty(Poco::FileChannel::PROP_ROTATION, "never");
        Poco::AutoPtr<Poco::PatternFormatter> pattern(new Poco::PatternFormatter("%H:%M:%S.%i [%I] %q %s: %t"));
        Poco::AutoPtr<Poco::FormattingChannel> channel(new Poco::FormattingChannel(pattern, file));
        const int level = Poco::Logger::parseLevel(args["--log"].empty() ? "debug" : args["--log"]);
        // The root logger first: loggers made later take its channel and level.
        Poco::Logger::root().setChannel(channel);
        Poco::Logger::root().setLevel(level);
        Poco::Logger::setChannel("", channel);
        Poco::Logger::setLevel("", level);
    }

    auto db = std::make_shared<Orvane::Sync::FSSyncDB>();
    if (!db->openDB(dataPath + "/syncclient.db", "")) {
        printLine("failed to open the sync database");
        return 1;
    }

    RecordMap::Map fields{{Cirvault::URL_KEY, args["--url"]},
                          {Cirvault::PROFILE_KEY, args["--user"]},
                          {Cirvault::PASSWORD_KEY, args["--password"]},
                          {"hostname", args["--host"].empty() ? "host1" : args["--host"]},
                          {"friendlyname", args["--friendly"].empty() ? "Client" : args["--friendly"]},
                          {"syncfrequency", "4"}};
    for (const auto& kv : extra)
        fields[kv.first] = kv.second;
    const RecordList settings{Cirvault::makeRecord(fields)};

    const long tick = args["--tick"].empty() ? 20 : std::atol(args["--tick"].c_str());
    auto worker = std::make_unique<ClientWorker>(syncPath, dataPath, db, false, std::make_shared<FastClock>(tick));
    if (!worker->startup(settings, false, "Network", "", "")) {
        printLine("failed startup");
        worker->shutdown();
        return 1;
    }
    printLine("started");

    int signal = 0;
    sigwait(&stopSignals, &signal);
    worker->shutdown();
    worker.reset();
    db.reset();
    printLine("stopped");
    return 0;
}
