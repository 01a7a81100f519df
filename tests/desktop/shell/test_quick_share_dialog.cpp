// The quick share window against the test server, in the test desktop
// session: sharing an unshared item and showing its link, handing an already
// shared one to the advanced window, the boxes of a refusal and of a failed
// sign-in, copying the link, removing the share shown (and only that one),
// and which links reach the browser.
#include "DialogQuickShare.h"
#include "SharingTestSupport.h"
#include "WindowTestSupport.h"
#include "common/TextFiles.h"

#include <gtest/gtest.h>

#include <wx/display.h>
#include <wx/clipbrd.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <tuple>

namespace {

using testfiles::readText;

struct DelegateCall {
    int type;
    std::string text;
    int value;
    bool operator==(const DelegateCall& o) const {
        return std::tie(type, text, value) == std::tie(o.type, o.text, o.value);
    }
};

class QuickShare : public SharingFixture {
protected:
    void SetUp() override {
        SharingFixture::SetUp();
        m_dialog = new DialogQuickShare(
            &m_controller,
            [this](int type, std::string text, int value) {
                m_calls.push_back({type, text, value});
                m_shownAtCall.push_back(m_dialog->IsShown());
            },
            21, nullptr,
            10090, "Cirvault share", wxDefaultPosition, wxSize(600, 200),
            wxCAPTION | wxBORDER_THEME | wxTAB_TRAVERSAL | wxSTAY_ON_TOP);
    }
    void TearDown() override {
        // Destroyed at once, before the controller, as the shell does at exit.
        delete m_dialog;
        SharingFixture::TearDown();
    }

    void show(const std::string& path, const std::string& password = PASSWORD) {
        m_dialog->Show(path, settings(password), "Tessary", {});
    }

    void click(int id) {
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(m_dialog);
        m_dialog->GetEventHandler()->ProcessEvent(event);
    }

    void clickLink() {
        wxGenericHyperlinkCtrl* link = m_dialog->linkControl();
        wxHyperlinkEvent event(link, link->GetId(), link->GetURL());
        link->GetEventHandler()->ProcessEvent(event);
    }

    bool shareExists(const std::string& id) {
        return model([&](testsrv::ShareData& d) { return d.find(id) != nullptr; });
    }

    SharingController m_controller;
    DialogQuickShare* m_dialog = nullptr;
    std::vector<DelegateCall> m_calls;
    std::vector<bool> m_shownAtCall; // whether the window was shown at each call
};

TEST_F(QuickShare, UnsharedPathIsSharedAndItsLinkShown) {
    ModalDialogRecorder boxes;
    show("/alice/plain.txt");
    EXPECT_TRUE(boxes.seen().empty());
    ASSERT_TRUE(m_dialog->IsShown());
    const std::string url = server().baseUrl() + "/url/share10";
    EXPECT_EQ("Share link for: /alice/plain.txt", m_dialog->GetTitle().utf8_string());
    EXPECT_EQ(url, m_dialog->linkControl()->GetLabel().utf8_string());
    EXPECT_EQ(url, m_dialog->linkControl()->GetURL().utf8_string());
    EXPECT_EQ("/alice/plain.txt", m_controller.getLocalPath());
    EXPECT_TRUE(shareExists("10"));
    EXPECT_TRUE(m_calls.empty());
    // A title bar with its title and a close box.
    EXPECT_TRUE(m_dialog->HasFlag(wxCAPTION));
    EXPECT_TRUE(m_dialog->HasFlag(wxCLOSE_BOX));
    EXPECT_TRUE(m_dialog->HasFlag(wxSTAY_ON_TOP));

    ASSERT_TRUE(pumpUntil([&] { return m_dialog->IsShownOnScreen(); }));
    // In the middle of the screen, not at its top-left corner.
    const wxRect screen = wxDisplay(m_dialog).GetGeometry();
    const wxPoint centre = m_dialog->GetScreenRect().GetPosition() + m_dialog->GetSize() / 2;
    EXPECT_TRUE(pumpUntil([&] {
        const wxPoint now = m_dialog->GetScreenRect().GetPosition() + m_dialog->GetSize() / 2;
        return std::abs(now.x - (screen.x + screen.width / 2)) < 40 &&
               std::abs(now.y - (screen.y + screen.height / 2)) < 60;
    })) << centre.x << "," << centre.y << " on " << screen.width << "x" << screen.height;
    // The buttons stand apart.
    const wxRect closeRect = m_dialog->FindWindow(wxID_CLOSE)->GetRect();
    const wxRect removeRect = m_dialog->FindWindow(10093)->GetRect();
    const wxRect advancedRect = m_dialog->FindWindow(10094)->GetRect();
    EXPECT_GE(removeRect.GetLeft() - closeRect.GetRight(), 5);
    EXPECT_GE(advancedRect.GetLeft() - removeRect.GetRight(), 5);
    // Saved once the white window with its link in blue is on the screen.
    EXPECT_TRUE(pumpUntil([&] {
        const std::string shot = saveScreenshot(m_dialog, "quick_share_dialog");
        if (shot.empty())
            return false;
        const wxImage image(wxString::FromUTF8(shot), wxBITMAP_TYPE_PNG);
        long white = 0, blue = 0;
        const long total = long(image.GetWidth()) * image.GetHeight();
        const unsigned char* p = image.GetData();
        for (long i = 0; p && i < total; ++i, p += 3) {
            if (p[0] > 240 && p[1] > 240 && p[2] > 240)
                ++white;
            else if (p[2] > 200 && p[0] < 60 && p[1] < 60)
                ++blue;
        }
        return total > 0 && white > total / 2 && blue > 0;
    }));

    // The next share replaces title, link and remembered path, and the
    // window follows the link's length, longer and shorter.
    const int width = m_dialog->GetSize().GetWidth();
    const std::string longUrl = server().baseUrl() + "/url/" + std::string(80, 'x');
    answer("/app/larkspan/quickshare",
           testsrv::recordsXml("shares", "share", {{{"shareid", "60"}, {"shareurl", longUrl}}}));
    show("/alice/a.txt");
    EXPECT_EQ("Share link for: /alice/a.txt", m_dialog->GetTitle().utf8_string());
    EXPECT_EQ(longUrl, m_dialog->linkControl()->GetURL().utf8_string());
    EXPECT_EQ("/alice/a.txt", m_controller.getLocalPath());
    EXPECT_EQ("60", m_dialog->shownShareId());
    const int longWidth = m_dialog->GetSize().GetWidth();
    EXPECT_GT(longWidth, width);
    answer("/app/larkspan/quickshare", testsrv::recordsXml("shares", "share", {{{"shareid", "61"}, {"shareurl", "u"}}}));
    show("/alice/b.txt");
    EXPECT_LT(m_dialog->GetSize().GetWidth(), longWidth);
}

TEST_F(QuickShare, SharedPathGoesToTheAdvancedWindow) {
    show("/alice/docs");
    EXPECT_EQ((std::vector<DelegateCall>{{21, "advanced show", 0}}), m_calls);
    EXPECT_FALSE(m_dialog->IsShown());
    EXPECT_EQ("7", m_controller.getShareId());
    EXPECT_EQ(1u, server().journalFor("/core/getshareforpath").size());
    EXPECT_TRUE(server().journalFor("/app/larkspan/quickshare").empty());

    // Already visible for another share: it stays so, unchanged.
    show("/alice/plain.txt");
    ASSERT_TRUE(m_dialog->IsShown());
    const wxString title = m_dialog->GetTitle();
    show("/alice/report.txt");
    EXPECT_EQ(2u, m_calls.size());
    EXPECT_TRUE(m_dialog->IsShown());
    EXPECT_EQ(title, m_dialog->GetTitle());
    EXPECT_EQ("/alice/plain.txt", m_dialog->shownPath());
}

TEST_F(QuickShare, FailuresShowTheirBoxAndChangeNothing) {
    struct Case {
        std::string name;
        std::string path;
        std::string password;
        std::string text; // "" for no box
        std::string caption;
    };
    const std::vector<Case> cases = {
        {"missing item", "/alice/missing.txt", PASSWORD, "Server rejected share request : Item not found",
         "Cirvault Share"},
        {"bad password", "/alice/plain.txt", "wrong", "Failed to initialize connection", "Cirvault Share"},
    };
    for (const Case& k : cases) {
        ModalDialogRecorder boxes;
        show(k.path, k.password);
        ASSERT_EQ(1u, boxes.seen().size()) << k.name;
        EXPECT_EQ(k.text, boxes.seen()[0].text) << k.name;
        EXPECT_EQ(k.caption, boxes.seen()[0].caption) << k.name;
        EXPECT_EQ(wxICON_ERROR, boxes.seen()[0].icon) << k.name;
        EXPECT_EQ(std::vector<std::string>{"OK"}, boxes.seen()[0].buttons) << k.name;
        EXPECT_FALSE(m_dialog->IsShown()) << k.name;
        EXPECT_EQ("", m_dialog->shownPath()) << k.name;
        EXPECT_EQ("null", m_dialog->linkControl()->GetURL().utf8_string()) << k.name;
    }
    // An empty reason still gives the box, ending in the separator.
    answer("/app/larkspan/quickshare", testsrv::recordsXml("shares", "share", {}, {{"message", ""}}));
    ModalDialogRecorder boxes;
    show("/alice/plain.txt");
    ASSERT_EQ(1u, boxes.seen().size());
    EXPECT_EQ("Server rejected share request : ", boxes.seen()[0].text);
}

TEST_F(QuickShare, NonAsciiPathsAndReasonsReadUnchangedUnderTheCLocale) {
    std::setlocale(LC_ALL, "C");
    const std::string path = "/alice/R\xC3\xA9sum\xC3\xA9 & \xE6\x97\xA5.txt";
    server().writeFile(path, "x");
    show(path);
    ASSERT_TRUE(m_dialog->IsShown());
    EXPECT_EQ("Share link for: " + path, m_dialog->GetTitle().utf8_string());
    EXPECT_EQ(path, m_controller.getLocalPath());

    answer("/app/larkspan/quickshare",
           testsrv::recordsXml("shares", "share", {}, {{"message", "Fichier d\xC3\xA9j\xC3\xA0 partag\xC3\xA9"}}));
    ModalDialogRecorder boxes;
    show("/alice/plain.txt");
    ASSERT_EQ(1u, boxes.seen().size());
    EXPECT_EQ("Server rejected share request : Fichier d\xC3\xA9j\xC3\xA0 partag\xC3\xA9", boxes.seen()[0].text);
    std::setlocale(LC_ALL, "C.UTF-8");
}

TEST_F(QuickShare, CopyUrlPutsTheLinkOnTheClipboardAndNotifies) {
    show("/alice/plain.txt");
    ASSERT_TRUE(m_dialog->IsShown());
    click(10096);
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTextDataObject text;
    EXPECT_TRUE(wxTheClipboard->GetData(text));
    wxTheClipboard->Close();
    EXPECT_EQ(server().baseUrl() + "/url/share10", text.GetText().utf8_string());

    const char* log = std::getenv("DESKTOP_SESSION_NOTIFY_LOG");
    ASSERT_TRUE(log);
    EXPECT_TRUE(pumpUntil([&] { return readText(log).find("\"summary\": \"Success\"") != std::string::npos; }))
        << readText(log);
    EXPECT_NE(std::string::npos, readText(log).find("\"body\": \"URL copied to Clipboard\"")) << readText(log);
    EXPECT_TRUE(m_dialog->IsShown());
    // A share without a link: the clipboard keeps what it holds.
    answer("/app/larkspan/quickshare", testsrv::recordsXml("shares", "share", {{{"shareid", "70"}, {"shareurl", ""}}}));
    show("/alice/report-2.txt");
    ASSERT_EQ("", m_dialog->linkControl()->GetURL().utf8_string());
    click(10096);
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTextDataObject kept;
    EXPECT_TRUE(wxTheClipboard->GetData(kept));
    wxTheClipboard->Close();
    EXPECT_EQ(server().baseUrl() + "/url/share10", kept.GetText().utf8_string());
}

TEST_F(QuickShare, RemoveShareDeletesItAndHidesOnlyWhenTheServerAgrees) {
    show("/alice/plain.txt");
    ASSERT_TRUE(m_dialog->IsShown());
    // A refusal (the server answers "result" 0) keeps the window and the share.
    model([](testsrv::ShareData& d) { d.shares["10"].owner = "bob"; });
    ModalDialogRecorder boxes;
    click(10093);
    EXPECT_TRUE(m_dialog->IsShown());
    EXPECT_TRUE(shareExists("10"));
    EXPECT_TRUE(boxes.seen().empty());
    EXPECT_EQ(1u, server().journalFor("/core/deleteshare").size());

    model([](testsrv::ShareData& d) { d.shares["10"].owner = "alice"; });
    click(10093);
    EXPECT_FALSE(m_dialog->IsShown());
    EXPECT_FALSE(shareExists("10"));
    EXPECT_TRUE(boxes.seen().empty()) << "no confirmation";
}

TEST_F(QuickShare, RemoveShareActsOnTheShareShownHere) {
    show("/alice/plain.txt");
    ASSERT_TRUE(m_dialog->IsShown());
    // Another window looks share 9 up: it becomes the controller's current one.
    ASSERT_TRUE(m_controller.getShareForPath("/alice/report.txt"));
    ModalDialogRecorder boxes;
    click(10093);
    EXPECT_TRUE(boxes.seen().empty());
    EXPECT_FALSE(shareExists("10"));
    EXPECT_TRUE(shareExists("9"));
    EXPECT_FALSE(m_dialog->IsShown());
}

TEST_F(QuickShare, RemovingAShareGoneMeanwhileShowsABoxAndSendsNothing) {
    show("/alice/plain.txt");
    ASSERT_TRUE(m_dialog->IsShown());
    ASSERT_TRUE(m_controller.getShareForPath("/alice/report.txt"));
    model([](testsrv::ShareData& d) { d.shares.erase("10"); });
    server().clearJournal();
    ModalDialogRecorder boxes;
    click(10093);
    ASSERT_EQ(1u, boxes.seen().size());
    EXPECT_EQ("This share no longer exists.", boxes.seen()[0].text);
    EXPECT_EQ("Error", boxes.seen()[0].caption);
    EXPECT_TRUE(server().journalFor("/core/deleteshare").empty());
    EXPECT_TRUE(shareExists("9"));
    EXPECT_TRUE(m_dialog->IsShown());
}

TEST_F(QuickShare, AdvancedHidesFirstAndCloseHides) {
    show("/alice/plain.txt");
    ASSERT_TRUE(m_dialog->IsShown());
    click(10094);
    EXPECT_FALSE(m_dialog->IsShown());
    EXPECT_EQ((std::vector<DelegateCall>{{21, "advanced show", 0}}), m_calls);
    EXPECT_EQ(std::vector<bool>{false}, m_shownAtCall) << "hidden before the delegate runs";

    server().writeFile("/alice/b.txt", "b");
    server().writeFile("/alice/c.txt", "c");
    show("/alice/b.txt");
    ASSERT_TRUE(m_dialog->IsShown());
    click(wxID_CLOSE);
    EXPECT_FALSE(m_dialog->IsShown());

    // The window manager's close request hides it too; the object lives on.
    show("/alice/c.txt");
    ASSERT_TRUE(m_dialog->IsShown());
    m_dialog->Close();
    EXPECT_TRUE(pumpUntil([&] { return !m_dialog->IsShown(); }));
    EXPECT_FALSE(m_dialog->IsBeingDeleted());
}

// Shown for the first time, the window's client area is cut by the
// toolkit's guess of the window manager's frame until the manager tells the
// real one: lower than the window's minimum for a moment. Then, and whenever
// the window is lower than its minimum, its buttons keep their height (the
// toolkit warns about each button it has to draw lower).
TEST_F(QuickShare, ButtonsKeepTheirHeightInAWindowLowerThanItsMinimum) {
    SqueezedButtonWatch watch(m_dialog);
    EXPECT_EQ(4u, watch.watched());
    show("/alice/plain.txt");
    ASSERT_TRUE(m_dialog->IsShown());
    // Up with the real frame: the window has grown to its minimum.
    const int minimum = m_dialog->GetSizer()->GetMinSize().GetHeight();
    EXPECT_TRUE(pumpUntil([&] {
        return m_dialog->IsShownOnScreen() && m_dialog->GetClientSize().GetHeight() >= minimum;
    })) << m_dialog->GetClientSize().GetHeight() << " < " << minimum;
    EXPECT_EQ(std::vector<std::string>{}, watch.seen());

    for (int cut : {5, 15, 25, 35})
        ASSERT_TRUE(layOutBelowMinimum(m_dialog, cut)) << cut;
    EXPECT_EQ(std::vector<std::string>{}, watch.seen());
}

TEST_F(QuickShare, OnlyWebLinksReachTheBrowser) {
    BrowserRecorder browser;
    answer("/app/larkspan/quickshare",
           testsrv::recordsXml("shares", "share", {{{"shareid", "50"}, {"shareurl", "file:///etc/passwd"}}}));
    show("/alice/plain.txt");
    ASSERT_TRUE(m_dialog->IsShown());
    EXPECT_EQ("file:///etc/passwd", m_dialog->linkControl()->GetURL().utf8_string());
    clickLink();

    const std::string web = server().baseUrl() + "/url/web";
    answer("/app/larkspan/quickshare", testsrv::recordsXml("shares", "share", {{{"shareid", "51"}, {"shareurl", web}}}));
    show("/alice/plain.txt");
    clickLink();
    // Launches are recorded in order: the only one is the web link.
    EXPECT_EQ(std::vector<std::string>{web}, browser.waitForLines(1));
}

} // namespace
