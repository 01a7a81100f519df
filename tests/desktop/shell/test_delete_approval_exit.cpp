// The delete-approval box on the real engine when the program exits while
// it is open: the exit ends the box, which is no answer, so the engine is
// asked nothing (its sync records are not reset and it is not restarted),
// and its sync worker asks again at the next start.
#include "FSCustom.h"
#include "FSEvents.h"
#include "HubTestSupport.h"
#include "RealEngineTestSupport.h"
#include "WindowTestSupport.h"

#include <Poco/File.h>

#include <fstream>
#include <mutex>

using namespace Orvane::Sync;

namespace {

// The real engine's adapter, noting the calls the windows make that change
// the sync's course before it hands them on.
class NotingEngine : public RunnerDesktopEngine {
public:
    using RunnerDesktopEngine::RunnerDesktopEngine;
    void confirmDelete(bool approved, int count) override {
        note(std::string("confirmDelete:") + (approved ? "true," : "false,") + std::to_string(count));
        RunnerDesktopEngine::confirmDelete(approved, count);
    }
    bool shutdown(bool withRMC) override {
        note(std::string("shutdown:") + (withRMC ? "true" : "false"));
        return RunnerDesktopEngine::shutdown(withRMC);
    }
    bool startup(bool withRMC) override {
        note(std::string("startup:") + (withRMC ? "true" : "false"));
        return RunnerDesktopEngine::startup(withRMC);
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    void note(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

class DeleteApprovalExit : public HubTest, protected RealEngineFixture {
protected:
    DeleteApprovalExit() : RealEngineFixture("deleteapprovalexit", Home::Fresh, Drop::ShutDown) {}
    void SetUp() override {
        HubTest::SetUp();
        setUpRealEngine();
        observe();
    }
    void TearDown() override {
        HubTest::TearDown();
        tearDownRealEngine();
    }

    std::string syncFolder() const { return m_dir.file("home") + "/" + Custom::gUserData; }
};

TEST_F(DeleteApprovalExit, AnExitWhileTheQuestionIsOpenAsksTheEngineNothing) {
    makeEngine(syncFolder());
    storeAccount(m_server.baseUrl());
    NotingEngine& adapter = attachAdapter<NotingEngine>();
    app().m_engine = &adapter;
    m_engine->m_runMode = 3;
    m_engine->startup(true);
    // A file synced up: its record is what a refusal would reset.
    Poco::File(syncFolder() + "/My Files").createDirectories();
    std::ofstream(syncFolder() + "/My Files/a.txt", std::ios::binary) << "kept";
    m_engine->checkForFSChanges();
    ASSERT_TRUE(pumpUntil([&] {
        return m_server.exists("/alice/a.txt") && m_engine->m_syncDB->getFSSyncRecord("/alice/a.txt") != nullptr;
    }));
    ASSERT_TRUE(m_engine->isRunning());
    const std::vector<std::string> before = adapter.calls();

    // The tray's Exit while the box is open; the box then ends as its close
    // box ends it.
    ModalDialogRecorder boxes;
    boxes.answer(ModalDialogRecorder::Answer(wxID_CANCEL, std::string(), [&] { app().requestExit(); }));
    postAndWait(DEL_CONFIRM, "", 55);
    ASSERT_EQ(1u, boxes.seen().size());
    EXPECT_TRUE(app().m_exiting.load());

    EXPECT_EQ(before, adapter.calls());
    EXPECT_TRUE(m_engine->isRunning());
    EXPECT_TRUE(m_engine->m_syncDB->getFSSyncRecord("/alice/a.txt"));
    if (app().m_settingsDialog.get() == nullptr) {
        EXPECT_TRUE(pumpUntil([] { return wxTopLevelWindows.empty(); }));
        hub = nullptr;
    }
}

} // namespace
