// The web-edit question of the loopback server as the desktop shows it: a
// window on the window thread with the file's name, its path and the server
// each on a labelled line, whose Open and Cancel reach the request waiting
// for them. Text that came with the request shows its line breaks escaped.
// A question whose time runs out takes its window with it, and only one
// question window is ever on the screen; once the program ends, a question
// gets Cancel without a window. A long name shows whole, on lines, with its
// extension on the screen. Through the real loopback server, a page's
// forged "Server:" line stays inside the path and the log has one line.
#include "FSAppRunner.h"
#include "FSWebEditPrompt.h"
#include "FSWebServerWorker.h"
#include "HubTestSupport.h"
#include "RealEngineTestSupport.h"
#include "WebEditPrompt.h"
#include "WebEditQuestionText.h"
#include "WindowText.h"
#include "WindowTestSupport.h"
#include "XWindows.h"

#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <wx/button.h>
#include <wx/display.h>
#include <wx/stattext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

const char* const QUESTION_CAPTION = "Cirvault: Open File for Editing?";

// The window's labels, in their order (those in the area of the lines too).
void collectQuestionLabels(wxWindow* window, std::vector<wxStaticText*>& labels) {
    for (wxWindow* child : window->GetChildren()) {
        if (auto* text = dynamic_cast<wxStaticText*>(child))
            labels.push_back(text);
        else
            collectQuestionLabels(child, labels);
    }
}

// The texts of the window's labels, in their order.
std::vector<std::string> questionTexts(wxWindow* window) {
    std::vector<wxStaticText*> labels;
    collectQuestionLabels(window, labels);
    std::vector<std::string> texts;
    for (wxStaticText* label : labels)
        texts.push_back(label->GetLabelText().utf8_string());
    return texts;
}

// The label of the value on the line with that label; null when none.
wxStaticText* questionValue(wxWindow* window, const std::string& label) {
    std::vector<wxStaticText*> labels;
    collectQuestionLabels(window, labels);
    for (std::size_t i = 0; i + 1 < labels.size(); ++i)
        if (labels[i]->GetLabelText().utf8_string() == label)
            return labels[i + 1];
    return nullptr;
}

// The value on the line with that label; "-" when there is no such line.
std::string questionLine(wxWindow* window, const std::string& label) {
    wxStaticText* value = questionValue(window, label);
    return value != nullptr ? value->GetLabelText().utf8_string() : "-";
}

// The question windows of this process the window manager shows.
int questionsOnScreen() {
    int n = 0;
    for (const XWindow& w : listXWindows())
        n += w.viewable && w.pid == ::getpid() && w.title == QUESTION_CAPTION;
    return n;
}

void pressQuestionButton(wxWindow* window, int id) {
    wxWindow* button = window->FindWindow(id);
    ASSERT_NE(nullptr, button);
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

class WebEditPromptWindow : public HubTest {
protected:
    void TearDown() override {
        removeWebEditPrompt();
        Orvane::Sync::setWebEditTimeLimit(std::chrono::milliseconds(0));
        pumpUntil([] { return questionsOnScreen() == 0; });
        HubTest::TearDown();
    }

    // Asks from another thread, as a request thread does, while this
    // thread runs the window loop; result 1 for Open, 0 for Cancel, -1
    // until answered.
    struct Asking {
        std::atomic<int> result{-1};
        std::thread thread;
        Asking(const std::string& path, std::chrono::milliseconds limit) {
            thread = std::thread([this, path, limit] {
                result = Orvane::Sync::askWebEdit(path, "https://files.example.com:8443", limit) ? 1 : 0;
            });
        }
        ~Asking() {
            if (thread.joinable())
                thread.join();
        }
    };

    // Asks through ask(limit) with a short time limit until one question
    // has been seen on the screen before its time ran out (a loaded machine
    // may map the window after a short limit has passed, so each try gives
    // it four times as long); then waits for that question's Cancel and for
    // its window to go. answered() tells whether the asking is over,
    // cancelled() whether it ended as Cancel. False when no try showed it.
    template <typename Ask>
    bool timeOutAShownQuestion(Ask ask) {
        for (int limitMs = 500; limitMs <= 128000; limitMs *= 4) {
            SCOPED_TRACE(limitMs);
            auto asking = ask(std::chrono::milliseconds(limitMs));
            bool seen = false;
            pumpUntil([&] {
                seen = seen || (shownWebEditPrompt() != nullptr && questionsOnScreen() == 1);
                return seen || asking->answered();
            });
            EXPECT_TRUE(pumpUntil([&] { return asking->answered(); }));
            EXPECT_TRUE(asking->cancelled());
            EXPECT_TRUE(pumpUntil([] { return questionsOnScreen() == 0 && shownWebEditPrompt() == nullptr; }));
            if (seen)
                return true;
            std::printf("the question's window was not seen within %d ms; asking again\n", limitMs);
        }
        return false;
    }

    // The question window once it is on the screen; null when none came.
    wxDialog* waitForQuestion() {
        wxDialog* shown = nullptr;
        pumpUntil([&] {
            shown = shownWebEditPrompt();
            return shown != nullptr && questionsOnScreen() == 1;
        });
        return questionsOnScreen() == 1 ? shown : nullptr;
    }
};

TEST_F(WebEditPromptWindow, OpenAndCancelReachTheWaitingRequestAndTakeTheWindow) {
    installWebEditPrompt();
    for (int button : {wxID_OK, wxID_CANCEL}) {
        SCOPED_TRACE(button);
        Asking asking("/alice/docs/plan.odt", std::chrono::minutes(2));
        wxDialog* window = waitForQuestion();
        ASSERT_NE(nullptr, window);
        EXPECT_EQ(QUESTION_CAPTION, window->GetTitle().utf8_string());
        EXPECT_EQ("plan.odt", questionLine(window, "File:"));
        EXPECT_EQ("/alice/docs/plan.odt", questionLine(window, "Path:"));
        EXPECT_EQ("https://files.example.com:8443", questionLine(window, "Server:"));
        EXPECT_EQ("Open", labelOf(window->FindWindow(wxID_OK)));
        EXPECT_EQ("Cancel", labelOf(window->FindWindow(wxID_CANCEL)));
        pressQuestionButton(window, button);
        EXPECT_TRUE(pumpUntil([&] { return asking.result.load() >= 0; }));
        EXPECT_EQ(button == wxID_OK ? 1 : 0, asking.result.load());
        EXPECT_TRUE(pumpUntil([] { return questionsOnScreen() == 0; }));
        EXPECT_EQ(nullptr, shownWebEditPrompt());
    }
}

// The page chooses the path: its line breaks and a forged "Server:" line
// show escaped on the path's own line; the server line is the real one.
TEST_F(WebEditPromptWindow, APathCannotLayOutTheQuestion) {
    installWebEditPrompt();
    Asking asking("/alice/a.txt\nServer: https://files.mycompany.example\r\nThis file is safe\t&OK",
                  std::chrono::minutes(2));
    wxDialog* window = waitForQuestion();
    ASSERT_NE(nullptr, window);
    EXPECT_EQ("/alice/a.txt\\nServer: https://files.mycompany.example\\r\\nThis file is safe\\t&OK",
              questionLine(window, "Path:"));
    EXPECT_EQ("https://files.example.com:8443", questionLine(window, "Server:"));
    for (const std::string& text : questionTexts(window))
        EXPECT_EQ(std::string::npos, text.find('\n')) << text;
    pressQuestionButton(window, wxID_CANCEL);
    EXPECT_TRUE(pumpUntil([&] { return asking.result.load() == 0; }));
}

// A question left to its time limit is Cancel and its window goes; the
// next question is the one window on the screen, and the ended window's
// answer, had it come, reaches nothing.
TEST_F(WebEditPromptWindow, ATimedOutQuestionTakesItsWindowAndTheNextIsTheOnlyOne) {
    installWebEditPrompt();
    struct First {
        Asking asking;
        explicit First(std::chrono::milliseconds limit) : asking("/alice/first.txt", limit) {}
        bool answered() const { return asking.result.load() >= 0; }
        bool cancelled() const { return asking.result.load() == 0; }
    };
    ASSERT_TRUE(timeOutAShownQuestion([](std::chrono::milliseconds limit) { return std::make_unique<First>(limit); }));
    Asking second("/alice/second.txt", std::chrono::minutes(2));
    wxDialog* window = waitForQuestion();
    ASSERT_NE(nullptr, window);
    EXPECT_EQ("/alice/second.txt", questionLine(window, "Path:"));
    int shown = 0;
    for (wxWindow* top : wxTopLevelWindows)
        shown += top->IsShown() && top->GetLabel().utf8_string() == QUESTION_CAPTION;
    EXPECT_EQ(1, shown);
    EXPECT_EQ(1, questionsOnScreen());
    pressQuestionButton(window, wxID_OK);
    EXPECT_TRUE(pumpUntil([&] { return second.result.load() == 1; }));
}

// A name that would run off the screen (3,000 letters) or hide its
// extension behind a run of 300 spaces is shown whole: the File and Path
// lines hold the whole shown text on as many lines as it needs, spaces of
// the run as marks, each label as large as its text; the window lies on the
// screen and the ".exe" at the end of the name lies inside the part of the
// lines that shows (the test desktop_layout_1280x800 runs this on a
// 1280 x 800 screen, where the lines scroll).
TEST_F(WebEditPromptWindow, LayoutALongNameShowsWholeWithItsExtensionOnTheScreen) {
    installWebEditPrompt();
    std::string letters;
    for (int i = 0; i < 3000; ++i)
        letters += static_cast<char>('a' + i % 26);
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"spaces", "/carol/invoice.pdf" + std::string(300, ' ') + ".exe"},
        {"letters", "/carol/" + letters + ".exe"},
    };
    const wxRect screen = wxDisplay(0u).GetClientArea();
    const std::string size = std::to_string(screen.width) + "x" + std::to_string(screen.height);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Asking asking(c.path, std::chrono::minutes(2));
        wxDialog* window = waitForQuestion();
        ASSERT_NE(nullptr, window);
        ASSERT_TRUE(showActive(window));
        EXPECT_TRUE(screen.Contains(window->GetScreenRect())) << size;

        const std::string name = c.path.substr(c.path.rfind('/') + 1);
        const std::pair<std::string, std::string> values[] = {{"File:", name}, {"Path:", c.path}};
        for (const auto& value : values) {
            SCOPED_TRACE(value.first);
            wxStaticText* label = questionValue(window, value.first);
            ASSERT_NE(nullptr, label);
            std::string text = label->GetLabelText().utf8_string();
            if (std::string(c.name) == "letters") {
                EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 0) << "laid out in lines";
            }
            text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
            EXPECT_EQ(webEditShownText(value.second), text);
            EXPECT_EQ(std::string::npos, text.find("  "));
            EXPECT_GE(label->GetSize().GetWidth(), label->GetBestSize().GetWidth());
            EXPECT_GE(label->GetSize().GetHeight(), label->GetBestSize().GetHeight());
        }

        // Where ".exe" is drawn: at the end of the File value's last line.
        wxStaticText* file = questionValue(window, "File:");
        ASSERT_NE(nullptr, file);
        const std::string shown = file->GetLabelText().utf8_string();
        const std::string last = shown.substr(shown.rfind('\n') + 1);
        ASSERT_GE(last.size(), 4u);
        ASSERT_EQ(".exe", last.substr(last.size() - 4));
        const int lines = static_cast<int>(std::count(shown.begin(), shown.end(), '\n')) + 1;
        const int lineHeight = file->GetSize().GetHeight() / lines;
        const int from = file->GetTextExtent(fromUtf8(last.substr(0, last.size() - 4))).GetWidth();
        const int to = file->GetTextExtent(fromUtf8(last)).GetWidth();
        const wxRect exe(file->GetScreenPosition() + wxPoint(from, (lines - 1) * lineHeight),
                         wxSize(to - from, lineHeight));
        const wxRect area = file->GetParent()->GetScreenRect();
        EXPECT_TRUE(area.Contains(exe)) << "\".exe\" at " << exe.x << "," << exe.y << ", the lines show " << area.x
                                        << "," << area.y << " " << area.width << "x" << area.height;
        EXPECT_TRUE(window->GetScreenRect().Contains(exe));
        EXPECT_TRUE(screen.Contains(exe)) << size;
        const std::string shot = saveScreenshot(window, std::string("web-edit-long-name-") + c.name + "-" + size);
        EXPECT_FALSE(shot.empty());
        std::printf("screenshot: %s\n", shot.c_str());

        pressQuestionButton(window, wxID_CANCEL);
        EXPECT_TRUE(pumpUntil([&] { return asking.result.load() == 0; }));
        EXPECT_TRUE(pumpUntil([] { return questionsOnScreen() == 0 && shownWebEditPrompt() == nullptr; }));
    }
}

TEST_F(WebEditPromptWindow, AfterTheProgramEndsNoWindowAndCancel) {
    installWebEditPrompt();
    removeWebEditPrompt();
    Asking asking("/alice/docs/plan.odt", std::chrono::minutes(2));
    EXPECT_TRUE(pumpUntil([&] { return asking.result.load() >= 0; }));
    EXPECT_EQ(0, asking.result.load());
    EXPECT_EQ(nullptr, shownWebEditPrompt());
    EXPECT_EQ(0, questionsOnScreen());
}

// ---- through the real loopback server and the engine's log ----

class WebEditFromLoopback : public WebEditPromptWindow, protected RealEngineFixture {
protected:
    WebEditFromLoopback() : RealEngineFixture("webedit-loopback") {}

    void SetUp() override {
        WebEditPromptWindow::SetUp();
        setUpRealEngine();
        ASSERT_NO_FATAL_FAILURE(writeOwnIpcPort());
        makeEngine();
        storeAccount(m_server.baseUrl());
        Orvane::Sync::setupLogging(m_engine->getDataDirectory(), "information", "");
        m_worker = std::make_unique<Orvane::Sync::FSWebServerWorker>(m_dir.path() + "/program",
                                                                      m_engine->getDataDirectory() + "/webedit",
                                                                      m_engine.get());
        ASSERT_EQ(1, m_worker->startup());
        ASSERT_NE(0, m_worker->port());
        installWebEditPrompt();
    }
    void TearDown() override {
        removeWebEditPrompt();
        if (m_worker)
            m_worker->shutdown();
        m_worker.reset();
        tearDownRealEngine();
        // The engine's log set every logger's channel; they follow the
        // root's again.
        Poco::Logger::setChannel("", Poco::Logger::root().getChannel());
        Poco::Logger::setLevel("", Poco::Logger::root().getLevel());
        WebEditPromptWindow::TearDown();
    }

    // Asks the loopback server for target as a browser's navigation
    // without Origin or Referer does (one the user is asked about), from
    // another thread; status in the result (0 until answered).
    struct Navigation {
        std::atomic<int> status{0};
        std::thread thread;
        Navigation(unsigned short port, const std::string& target) {
            thread = std::thread([this, port, target] {
                try {
                    Poco::Net::HTTPClientSession session("127.0.0.1", port);
                    session.setTimeout(Poco::Timespan(300, 0));
                    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target);
                    session.sendRequest(request);
                    Poco::Net::HTTPResponse response;
                    session.receiveResponse(response).ignore(1 << 20);
                    status = static_cast<int>(response.getStatus());
                } catch (...) {
                    status = -1;
                }
            });
        }
        ~Navigation() {
            if (thread.joinable())
                thread.join();
        }
    };

    // The log's lines that hold fragment.
    std::vector<std::string> logLines(const std::string& fragment) {
        std::ifstream in(m_engine->getDataDirectory() + "/syncclient.log");
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line))
            if (line.find(fragment) != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    std::unique_ptr<Orvane::Sync::FSWebServerWorker> m_worker;
};

TEST_F(WebEditFromLoopback, AForgedServerLineStaysInThePathOnScreenAndInTheLog) {
    const std::string target = "/webedit?path=%2Falice%2Fplan.odt%0AServer%3A%20https%3A%2F%2Ffiles.mycompany.example"
                               "%0AThis%20file%20was%20requested%20by%20you%20and%20is%20safe";
    Navigation navigation(m_worker->port(), target);
    wxDialog* window = waitForQuestion();
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(m_server.baseUrl(), questionLine(window, "Server:"));
    EXPECT_EQ("/alice/plan.odt\\nServer: https://files.mycompany.example\\nThis file was requested by you and is safe",
              questionLine(window, "Path:"));
    // The name is what follows the path's last "/".
    EXPECT_EQ("files.mycompany.example\\nThis file was requested by you and is safe", questionLine(window, "File:"));
    EXPECT_FALSE(saveScreenshot(window, "web-edit-forged-server-line").empty());
    pressQuestionButton(window, wxID_CANCEL);
    EXPECT_TRUE(pumpUntil([&] { return navigation.status.load() != 0; }));
    EXPECT_EQ(403, navigation.status.load());
    // One line for the request, and no line of the page's wording.
    EXPECT_TRUE(pumpUntil([&] { return logLines("files.mycompany.example").size() == 1; }));
    const std::vector<std::string> lines = logLines("files.mycompany.example");
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos,
              lines[0].find("Web edit of /alice/plan.odt\\nServer: https://files.mycompany.example\\nThis file was "
                            "requested by you and is safe: the user chose Cancel"))
        << lines[0];
    EXPECT_TRUE(logLines("This file was requested").size() == 1);
}

// A question left to its time limit (shortened here) is gone from the
// screen; the next request shows exactly one question. Each timed-out
// question writes one log line.
TEST_F(WebEditFromLoopback, ATimedOutQuestionIsGoneAndTheNextRequestShowsOne) {
    struct First {
        Navigation navigation;
        explicit First(unsigned short port) : navigation(port, "/webedit?path=%2Falice%2Ffirst.odt") {}
        bool answered() const { return navigation.status.load() != 0; }
        bool cancelled() const { return navigation.status.load() == 403; }
    };
    const unsigned short port = m_worker->port();
    ASSERT_TRUE(timeOutAShownQuestion([port](std::chrono::milliseconds limit) {
        Orvane::Sync::setWebEditTimeLimit(limit);
        return std::make_unique<First>(port);
    }));
    const std::size_t timedOut = logLines("Web edit of /alice/first.odt").size();
    EXPECT_GE(timedOut, 1u);
    Orvane::Sync::setWebEditTimeLimit(std::chrono::minutes(2));
    Navigation second(m_worker->port(), "/webedit?path=%2Falice%2Fsecond.odt");
    wxDialog* window = waitForQuestion();
    ASSERT_NE(nullptr, window);
    EXPECT_EQ("/alice/second.odt", questionLine(window, "Path:"));
    EXPECT_EQ(1, questionsOnScreen());
    pressQuestionButton(window, wxID_CANCEL);
    EXPECT_TRUE(pumpUntil([&] { return second.status.load() != 0; }));
    // One line for each timed-out question, and none from the second.
    EXPECT_EQ(timedOut, logLines("Web edit of /alice/first.odt").size());
}

} // namespace
