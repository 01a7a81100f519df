// The hub's notices and prompts: desktop notices as the notification daemon
// receives them, the clipboard, the delete-approval box and the box of a
// failed background sign-in, each through the engine-event path.
#include "AboutBox.h"
#include "DesktopNotice.h"
#include "FSEvents.h"
#include "JobDialogTestSupport.h"
#include "HubWindows.h"
#include "HubTestSupport.h"
#include "PictureTestSupport.h"
#include "WindowTestSupport.h"
#include "common/TextFiles.h"

#include <gdk/gdk.h>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdlib>
#include <sstream>

using namespace Orvane::Sync;

namespace {

// The Notify calls the session's recorder logged, one JSON line each.
std::vector<std::string> noticeLines() {
    const char* log = std::getenv("DESKTOP_SESSION_NOTIFY_LOG");
    std::vector<std::string> lines;
    if (log == nullptr)
        return lines;
    std::istringstream in(testfiles::readText(log));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// The line the recorder writes for a notice of this program (ASCII texts
// without quotes or backslashes): the product's name as the application's
// name and as the summary, the program's picture in the working folder as
// the icon.
std::string noticeLine(const std::string& body) {
    return "{\"app\": \"Cirvault\", \"summary\": \"Cirvault\", \"body\": \"" + body + "\", \"icon\": \"" +
           wxGetCwd().utf8_string() + "/syncindicator.png\"}";
}

// Saves the top right corner of the screen, where the notification daemon
// shows its notices.
std::string saveNoticeCorner(const std::string& name) {
    GdkWindow* root = gdk_get_default_root_window();
    const int width = gdk_window_get_width(root);
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(root, width - 420, 0, 420, 160);
    if (pixels == nullptr)
        return std::string();
    const std::string folder = std::string(DESKTOP_TEST_OUTPUT_DIR) + "/screenshots";
    wxFileName::Mkdir(wxString::FromUTF8(folder), 0755, wxPATH_MKDIR_FULL);
    const std::string path = folder + "/" + name + ".png";
    const bool saved = gdk_pixbuf_save(pixels, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixels);
    return saved ? path : std::string();
}

class Notices : public HubTest {
protected:
    // Posts a forced error notice as a marker and waits until the daemon has
    // it: every notice posted before it has then arrived or never will.
    std::vector<std::string> noticesUpToMarker() {
        // Each marker has a text of its own: the previous one, still the
        // last line, must not pass for it.
        static int markers = 0;
        const std::string marker = "marker " + std::to_string(++markers);
        engine.allErrorNotifications = true;
        postAndWait(SHOW_NOTIFICATION, marker, 2);
        EXPECT_TRUE(pumpUntil([&marker] {
            const auto lines = noticeLines();
            return !lines.empty() && lines.back() == noticeLine(marker);
        }));
        auto lines = noticeLines();
        lines.pop_back();
        return lines;
    }
};

// The notice names an icon that exists: the program's own drawn picture.
TEST(DesktopNoticeIcon, IsTheProgramsPictureInTheWorkingFolder) {
    const std::string icon = desktopNoticeIcon();
    EXPECT_EQ(wxGetCwd().utf8_string() + "/syncindicator.png", icon);
    EXPECT_TRUE(wxFileExists(wxString::FromUTF8(icon)));
    EXPECT_TRUE(isRealPicture(wxBitmap(wxString::FromUTF8(icon), wxBITMAP_TYPE_PNG)));
}

TEST_F(Notices, AnErrorWithNoticesOffButAllErrorsOnArrivesAsOneNotice) {
    observe();
    engine.notificationsEnabled = false;
    engine.allErrorNotifications = true;
    postAndWait(SHOW_NOTIFICATION, "Upload failed for report.txt", 2);
    ASSERT_TRUE(pumpUntil([] { return !noticeLines().empty(); }));
    EXPECT_EQ(std::vector<std::string>{noticeLine("Upload failed for report.txt")}, noticeLines());
}

TEST_F(Notices, WhatReachesTheDaemonByValueAndSwitch) {
    observe();
    struct Case {
        int value;
        bool enabled;
        std::string text;
        std::string body; // empty: no notice
    };
    const Case cases[] = {
        {1, true, "plan.pdf", "A link has been created and copied to your clipboard ready for sharing"},
        {1, true, "", "Failed to create share link for "},
        {1, false, "plan.pdf", ""},
        {0, false, "3 files synced", ""},
        {0, true, "3 files synced", "3 files synced"},
        {2, false, "disk full", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " " + std::to_string(c.value));
        // Counted behind a marker of its own, once every notice posted
        // before has arrived. The +1 is that marker, which the reading
        // drops.
        const std::size_t before = noticesUpToMarker().size() + 1;
        engine.notificationsEnabled = c.enabled;
        engine.allErrorNotifications = false;
        postAndWait(SHOW_NOTIFICATION, c.text, c.value);
        const auto lines = noticesUpToMarker();
        ASSERT_LE(before, lines.size());
        const std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
        if (c.body.empty())
            EXPECT_TRUE(added.empty());
        else
            EXPECT_EQ(std::vector<std::string>{noticeLine(c.body)}, added);
    }
}

TEST_F(Notices, MarkupInANameIsEscapedAndTheNoticeShows) {
    observe();
    postAndWait(SHOW_NOTIFICATION, "a & <b>.txt", 0);
    ASSERT_TRUE(pumpUntil([] { return !noticeLines().empty(); }));
    EXPECT_EQ(std::vector<std::string>{noticeLine("a &amp; &lt;b&gt;.txt")}, noticeLines());
    // The daemon shows it (an unescaped body would be refused as markup and
    // shown empty or not at all); a person checks the picture.
    std::string displayed;
    EXPECT_TRUE(pumpUntil([&] {
        FILE* count = ::popen("dunstctl count displayed 2>/dev/null", "r");
        char buffer[32] = {0};
        if (count) {
            if (::fgets(buffer, sizeof buffer, count) == nullptr)
                buffer[0] = 0;
            ::pclose(count);
        }
        displayed = buffer;
        return std::atoi(buffer) >= 1;
    })) << displayed;
    EXPECT_FALSE(saveNoticeCorner("notice-escaped-name").empty());
}

TEST_F(Notices, ErrorsGoToTheRecentLogShareLinkResultsDoNot) {
    observe();
    app().m_mainDialog = new WxMainDialog(wxID_ANY, "Settings", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    engine.notificationsEnabled = false;
    postAndWait(SHOW_NOTIFICATION, "info line", 0);
    postAndWait(SHOW_NOTIFICATION, "plan.pdf", 1);
    postAndWait(SHOW_NOTIFICATION, "error line", 2);
    postAndWait(SHOW_NOTIFICATION_RECENTLOGSWINDOW, "log only", 0);
    const std::string log = app().m_mainDialog->recentLog()->GetValue().utf8_string();
    const std::size_t info = log.find("info line");
    const std::size_t error = log.find("error line");
    const std::size_t only = log.find("log only");
    ASSERT_NE(std::string::npos, info) << log;
    ASSERT_NE(std::string::npos, error) << log;
    ASSERT_NE(std::string::npos, only) << log;
    EXPECT_LT(info, error);
    EXPECT_LT(error, only);
    EXPECT_EQ(std::string::npos, log.find("plan.pdf")) << log;
}

// A name from the server or the disk is shown as synccon shows it: a
// right-to-left override does not turn the notice around and a line break
// does not break it, in the notice and in the Recent Log alike.
TEST_F(Notices, ServerAndFileNamesAreShownEscapedInTheNoticeAndTheRecentLog) {
    observe();
    app().m_mainDialog = new WxMainDialog(wxID_ANY, "Settings", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    postAndWait(SHOW_NOTIFICATION, "Downloaded rlo\xE2\x80\xAEtxt.exe\nand more", 0);
    postAndWait(SHOW_NOTIFICATION_RECENTLOGSWINDOW, "Deleted Local File Object: a\rb", 0);
    ASSERT_TRUE(pumpUntil([] { return !noticeLines().empty(); }));
    // The recorder writes JSON: each backslash of the body doubled.
    EXPECT_EQ(std::vector<std::string>{noticeLine("Downloaded rlo\\\\u202Etxt.exe\\\\nand more")}, noticeLines());
    const std::string log = app().m_mainDialog->recentLog()->GetValue().utf8_string();
    EXPECT_NE(std::string::npos, log.find("Downloaded rlo\\u202Etxt.exe\\nand more")) << log;
    EXPECT_NE(std::string::npos, log.find("Deleted Local File Object: a\\rb")) << log;
    EXPECT_EQ(std::string::npos, log.find("\xE2\x80\xAE")) << log;
}

// The engine's notice of a folder copy taken up is shown with its own text,
// not as a share-link result.
TEST_F(Notices, AnEngineNoticeShowsItsOwnText) {
    observe();
    postNotice("Taken up as a copy: /home/u/Cirvault holds the marker", NOTICE_INFORMATION);
    ASSERT_TRUE(pumpUntil([] { return !noticeLines().empty(); }));
    EXPECT_EQ(std::vector<std::string>{noticeLine("Taken up as a copy: /home/u/Cirvault holds the marker")},
              noticeLines());
}

TEST_F(Notices, ALinkWithNonAsciiTextIsOnTheClipboard) {
    observe();
    const std::string link = "https://files.example/s/Z\xC3\xBCrich-\xE6\x97\xA5\xE6\x9C\xAC?k=1&x=\xE2\x9C\x93";
    postAndWait(COPY_CLIPBOARD, link, 0);
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTextDataObject text;
    EXPECT_TRUE(wxTheClipboard->GetData(text));
    wxTheClipboard->Close();
    EXPECT_EQ(link, text.GetText().utf8_string());
}

TEST_F(Notices, ApprovalYesHandsTheCountToTheEngineOnly) {
    observe();
    engine.running = true;
    ModalDialogRecorder boxes;
    boxes.answer({wxID_YES});
    postAndWait(DEL_CONFIRM, "", 250);
    ASSERT_EQ(1u, boxes.seen().size());
    const auto& box = boxes.seen()[0];
    EXPECT_EQ("Cirvault: Confirm Synchronization Change of Multiple Files", box.caption);
    EXPECT_EQ(0u, box.text.find("Synchronization is about to modify 250 files in the server.\n\n")) << box.text;
    EXPECT_NE(std::string::npos, box.text.find("Click 'No' to revert the files from the server.\n"));
    EXPECT_NE(std::string::npos, box.text.find("Closing this box counts as 'No'.\n"));
    EXPECT_EQ((std::vector<std::string>{"Yes", "No"}), box.buttons);
    EXPECT_EQ(wxICON_QUESTION, box.icon);
    EXPECT_EQ(std::vector<std::string>{"confirmDelete:true,250"}, engine.calls());
}

TEST_F(Notices, ApprovalNoStopsResetsAndStartsTheEngineInThatOrder) {
    observe();
    engine.running = true;
    ModalDialogRecorder boxes;
    boxes.answer({wxID_NO});
    postAndWait(DEL_CONFIRM, "", 250);
    const std::vector<std::string> expected = {"shutdown:true", "confirmDelete:false,250", "startup:true"};
    EXPECT_EQ(expected, engine.calls());
}

TEST_F(Notices, ApprovalWithTheEngineStoppedHasNoEffect) {
    observe();
    engine.running = false;
    for (int answer : {wxID_YES, wxID_NO}) {
        ModalDialogRecorder boxes;
        boxes.answer({answer});
        postAndWait(DEL_CONFIRM, "", 250);
        EXPECT_EQ(1u, boxes.seen().size());
    }
    EXPECT_TRUE(engine.calls().empty());
}

TEST_F(Notices, ASecondApprovalWhileTheBoxIsOpenIsDroppedAThirdAfterItOpensOne) {
    observe();
    engine.running = true;
    ModalDialogRecorder boxes;
    // While the first box is open, a second event arrives and is handled in
    // the box's own loop.
    boxes.answer({wxID_YES, "", [this] { postAndWait(DEL_CONFIRM, "", 300); }});
    postAndWait(DEL_CONFIRM, "", 250);
    EXPECT_EQ(1u, boxes.seen().size());
    EXPECT_EQ(std::vector<std::string>{"confirmDelete:true,250"}, engine.calls());
    boxes.answer({wxID_YES});
    postAndWait(DEL_CONFIRM, "", 400);
    EXPECT_EQ(2u, boxes.seen().size());
    EXPECT_EQ((std::vector<std::string>{"confirmDelete:true,250", "confirmDelete:true,400"}), engine.calls());
}

TEST_F(Notices, AFailedSignInWhileTheLoginWindowShowsDoesNothing) {
    observe();
    hub->Show();
    ASSERT_TRUE(pumpUntil([&] { return hub->IsShown(); }));
    ModalDialogRecorder boxes;
    postAndWait(SHOW_2FA_DIALOG, "", 0);
    EXPECT_TRUE(boxes.seen().empty());
    EXPECT_TRUE(engine.calls().empty());
}

TEST_F(Notices, FailedSignInsWhileHiddenGiveOneBoxStopTheEngineAndShowTheLoginWindow) {
    observe();
    engine.running = true;
    app().m_mainDialog = new WxMainDialog(wxID_ANY, "Settings", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    app().m_mainDialog->Show();
    ASSERT_FALSE(hub->IsShown());
    // Only the calls of the failed sign-ins count, not the main window's reading of the settings.
    engine.clearCalls();
    ModalDialogRecorder boxes;
    // Two more failures arrive while the box is open.
    boxes.answer({wxID_OK, "", [this] {
                      postAndWait(SHOW_2FA_DIALOG, "", 0);
                      postAndWait(SHOW_2FA_DIALOG, "", 0);
                  }});
    postAndWait(SHOW_2FA_DIALOG, "", 0);
    ASSERT_EQ(1u, boxes.seen().size());
    EXPECT_EQ("Failed to Login with credentials, please relogin", boxes.seen()[0].text);
    EXPECT_EQ("Cirvault Sync: Error", boxes.seen()[0].caption);
    EXPECT_EQ(wxICON_ERROR, boxes.seen()[0].icon);
    EXPECT_EQ(std::vector<std::string>{"shutdown:false"}, engine.calls());
    EXPECT_TRUE(hub->IsShown());
    EXPECT_FALSE(app().m_mainDialog->IsShown());
}

// The About box: the program's picture, the title as heading and the
// version, wide enough that the title bar shows the whole title; shown
// modally by the hub.
TEST_F(Notices, AboutBoxShowsThePictureTheTitleAndTheVersion) {
    struct AboutHook : ModalDialogRecorder {
        std::string version;
        bool realPicture = false;
        wxSize size;
        std::string shot;
        bool sized = false;
        bool fits = false;
        int Enter(wxDialog* dialog) override {
            auto* box = dynamic_cast<AboutBox*>(dialog);
            if (!box)
                return ModalDialogRecorder::Enter(dialog);
            version = box->textLabel()->GetLabel().utf8_string();
            realPicture = isRealPicture(box->picture()->GetBitmap());
            box->Show();
            // The window manager's frame arrives after the map: until the
            // toolkit has taken it in, the size it reports is a stand-in
            // (a busy machine showed 4x26), not the laid-out box. Then the
            // box holds its content as the toolkit measures it on the
            // screen: the heading whole.
            sized = shownAndSized(box);
            fits = pumpUntil([&] {
                const wxSize need = box->GetSizer()->GetMinSize();
                const wxSize have = box->GetClientSize();
                return have.x >= need.x && have.y >= need.y;
            });
            shot = snapWhenDrawn(box, "about-box");
            size = box->GetSize();
            box->Hide();
            ModalDialogRecorder::Enter(dialog);
            return wxID_OK;
        }
    } hook;
    hub->ShowAbout();
    ASSERT_EQ(1u, hook.seen().size());
    EXPECT_EQ("Cirvault Sync App", hook.seen()[0].caption);
    EXPECT_EQ("v21.3.0.7484", hook.version);
    EXPECT_TRUE(hook.realPicture);
    EXPECT_TRUE(hook.sized);
    EXPECT_TRUE(hook.fits);
    EXPECT_FALSE(hook.shot.empty());
    // The title's width and the title bar's buttons fit.
    EXPECT_GE(hook.size.GetWidth(), hub->GetTextExtent("Cirvault Sync App").GetWidth() + 120) << hook.size.GetWidth();
    EXPECT_GT(hook.size.GetHeight(), 115);
    std::printf("screenshot: %s\n", hook.shot.c_str());
}

} // namespace
