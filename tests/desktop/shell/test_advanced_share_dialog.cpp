// The advanced share window against the test server, in the test desktop
// session: what a refresh shows for public and private, folder and file
// shares; the status line; what "Update" sends (limits, expiry, password,
// name); switching public and private, the access presets and removing the
// share, each accepted and refused; the link editor and the link e-mail
// window run modally for real; copying and opening the link.
#include "DialogAdvancedShare.h"
#include "EditURL.h"
#include "EmailShareLink.h"
#include "ItemModel.h"
#include "SharingTestSupport.h"
#include "PictureTestSupport.h"
#include "WindowTestSupport.h"
#include "common/TextFiles.h"

#include <gtest/gtest.h>

#include <Poco/URI.h>

#include <wx/bmpbuttn.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/clipbrd.h>
#include <wx/datectrl.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <gtk/gtk.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

using testsrv::Fault;

namespace {

using testfiles::readText;

// These numbers have to match the ids of the dialog's controls, since the helpers find controls
// through FindWindow(). control() reports an id that finds nothing, but shown() just answers
// false, so a check that something is hidden depends on the right number here.
const int ID_URL_FIELD = 10001;
const int ID_EVERYONE = 10002;
const int ID_SELECTED = 10003;
const int ID_EDIT_LINK = 10004;
const int ID_DATE_PICKER = 10005;
const int ID_SHARE_NAME = 10006;
const int ID_UPDATE = 10007;
const int ID_REMOVE_SHARE = 10008;
const int ID_EXIT = 10009;
const int ID_ACCESS_CHOICE = 10010;
const int ID_DOWNLOAD_BOX = 10015;
const int ID_PASSWORD_BOX = 10021;
const int ID_DOWNLOAD_FIELD = 10022;
const int ID_PASSWORD_FIELD = 10023;
const int ID_COPY = 10024;
const int ID_EXPIRY_BOX = 10025;
const int ID_NOTIFICATION_BOX = 10029;
const int ID_UPLOAD_BOX = 10030;
const int ID_UPLOAD_FIELD = 10031;
const int ID_OPEN = 10033;
const int ID_EMAIL = 10037;

using Form = std::map<std::string, std::string>;

// Splits at '&' and at the first '=' before decoding, so an encoded '&' or '=' inside a value
// stays part of it. "sharename=Docs%202&sharepassword=" gives "Docs 2" and an empty password. A
// field sent empty is thus in the map and a field not sent is missing, a difference the password
// tests rely on. If a name repeats, the last value wins.
Form formOf(const std::string& body) {
    Form form;
    std::istringstream in(body);
    std::string pair;
    while (std::getline(in, pair, '&')) {
        const std::size_t eq = pair.find('=');
        // Declared inside the loop on purpose: Poco::URI::decode() appends to its output string,
        // so reused strings would carry the previous pair along.
        std::string name, value;
        Poco::URI::decode(pair.substr(0, eq), name);
        // Without an '=' the value stays empty. The check is needed because npos + 1 wraps to 0
        // and substr() would then return the whole pair as the value.
        if (eq != std::string::npos)
            Poco::URI::decode(pair.substr(eq + 1), value);
        form[name] = value;
    }
    return form;
}

// Lets the link editor and the link e-mail window run their modal loop for
// real and calls the test's function inside it (the window is ended after
// it if the function left it running); every other box is recorded and
// answered as by ModalDialogRecorder.
class ModalRunner : public ModalDialogRecorder {
public:
    // Called from within the modal loop of the link editor or the e-mail window. Boxes that open
    // while it runs pass through Enter() again and are recorded and answered there, so a test can
    // provoke error boxes from inside the window.
    std::function<void(wxDialog*)> onRun;
    // Called as the window's modal run ends, before ShowModal returns.
    std::function<void(wxDialog*)> onExit;
    // Counts the openings of those two windows, not of other boxes. A value of 0 therefore shows
    // that neither of them came up.
    int runs = 0;

protected:
    int Enter(wxDialog* dialog) override {
        // Anything that is not one of the two windows goes to the base class, which answers it
        // without a real modal run.
        if (!dynamic_cast<EditURL*>(dialog) && !dynamic_cast<EmailShareLink*>(dialog))
            return ModalDialogRecorder::Enter(dialog);
        ++runs;
        // The dialog's own loop is not running yet when wxWidgets calls Enter(), so the work is
        // queued and picked up once the loop starts. The lambda holds this and the dialog pointer;
        // both stay valid because the click that opened the window returns only after the modal
        // run.
        wxTheApp->CallAfter([this, dialog] {
            if (onRun)
                onRun(dialog);
            // The test's function may have closed the window already, and EndModal() must not be
            // called on a dialog that is no longer modal. If it left the window open, it is ended
            // here so that the test cannot hang.
            if (dialog->IsModal())
                dialog->EndModal(wxID_CANCEL);
        });
        // For a wxModalDialogHook, wxID_NONE means that the dialog is to be shown as usual;
        // another value would be returned from ShowModal() in its place.
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        if ((dynamic_cast<EditURL*>(dialog) || dynamic_cast<EmailShareLink*>(dialog)) && onExit)
            onExit(dialog);
    }
};

// Sends the event to the window, not to the button, and processes it at once. When it returns, the
// handler has finished, including a modal dialog it ran. The button's enabled state plays no part,
// so tests that care about it check IsEnabled() separately.
void clickIn(wxWindow* window, int id) {
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(window);
    window->GetEventHandler()->ProcessEvent(event);
}

// Counts the pixels of the window's screenshot close to a colour; saves it.
long shotPixels(wxWindow* window, const std::string& name, const wxColour& colour) {
    // Returns -1 when no screenshot could be saved. That fails the comparisons in shootWhenDrawn()
    // just as a window not yet drawn does, and polling goes on.
    const std::string shot = saveScreenshot(window, name);
    if (shot.empty())
        return -1;
    const wxImage image(wxString::FromUTF8(shot), wxBITMAP_TYPE_PNG);
    long n = 0;
    const long total = long(image.GetWidth()) * image.GetHeight();
    const unsigned char* p = image.GetData();
    for (long i = 0; p && i < total; ++i, p += 3) {
        // A pixel counts when each channel differs by less than 12. For the red of the status
        // line, 217, 83, 79, red may lie between 206 and 228. That absorbs small rendering
        // differences while keeping it apart from the green line. The pointer moves on by three
        // bytes, one RGB pixel.
        if (std::abs(p[0] - colour.Red()) < 12 && std::abs(p[1] - colour.Green()) < 12 &&
            std::abs(p[2] - colour.Blue()) < 12)
            ++n;
    }
    return n;
}

// Saves the screenshot once the window is drawn: white over most of it, and
// some pixels of the colour given.
bool shootWhenDrawn(wxWindow* window, const std::string& name, const wxColour& mark) {
    // First waits until the window is on screen, since a picture taken earlier would have nothing
    // to show.
    if (!pumpUntil([&] { return window->IsShownOnScreen(); }))
        return false;
    return pumpUntil([&] {
        const wxRect r = window->GetScreenRect();
        // Each poll takes new screenshots until more than a third of the window is white and at
        // least one pixel has the mark's colour. For a window of 400 x 300 that is more than 40000
        // white pixels. With white as the mark, the second condition follows from the first.
        return shotPixels(window, name, *wxWHITE) > long(r.width) * r.height / 3 &&
               shotPixels(window, name, mark) > 0;
    });
}

// The radio buttons below a widget of the toolkit, in order.
void collectRadioButtons(GtkWidget* widget, std::vector<GtkWidget*>& found) {
    // A GTK radio button is a container too, so this test has to come first; otherwise the walk
    // would go down into the button's label. Children are visited depth first in container order.
    if (GTK_IS_RADIO_BUTTON(widget)) {
        found.push_back(widget);
        return;
    }
    if (!GTK_IS_CONTAINER(widget))
        return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c != nullptr; c = c->next)
        collectRadioButtons(GTK_WIDGET(c->data), found);
    // gtk_container_get_children() gives the caller a new list but not the widgets in it, so the
    // list is freed and the children are left alone.
    g_list_free(children);
}

// Owns one dialog for the whole test and connects it to the test server through m_controller. The
// usual path is to change the server's records with model(), show() a path, work the controls
// through the helpers, and then compare the requests sent and the server's records with what the
// window shows.
class AdvancedShare : public SharingFixture {
protected:
    void SetUp() override {
        SharingFixture::SetUp();
        // The connection has to stand before the dialog is built on the controller. If this fails,
        // m_dialog stays null and the delete in TearDown() does nothing.
        ASSERT_TRUE(m_controller.initializeConnection(settings(), "Tessary", {}));
        m_dialog = new DialogAdvancedShare(&m_controller, nullptr, 10000, "Advanced Sharing Dialog", wxPoint(400, 400),
                                           wxSize(400, 300),
                                           wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxTAB_TRAVERSAL |
                                               wxSTAY_ON_TOP);
    }
    void TearDown() override {
        // The dialog goes first, while the controller it points to and what the base fixture set
        // up are still there.
        delete m_dialog;
        SharingFixture::TearDown();
    }

    // Makes the path's share the controller's current one and shows it.
    void show(const std::string& path, bool isFolder) {
        // Makes the share current in the controller, which the dialog then reads in Show(). A
        // failed ASSERT here leaves this helper and not the calling test, so tests that depend on
        // the window check it themselves.
        ASSERT_TRUE(m_controller.getShareForPath(path));
        wxThreadEvent event;
        m_dialog->Show(event, isFolder);
    }

    template <typename T>
    T* control(int id) {
        // A missing id and a control of another type both give null, with a failure that names the
        // id. The check is not fatal, since a function that returns a value cannot use ASSERT.
        T* found = dynamic_cast<T*>(m_dialog->FindWindow(id));
        EXPECT_NE(nullptr, found) << id;
        return found;
    }
    void click(int id) { clickIn(m_dialog, id); }
    // SetSelection() from code raises no event in wxWidgets, so the event is built and sent by
    // hand. The control is changed first, because the handler may read either the event or the
    // control. pickRadio() and pickPreset() work the same way, while type() needs no such event:
    // SetValue() on a text field reports the change itself.
    void choose(int radioBoxId, int selection) {
        control<wxRadioBox>(radioBoxId)->SetSelection(selection);
        wxCommandEvent event(wxEVT_RADIOBOX, radioBoxId);
        event.SetInt(selection);
        event.SetEventObject(m_dialog);
        m_dialog->GetEventHandler()->ProcessEvent(event);
    }
    void pickRadio(int id) {
        control<wxRadioButton>(id)->SetValue(true);
        wxCommandEvent event(wxEVT_RADIOBUTTON, id);
        event.SetInt(1);
        event.SetEventObject(m_dialog);
        m_dialog->GetEventHandler()->ProcessEvent(event);
    }
    void pickPreset(int index) {
        control<wxChoice>(ID_ACCESS_CHOICE)->SetSelection(index);
        wxCommandEvent event(wxEVT_CHOICE, ID_ACCESS_CHOICE);
        event.SetInt(index);
        event.SetEventObject(m_dialog);
        m_dialog->GetEventHandler()->ProcessEvent(event);
    }
    // Types into a field as the user would (the field reports the change).
    void type(int id, const std::string& text) { control<wxTextCtrl>(id)->SetValue(wxString::FromUTF8(text)); }
    std::string text(int id) { return control<wxTextCtrl>(id)->GetValue().utf8_string(); }
    // IsShown() tells the control's own flag and not whether its parents are visible, so a hidden
    // row is recognised without waiting for the window to be drawn.
    bool shown(int id) { return m_dialog->FindWindow(id) && m_dialog->FindWindow(id)->IsShown(); }
    int selection(int id) { return control<wxRadioBox>(id)->GetSelection(); }

    // The forms of the requests sent to a path, decoded.
    std::vector<Form> sent(const std::string& path) {
        // Requests come in the order in which the server received them and add up until
        // clearJournal(). Tests therefore either clear the journal before the step of interest or
        // index the later form, as in forms[1].
        std::vector<Form> forms;
        for (const auto& entry : server().journalFor(path))
            forms.push_back(formOf(entry.body));
        return forms;
    }
    testsrv::Share share(const std::string& id) {
        // Returns a copy of the record as it is at this moment; call it again after a further
        // request. An id without a share throws in at(), so use shareExists() to ask whether one
        // is there.
        return model([&](testsrv::ShareData& d) { return d.shares.at(id); });
    }
    bool shareExists(const std::string& id) {
        return model([&](testsrv::ShareData& d) { return d.find(id) != nullptr; });
    }
    // Changes the server's record alone. The window learns of it at its next refresh, so call this
    // before show() or UpdateDialog().
    void makePrivate(const std::string& id) {
        model([&](testsrv::ShareData& d) { d.shares[id].allowPublicAccess = 0; });
    }

    SharingController m_controller;
    DialogAdvancedShare* m_dialog = nullptr;
};

// Covers what a refresh makes of a folder record. The size limit is shown in whole units of 1000:
// 1999 becomes "1" under "Limited", and 999 becomes 0, which is shown as "Unlimited" with the
// field hidden.
TEST_F(AdvancedShare, PublicFolderShareShowsTheChoiceThePasswordAndTheUploadControls) {
    model([](testsrv::ShareData& d) {
        d.shares["7"].sizeLimit = "1999";
        d.shares["7"].allowPublicViewOnly = 1;
    });
    ModalDialogRecorder boxes;
    show("/alice/docs", true);
    EXPECT_TRUE(boxes.seen().empty());
    ASSERT_TRUE(m_dialog->IsShown());
    EXPECT_EQ("Manage share for folder - docs", m_dialog->GetTitle().utf8_string());
    EXPECT_EQ(server().baseUrl() + "/url/docs-link", text(ID_URL_FIELD));
    EXPECT_FALSE(control<wxTextCtrl>(ID_URL_FIELD)->IsEnabled());
    EXPECT_EQ("docs", text(ID_SHARE_NAME));
    EXPECT_EQ("/alice/docs", m_dialog->sharedItemLabel()->GetLabel().utf8_string());
    EXPECT_TRUE(control<wxRadioButton>(ID_EVERYONE)->GetValue());
    EXPECT_FALSE(control<wxRadioButton>(ID_SELECTED)->GetValue());
    EXPECT_TRUE(shown(ID_ACCESS_CHOICE));
    EXPECT_EQ(3, control<wxChoice>(ID_ACCESS_CHOICE)->GetSelection()) << "View Only";
    EXPECT_TRUE(shown(ID_PASSWORD_BOX));
    EXPECT_EQ(0, selection(ID_PASSWORD_BOX)) << "Yes";
    EXPECT_TRUE(shown(ID_PASSWORD_FIELD));
    EXPECT_EQ("pw", text(ID_PASSWORD_FIELD));
    EXPECT_EQ("pw", m_dialog->sharePassword());
    EXPECT_TRUE(shown(ID_UPLOAD_BOX));
    EXPECT_EQ(1, selection(ID_UPLOAD_BOX)) << "Limited";
    EXPECT_TRUE(shown(ID_UPLOAD_FIELD));
    EXPECT_EQ("1", text(ID_UPLOAD_FIELD)) << "1999 in the server's unit";
    EXPECT_FALSE(shown(ID_DOWNLOAD_BOX));
    EXPECT_TRUE(shown(ID_NOTIFICATION_BOX));
    EXPECT_EQ(0, selection(ID_NOTIFICATION_BOX)) << "notifications on";
    EXPECT_EQ(0, selection(ID_EXPIRY_BOX));
    EXPECT_FALSE(shown(ID_DATE_PICKER));
    EXPECT_FALSE(control<wxButton>(ID_UPDATE)->IsEnabled());
    EXPECT_FALSE(m_dialog->statusText()->IsShown());
    EXPECT_TRUE(shootWhenDrawn(m_dialog, "advanced_share_public_folder", *wxWHITE));

    // 999 is below a megabyte: "Unlimited", the field hidden.
    model([](testsrv::ShareData& d) { d.shares["7"].sizeLimit = "999"; });
    // Reads the share from the server again without going through Show(), so the same open window
    // has to move from limited to unlimited.
    m_dialog->UpdateDialog();
    EXPECT_EQ(0, selection(ID_UPLOAD_BOX));
    EXPECT_FALSE(shown(ID_UPLOAD_FIELD));
}

// The link row's buttons show only pictures: each is a real picture of the
// desktop's icon theme, with a tooltip and an accessible name; "Remove
// Share" carries the theme's trash picture beside its text.
TEST_F(AdvancedShare, IconButtonsShowThemePicturesAndAreNamed) {
    show("/alice/docs", true);
    ASSERT_TRUE(m_dialog->IsShown());
    // Each text is used twice, for the tooltip and for the accessible name, so the two cannot
    // drift apart without failing here.
    const std::pair<int, const char*> buttons[] = {{ID_COPY, "Copy URL to Clipboard"},
                                                   {ID_OPEN, "Open URL"},
                                                   {ID_EDIT_LINK, "Customize share link"},
                                                   {ID_EMAIL, "Send link via Email"}};
    for (const auto& [id, name] : buttons) {
        auto* button = control<wxBitmapButton>(id);
        ASSERT_NE(nullptr, button) << name;
        EXPECT_TRUE(isRealPicture(button->GetBitmapLabel())) << name;
        EXPECT_EQ(name, button->GetToolTipText().utf8_string());
        EXPECT_EQ(name, accessibleName(button));
    }
    EXPECT_TRUE(isRealPicture(control<wxButton>(ID_REMOVE_SHARE)->GetBitmapLabel()));
    EXPECT_TRUE(shootWhenDrawn(m_dialog, "advanced_share_pictures", *wxWHITE));
}

// Lower than its minimum (as when it comes up under the toolkit's guess of
// the window manager's frame), the window keeps its buttons, the icon-only
// ones of the link row too, at their height.
TEST_F(AdvancedShare, ButtonsKeepTheirHeightInAWindowLowerThanItsMinimum) {
    // Set on the dialog before it is first shown, so that layouts from the very first one are
    // covered. The expected 13 are 4 link icons, 3 main buttons and 2 times 3 on the pages.
    SqueezedButtonWatch watch(m_dialog);
    // The link row's four icons, Update, Remove Share, Exit and the three
    // of each of the two pages.
    EXPECT_EQ(13u, watch.watched());
    show("/alice/docs", true);
    ASSERT_TRUE(pumpUntil([&] { return m_dialog->IsShownOnScreen(); }));
    // Lays the window out with several amounts cut from its minimum height, and the watch gathers
    // what it sees across all of them. The comparison with an empty list at the end prints the
    // entries that broke the rule.
    for (int cut : {5, 15, 25, 35})
        ASSERT_TRUE(layOutBelowMinimum(m_dialog, cut)) << cut;
    EXPECT_EQ(std::vector<std::string>{}, watch.seen());
}

// The window as a public file share (download limit shown, "Restrict to"
// chosen) and as a public folder share with an expiry date: each shown
// radio box gets at least the size it asks for and lies inside the window,
// its items inside its frame, and the window lies whole on the screen (the
// test desktop_layout_1280x800 runs this on a 1280 x 800 screen).
TEST_F(AdvancedShare, LayoutEveryShownBoxHoldsItsItemsInsideTheWindow) {
    // The limits are there to bring out the optional fields: with a download limit on share 9 and
    // a size limit on share 7, both limit fields are shown and get measured.
    model([](testsrv::ShareData& d) {
        d.shares["9"].maxDownloads = "5";
        d.shares["9"].downloadCount = 2;
        d.shares["7"].sizeLimit = "1999";
    });
    // The usable area of the first display. Its size goes into the names of the screenshots, so
    // runs on screens of different size keep separate pictures.
    const wxRect area = wxDisplay(0u).GetClientArea();
    const std::string screen = std::to_string(area.width) + "x" + std::to_string(area.height);
    struct Case {
        const char* what;
        const char* path;
        bool folder;
        std::string shot;
    };
    // The order matters. The folder is shown in the same dialog after the file, which lets the
    // folder case check that the file's download controls have been hidden again.
    const Case cases[] = {{"file", "/alice/report.txt", false, "advanced_share_layout_file_" + screen},
                          {"folder", "/alice/docs", true, "advanced_share_layout_folder_" + screen}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        show(c.path, c.folder);
        if (!c.folder) {
            ASSERT_EQ(1, selection(ID_DOWNLOAD_BOX)) << "Restrict to";
            EXPECT_FALSE(shown(ID_UPLOAD_BOX));
        } else {
            // The file's download limit shown before is gone.
            EXPECT_FALSE(shown(ID_DOWNLOAD_BOX));
            EXPECT_FALSE(shown(ID_DOWNLOAD_FIELD));
            EXPECT_FALSE(m_dialog->downloadCountLabel()->IsShown());
            // Chosen in the window because share 7 is given no expiry above. It brings up the date
            // picker, which is then measured along with the other fields.
            choose(ID_EXPIRY_BOX, 1);
        }
        ASSERT_TRUE(pumpUntil([&] { return m_dialog->IsShownOnScreen(); }));
        // Boxes shown by the refresh get their place at the toolkit's next
        // layout pass.
        const bool laidOut = pumpUntil([&] {
            // Polled until each shown box has been given at least its minimum width. Measuring
            // earlier would find allocations from before the refresh and report boxes as too
            // narrow that are about to be laid out.
            for (int id : {ID_EXPIRY_BOX, ID_UPLOAD_BOX, ID_DOWNLOAD_BOX, ID_NOTIFICATION_BOX, ID_PASSWORD_BOX}) {
                auto* box = dynamic_cast<wxRadioBox*>(m_dialog->FindWindow(id));
                GtkAllocation a;
                if (box != nullptr && box->IsShown()) {
                    gtk_widget_get_allocation(box->m_widget, &a);
                    if (a.width < box->GetMinSize().GetWidth())
                        return false;
                }
            }
            return true;
        });
        EXPECT_TRUE(laidOut);
        // Starts at 0,0 because GetRect() gives positions relative to the parent and not to the
        // screen.
        const wxRect client(wxPoint(0, 0), m_dialog->GetClientSize());
        for (int id : {ID_EXPIRY_BOX, ID_UPLOAD_BOX, ID_DOWNLOAD_BOX, ID_NOTIFICATION_BOX, ID_PASSWORD_BOX}) {
            auto* box = control<wxRadioBox>(id);
            // Which boxes are visible depends on the share, so hidden ones are skipped here; the
            // checks above already state which must be hidden.
            if (box == nullptr || !box->IsShown())
                continue;
            const wxSize best = box->GetBestSize();
            EXPECT_GE(box->GetSize().GetWidth(), best.GetWidth()) << id;
            EXPECT_GE(box->GetSize().GetHeight(), best.GetHeight()) << id;
            EXPECT_TRUE(client.Contains(box->GetRect())) << id;
            // The frame's label and each item get their natural width and
            // lie inside the frame.
            GtkWidget* frame = box->m_widget;
            GtkAllocation outer;
            gtk_widget_get_allocation(frame, &outer);
            std::vector<GtkWidget*> parts;
            // The frame's label is measured like an item, since it can be cut off too. That makes
            // one part more than the box has items: two choices give three parts. A count that
            // does not match means that something was missed and the loop below would prove too
            // little.
            if (GTK_IS_FRAME(frame) && gtk_frame_get_label_widget(GTK_FRAME(frame)) != nullptr)
                parts.push_back(gtk_frame_get_label_widget(GTK_FRAME(frame)));
            collectRadioButtons(frame, parts);
            EXPECT_EQ(box->GetCount() + 1, parts.size()) << id;
            for (GtkWidget* part : parts) {
                GtkAllocation a;
                gtk_widget_get_allocation(part, &a);
                int minimum = 0, natural = 0;
                gtk_widget_get_preferred_width(part, &minimum, &natural);
                // An allocation below the natural width means that the text does not fit. The
                // natural width is used instead of the minimum, which a widget may reach by giving
                // up part of its text.
                EXPECT_GE(a.width, natural) << id << " " << G_OBJECT_TYPE_NAME(part) << " clipped";
                EXPECT_TRUE(a.x >= outer.x && a.y >= outer.y && a.x + a.width <= outer.x + outer.width &&
                            a.y + a.height <= outer.y + outer.height)
                    << id << " " << G_OBJECT_TYPE_NAME(part) << " at " << a.x << "," << a.y << " " << a.width
                    << "x" << a.height << " outside " << outer.x << "," << outer.y << " " << outer.width << "x"
                    << outer.height;
            }
        }
        for (int id : {ID_DOWNLOAD_FIELD, ID_UPLOAD_FIELD, ID_DATE_PICKER, ID_UPDATE, ID_REMOVE_SHARE, ID_EXIT}) {
            wxWindow* w = m_dialog->FindWindow(id);
            if (w != nullptr && w->IsShown()) {
                EXPECT_TRUE(client.Contains(w->GetRect())) << id;
            }
        }
        // Checks the whole window in screen coordinates, where the checks before this were about
        // the controls inside it.
        EXPECT_TRUE(area.Contains(m_dialog->GetScreenRect())) << screen;
        EXPECT_TRUE(shootWhenDrawn(m_dialog, c.shot, *wxWHITE));
    }
}

TEST_F(AdvancedShare, PrivateFileShareHidesTheDownloadAndPasswordRows) {
    makePrivate("9");
    // The record has both a download limit and a password, so the rows hidden below are hidden
    // because the share is private and not for lack of data. The empty journal then shows that the
    // password was not even asked for.
    model([](testsrv::ShareData& d) {
        d.shares["9"].maxDownloads = "5";
        d.shares["9"].password = "secret9";
    });
    show("/alice/report.txt", false);
    EXPECT_EQ("Manage share for file - report.txt", m_dialog->GetTitle().utf8_string());
    EXPECT_FALSE(control<wxRadioButton>(ID_EVERYONE)->GetValue());
    EXPECT_TRUE(control<wxRadioButton>(ID_SELECTED)->GetValue());
    for (int id : {ID_PASSWORD_BOX, ID_PASSWORD_FIELD, ID_DOWNLOAD_BOX, ID_DOWNLOAD_FIELD, ID_ACCESS_CHOICE,
                   ID_UPLOAD_BOX, ID_UPLOAD_FIELD})
        EXPECT_FALSE(shown(id)) << id;
    EXPECT_FALSE(m_dialog->downloadCountLabel()->IsShown());
    EXPECT_EQ("", m_dialog->sharePassword()) << "a private share's password is not read";
    EXPECT_TRUE(server().journalFor("/core/getsharepassword").empty());
    EXPECT_TRUE(shootWhenDrawn(m_dialog, "advanced_share_private_file", *wxWHITE));
}

TEST_F(AdvancedShare, NoShareRecordGivesTheNotFoundTitle) {
    ASSERT_TRUE(m_controller.getShareForPath("/alice/report.txt"));
    // The share is made current first, while the server still knows it. From here on the lookup by
    // id answers with no records, so the controller has a current share that the dialog cannot
    // read.
    answer("/core/getshareforid", testsrv::recordsXml("shares", "share", {}));
    for (bool folder : {false, true}) {
        wxThreadEvent event;
        m_dialog->Show(event, folder);
        EXPECT_EQ(std::string(folder ? "Manage share for folder - " : "Manage share for file - ") + "not found",
                  m_dialog->GetTitle().utf8_string());
        EXPECT_EQ("not found", text(ID_URL_FIELD));
        EXPECT_EQ("not found", text(ID_SHARE_NAME));
        EXPECT_FALSE(shown(ID_NOTIFICATION_BOX));
    }
}

// Takes the status line through its states by calling its method directly, without a request to
// the server. The steps build on one another: what FAILED leaves behind, for example, depends on
// the red state set just before it.
TEST_F(AdvancedShare, StatusLineRedGreenAndHidden) {
    show("/alice/docs", true);
    ASSERT_TRUE(pumpUntil([&] { return m_dialog->IsShownOnScreen(); }));
    wxStaticText* status = m_dialog->statusText();
    wxButton* update = control<wxButton>(ID_UPDATE);

    // Pending changes stay visible until something is done about them: Update is enabled and no
    // timer runs. The saved state is the opposite, with Update disabled and a single timer of
    // 10000 ms that hides the line.
    m_dialog->HandleTextDisplayforUserChanges(DialogAdvancedShare::E_USER_CHANGES_PENDING);
    EXPECT_TRUE(status->IsShown());
    EXPECT_EQ(" Unsaved changes. Click 'Update' to save. ", status->GetLabel().utf8_string());
    EXPECT_EQ(wxColour(217, 83, 79), status->GetBackgroundColour());
    EXPECT_EQ(*wxWHITE, status->GetForegroundColour());
    EXPECT_TRUE(update->IsEnabled());
    EXPECT_FALSE(m_dialog->hideTimer()->IsRunning());
    EXPECT_TRUE(shootWhenDrawn(m_dialog, "advanced_share_status_unsaved", wxColour(217, 83, 79)));

    m_dialog->HandleTextDisplayforUserChanges(DialogAdvancedShare::E_USER_CHANGES_SAVED);
    EXPECT_TRUE(status->IsShown());
    EXPECT_EQ(" Changes saved successfully. ", status->GetLabel().utf8_string());
    EXPECT_EQ(wxColour(92, 184, 92), status->GetBackgroundColour());
    EXPECT_FALSE(update->IsEnabled());
    EXPECT_TRUE(m_dialog->hideTimer()->IsRunning());
    EXPECT_EQ(10000, m_dialog->hideTimer()->GetInterval());
    EXPECT_TRUE(m_dialog->hideTimer()->IsOneShot());
    EXPECT_TRUE(shootWhenDrawn(m_dialog, "advanced_share_status_saved", wxColour(92, 184, 92)));

    // The timer's handler hides it.
    wxTimerEvent expiry(*m_dialog->hideTimer());
    // The handler is called by hand, so the test does not have to wait out the ten seconds.
    m_dialog->onSavedChangesTextHideTimerExpiry(expiry);
    EXPECT_FALSE(status->IsShown());

    // An edit while green stops the timer; red stays.
    m_dialog->HandleTextDisplayforUserChanges(DialogAdvancedShare::E_USER_CHANGES_SAVED);
    // Typing raises the field's change event, which has to turn the green line red. A timer left
    // running would later hide the unsaved warning.
    type(ID_SHARE_NAME, "docs 2");
    EXPECT_FALSE(m_dialog->hideTimer()->IsRunning());
    EXPECT_TRUE(status->IsShown());
    EXPECT_EQ(wxColour(217, 83, 79), status->GetBackgroundColour());

    // A failure hides it and leaves "Update" as it was.
    m_dialog->HandleTextDisplayforUserChanges(DialogAdvancedShare::E_USER_CHANGES_FAILED);
    EXPECT_FALSE(status->IsShown());
    EXPECT_TRUE(update->IsEnabled());

    // Closing while green stops the timer and hides the line.
    m_dialog->HandleTextDisplayforUserChanges(DialogAdvancedShare::E_USER_CHANGES_SAVED);
    // The line was set to green again just before, so that a running timer exists for Exit to
    // stop.
    click(ID_EXIT);
    EXPECT_FALSE(m_dialog->IsShown());
    EXPECT_FALSE(m_dialog->hideTimer()->IsRunning());
    EXPECT_FALSE(status->IsShown());
}

// Filling controls during a refresh can raise the same change events as typing. The test refreshes
// with a size limit and an expiry set, so that those controls are filled as well, and the window
// must still count as unchanged.
TEST_F(AdvancedShare, ARefreshNeverMarksUnsavedButEveryEditDoes) {
    model([](testsrv::ShareData& d) {
        d.shares["7"].sizeLimit = "5000";
        d.shares["7"].validity = "2031-05-06 12:00:00";
    });
    show("/alice/docs", true);
    m_dialog->UpdateDialog();
    EXPECT_FALSE(m_dialog->statusText()->IsShown());
    EXPECT_FALSE(control<wxButton>(ID_UPDATE)->IsEnabled());

    struct Edit {
        const char* name;
        std::function<void()> apply;
    };
    // Each choice differs from what the refresh sets for this record: the expiry and the upload
    // limit are on and get switched off, while notifications and the password go from 0 to 1.
    const std::vector<Edit> edits = {
        {"share name", [&] { type(ID_SHARE_NAME, "x"); }},
        {"password", [&] { type(ID_PASSWORD_FIELD, "x"); }},
        {"upload size", [&] { type(ID_UPLOAD_FIELD, "9"); }},
        {"expiry box", [&] { choose(ID_EXPIRY_BOX, 0); }},
        {"notification box", [&] { choose(ID_NOTIFICATION_BOX, 1); }},
        {"upload box", [&] { choose(ID_UPLOAD_BOX, 0); }},
        {"password box", [&] { choose(ID_PASSWORD_BOX, 1); }},
    };
    for (const Edit& e : edits) {
        // Undoes the edit of the round before by reading the record again. FAILED at the end of a
        // round hides the line but leaves Update enabled, and this refresh disables it, which the
        // next line makes sure of before the new edit.
        m_dialog->UpdateDialog();
        ASSERT_FALSE(control<wxButton>(ID_UPDATE)->IsEnabled()) << e.name;
        e.apply();
        EXPECT_TRUE(m_dialog->statusText()->IsShown()) << e.name;
        EXPECT_TRUE(control<wxButton>(ID_UPDATE)->IsEnabled()) << e.name;
        m_dialog->HandleTextDisplayforUserChanges(DialogAdvancedShare::E_USER_CHANGES_FAILED);
    }
}

// Each case prepares a record, makes one edit and checks the form that Update sends. Fields under
// expected are compared one by one and others are ignored, while fields under absent must be
// missing and not merely empty.
TEST_F(AdvancedShare, UpdateSendsWhatTheWindowHolds) {
    struct Case {
        const char* name;
        std::string path;
        bool folder;
        std::function<void(testsrv::ShareData&)> setUp;
        std::function<void()> edit;
        Form expected;                  // fields that must be sent as given
        std::vector<std::string> absent; // fields that must not be sent
    };
    // The two rename cases guard the unit conversion. 1999 is shown as 1 and 500 as unlimited, yet
    // when the limit was not edited the record's own number has to be sent, not 1000 or 0.
    const std::vector<Case> cases = {
        {"upload 007 MB", "/alice/docs", true, nullptr,
         [&] {
             // The field is read as a number in units of 1000, so the leading zeros vanish: "007"
             // becomes 7 and is sent as 7000.
             choose(ID_UPLOAD_BOX, 1);
             type(ID_UPLOAD_FIELD, "007");
         },
         {{"sharesizelimit", "7000"}, {"maxdownloads", ""}},
         {}},
        {"a rename alone keeps 1999", "/alice/docs", true, [](testsrv::ShareData& d) { d.shares["7"].sizeLimit = "1999"; },
         [&] { type(ID_SHARE_NAME, "Docs 2"); },
         {{"sharesizelimit", "1999"}, {"sharename", "Docs 2"}, {"sharepassword", "pw"}},
         {"validityperiod"}},
        {"a rename alone keeps 500", "/alice/docs", true, [](testsrv::ShareData& d) { d.shares["7"].sizeLimit = "500"; },
         [&] { type(ID_SHARE_NAME, "Docs 3"); },
         {{"sharesizelimit", "500"}},
         {}},
        {"expiry kept", "/alice/docs", true, [](testsrv::ShareData& d) { d.shares["7"].validity = "2031-05-06 12:00:00"; },
         [&] { type(ID_SHARE_NAME, "d"); },
         {{"validityperiod", "2031-05-06 12:00:00"}},
         {}},
        {"expiry set", "/alice/docs", true, nullptr,
         [&] {
             choose(ID_EXPIRY_BOX, 1);
             // The picker yields a day without a time; the request carries that day at 12:00:00,
             // in the same form as the stored expiry dates.
             control<wxDatePickerCtrl>(ID_DATE_PICKER)->SetValue(wxDateTime(9, wxDateTime::Mar, 2032));
         },
         {{"validityperiod", "2032-03-09 12:00:00"}},
         {}},
        {"never expires", "/alice/docs", true, [](testsrv::ShareData& d) { d.shares["7"].validity = "2031-05-06 12:00:00"; },
         [&] { choose(ID_EXPIRY_BOX, 0); },
         {},
         {"validityperiod"}},
        {"not a date", "/alice/docs", true, [](testsrv::ShareData& d) { d.shares["7"].validity = "2031-02-30 12:00:00"; },
         [&] { type(ID_SHARE_NAME, "d"); },
         {},
         {"validityperiod"}},
        {"notifications off", "/alice/docs", true, nullptr, [&] { choose(ID_NOTIFICATION_BOX, 1); },
         {{"hidenotifications", "1"}},
         {}},
        {"private file: no password, the record's download limit", "/alice/report.txt", false,
         [](testsrv::ShareData& d) {
             // A private share hides its download and password rows, so the limit has to come from
             // the record, here "4". The password is left out of the form, because an empty field
             // would be a statement about it.
             d.shares["9"].allowPublicAccess = 0;
             d.shares["9"].maxDownloads = "4";
             d.shares["9"].password = "old";
         },
         [&] { type(ID_SHARE_NAME, "r"); },
         {{"maxdownloads", "4"}, {"sharesizelimit", "0"}},
         {"sharepassword"}},
        {"private file without a limit sends 0", "/alice/report.txt", false,
         [](testsrv::ShareData& d) { d.shares["9"].allowPublicAccess = 0; }, [&] { type(ID_SHARE_NAME, "r"); },
         {{"maxdownloads", "0"}},
         {"sharepassword"}},
        {"public file restricted", "/alice/report.txt", false, nullptr,
         [&] {
             // Choosing "Restrict to" and typing "012" sends 12. This public share has its
             // password box at No, so here the password field is sent, with an empty value.
             choose(ID_DOWNLOAD_BOX, 1);
             type(ID_DOWNLOAD_FIELD, "012");
         },
         {{"maxdownloads", "12"}, {"sharepassword", ""}},
         {}},
        {"password No sends it empty", "/alice/docs", true, nullptr, [&] { choose(ID_PASSWORD_BOX, 1); },
         {{"sharepassword", ""}},
         {}},
        {"password typed", "/alice/docs", true, nullptr, [&] { type(ID_PASSWORD_FIELD, "n3w"); },
         {{"sharepassword", "n3w"}},
         {}},
    };
    for (const Case& c : cases) {
        // Restarts the support for each case so that no record changed by an earlier one is
        // carried over, and the controller then has to connect again. The dialog object stays the
        // same, which means that show() must replace what the case before left in the controls.
        restart();
        ASSERT_TRUE(m_controller.initializeConnection(settings(), "Tessary", {}));
        if (c.setUp)
            model(c.setUp);
        ModalDialogRecorder boxes;
        show(c.path, c.folder);
        c.edit();
        // Cleared after the edit, so that the count below covers the click on Update and nothing
        // from opening the window.
        server().clearJournal();
        click(ID_UPDATE);
        EXPECT_TRUE(boxes.seen().empty()) << c.name << ": " << (boxes.seen().empty() ? "" : boxes.seen()[0].text);
        const auto forms = sent("/app/larkspan/updateshare");
        ASSERT_EQ(1u, forms.size()) << c.name;
        for (const auto& field : c.expected) {
            // Asked first, because at() would throw for a missing field and end the test without
            // naming the case.
            ASSERT_TRUE(forms[0].count(field.first)) << c.name << ": " << field.first;
            EXPECT_EQ(field.second, forms[0].at(field.first)) << c.name << ": " << field.first;
        }
        for (const auto& field : c.absent)
            EXPECT_FALSE(forms[0].count(field)) << c.name << ": " << field;
        // Saved, and the window refreshed from the server.
        EXPECT_TRUE(m_dialog->statusText()->IsShown()) << c.name;
        EXPECT_EQ(" Changes saved successfully. ", m_dialog->statusText()->GetLabel().utf8_string()) << c.name;
        EXPECT_FALSE(control<wxButton>(ID_UPDATE)->IsEnabled()) << c.name;
    }
}

// The table runs along the limits of the two number fields. An entry that is refused shows one
// box, sends no request and leaves the red line and the enabled Update, so the user can correct
// it. Two cases do send: the largest allowed value, and zero after a Yes.
TEST_F(AdvancedShare, RefusedEntriesSendNothingAndStayUnsaved) {
    struct Case {
        const char* name;
        std::string path;
        bool folder;
        std::function<void()> edit;
        std::string box;             // "" when no box
        // 0 stands for a box that needs no scripted answer; the two cases with a question give
        // wxID_NO or wxID_YES.
        int answer;                  // to a question
        bool sends;
        std::string sizeLimit;       // when it sends
    };
    // The largest upload value is 1000000, sent as 1000000000 after multiplying by 1000. 1000001
    // is refused, and the twelve-digit value gets the same message although it exceeds a 32-bit
    // int. A leading blank makes the entry invalid here, and 0 is not refused but asks whether
    // unlimited is meant.
    const std::vector<Case> cases = {
        {"upload empty", "/alice/docs", true,
         [&] {
             choose(ID_UPLOAD_BOX, 1);
             type(ID_UPLOAD_FIELD, "");
         },
         "Upload size text box is empty. Please provide a value.", 0, false, ""},
        {"upload too big", "/alice/docs", true, [&] { choose(ID_UPLOAD_BOX, 1), type(ID_UPLOAD_FIELD, "1000001"); },
         "Maximum Upload Size Limit is 1 TB.", 0, false, ""},
        {"upload twelve digits", "/alice/docs", true,
         [&] { choose(ID_UPLOAD_BOX, 1), type(ID_UPLOAD_FIELD, "100000000000"); }, "Maximum Upload Size Limit is 1 TB.",
         0, false, ""},
        {"upload blank", "/alice/docs", true, [&] { choose(ID_UPLOAD_BOX, 1), type(ID_UPLOAD_FIELD, " 5"); },
         "Upload Limit is not a valid number. ", 0, false, ""},
        {"upload zero, No", "/alice/docs", true, [&] { choose(ID_UPLOAD_BOX, 1), type(ID_UPLOAD_FIELD, "0"); },
         "Setting Upload Size Limit to 0 is equivalent to setting limit to 'Unlimited'. Do you want to continue?",
         wxID_NO, false, ""},
        {"upload zero, Yes", "/alice/docs", true, [&] { choose(ID_UPLOAD_BOX, 1), type(ID_UPLOAD_FIELD, "0"); },
         "Setting Upload Size Limit to 0 is equivalent to setting limit to 'Unlimited'. Do you want to continue?",
         wxID_YES, true, "0"},
        {"upload largest", "/alice/docs", true, [&] { choose(ID_UPLOAD_BOX, 1), type(ID_UPLOAD_FIELD, "1000000"); }, "",
         0, true, "1000000000"},
        {"download zero", "/alice/report.txt", false,
         [&] { choose(ID_DOWNLOAD_BOX, 1), type(ID_DOWNLOAD_FIELD, "0"); }, "Restrict Downloads Limit cannot be 0. ",
         0, false, ""},
        {"download too many", "/alice/report.txt", false,
         [&] { choose(ID_DOWNLOAD_BOX, 1), type(ID_DOWNLOAD_FIELD, "1000001"); },
         "Maximum Restrict Downloads Limit is 1 million.", 0, false, ""},
    };
    for (const Case& c : cases) {
        restart();
        ASSERT_TRUE(m_controller.initializeConnection(settings(), "Tessary", {}));
        show(c.path, c.folder);
        c.edit();
        // The journal is cleared and the recorder set up after the edit, so both cover the click
        // on Update alone.
        server().clearJournal();
        ModalDialogRecorder boxes;
        if (c.answer)
            boxes.answer({c.answer, ""});
        click(ID_UPDATE);
        if (c.box.empty()) {
            EXPECT_TRUE(boxes.seen().empty()) << c.name;
        } else {
            ASSERT_EQ(1u, boxes.seen().size()) << c.name;
            EXPECT_EQ(c.box, boxes.seen()[0].text) << c.name;
        }
        const auto forms = sent("/app/larkspan/updateshare");
        // Fatal, because the branch below reads forms[0].
        ASSERT_EQ(c.sends ? 1u : 0u, forms.size()) << c.name;
        if (c.sends) {
            EXPECT_EQ(c.sizeLimit, forms[0].at("sharesizelimit")) << c.name;
        } else {
            EXPECT_TRUE(m_dialog->statusText()->IsShown()) << c.name << " keeps the red line";
            EXPECT_TRUE(control<wxButton>(ID_UPDATE)->IsEnabled()) << c.name;
        }
    }
}

TEST_F(AdvancedShare, ARefusedUpdateShowsTheReasonAndRefreshes) {
    show("/alice/docs", true);
    type(ID_SHARE_NAME, "Docs 2");
    // Changed on the server after the window was filled and the user had typed. Three names are
    // now in play, and finding this one in the field afterwards can only come from a refresh, not
    // from the typed text or the old record.
    model([](testsrv::ShareData& d) { d.shares["7"].name = "renamed elsewhere"; });
    // The server cannot read the stored limit back.
    server().route("/app/larkspan/updateshare", [](testsrv::TestServer&, const testsrv::Request&,
                                                   testsrv::Response& resp) {
        // A regular answer with result 0 and a reason, not a failed request. The reason has to
        // reach the box word for word.
        resp.body = testsrv::recordsXml("commands", "command", {{{"result", "0"}}}, {{"error", "Quota exceeded"}});
    });
    ModalDialogRecorder boxes;
    click(ID_UPDATE);
    ASSERT_EQ(1u, boxes.seen().size());
    EXPECT_EQ("Quota exceeded", boxes.seen()[0].text);
    EXPECT_EQ("Error", boxes.seen()[0].caption);
    EXPECT_FALSE(m_dialog->statusText()->IsShown());
    EXPECT_EQ("renamed elsewhere", text(ID_SHARE_NAME)) << "refreshed from the server";
    EXPECT_FALSE(control<wxButton>(ID_UPDATE)->IsEnabled());
}

// Moves one window from a protected share to a private one and back, checking at each stop the
// field, the kept password and the form that is sent. Both places have to be emptied on a change
// of share, or the first share's password could be saved to the second or mailed with its link.
TEST_F(AdvancedShare, PasswordOfOneShareNeverReachesAnother) {
    // Share A (public, protected with "pa").
    model([](testsrv::ShareData& d) { d.shares["7"].password = "pa"; });
    show("/alice/docs", true);
    ASSERT_EQ("pa", text(ID_PASSWORD_FIELD));
    ASSERT_EQ("pa", m_dialog->sharePassword());

    // Share B, private.
    makePrivate("9");
    show("/alice/report.txt", false);
    EXPECT_EQ("", text(ID_PASSWORD_FIELD));
    EXPECT_EQ("", m_dialog->sharePassword());
    type(ID_SHARE_NAME, "report B");
    server().clearJournal();
    click(ID_UPDATE);
    auto forms = sent("/app/larkspan/updateshare");
    ASSERT_EQ(1u, forms.size());
    // The field must be missing, not empty: an empty one is what the window sends when the
    // password box says No.
    EXPECT_FALSE(forms[0].count("sharepassword"));
    EXPECT_EQ("", share("9").password) << "B had none and has none";

    // B's e-mail starts with an empty message.
    ModalRunner runner;
    // Starts with a text that the window would not show, so the comparison with an empty message
    // fails if the callback never ran.
    std::string message = "unread";
    runner.onRun = [&](wxDialog* d) { message = static_cast<EmailShareLink*>(d)->messageBox()->GetValue().utf8_string(); };
    click(ID_EMAIL);
    EXPECT_EQ(1, runner.runs);
    EXPECT_EQ("", message);

    // A public share at "Yes" whose password cannot be read keeps it: none
    // is sent.
    show("/alice/docs", true);
    // The password box still says Yes because the record has a password; just reading it fails.
    // Sending the empty field would wipe the stored password, so the update has to leave it out,
    // and "pa" must still be there at the end.
    server().setFault("/core/getsharepassword", Fault::withStatus(500, "broken"));
    m_dialog->UpdateDialog();
    EXPECT_EQ(0, selection(ID_PASSWORD_BOX));
    EXPECT_EQ("", text(ID_PASSWORD_FIELD));
    EXPECT_EQ("", m_dialog->sharePassword());
    type(ID_SHARE_NAME, "docs again");
    server().clearJournal();
    click(ID_UPDATE);
    forms = sent("/app/larkspan/updateshare");
    ASSERT_EQ(1u, forms.size());
    EXPECT_FALSE(forms[0].count("sharepassword"));
    EXPECT_EQ("pa", share("7").password);
}

TEST_F(AdvancedShare, ChoosingPasswordYesProposesAServerMadeOne) {
    show("/alice/report.txt", false);
    ASSERT_EQ(1, selection(ID_PASSWORD_BOX));
    // Going from No to Yes fetches one password from the server and puts it into the field. Its
    // value is not known in advance, so the test keeps what the field shows and expects the same
    // text in the request and in the record.
    choose(ID_PASSWORD_BOX, 0);
    EXPECT_TRUE(shown(ID_PASSWORD_FIELD));
    const std::string made = text(ID_PASSWORD_FIELD);
    EXPECT_FALSE(made.empty());
    EXPECT_EQ(1u, server().journalFor("/core/getrandompassword").size());
    server().clearJournal();
    click(ID_UPDATE);
    const auto forms = sent("/app/larkspan/updateshare");
    ASSERT_EQ(1u, forms.size());
    EXPECT_EQ(made, forms[0].at("sharepassword"));
    EXPECT_EQ(made, share("9").password);
}

TEST_F(AdvancedShare, DownloadControlsStartAfreshAtEachRefresh) {
    model([](testsrv::ShareData& d) {
        d.shares["9"].maxDownloads = "5";
        d.shares["9"].downloadCount = 2;
    });
    show("/alice/report.txt", false);
    EXPECT_EQ(1, selection(ID_DOWNLOAD_BOX));
    EXPECT_EQ("5", text(ID_DOWNLOAD_FIELD));
    EXPECT_EQ("2 downloads so far", m_dialog->downloadCountLabel()->GetLabel().utf8_string());
    EXPECT_TRUE(m_dialog->downloadCountLabel()->IsShown());

    // The limit is removed on the server while the window still shows "5" and "2 downloads so
    // far". The refresh has to reset the choice, the field and the counter's text, not just leave
    // them as they are.
    model([](testsrv::ShareData& d) { d.shares["9"].maxDownloads = ""; });
    m_dialog->UpdateDialog();
    EXPECT_TRUE(shown(ID_DOWNLOAD_BOX));
    EXPECT_EQ(0, selection(ID_DOWNLOAD_BOX));
    EXPECT_EQ("", text(ID_DOWNLOAD_FIELD));
    EXPECT_EQ("", m_dialog->downloadCountLabel()->GetLabel().utf8_string());
    EXPECT_FALSE(shown(ID_DOWNLOAD_FIELD));

    // Left at "Restrict to" with an empty field, then a private share: its
    // update neither checks the hidden controls nor sends their value.
    choose(ID_DOWNLOAD_BOX, 1);
    // The choice now stands at "Restrict to" with nothing in the field, which for a public share
    // would be an entry to check. Once the share is private the row is hidden, so Update must show
    // no box and send 0, as the record has no limit.
    makePrivate("9");
    ModalDialogRecorder boxes;
    m_dialog->UpdateDialog();
    EXPECT_FALSE(shown(ID_DOWNLOAD_BOX));
    type(ID_SHARE_NAME, "r");
    server().clearJournal();
    click(ID_UPDATE);
    EXPECT_TRUE(boxes.seen().empty());
    const auto forms = sent("/app/larkspan/updateshare");
    ASSERT_EQ(1u, forms.size());
    EXPECT_EQ("0", forms[0].at("maxdownloads"));
}

TEST_F(AdvancedShare, NotificationBoxHiddenByABadReadComesBack) {
    // A value that is neither on nor off hides the box instead of guessing a state. The second
    // half makes sure that hiding is not permanent: with "1" the box returns and shows
    // notifications as off.
    model([](testsrv::ShareData& d) { d.shares["7"].hideNotifications = "maybe"; });
    show("/alice/docs", true);
    EXPECT_FALSE(shown(ID_NOTIFICATION_BOX));
    model([](testsrv::ShareData& d) { d.shares["7"].hideNotifications = "1"; });
    m_dialog->UpdateDialog();
    EXPECT_TRUE(shown(ID_NOTIFICATION_BOX));
    EXPECT_EQ(1, selection(ID_NOTIFICATION_BOX));
}

TEST_F(AdvancedShare, InvalidExpiryShowsNeverExpiresWithTheDateOfToday) {
    // The three texts fail in different ways: a date in the right form for a day that does not
    // exist, words, and a year far too large for an integer. Each has to end in the same state,
    // "Never expires" with the picker hidden and reset to today, so choosing an expiry later
    // starts from a sensible day.
    for (const std::string validity : {"2031-02-30 12:00:00", "soon later", "99999999999999999999-01-01 x"}) {
        model([&](testsrv::ShareData& d) { d.shares["7"].validity = validity; });
        show("/alice/docs", true);
        EXPECT_EQ(0, selection(ID_EXPIRY_BOX)) << validity;
        EXPECT_FALSE(shown(ID_DATE_PICKER)) << validity;
        EXPECT_TRUE(control<wxDatePickerCtrl>(ID_DATE_PICKER)->GetValue().IsSameDate(wxDateTime::Today())) << validity;
    }
    model([&](testsrv::ShareData& d) { d.shares["7"].validity = "2031-05-06 12:00:00"; });
    m_dialog->UpdateDialog();
    EXPECT_EQ(1, selection(ID_EXPIRY_BOX));
    EXPECT_TRUE(shown(ID_DATE_PICKER));
    EXPECT_TRUE(control<wxDatePickerCtrl>(ID_DATE_PICKER)->GetValue().IsSameDate(wxDateTime(6, wxDateTime::May, 2031)));
}

// Goes through one window in sequence: to private without a question, to public refused by the
// user, to public accepted, and a change refused by the server. The requests and the boxes add up
// over these steps, so the expected counts depend on the order.
TEST_F(AdvancedShare, PublicAndPrivateSwitch) {
    show("/alice/report.txt", false);
    ModalDialogRecorder boxes;
    pickRadio(ID_SELECTED);
    auto forms = sent("/core/setallowpublicaccess");
    ASSERT_EQ(1u, forms.size());
    EXPECT_EQ("0", forms[0].at("allowpublicaccess"));
    EXPECT_EQ(0, share("9").allowPublicAccess);
    EXPECT_TRUE(control<wxRadioButton>(ID_SELECTED)->GetValue());
    EXPECT_FALSE(shown(ID_PASSWORD_BOX));
    EXPECT_EQ(" Changes saved successfully. ", m_dialog->statusText()->GetLabel().utf8_string());
    EXPECT_TRUE(boxes.seen().empty()) << "no question for private";

    // "Allow Everyone" answered No: the buttons go back, nothing is sent.
    boxes.answer({wxID_NO, ""});
    // The helper has already set the button to "everyone", as a real click would. After a No the
    // dialog has to set both buttons back itself, and the number of requests stays at 1.
    pickRadio(ID_EVERYONE);
    ASSERT_EQ(1u, boxes.seen().size());
    EXPECT_EQ("Do you want to remove share permissions assigned to specific users and groups and allow share access "
              "to everyone?",
              boxes.seen()[0].text);
    EXPECT_EQ("Confirm", boxes.seen()[0].caption);
    EXPECT_EQ((std::vector<std::string>{"Yes", "No"}), boxes.seen()[0].buttons);
    EXPECT_EQ(1u, sent("/core/setallowpublicaccess").size());
    EXPECT_TRUE(control<wxRadioButton>(ID_SELECTED)->GetValue());
    EXPECT_FALSE(control<wxRadioButton>(ID_EVERYONE)->GetValue());

    // Yes: public with the first preset's rights.
    boxes.answer({wxID_YES, ""});
    pickRadio(ID_EVERYONE);
    forms = sent("/core/setallowpublicaccess");
    ASSERT_EQ(2u, forms.size());
    EXPECT_EQ("1", forms[1].at("allowpublicaccess"));
    EXPECT_EQ("0", forms[1].at("allowpublicupload"));
    EXPECT_EQ(1, share("9").allowPublicAccess);
    EXPECT_TRUE(control<wxRadioButton>(ID_EVERYONE)->GetValue());
    EXPECT_TRUE(shown(ID_PASSWORD_BOX));

    // A refusal: its reason in a box, the window refreshed to the truth.
    server().setFault("/core/setallowpublicaccess", Fault::withStatus(500, "broken"));
    pickRadio(ID_SELECTED);
    // Two questions have been recorded so far, one answered No and one Yes, so the error is the
    // third box. Switching to private asks nothing, which is why no further question stands
    // between them.
    ASSERT_EQ(3u, boxes.seen().size());
    EXPECT_EQ("Trouble setting share options. Please try after sometime!", boxes.seen()[2].text);
    EXPECT_EQ("Error", boxes.seen()[2].caption);
    EXPECT_FALSE(m_dialog->statusText()->IsShown());
    // The click had moved the buttons to private. The refresh after the refusal reads the server's
    // record, which is still public.
    EXPECT_TRUE(control<wxRadioButton>(ID_EVERYONE)->GetValue());
}

TEST_F(AdvancedShare, AccessPresetAcceptedAndRefused) {
    show("/alice/docs", true);
    ASSERT_EQ(0, control<wxChoice>(ID_ACCESS_CHOICE)->GetSelection());
    // Baseline for the check after the first preset: an accepted preset must not read the share
    // again, while a refused one does refresh.
    const std::size_t reads = server().journalFor("/core/getshareforid").size();
    pickPreset(1); // View + Upload
    auto forms = sent("/core/setallowpublicaccess");
    ASSERT_EQ(1u, forms.size());
    // The whole form is compared, so the preset has to send all four rights explicitly, those it
    // turns off included.
    EXPECT_EQ((Form{{"shareid", "7"},
                    {"allowpublicaccess", "1"},
                    {"allowpublicupload", "1"},
                    {"allowpublicviewonly", "1"},
                    {"allowpublicuploadonly", "0"}}),
              forms[0]);
    EXPECT_EQ(" Changes saved successfully. ", m_dialog->statusText()->GetLabel().utf8_string());
    EXPECT_EQ(reads, server().journalFor("/core/getshareforid").size()) << "no refresh after success";

    ModalDialogRecorder boxes;
    server().setFault("/core/setallowpublicaccess", Fault::withStatus(500, "broken"));
    // Refused by the server, so the record keeps the rights of preset 1 from the step before. The
    // choice has to return to 1, not to 0, with which the window opened.
    pickPreset(4);
    ASSERT_EQ(1u, boxes.seen().size());
    EXPECT_EQ("Trouble setting share options. Please try after sometime!", boxes.seen()[0].text);
    EXPECT_EQ(1, control<wxChoice>(ID_ACCESS_CHOICE)->GetSelection()) << "the refresh puts the choice back";
    EXPECT_FALSE(m_dialog->statusText()->IsShown());
}

// The box count tells the three attempts apart: one question answered No, then a question and an
// error for 3, then a last question for 4. The window closes after the accepted removal and at no
// earlier point.
TEST_F(AdvancedShare, RemoveShareAsksAndKeepsTheWindowWhenRefused) {
    show("/alice/report.txt", false);
    ModalDialogRecorder boxes;
    boxes.answer({wxID_NO, ""});
    click(ID_REMOVE_SHARE);
    ASSERT_EQ(1u, boxes.seen().size());
    EXPECT_EQ("Do you really want to remove the selected share?", boxes.seen()[0].text);
    EXPECT_TRUE(server().journalFor("/core/deleteshare").empty());
    EXPECT_TRUE(m_dialog->IsShown());

    // With another owner on the record, the server refuses the removal to the signed-in user. This
    // gives a real refusal after the Yes, and the share has to be there afterwards.
    model([](testsrv::ShareData& d) { d.shares["9"].owner = "bob"; });
    boxes.answer({wxID_YES, ""});
    click(ID_REMOVE_SHARE);
    ASSERT_EQ(3u, boxes.seen().size());
    EXPECT_EQ("Unable to remove share! Please try after sometime. If the problem persists, please contact Cirvault "
              "customer support.",
              boxes.seen()[2].text);
    EXPECT_EQ(wxICON_ERROR, boxes.seen()[2].icon);
    EXPECT_TRUE(m_dialog->IsShown());
    EXPECT_TRUE(shareExists("9"));

    model([](testsrv::ShareData& d) { d.shares["9"].owner = "alice"; });
    boxes.answer({wxID_YES, ""});
    click(ID_REMOVE_SHARE);
    EXPECT_EQ(4u, boxes.seen().size());
    EXPECT_FALSE(m_dialog->IsShown());
    EXPECT_FALSE(shareExists("9"));
}

// The controller's current share can change while the window is open. The window has to write to
// the share it shows, so the test makes share 7 current and expects the update to go to 9 and
// leave 7 untouched.
TEST_F(AdvancedShare, WritesGoToTheShareShownOrNowhere) {
    show("/alice/report.txt", false);
    // Another window makes share 7 current.
    ASSERT_TRUE(m_controller.getShareForPath("/alice/docs"));
    type(ID_SHARE_NAME, "report 2");
    server().clearJournal();
    click(ID_UPDATE);
    auto forms = sent("/app/larkspan/updateshare");
    ASSERT_EQ(1u, forms.size());
    EXPECT_EQ("9", forms[0].at("shareid"));
    EXPECT_EQ("report 2", share("9").name);
    EXPECT_EQ("docs", share("7").name);

    // Share 9 goes while 7 is current: every write stops with the box.
    ASSERT_TRUE(m_controller.getShareForPath("/alice/docs"));
    // Share 9 is gone on the server but still on display. A write must not fall back to the
    // current share 7; the check at the end that 7 still exists covers the removal in particular.
    model([](testsrv::ShareData& d) { d.shares.erase("9"); });
    struct Write {
        const char* name;
        std::function<void()> act;
        std::vector<int> answers;
    };
    // Answers are given for the two actions that ask a question first. For these the box about the
    // missing share is the second one, which is why the loop looks at the last box.
    const std::vector<Write> writes = {
        {"update", [&] { type(ID_SHARE_NAME, "x"), click(ID_UPDATE); }, {}},
        {"private", [&] { pickRadio(ID_SELECTED); }, {}},
        {"public", [&] { pickRadio(ID_EVERYONE); }, {wxID_YES}},
        {"remove", [&] { click(ID_REMOVE_SHARE); }, {wxID_YES}},
        {"link editor", [&] { click(ID_EDIT_LINK); }, {}},
        {"e-mail", [&] { click(ID_EMAIL); }, {}},
    };
    server().clearJournal();
    for (const Write& w : writes) {
        ModalRunner boxes;
        for (int a : w.answers)
            boxes.answer({a, ""});
        w.act();
        ASSERT_FALSE(boxes.seen().empty()) << w.name;
        EXPECT_EQ("This share no longer exists.", boxes.seen().back().text) << w.name;
        // The link editor and the e-mail window must not even open for a share that no longer
        // exists.
        EXPECT_EQ(0, boxes.runs) << w.name;
    }
    // The journal was cleared once before the loop, so this covers the requests of all six actions
    // together.
    for (const char* path : {"/app/larkspan/updateshare", "/core/setallowpublicaccess", "/core/deleteshare",
                             "/core/updatesharelink", "/core/sendsharetoemail", "/core/getprofilesettings"})
        EXPECT_TRUE(server().journalFor(path).empty()) << path;
    EXPECT_TRUE(shareExists("7"));
}

TEST_F(AdvancedShare, LinkEditorRenamesTheLinkAndTheWindowShowsItBeforeTheEditorCloses) {
    show("/alice/docs", true);
    const std::string base = server().baseUrl() + "/url";
    ModalRunner runner;
    std::string shownAtExit;
    std::string keptAfterRefusal;
    // Runs inside the editor's modal loop: it checks the texts, submits a name the server refuses,
    // and then a good one with the same button. The refusal must leave the editor open with the
    // typed text, so that a second try is possible.
    runner.onRun = [&](wxDialog* d) {
        auto* editor = static_cast<EditURL*>(d);
        EXPECT_EQ(" Current: " + base + "/docs-link ", editor->currentLabel()->GetLabel().utf8_string());
        EXPECT_EQ(base + "/", editor->baseLabel()->GetLabel().utf8_string());
        EXPECT_EQ("Update Sharelink", editor->GetTitle().utf8_string());
        EXPECT_TRUE(shootWhenDrawn(editor, "advanced_share_link_editor", wxColour(176, 215, 230)));
        // A name the server refuses: the box, and the editor keeps the text.
        editor->nameBox()->SetValue("bad name!");
        clickIn(editor, 10027);
        keptAfterRefusal = editor->nameBox()->GetValue().utf8_string();
        EXPECT_TRUE(editor->IsModal());
        editor->nameBox()->SetValue("report");
        clickIn(editor, 10027);
    };
    // Read while the editor's modal run is ending but before ShowModal() returns. If the sharing
    // window refreshed only after the editor had closed, the old link would be found here.
    runner.onExit = [&](wxDialog*) { shownAtExit = text(ID_URL_FIELD); };
    click(ID_EDIT_LINK);
    EXPECT_EQ(1, runner.runs);
    ASSERT_EQ(1u, runner.seen().size());
    EXPECT_EQ("Invalid share link", runner.seen()[0].text);
    EXPECT_EQ("Error", runner.seen()[0].caption);
    EXPECT_EQ("bad name!", keptAfterRefusal);
    const auto forms = sent("/core/updatesharelink");
    // Both attempts reached the server, the refused one too. The names in the form carry "url" in
    // front, so typing "report" sends "urlreport" and the old link goes out as "urldocs-link".
    ASSERT_EQ(2u, forms.size());
    EXPECT_EQ("urlreport", forms[1].at("newsharelink"));
    EXPECT_EQ("urldocs-link", forms[1].at("oldsharelink"));
    EXPECT_EQ(base + "/urlreport", shownAtExit) << "refreshed before the editor closed";
    EXPECT_EQ(base + "/urlreport", m_dialog->shareUrl());

    // Cancel sends nothing; a second opening binds the event afresh and one
    // success refreshes once.
    runner.onRun = [&](wxDialog* d) { clickIn(d, 10028); };
    click(ID_EDIT_LINK);
    // Still the two requests from the first opening, so the cancelled one added none.
    EXPECT_EQ(2u, sent("/core/updatesharelink").size());
    runner.onRun = [&](wxDialog* d) {
        static_cast<EditURL*>(d)->nameBox()->SetValue("again");
        // Cleared inside the modal run, so the reads from opening the editor are not counted. The
        // single read expected afterwards is the refresh; a handler bound again at each opening
        // without being released would refresh more than once.
        server().clearJournal();
        clickIn(d, 10027);
    };
    click(ID_EDIT_LINK);
    EXPECT_EQ(1u, server().journalFor("/core/getshareforid").size());
    EXPECT_EQ(base + "/urlagain", text(ID_URL_FIELD));
}

TEST_F(AdvancedShare, LinkEMailChecksAndSends) {
    show("/alice/docs", true);
    ModalRunner runner;
    // Presses the send button three times in one modal run. A blank after the comma is refused,
    // then an empty message, and the third press sends. The window has to stay open through the
    // first two, which IsModal() confirms before the last.
    runner.onRun = [&](wxDialog* d) {
        auto* mail = static_cast<EmailShareLink*>(d);
        EXPECT_EQ("Send Share Link via Email", mail->GetTitle().utf8_string());
        EXPECT_EQ("alice", mail->nameField()->GetValue().utf8_string());
        EXPECT_EQ("alice@example.test", mail->emailField()->GetValue().utf8_string());
        EXPECT_EQ(server().baseUrl() + "/url/docs-link", mail->linkField()->GetValue().utf8_string());
        EXPECT_FALSE(mail->nameField()->IsEnabled());
        EXPECT_FALSE(mail->emailField()->IsEnabled());
        EXPECT_FALSE(mail->linkField()->IsEnabled());
        // The message starts out with the share's password, which the dialog had read for its own
        // field.
        EXPECT_EQ("Password: pw", mail->messageBox()->GetValue().utf8_string());
        mail->recipientsField()->SetValue("a@x.test, b@x.test");
        EXPECT_TRUE(shootWhenDrawn(mail, "advanced_share_link_email", *wxWHITE));
        clickIn(mail, 10038);
        mail->recipientsField()->SetValue("a@x.test,b@x.test");
        mail->messageBox()->SetValue("");
        clickIn(mail, 10038);
        EXPECT_TRUE(mail->IsModal());
        mail->messageBox()->SetValue("Password: pw\nSee you");
        clickIn(mail, 10038);
    };
    click(ID_EMAIL);
    EXPECT_EQ(1, runner.runs);
    ASSERT_EQ(3u, runner.seen().size());
    EXPECT_EQ("Invalid email address provided.\nHint: Make sure there are no spaces after comma(,) ",
              runner.seen()[0].text);
    EXPECT_EQ("Error", runner.seen()[0].caption);
    EXPECT_EQ("Message box cannot be empty.", runner.seen()[1].text);
    EXPECT_EQ("Email sent sucessfully.", runner.seen()[2].text);
    EXPECT_EQ("Email Status", runner.seen()[2].caption);
    const auto outbox =
        testsrv::itemModel(server())->with([](testsrv::ItemData& d) { return d.outbox; });
    // The two refused attempts must not have reached the outbox. The mail is compared as a whole
    // map, so an additional field would fail as well as a wrong one.
    ASSERT_EQ(1u, outbox.size());
    const std::map<std::string, std::string> expected = {
        {"from", "alice"},
        {"toemailid", "a@x.test,b@x.test"},
        {"sharename", "docs"},
        {"sharelocation", "/alice/docs"},
        {"url", server().baseUrl() + "/url/docs-link"},
        {"message", "Password: pw\nSee you"},
        {"publicshare", "7"},
        {"replyto", "alice@example.test"},
        {"userid", "alice@example.test"},
        {"kind", "share"},
    };
    EXPECT_EQ(expected, outbox[0]);

    // A send the server refuses keeps the window with its reason.
    runner.onRun = [&](wxDialog* d) {
        auto* mail = static_cast<EmailShareLink*>(d);
        // An address without a dot after the '@' gets past the window's own check, and the reason
        // shown is the server's. The window stays open, and ModalRunner ends it when this function
        // returns.
        mail->recipientsField()->SetValue("a@xtest");
        clickIn(mail, 10038);
        EXPECT_TRUE(mail->IsModal());
    };
    click(ID_EMAIL);
    ASSERT_EQ(4u, runner.seen().size());
    EXPECT_EQ("Invalid email address: a@xtest", runner.seen()[3].text);
}

TEST_F(AdvancedShare, CopyPutsTheLinkOnTheClipboardWithANotice) {
    show("/alice/docs", true);
    click(ID_COPY);
    // The clipboard is shared by the whole desktop session, so it is opened for the read and
    // closed again before the comparison.
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTextDataObject copied;
    EXPECT_TRUE(wxTheClipboard->GetData(copied));
    wxTheClipboard->Close();
    EXPECT_EQ(server().baseUrl() + "/url/docs-link", copied.GetText().utf8_string());
    // The test session names the log of desktop notifications in this variable. The notice arrives
    // there some time after the click, so the test pumps events until the summary is found and
    // only then looks for the body.
    const char* log = std::getenv("DESKTOP_SESSION_NOTIFY_LOG");
    ASSERT_TRUE(log);
    EXPECT_TRUE(pumpUntil([&] { return readText(log).find("\"summary\": \"Success\"") != std::string::npos; }))
        << readText(log);
    EXPECT_NE(std::string::npos, readText(log).find("\"body\": \"URL copied to Clipboard\""));
}

TEST_F(AdvancedShare, OnlyWebLinksAreOpened) {
    // The web link comes second for a reason: once its line has arrived, the handling of the file
    // link is already past. The recorded list must then hold the web link alone. The refused link
    // is still shown in the field, which the loop checks before each click.
    BrowserRecorder browser;
    ASSERT_TRUE(m_controller.getShareForPath("/alice/report.txt"));
    for (const std::string link : {"file:///etc/passwd", "https://example.test/url/x"}) {
        answer("/core/getshareforid",
               testsrv::recordsXml("shares", "share", {{{"shareid", "9"}, {"shareurl", link}, {"isdir", "0"}}}));
        wxThreadEvent event;
        m_dialog->Show(event, false);
        ASSERT_EQ(link, text(ID_URL_FIELD));
        click(ID_OPEN);
    }
    EXPECT_EQ(std::vector<std::string>{"https://example.test/url/x"}, browser.waitForLines(1));
}

TEST_F(AdvancedShare, GreekShareNameSurvivesUpdateAndRefreshUnderTheCLocale) {
    // Under the C locale, conversions that follow the locale cannot handle text outside ASCII. The
    // helpers convert with FromUTF8() and utf8_string(), which do not depend on it, so a damaged
    // name would come from the way through the window and the request. The last line sets a UTF-8
    // locale again for the tests that follow.
    std::setlocale(LC_ALL, "C");
    // Written as escaped UTF-8 bytes, so the text does not depend on the encoding in which this
    // source is read.
    const std::string greek = "\xCE\x9A\xCE\xBF\xCE\xB9\xCE\xBD\xCF\x8C\xCF\x87\xCF\x81\xCE\xB7\xCF\x83\xCF\x84\xCE\xBF";
    show("/alice/docs", true);
    type(ID_SHARE_NAME, greek);
    click(ID_UPDATE);
    const auto forms = sent("/app/larkspan/updateshare");
    ASSERT_EQ(1u, forms.size());
    EXPECT_EQ(greek, forms[0].at("sharename"));
    EXPECT_EQ(greek, share("7").name);
    m_dialog->UpdateDialog();
    EXPECT_EQ(greek, text(ID_SHARE_NAME));
    std::setlocale(LC_ALL, "C.UTF-8");
}

} // namespace

namespace {

// The link editor and the e-mail window stand on the sharing window
// (WM_TRANSIENT_FOR names it) and Escape ends each as Cancel.
TEST_F(AdvancedShare, ItsDialogsStandOnItAndEscapeCancelsThem) {
    show("/alice/docs", true);
    // The sharing window has to be shown and active first, since the dialogs are checked for
    // standing on it and for taking over the activation, and Escape goes to the active window.
    ASSERT_TRUE(showActive(m_dialog));
    struct Case {
        const char* name;
        int button;
    };
    for (const Case& c : {Case{"link editor", ID_EDIT_LINK}, Case{"e-mail", ID_EMAIL}}) {
        // The click runs inside checkModalRun(), which reports what it saw: whether a dialog ran,
        // the window it belongs to, whether it was active, and how it ended.
        const ModalRunCheck run = checkModalRun([&] { click(c.button); });
        ASSERT_TRUE(run.ran) << c.name;
        EXPECT_EQ(xWindowOf(m_dialog), run.transientFor) << c.name;
        EXPECT_TRUE(run.active) << c.name;
        EXPECT_TRUE(run.endedByEscape) << c.name;
        EXPECT_EQ(wxID_CANCEL, run.code) << c.name;
    }
    // Opening the two windows and leaving them with Escape must send neither a new link nor a
    // mail.
    EXPECT_TRUE(server().journalFor("/core/updatesharelink").empty());
    EXPECT_TRUE(server().journalFor("/core/sendsharetoemail").empty());
}

} // namespace
