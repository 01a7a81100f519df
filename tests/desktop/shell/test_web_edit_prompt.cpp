// The web-edit question of the loopback server as the desktop shows it: a
// box on the window thread that names the file and the server, whose Open
// and Cancel reach the request waiting for them; once the program ends, a
// question gets Cancel without a box.
#include "FSWebEditPrompt.h"
#include "HubTestSupport.h"
#include "WebEditPrompt.h"
#include "WindowTestSupport.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class WebEditPromptBox : public HubTest {
protected:
    void TearDown() override {
        removeWebEditPrompt();
        HubTest::TearDown();
    }

    // Asks from another thread, as a request thread does, while this thread
    // runs the window loop; 1 for Open, 0 for Cancel, -1 without an answer.
    int ask() {
        std::atomic<int> result{-1};
        std::thread request([&] {
            result = Orvane::Sync::askWebEdit("/alice/docs/plan.odt", "https://files.example.com:8443",
                                              std::chrono::minutes(2))
                         ? 1
                         : 0;
        });
        pumpUntil([&] { return result.load() >= 0; }, 150000);
        request.join();
        return result.load();
    }
};

TEST_F(WebEditPromptBox, OpenAndCancelReachTheWaitingRequest) {
    installWebEditPrompt();
    struct Case {
        int code; // the button pressed
        int result;
    };
    const Case cases[] = {{wxID_OK, 1}, {wxID_CANCEL, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ModalDialogRecorder boxes;
        boxes.answer({c.code});
        EXPECT_EQ(c.result, ask());
        ASSERT_EQ(1u, boxes.seen().size());
        const auto& box = boxes.seen()[0];
        EXPECT_EQ("message", box.kind);
        EXPECT_EQ("Cirvault: Open File for Editing?", box.caption);
        EXPECT_NE(std::string::npos, box.text.find("\nplan.odt\n/alice/docs/plan.odt\n")) << box.text;
        EXPECT_NE(std::string::npos, box.text.find("Server: https://files.example.com:8443")) << box.text;
        EXPECT_EQ((std::vector<std::string>{"OK", "Cancel"}), box.buttons);
        EXPECT_EQ(wxICON_QUESTION, box.icon);
    }
    // A box closed without a choice is Cancel.
    ModalDialogRecorder closed;
    EXPECT_EQ(0, ask());
    EXPECT_EQ(1u, closed.seen().size());
}

TEST_F(WebEditPromptBox, AfterTheProgramEndsNoBoxAndCancel) {
    installWebEditPrompt();
    removeWebEditPrompt();
    ModalDialogRecorder boxes;
    EXPECT_EQ(0, ask());
    EXPECT_TRUE(boxes.seen().empty());
}

} // namespace
