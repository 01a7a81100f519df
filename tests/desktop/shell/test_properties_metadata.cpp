// The metadata page of the properties window against the test server, in
// the test desktop session: the panes of the attached sets with their five
// kinds of attribute controls, read-only and undetachable sets, the choice
// of the sets that may be attached, attaching and detaching, and saving a
// set's values.
#include "CVDefs.h"
#include "ItemModel.h"
#include "JobDialogTestSupport.h"
#include "MetadataAttributeRules.h"
#include "PropertiesDialog.h"
#include "ServerFixture.h"
#include "WindowTestSupport.h"
#include "XmlReply.h"
#include "attributeCalendarCtrl.h"
#include "attributeCheckbox.h"
#include "attributeEditableListBox.h"
#include "attributeEnumSel.h"
#include "attributeTextCtrl.h"
#include "customButton.h"
#include "customHyperLinkCtrl.h"
#include "metadataSetCollapsiblePane.h"

#include <gtest/gtest.h>

#include <Poco/StringTokenizer.h>
#include <Poco/URI.h>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/scrolwin.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using testsrv::MetadataAttribute;
using testsrv::MetadataSet;

// SetUp writes this file and open() shows the dialog for it. attach, stored and attached use the
// same path as their key in the item model, so the dialog and the checks on the server's data talk
// about one item.
const std::string FILE_PATH = "/alice/docs/report.pdf";

// The parameters after the type default to empty, so a test names only what it is about. The type
// stays a string because the tests also feed forms such as "04" and "text", which a number could
// not carry.
MetadataAttribute attribute(const char* id, const char* name, const char* type, const char* required = "",
                            const char* description = "", const char* defaultValue = "",
                            std::vector<std::string> predefined = {}) {
    MetadataAttribute a;
    a.id = id;
    a.name = name;
    a.type = type;
    a.required = required;
    a.description = description;
    a.defaultValue = defaultValue;
    a.predefinedValues = std::move(predefined);
    return a;
}

// Two of the strings decide what a pane lets the user do. Write "1" gives enabled controls and a
// Save button, while "0" and an empty string leave the set read-only. Set type "1" together with
// write "1" adds a Remove link, and set type "2" withholds it.
MetadataSet metadataSet(const char* id, const char* name, const char* write, const char* setType,
                        std::vector<MetadataAttribute> attributes) {
    MetadataSet s;
    s.id = id;
    s.name = name;
    s.write = write;
    s.setType = setType;
    s.attributes = std::move(attributes);
    return s;
}

// One set whose attributes use all five kinds of control, a second date
// and a set name and texts beyond ASCII.
MetadataSet projectSet() {
    // The names are split into two literals because a hex escape takes every hex digit that
    // follows it: without the split, the f of "fung" and the e after \x9F would be read as part of
    // the escape. Party and Signed are required in two spellings, "1" and "true", which the label
    // test tells apart, and the default "a,,b" has an empty middle entry that must survive.
    return metadataSet("21", "Pr\xC3\xBC" "fung", "1", "1",
                       {attribute("p1", "Party", "1", "1", "Who signs"),
                        attribute("p2", "Signed", "4", "true", "", "true"),
                        attribute("p3", "Start", "5"),
                        attribute("p4", "Phase", "6", "", "", "", {"Alpha", "Beta"}),
                        attribute("p5", "Gr\xC3\xB6\xC3\x9F" "e", "7", "", "", "a,,b"),
                        attribute("p6", "Due", "5")});
}

class MetadataPage : public testsrv::ServerFixture {
protected:
    // Runs f on the test server's item data through with() and hands back its result. Tests use it
    // to prepare or change what the server knows without sending a request, so an open dialog
    // learns nothing of the change by itself. The plain auto return type drops references, so a
    // caller gets a value and not a view into the model.
    template <typename F>
    auto items(F&& f) {
        return testsrv::itemModel(server())->with(std::forward<F>(f));
    }

    // The base class goes first because server() is used right after it. The five sets differ in
    // write flag, set type and number of attributes: 21 is fully editable, 22 read-only, 23
    // editable but not detachable, 24 without attributes, and 25 has an empty write flag.
    void SetUp() override {
        ServerFixture::SetUp();
        server().makeFolder("/alice/docs");
        server().writeFile(FILE_PATH, "live bytes");
        std::vector<MetadataSet> sets = {
            projectSet(),
            metadataSet("22", "Archive", "0", "1",
                        {attribute("r1", "Kept by", "1"), attribute("r2", "Code", "04"), attribute("r3", "On", "5")}),
            metadataSet("23", "Fixed", "1", "2", {attribute("f1", "Owner", "2")}),
            metadataSet("24", "Empty", "1", "1", {}),
            metadataSet("25", "Unset", "", "1", {attribute("u1", "Any", "1")}),
        };
        // Clearing first means the choice can offer nothing but the sets listed above, which the
        // exact comparisons of its entries rely on.
        items([&](testsrv::ItemData& d) {
            d.metadataSets.clear();
            for (const MetadataSet& s : sets)
                d.metadataSets[s.id] = s;
        });
    }

    // Destroy() on a top-level window only schedules the deletion, so the events are pumped until
    // the window list is empty. This happens before the server fixture is torn down, so that no
    // dialog outlives the server it talks to. Windows already being deleted, such as those a test
    // destroyed itself, are skipped.
    void TearDown() override {
        for (wxWindow* w : wxTopLevelWindows)
            if (!w->IsBeingDeleted())
                w->Destroy();
        pumpUntil([] { return wxTopLevelWindows.empty(); });
        ServerFixture::TearDown();
    }

    // Attaches the set directly in the model and replaces values it already had there. The tests
    // call it before open(), so that the dialog finds the set while it loads.
    void attach(const std::string& setId, std::map<std::string, std::string> values = {}) {
        items([&](testsrv::ItemData& d) { d.attached[FILE_PATH][setId] = values; });
    }

    // Ask only about a set that is attached: the subscript would insert an empty entry for another
    // one, and attached() would then report it as present.
    std::map<std::string, std::string> stored(const std::string& setId) {
        return items([&](testsrv::ItemData& d) { return d.attached[FILE_PATH][setId]; });
    }

    // Uses count() for the set id, so the question does not itself attach the set.
    bool attached(const std::string& setId) {
        return items([&](testsrv::ItemData& d) { return d.attached[FILE_PATH].count(setId) == 1; });
    }

    // Builds the settings record from the test server's address and the fixture's login, then
    // creates the dialog on the heap, as wxWidgets expects of a window that ends through
    // Destroy(). A test may destroy it early; TearDown handles what is left. A test that needs a
    // picture calls showMetadataPage afterwards.
    PropertiesDialog* open() {
        RecordList settings{Cirvault::makeRecord({{Cirvault::URL_KEY, server().baseUrl()},
                                                  {Cirvault::PROFILE_KEY, USER},
                                                  {Cirvault::PASSWORD_KEY, PASSWORD}})};
        auto* dialog = new PropertiesDialog(FILE_PATH, settings, "Cirvault", {});
        dialog->Display();
        return dialog;
    }

    // This window is the direct parent of the panes, the Remove links and the label for an empty
    // page, so the helpers below look only at its own children.
    static wxWindow* scrolled(PropertiesDialog* dialog) { return dialog->FindWindow(PropertiesDialog::ID_METADATA_SCROLLED); }

    // wxWidgets keeps children in the order they were created, so an index into the result follows
    // the order in which the panes were added. The cast passes over the links and labels that
    // share the same parent.
    static std::vector<metadataSetCollapsiblePane*> panes(PropertiesDialog* dialog) {
        std::vector<metadataSetCollapsiblePane*> out;
        for (wxWindow* child : scrolled(dialog)->GetChildren())
            if (auto* pane = dynamic_cast<metadataSetCollapsiblePane*>(child))
                out.push_back(pane);
        return out;
    }

    static std::vector<std::string> paneNames(PropertiesDialog* dialog) {
        std::vector<std::string> out;
        for (metadataSetCollapsiblePane* pane : panes(dialog))
            out.push_back(pane->name);
        return out;
    }

    // The shown "Remove" link of a pane; null when it has none.
    static customHyperLinkCtrl* removeLink(PropertiesDialog* dialog, metadataSetCollapsiblePane* pane) {
        // A link belongs to a pane only through the pane id it returns from first(). A hidden link
        // counts as none. IsShown() reads the link's own flag and not that of its parents, so this
        // also works while the dialog itself has not been shown.
        for (wxWindow* child : scrolled(dialog)->GetChildren())
            if (auto* link = dynamic_cast<customHyperLinkCtrl*>(child))
                if (link->first() == pane->GetId() && link->IsShown())
                    return link;
        return nullptr;
    }

    // The controls live in the inner window returned by GetPane(), not in the collapsible pane
    // itself. Read-only sets have no such button, so a null result is a normal answer here, and
    // click() turns it into a test failure.
    static customButton* saveButton(metadataSetCollapsiblePane* pane) {
        for (wxWindow* child : pane->GetPane()->GetChildren())
            if (auto* button = dynamic_cast<customButton*>(child))
                return button;
        return nullptr;
    }

    // The attribute controls of a pane, in creation order.
    static std::vector<wxWindow*> controls(metadataSetCollapsiblePane* pane) {
        // The five kinds of control share the MetadataAttributes base, so a single cast finds them
        // all and leaves out labels, icons and buttons. They are returned as windows, and each
        // test casts an entry to the kind it expects at that index.
        std::vector<wxWindow*> out;
        for (wxWindow* child : pane->GetPane()->GetChildren())
            if (dynamic_cast<MetadataAttributes*>(child))
                out.push_back(child);
        return out;
    }

    // Static texts without a label are skipped, so the result can be compared directly with the
    // list of attribute names.
    static std::vector<std::string> labels(metadataSetCollapsiblePane* pane) {
        std::vector<std::string> out;
        for (wxWindow* child : pane->GetPane()->GetChildren())
            if (auto* text = dynamic_cast<wxStaticText*>(child))
                if (!text->GetLabel().empty())
                    out.push_back(text->GetLabel().utf8_string());
        return out;
    }

    // Hidden icons are included on purpose: there is one for each attribute, shown or not, so an
    // index here matches the same index in controls().
    static std::vector<wxStaticBitmap*> icons(metadataSetCollapsiblePane* pane) {
        std::vector<wxStaticBitmap*> out;
        for (wxWindow* child : pane->GetPane()->GetChildren())
            if (auto* icon = dynamic_cast<wxStaticBitmap*>(child))
                out.push_back(icon);
        return out;
    }

    static wxChoice* choice(PropertiesDialog* dialog) {
        return dynamic_cast<wxChoice*>(dialog->FindWindow(PropertiesDialog::ID_METADATA_CHOICE));
    }

    static wxWindow* addButton(PropertiesDialog* dialog) { return dialog->FindWindow(PropertiesDialog::ID_METADATA_ADD); }

    // When nothing can be attached, the result holds the single entry "No metadata available"
    // rather than being empty.
    static std::vector<std::string> entries(PropertiesDialog* dialog) {
        std::vector<std::string> out;
        for (const wxString& s : choice(dialog)->GetStrings())
            out.push_back(s.utf8_string());
        return out;
    }

    // ProcessEvent runs the handler before it returns, so a test can check the outcome on the next
    // line. It does not look at whether the button is enabled, which is why tests check
    // IsThisEnabled() separately. The ASSERT leaves only this helper and not the calling test,
    // though the test is still marked as failed.
    static void click(wxWindow* button) {
        ASSERT_NE(nullptr, button);
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(event);
    }

    // The event is built from the link's own id and URL and handled at once. A successful detach
    // takes the pane away, so tests fetch panes and links again afterwards instead of keeping old
    // pointers.
    static void clickRemove(customHyperLinkCtrl* link) {
        ASSERT_NE(nullptr, link);
        wxHyperlinkEvent event(link, link->GetId(), link->GetURL());
        link->GetEventHandler()->ProcessEvent(event);
    }

    // The true asks for a case-sensitive match. SetSelection sends no event, so the Add handler
    // has to read the current selection from the choice when it is clicked.
    static void addSelected(PropertiesDialog* dialog, const std::string& name) {
        const int index = choice(dialog)->FindString(wxString::FromUTF8(name), true);
        ASSERT_NE(wxNOT_FOUND, index) << name;
        choice(dialog)->SetSelection(index);
        click(addButton(dialog));
    }

    // Picks a day on the calendar as the user does.
    static void pick(attributeCalendarCtrl* calendar, const wxDateTime& day) {
        // SetDate only moves the calendar. The selection event made by hand stands for the user's
        // click and lets the handler that fills the date field run.
        calendar->SetDate(day);
        wxCalendarEvent event(calendar, day, wxEVT_CALENDAR_SEL_CHANGED);
        calendar->GetEventHandler()->ProcessEvent(event);
    }

    static std::vector<std::string> listStrings(attributeEditableListBox* list) {
        wxArrayString strings;
        list->GetStrings(strings);
        std::vector<std::string> out;
        for (const wxString& s : strings)
            out.push_back(s.utf8_string());
        return out;
    }

    // The calendar knows its text field only by id. The word "(none)" keeps a missing field apart
    // from one that exists but is empty, which matters for the tests that expect an empty date.
    static std::string fieldOf(PropertiesDialog* dialog, attributeCalendarCtrl* calendar) {
        auto* field = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(calendar->dateFieldId()));
        return field ? field->GetValue().utf8_string() : "(none)";
    }

    // The decoded pairs of a form body, in the order sent.
    static std::vector<std::pair<std::string, std::string>> pairs(const std::string& body) {
        // A vector of pairs keeps both the order and any repeated key, which a map would lose. The
        // body is split at & before decoding, so an ampersand inside a value, sent as %26, does
        // not cut the value in two.
        std::vector<std::pair<std::string, std::string>> out;
        Poco::StringTokenizer fields(body, "&");
        for (const std::string& field : fields) {
            // For a field without an equals sign, find gives npos, substr then takes the whole
            // field as the key, and the value stays empty.
            const std::size_t equals = field.find('=');
            std::string key;
            std::string value;
            // Poco leaves a plus sign as it is unless told otherwise, so a space that was sent as
            // + would come out as + and fail the comparison with the typed text.
            Poco::URI::decode(field.substr(0, equals), key);
            if (equals != std::string::npos)
                Poco::URI::decode(field.substr(equals + 1), value);
            out.emplace_back(key, value);
        }
        return out;
    }

    // The metadata page is the second one, index 1. This is needed before taking a picture; the
    // other checks read child windows that exist whether or not the dialog is shown.
    void showMetadataPage(PropertiesDialog* dialog) {
        dynamic_cast<wxNotebook*>(dialog->FindWindow(PropertiesDialog::ID_NOTEBOOK))->SetSelection(1);
        dialog->Show();
    }
};

TEST_F(MetadataPage, WithoutAttachedSetsThePageSaysSo) {
    // The recorder is created before open(), so that a message box raised while the page loads is
    // noticed too.
    ModalDialogRecorder hook;
    PropertiesDialog* dialog = open();
    EXPECT_TRUE(hook.seen().empty());
    auto* label = dynamic_cast<wxStaticText*>(dialog->FindWindow(PropertiesDialog::ID_METADATA_EMPTY));
    ASSERT_NE(nullptr, label);
    EXPECT_EQ("No metadata added for this path", label->GetLabel().utf8_string());
    EXPECT_EQ(scrolled(dialog), label->GetParent());
    EXPECT_TRUE(panes(dialog).empty());
    showMetadataPage(dialog);
    EXPECT_FALSE(snapWhenDrawn(dialog, "properties-metadata-empty").empty());
}

TEST_F(MetadataPage, APaneHoldsAllFiveKindsOfControlWithTheirStartingStates) {
    // Only Start, Phase and Due get values, so Party, Signed and Größe show what an attribute
    // without a value starts with. The lower-case "beta" must still select the entry "Beta".
    attach("21", {{"p3", "2021-03-05 14:30:00"}, {"p4", "beta"}, {"p6", "2021-04-31 10:00:00"}});
    ModalDialogRecorder hook;
    PropertiesDialog* dialog = open();
    EXPECT_TRUE(hook.seen().empty());
    EXPECT_EQ(nullptr, dialog->FindWindow(PropertiesDialog::ID_METADATA_EMPTY));
    const auto all = panes(dialog);
    ASSERT_EQ(1u, all.size());
    metadataSetCollapsiblePane* pane = all[0];
    EXPECT_EQ(10001, pane->GetId()) << "the page's ids count up from 10000";
    EXPECT_EQ("Pr\xC3\xBC" "fung", pane->name);
    EXPECT_EQ("21", pane->id);
    EXPECT_EQ("6", pane->attributes_total);
    EXPECT_TRUE(pane->IsCollapsed());

    // "*" only for required "1"; Signed is required "true".
    EXPECT_EQ((std::vector<std::string>{"Party*", "Signed", "Start", "Phase", "Gr\xC3\xB6\xC3\x9F" "e", "Due"}),
              labels(pane));
    // Each attribute has an icon, but only Party has a description, so only the first icon is
    // shown, with that text as its tooltip.
    const auto infos = icons(pane);
    ASSERT_EQ(6u, infos.size());
    EXPECT_TRUE(infos[0]->IsShown());
    EXPECT_EQ("Who signs", infos[0]->GetToolTipText().utf8_string());
    for (std::size_t i = 1; i < infos.size(); ++i)
        EXPECT_FALSE(infos[i]->IsShown()) << i;

    const auto editors = controls(pane);
    ASSERT_EQ(6u, editors.size());
    auto* text = dynamic_cast<attributeTextCtrl*>(editors[0]);
    auto* box = dynamic_cast<attributeCheckbox*>(editors[1]);
    auto* start = dynamic_cast<attributeCalendarCtrl*>(editors[2]);
    auto* phase = dynamic_cast<attributeEnumSel*>(editors[3]);
    auto* list = dynamic_cast<attributeEditableListBox*>(editors[4]);
    auto* due = dynamic_cast<attributeCalendarCtrl*>(editors[5]);
    ASSERT_TRUE(text && box && start && phase && list && due);
    EXPECT_EQ("p1", text->params.attributeid);
    EXPECT_EQ("Who signs", text->params.description);
    EXPECT_EQ("", text->GetValue().utf8_string());
    EXPECT_TRUE(box->GetValue()) << "default true, no value";
    // Painted white, a check box would lose its drawn tick: it keeps the
    // theme's colours.
    EXPECT_FALSE(box->UseBgCol());
    EXPECT_EQ(wxDateTime(5, wxDateTime::Mar, 2021), start->GetDate());
    EXPECT_EQ("03/05/2021", fieldOf(dialog, start));
    EXPECT_EQ("Alpha,Beta", phase->params.enumvalues);
    EXPECT_EQ("Beta", phase->GetStringSelection().utf8_string());
    EXPECT_EQ((std::vector<std::string>{"a", "", "b"}), listStrings(list));
    // 31 April is no date: the field stays empty and the calendar keeps its
    // own default.
    EXPECT_EQ("", fieldOf(dialog, due));
    // Lenient date arithmetic would roll 31 April over to 1 May. This check rules that out, and
    // the next one makes sure that the calendar still holds a real date.
    EXPECT_NE(wxDateTime(1, wxDateTime::May, 2021), due->GetDate());
    EXPECT_TRUE(due->GetDate().IsValid());
    for (wxWindow* editor : editors)
        EXPECT_TRUE(editor->IsThisEnabled()) << editor->GetClassInfo()->GetClassName();

    // Picking a day shows it as month/day/year.
    pick(start, wxDateTime(7, wxDateTime::Apr, 2021));
    EXPECT_EQ("04/07/2021", fieldOf(dialog, start));

    ASSERT_NE(nullptr, saveButton(pane));
    // number() carries the pane's id, which ties the button to its set, just as first() does for
    // the Remove link. The link's second() is the id of a static text on the same dialog.
    EXPECT_EQ(pane->GetId(), saveButton(pane)->number());
    customHyperLinkCtrl* link = removeLink(dialog, pane);
    ASSERT_NE(nullptr, link);
    EXPECT_EQ("Remove", link->GetLabel().utf8_string());
    EXPECT_NE(nullptr, dynamic_cast<wxStaticText*>(dialog->FindWindow(link->second())));
    EXPECT_EQ(wxColour(255, 255, 255), pane->GetPane()->GetBackgroundColour());

    // Tall enough to show the whole pane.
    dialog->SetSize(560, 1010);
    showMetadataPage(dialog);
    // The pane starts collapsed, so without this the picture would show none of the controls.
    pane->Expand();
    dialog->OnRefreshMetadataPage();
    EXPECT_FALSE(snapWhenDrawn(dialog, "properties-metadata-five-kinds").empty());
}

// Reads the rule off four attached sets. Fixed shows that the two flags work apart: write "1"
// gives it enabled controls and a Save button, but set type "2" leaves it without a Remove link.
// Archive has set type "1" and still gets no link, because it is not writable.
TEST_F(MetadataPage, WriteAndSetTypeDecideEditingSaveAndRemove) {
    attach("21");
    attach("22", {{"r2", "7"}, {"r3", "2020-02-29"}});
    attach("23");
    attach("25");
    ModalDialogRecorder hook;
    PropertiesDialog* dialog = open();
    EXPECT_TRUE(hook.seen().empty());
    // The fields save and remove say whether the button and the link exist for the pane at all,
    // not whether they are enabled.
    struct Case {
        const char* name;
        bool enabled;
        bool save;
        bool remove;
    };
    // The order has to match the order of the panes, since the loop pairs them by index. Set 24 is
    // not attached and so has no row.
    const std::vector<Case> cases = {
        {"Pr\xC3\xBC" "fung", true, true, true},
        {"Archive", false, false, false},
        {"Fixed", true, true, false},
        // A set whose write flag is empty is shown, read-only.
        {"Unset", false, false, false},
    };
    const auto all = panes(dialog);
    ASSERT_EQ(cases.size(), all.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        metadataSetCollapsiblePane* pane = all[i];
        EXPECT_EQ(c.name, pane->name);
        EXPECT_TRUE(pane->IsCollapsed());
        // IsThisEnabled() reads the control's own flag, so a disabled parent cannot make an editor
        // look read-only.
        for (wxWindow* editor : controls(pane))
            EXPECT_EQ(c.enabled, editor->IsThisEnabled()) << editor->GetClassInfo()->GetClassName();
        EXPECT_EQ(c.save, saveButton(pane) != nullptr);
        EXPECT_EQ(c.remove, removeLink(dialog, pane) != nullptr);
    }
    // A type written "04" makes a text control, not a check box; a date
    // without a time of day is read like one with it.
    const auto archive = controls(all[1]);
    ASSERT_EQ(3u, archive.size());
    EXPECT_NE(nullptr, dynamic_cast<attributeTextCtrl*>(archive[1]));
    EXPECT_EQ("7", dynamic_cast<attributeTextCtrl*>(archive[1])->GetValue().utf8_string());
    auto* on = dynamic_cast<attributeCalendarCtrl*>(archive[2]);
    ASSERT_NE(nullptr, on);
    EXPECT_EQ("02/29/2020", fieldOf(dialog, on));
    // 2020 is a leap year, so 29 February is a real date and must not be refused the way 31 April
    // is.
    EXPECT_EQ(wxDateTime(29, wxDateTime::Feb, 2020), on->GetDate());
}

// Only the write flag decides what is offered. Fixed is listed although it cannot be detached
// later, and Empty although it has no attributes.
TEST_F(MetadataPage, TheChoiceOffersOnlyWritableSets) {
    ModalDialogRecorder hook;
    PropertiesDialog* dialog = open();
    // Archive ("0") and Unset ("") are not offered.
    EXPECT_EQ((std::vector<std::string>{"Pr\xC3\xBC" "fung", "Fixed", "Empty"}), entries(dialog));
    EXPECT_EQ(0, choice(dialog)->GetSelection());
    EXPECT_TRUE(choice(dialog)->IsThisEnabled());
    EXPECT_TRUE(addButton(dialog)->IsThisEnabled());

    // Nothing offered at all: one disabled entry, Add disabled.
    dialog->Destroy();
    // The first dialog was filled from the old sets, so a new one is opened to see the change. The
    // lookups go through the dialog passed in, so the old one, which may still be waiting for its
    // deletion, does not disturb them.
    items([](testsrv::ItemData& d) { d.metadataSets.clear(); });
    dialog = open();
    EXPECT_TRUE(hook.seen().empty());
    EXPECT_EQ(std::vector<std::string>{"No metadata available"}, entries(dialog));
    EXPECT_EQ(0, choice(dialog)->GetSelection());
    EXPECT_FALSE(choice(dialog)->IsThisEnabled());
    EXPECT_FALSE(addButton(dialog)->IsThisEnabled());
    showMetadataPage(dialog);
    EXPECT_FALSE(snapWhenDrawn(dialog, "properties-metadata-none-available").empty());

    // Offered sets that are all read-only leave the same state.
    dialog->Destroy();
    items([](testsrv::ItemData& d) { d.metadataSets["22"] = metadataSet("22", "Archive", "0", "1", {}); });
    dialog = open();
    EXPECT_EQ(std::vector<std::string>{"No metadata available"}, entries(dialog));
    EXPECT_FALSE(addButton(dialog)->IsThisEnabled());
}

TEST_F(MetadataPage, AttachingAndDetachingMoveNamesBetweenTheChoiceAndThePage) {
    // Leaves only 21 and 23, so that two additions use up the choice and lead to its disabled
    // entry.
    items([](testsrv::ItemData& d) {
        d.metadataSets.erase("22");
        d.metadataSets.erase("24");
        d.metadataSets.erase("25");
    });
    ModalDialogRecorder hook;
    PropertiesDialog* dialog = open();
    EXPECT_EQ((std::vector<std::string>{"Pr\xC3\xBC" "fung", "Fixed"}), entries(dialog));

    // After each step both sides are checked: attached() asks the server's data, while paneNames()
    // and entries() ask the dialog.
    addSelected(dialog, "Fixed");
    EXPECT_TRUE(attached("23"));
    EXPECT_EQ(nullptr, dialog->FindWindow(PropertiesDialog::ID_METADATA_EMPTY));
    EXPECT_EQ(std::vector<std::string>{"Fixed"}, paneNames(dialog));
    EXPECT_EQ((std::vector<std::string>{"Pr\xC3\xBC" "fung"}), entries(dialog));
    EXPECT_TRUE(addButton(dialog)->IsThisEnabled());

    // The last offered one: the choice is left with its disabled entry, and
    // the new pane goes to the end, built from the offered record.
    addSelected(dialog, "Pr\xC3\xBC" "fung");
    EXPECT_TRUE(attached("21"));
    EXPECT_EQ((std::vector<std::string>{"Fixed", "Pr\xC3\xBC" "fung"}), paneNames(dialog));
    EXPECT_EQ(std::vector<std::string>{"No metadata available"}, entries(dialog));
    EXPECT_FALSE(choice(dialog)->IsThisEnabled());
    EXPECT_FALSE(addButton(dialog)->IsThisEnabled());
    // The set was attached without values, so the new pane has to show the defaults: Signed ticked
    // from "true", and the list read from "a,,b" with its empty middle entry.
    const auto added = controls(panes(dialog)[1]);
    ASSERT_EQ(6u, added.size());
    EXPECT_TRUE(dynamic_cast<attributeCheckbox*>(added[1])->GetValue());
    EXPECT_EQ((std::vector<std::string>{"a", "", "b"}),
              listStrings(dynamic_cast<attributeEditableListBox*>(added[4])));

    // Detaching gives the name back and enables Add again.
    clickRemove(removeLink(dialog, panes(dialog)[1]));
    EXPECT_FALSE(attached("21"));
    EXPECT_EQ(std::vector<std::string>{"Fixed"}, paneNames(dialog));
    // The returned name replaces the entry "No metadata available" instead of standing beside it.
    EXPECT_EQ((std::vector<std::string>{"Pr\xC3\xBC" "fung"}), entries(dialog));
    EXPECT_EQ(0, choice(dialog)->GetSelection());
    EXPECT_TRUE(choice(dialog)->IsThisEnabled());
    EXPECT_TRUE(addButton(dialog)->IsThisEnabled());
    EXPECT_EQ(nullptr, dialog->FindWindow(PropertiesDialog::ID_METADATA_EMPTY));

    // "Fixed" cannot be detached here (set type "2"). Once the server has
    // nothing else attached, detaching the last set brings the label back.
    items([](testsrv::ItemData& d) { d.attached[FILE_PATH].erase("23"); });
    // The pane of Fixed is still on the page at index 0, so the set added here is at index 1
    // again. The label that comes back after the detach therefore follows the server's answer and
    // not the number of panes.
    addSelected(dialog, "Pr\xC3\xBC" "fung");
    clickRemove(removeLink(dialog, panes(dialog)[1]));
    auto* label = dynamic_cast<wxStaticText*>(dialog->FindWindow(PropertiesDialog::ID_METADATA_EMPTY));
    ASSERT_NE(nullptr, label);
    EXPECT_EQ("No metadata added for this path", label->GetLabel().utf8_string());
    EXPECT_TRUE(hook.seen().empty());
}

TEST_F(MetadataPage, ARefusedAttachStillTakesTheNameAndSaysSo) {
    ModalDialogRecorder hook;
    PropertiesDialog* dialog = open();
    // The refusal travels inside a reply with HTTP status 200: the result "0" in the XML marks the
    // failure and its message is what the user sees. This exercises the check of the command's
    // result rather than the handling of a failed connection.
    server().setFault("/core/addsettofileobject",
                      testsrv::Fault::withStatus(200, testsrv::commandXml("addsettofileobject", "0", "No more sets")));
    addSelected(dialog, "Fixed");
    ASSERT_EQ(1u, hook.seen().size());
    EXPECT_EQ("No more sets", hook.seen()[0].text);
    EXPECT_EQ("Metadata add failed", hook.seen()[0].caption);
    EXPECT_EQ(long(wxICON_ERROR), hook.seen()[0].icon);
    // Fixed has left the choice although the server did not attach it; no pane is built and the
    // label for an empty page stays.
    EXPECT_EQ((std::vector<std::string>{"Pr\xC3\xBC" "fung", "Empty"}), entries(dialog));
    EXPECT_TRUE(panes(dialog).empty());
    EXPECT_NE(nullptr, dialog->FindWindow(PropertiesDialog::ID_METADATA_EMPTY));
}

TEST_F(MetadataPage, ARefusedDetachKeepsThePane) {
    attach("21");
    ModalDialogRecorder hook;
    PropertiesDialog* dialog = open();
    // Emptying the data behind the dialog's back makes the server refuse the detach by its own
    // rules, so no fault has to be set.
    items([](testsrv::ItemData& d) { d.attached[FILE_PATH].clear(); });
    // Loading the dialog makes requests of its own. Clearing the journal here lets the count
    // further down cover only what the detach causes.
    server().clearJournal();
    // The server no longer has it attached and refuses.
    clickRemove(removeLink(dialog, panes(dialog)[0]));
    ASSERT_EQ(1u, hook.seen().size());
    EXPECT_EQ("Metadata set is not attached", hook.seen()[0].text);
    EXPECT_EQ("Error", hook.seen()[0].caption);
    EXPECT_EQ(1u, panes(dialog).size());
    EXPECT_NE(nullptr, removeLink(dialog, panes(dialog)[0]));
    EXPECT_EQ((std::vector<std::string>{"Fixed", "Empty"}), entries(dialog));
    // The page asks again what is attached: nothing, so the label shows.
    EXPECT_EQ(1u, server().journalFor("/core/getmetadatavalues").size());
    EXPECT_NE(nullptr, dialog->FindWindow(PropertiesDialog::ID_METADATA_EMPTY));
}

// Opens a dialog on set 21 with an old party and an impossible due date, and keeps its pane and
// editors for the tests. The order in SetUp matters: attach before open, so that the set is
// loaded, and clear the journal last, so that it holds only what a test itself sends.
class MetadataSaving : public MetadataPage {
protected:
    void SetUp() override {
        MetadataPage::SetUp();
        attach("21", {{"p1", "Old party"}, {"p6", "2021-04-31 10:00:00"}});
        dialog = open();
        // at() throws when no pane was built, which ends the set-up with a failure instead of
        // reading past the end of the vector.
        pane = panes(dialog).at(0);
        editors = controls(pane);
        server().clearJournal();
    }

    // Types, unticks, picks 5 March 2021, selects Beta and lists x and y.
    void edit(const std::string& party) {
        // The indexes follow the attributes of projectSet, p1 to p5. Index 5, Due, is left alone
        // on purpose so that the tests can see what an untouched date sends. Apart from the picked
        // day, these calls only set the state of the controls, so a save has to read the values
        // from the controls when it is clicked.
        dynamic_cast<attributeTextCtrl*>(editors[0])->SetValue(wxString::FromUTF8(party));
        dynamic_cast<attributeCheckbox*>(editors[1])->SetValue(false);
        pick(dynamic_cast<attributeCalendarCtrl*>(editors[2]), wxDateTime(5, wxDateTime::Mar, 2021));
        dynamic_cast<attributeEnumSel*>(editors[3])->SetStringSelection("Beta");
        wxArrayString strings;
        strings.Add("x");
        strings.Add("y");
        dynamic_cast<attributeEditableListBox*>(editors[4])->SetStrings(strings);
    }

    // As a member the recorder exists before SetUp runs, so it also covers the dialog opened
    // there. A message during loading would raise the counts that the tests compare.
    ModalDialogRecorder hook;
    // These pointers do not own anything: the dialog owns its pane and editors, and TearDown
    // destroys them all together.
    PropertiesDialog* dialog = nullptr;
    metadataSetCollapsiblePane* pane = nullptr;
    std::vector<wxWindow*> editors;
};

TEST_F(MetadataSaving, ValuesGoInKeyOrderAndTheServerKeepsThemAsTyped) {
    // The text holds &, =, % and +, which have a meaning of their own in a form body, and
    // characters beyond ASCII. A value sent without proper encoding would be cut or changed on the
    // way.
    const std::string typed = "R&D = 100% + M\xC3\xBCller \xE2\x9C\x93";
    edit(typed);
    EXPECT_EQ("03/05/2021", fieldOf(dialog, dynamic_cast<attributeCalendarCtrl*>(editors[2])));
    click(saveButton(pane));
    ASSERT_EQ(1u, hook.seen().size());
    EXPECT_EQ("Attribute values saved.", hook.seen()[0].text);
    EXPECT_EQ("Save OK", hook.seen()[0].caption);

    const auto sent = server().journalFor("/core/saveattributevalues");
    ASSERT_EQ(1u, sent.size());
    // Compared as an ordered list, so a moved, missing or extra field fails. Attributes are
    // numbered from 0 and the total is the count, here 0 to 5 and "6". The unticked box is sent as
    // "false", the picked day gets midnight as its time, and the list is joined with a comma.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"fullpath", FILE_PATH},
        {"setid", "21"},
        {"attribute0_attributeid", "p1"},
        {"attribute0_value", typed},
        {"attribute1_attributeid", "p2"},
        {"attribute1_value", "false"},
        {"attribute2_attributeid", "p3"},
        {"attribute2_value", "2021-03-05 00:00:00"},
        {"attribute3_attributeid", "p4"},
        {"attribute3_value", "Beta"},
        {"attribute4_attributeid", "p5"},
        {"attribute4_value", "x,y"},
        // The date nobody gave is sent empty, not as today.
        {"attribute5_attributeid", "p6"},
        {"attribute5_value", ""},
        {"attributes_total", "6"},
    };
    EXPECT_EQ(expected, pairs(sent[0].body));
    // The server files the values under the attribute ids, so the numbering of the request is gone
    // here. The empty due date is kept as an empty value and replaces the impossible one.
    const std::map<std::string, std::string> kept = {{"p1", typed}, {"p2", "false"}, {"p3", "2021-03-05 00:00:00"},
                                                     {"p4", "Beta"}, {"p5", "x,y"}, {"p6", ""}};
    EXPECT_EQ(kept, stored("21"));
}

TEST_F(MetadataSaving, AnEmptyRequiredTextSendsNothing) {
    // The other controls get valid entries, so the empty Party, required with "1", is the one
    // thing that can stop the save.
    edit("");
    click(saveButton(pane));
    ASSERT_EQ(1u, hook.seen().size());
    EXPECT_EQ("Following errors were found: Party - value missing Attribute value has to be specified when "
              "attribute is marked as required",
              hook.seen()[0].text);
    EXPECT_EQ("Error", hook.seen()[0].caption);
    EXPECT_EQ(long(wxICON_ERROR), hook.seen()[0].icon);
    // The check happens before anything is sent: there is no request in the journal, and the
    // server still has the old party.
    EXPECT_TRUE(server().journalFor("/core/saveattributevalues").empty());
    EXPECT_EQ("Old party", stored("21").at("p1"));
}

TEST_F(MetadataSaving, ARefusedSaveKeepsTheEntries) {
    // The fault answers in place of the normal command, so nothing is stored, while the reply
    // itself arrives with status 200 and carries the refusal in its XML.
    server().setFault("/core/saveattributevalues",
                      testsrv::Fault::withStatus(200, testsrv::commandXml("saveattributevalues", "0", "Set is locked")));
    edit("New party");
    click(saveButton(pane));
    ASSERT_EQ(1u, hook.seen().size());
    EXPECT_EQ("Set is locked", hook.seen()[0].text);
    EXPECT_EQ("Error", hook.seen()[0].caption);
    // The typed text, the picked day and the selected phase must all still be there after the
    // refusal, so that the user can try again without entering them anew.
    EXPECT_EQ("New party", dynamic_cast<attributeTextCtrl*>(editors[0])->GetValue().utf8_string());
    EXPECT_EQ("03/05/2021", fieldOf(dialog, dynamic_cast<attributeCalendarCtrl*>(editors[2])));
    EXPECT_EQ("Beta", dynamic_cast<attributeEnumSel*>(editors[3])->GetStringSelection().utf8_string());
    EXPECT_EQ("Old party", stored("21").at("p1"));
}

// The fixture's own dialog stays open, and a second one is opened to pick up the newly attached
// set. Set 21 is its first pane, so the set under test is at index 1.
TEST_F(MetadataSaving, ASetWithoutAttributesSendsNothing) {
    attach("24");
    PropertiesDialog* second = open();
    // Cleared after open(), so that the request count of 0 below speaks of the click alone and not
    // of loading the dialog.
    server().clearJournal();
    const auto all = panes(second);
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ("Empty", all[1]->name);
    click(saveButton(all[1]));
    // Nothing to save is silent here, unlike the set of unknown types in the next test, where a
    // message tells the user why nothing was sent.
    EXPECT_TRUE(hook.seen().empty());
    EXPECT_EQ(0u, server().requestCount());
}

// A set whose attributes all have data types the program does not know
// (the words some servers send instead of codes): the save is refused with
// a message of the program's own and nothing goes to the server, instead of
// a request that names three attributes and carries none, which the server
// answers "Unknown attribute 0:".
TEST_F(MetadataSaving, ASetOfUnknownDataTypesSendsNothingAndSaysWhy) {
    items([&](testsrv::ItemData& d) {
        d.metadataSets["27"] = metadataSet("27", "Words", "1", "1",
                                           {attribute("w1", "Party", "text"), attribute("w2", "Value", "decimal"),
                                            attribute("w3", "Notes", "text")});
        // Party has a stored value, yet the save is still refused: what counts is the unknown type
        // and not whether a value exists.
        d.attached[FILE_PATH]["27"] = {{"w1", "Acme"}};
    });
    PropertiesDialog* second = open();
    server().clearJournal();
    const auto all = panes(second);
    ASSERT_EQ(2u, all.size());
    click(saveButton(all[1]));
    ASSERT_EQ(1u, hook.seen().size());
    // Compared with the function that supplies the message, so its wording can change in one place
    // without touching this test.
    EXPECT_EQ(Orvane::Sync::metadataNothingToSaveMessage(), hook.seen()[0].text);
    EXPECT_EQ("Error", hook.seen()[0].caption);
    EXPECT_TRUE(server().journalFor("/core/saveattributevalues").empty());
}

TEST_F(MetadataSaving, TwelveAttributesKeepTheirOwnValues) {
    // Twelve goes past index 9 on purpose. Sorted as text, "t10" comes between "t1" and "t2", so
    // code that relied on such an order, or matched only the start of a key, would mix up the
    // values.
    std::vector<MetadataAttribute> twelve;
    std::map<std::string, std::string> values;
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i);
        // The id and the name are built in the loop and set afterwards, because attribute() takes
        // plain character pointers.
        MetadataAttribute a = attribute("", "", "1");
        a.id = "t" + n;
        a.name = "Text " + n;
        twelve.push_back(a);
        values[a.id] = "value " + n;
    }
    items([&](testsrv::ItemData& d) {
        d.metadataSets["26"] = metadataSet("26", "Twelve", "1", "1", twelve);
        d.attached[FILE_PATH]["26"] = values;
    });
    PropertiesDialog* second = open();
    const auto all = panes(second);
    ASSERT_EQ(2u, all.size());
    const auto texts = controls(all[1]);
    ASSERT_EQ(12u, texts.size());
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ("value " + std::to_string(i), dynamic_cast<attributeTextCtrl*>(texts[i])->GetValue().utf8_string());
    // Changes one attribute with a two-digit number. If its value ended up under attribute 1, or
    // were lost, the comparison at the end would show it.
    dynamic_cast<attributeTextCtrl*>(texts[10])->SetValue("ten changed");
    values["t10"] = "ten changed";
    server().clearJournal();
    click(saveButton(all[1]));
    ASSERT_EQ(1u, hook.seen().size());
    EXPECT_EQ("Save OK", hook.seen()[0].caption);
    // Comparing the whole map checks the eleven untouched values as well as the changed one.
    EXPECT_EQ(values, stored("26"));
}

} // namespace
