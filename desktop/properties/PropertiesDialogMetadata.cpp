// The metadata page of the properties window: one pane per set attached to
// the item, with one editing control per attribute, the choice of the sets
// that may still be attached, attaching, detaching and saving a set's
// values. Every request is a blocking call on the window's own connection.
#include "PropertiesDialog.h"

#include "CVConnector.h"
#include "MetadataAttributeRules.h"
#include "PictureFile.h"
#include "WindowText.h"
#include "attributeCalendarCtrl.h"
#include "attributeCheckbox.h"
#include "attributeEditableListBox.h"
#include "attributeEnumSel.h"
#include "attributeTextCtrl.h"
#include "customButton.h"
#include "customHyperLinkCtrl.h"
#include "metadataSetCollapsiblePane.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <algorithm>

using namespace Orvane::Sync;

namespace {

const char NO_METADATA_ADDED[] = "No metadata added for this path";
// Also serves as a marker: it is put into the choice as an entry, and OnRemoveMetadataControls
// searches for the same text to take it out again.
const char NO_METADATA_AVAILABLE[] = "No metadata available";

// Shows the text a failed request left behind, or the reason why a save was refused.
void showError(const std::string& text, const wxString& caption, bool centred) {
    wxMessageBox(fromUtf8(text), caption, wxOK | wxICON_ERROR | (centred ? wxCENTRE : 0));
}

// How many of the records a reply's "total" covers: never more than it
// holds.
std::size_t coveredRecords(const RecordList& meta, const RecordList& records) {
    const int total = meta.empty() || !meta.front() ? 0 : metadataNumber(meta.front()->get("total"));
    // A total of 3 with 5 records gives 3, and a total of 9 with 5 records gives 5. Zero and
    // negative totals are handled before the cast, because -1 as an unsigned size would be huge
    // and would let all records through.
    return total <= 0 ? 0 : std::min(records.size(), static_cast<std::size_t>(total));
}

// Keeps the order of the pieces, so an index found in the vector also fits the control filled from
// the array.
wxArrayString toArray(const std::vector<std::string>& pieces) {
    wxArrayString strings;
    for (const std::string& piece : pieces)
        strings.Add(fromUtf8(piece));
    return strings;
}

} // namespace

// Adds a pane for each set the reply covers, null records excepted. A failed request shows its
// error, while a reply without a leading meta record leaves the page empty without a word.
void PropertiesDialog::fillAttachedSets() {
    if (!m_built || !m_connection)
        return;
    RecordList meta;
    RecordList sets;
    std::string error;
    if (!m_connection->getAssociatedMetadataSets(m_path, meta, sets, error)) {
        showError(error, "Error", true);
        return;
    }
    if (meta.empty() || !meta.front())
        return;
    // Only a total of exactly 0 brings up the label; a negative one shows neither label nor panes.
    if (metadataNumber(meta.front()->get("total")) == 0) {
        showNoMetadataLabel();
        return;
    }
    const std::size_t shown = coveredRecords(meta, sets);
    for (std::size_t i = 0; i < shown; ++i) {
        if (sets[i])
            AddMetadataControls(sets[i], false);
    }
}

// Runs when the page is filled and again after a removal, so it looks for an existing label first
// and never adds a second one. It does no layout; the removal refreshes the page afterwards.
void PropertiesDialog::showNoMetadataLabel() {
    if (!m_metadataScrolled || FindWindow(ID_METADATA_EMPTY))
        return;
    m_metadataContentSizer->Add(new wxStaticText(m_metadataScrolled, ID_METADATA_EMPTY, NO_METADATA_ADDED), 0,
                                wxALL, 5);
}

// Puts the notice into the choice like an ordinary entry and selects it, then leaves both controls
// disabled so that Add cannot be pressed for it. Whoever adds a real name later has to remove the
// notice and enable the controls again.
void PropertiesDialog::setNoMetadataAvailable() {
    wxButton* add = dynamic_cast<wxButton*>(FindWindow(ID_METADATA_ADD));
    wxChoice* choice = dynamic_cast<wxChoice*>(FindWindow(ID_METADATA_CHOICE));
    if (!add || !choice)
        return;
    add->Disable();
    choice->SetSelection(choice->Append(NO_METADATA_AVAILABLE));
    choice->Disable();
}

// A null set gives an empty list.
std::vector<attributeParams> PropertiesDialog::PopulateAttributeList(RecordPtr set) {
    if (!set)
        return {};
    return metadataAttributeList(set->snapshot());
}

// Builds the pane of one set from the inside out: attribute rows, Save button, colours, body
// layout, then the spacer and the Remove link beside and below it. The event handlers are bound on
// the dialog by window id, which works because these command events travel up from the controls.
// Both the initial fill and Add come through here.
void PropertiesDialog::AddMetadataControls(RecordPtr set, bool) {
    if (!m_built || !set)
        return;
    wxBoxSizer* setRow = new wxBoxSizer(wxHORIZONTAL);
    m_metadataContentSizer->Add(setRow, 0, wxEXPAND, 0);

    // Run-time ids count up from 10001. The fixed ids are 100, 1000 and those from 20001 on, so
    // the two groups stay apart for the first ten thousand controls a window creates.
    auto* pane = new metadataSetCollapsiblePane(m_metadataScrolled, ++m_nextControlId, fromUtf8(set->get("name")));
    setRow->Add(pane, 1, wxEXPAND, 0);
    // Handlers receive only a window id from the event, so the values of the set travel on the
    // pane. Detaching and saving read the id back from here, and saving also reads
    // attributes_total.
    pane->id = set->get("id");
    pane->description = set->get("description");
    pane->settype = set->get("settype");
    pane->read = set->get("read");
    pane->write = set->get("write");
    pane->attributes_total = set->get("attributes_total");

    wxWindow* body = pane->GetPane();
    wxBoxSizer* bodySizer = new wxBoxSizer(wxVERTICAL);
    // Only "1" makes the set editable. Any other value leaves the editors disabled and creates
    // neither a Save button nor a Remove link.
    const bool editable = pane->write == "1";
    for (const attributeParams& attribute : PopulateAttributeList(set))
        addAttributeRow(body, bodySizer, attribute, editable);

    if (editable) {
        // The pane's id is handed to the button so that OnSaveAttributeValues can get from the
        // button to its pane through number().
        customButton* save = new customButton(pane->GetId(), body, ++m_nextControlId, "Save");
        save->SetFont(wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
        bodySizer->Add(save, 0, wxALL, 2);
        Bind(wxEVT_BUTTON, &PropertiesDialog::OnSaveAttributeValues, this, save->GetId());
    }
    // Has to follow the creation of the rows and the Save button, since it colours only windows
    // that already exist, and has to precede the loop below, which undoes the colour for check
    // boxes.
    SetBackgroundColourIncludingAllChildren(pane, wxColour(255, 255, 255));
    // A check box with a colour of its own loses its drawn tick in the
    // toolkit's theme: it keeps the theme's look.
    for (wxWindow* child : body->GetChildren()) {
        if (dynamic_cast<attributeCheckbox*>(child))
            child->SetBackgroundColour(wxNullColour);
    }
    body->SetSizer(bodySizer);
    // Gives the body the least size its rows need, so that the expanded pane has room for all of
    // them.
    bodySizer->SetSizeHints(body);
    Bind(wxEVT_COLLAPSIBLEPANE_CHANGED, &PropertiesDialog::OnMetaDataControlExpand, this, pane->GetId());

    // Created before the link, which stores the spacer's id, but placed in the sizer after it, in
    // a row of its own under the pane.
    wxStaticText* spacer = new wxStaticText(m_metadataScrolled, ++m_nextControlId, wxEmptyString);
    // A set of type "2" gets no Remove link, even when it can be edited.
    if (editable && pane->settype != "2") {
        // The link carries two ids, the pane's and the spacer's. OnRemoveMetadataControls reads
        // them back through first() and second() to know what to remove.
        customHyperLinkCtrl* remove = new customHyperLinkCtrl(pane->GetId(), spacer->GetId(), m_metadataScrolled,
                                                              ++m_nextControlId, "Remove", wxEmptyString);
        remove->SetFont(wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_LIGHT));
        setRow->Add(remove, 0, wxALL, 5);
        Bind(wxEVT_HYPERLINK, &PropertiesDialog::OnRemoveMetadataControls, this, remove->GetId());
    }
    wxBoxSizer* spacerRow = new wxBoxSizer(wxHORIZONTAL);
    spacerRow->Add(spacer, 0, 0, 0);
    m_metadataContentSizer->Add(spacerRow, 0, wxEXPAND, 0);

    // The refresh has to come first, because the virtual height must already include the new pane.
    // Scrolling to the full height asks for more than the last possible position, and the toolkit
    // stops at the end, so the new pane comes into view.
    OnRefreshMetadataPage();
    scrollMetadataTo(m_metadataScrolled->GetVirtualSize().GetHeight());
}

// Adds a heading, one editor and a spacer for an attribute. The editor keeps a copy of the
// descriptor in params, which is how a save later knows what attribute a value belongs to.
void PropertiesDialog::addAttributeRow(wxWindow* body, wxSizer* bodySizer, const attributeParams& attribute,
                                       bool editable) {
    wxFlexGridSizer* heading = new wxFlexGridSizer(2, 0, 0);
    // The star appears only in the label; the descriptor copied into the editor keeps the plain
    // name.
    const std::string label = attribute.name + (attribute.required == "1" ? "*" : "");
    heading->Add(new wxStaticText(body, ++m_nextControlId, fromUtf8(label)), 0, wxEXPAND | wxALL, 2);
    wxStaticBitmap* info =
        new wxStaticBitmap(body, wxID_ANY, loadPictureFile("./info.png"), wxDefaultPosition, wxSize(16, 16));
    // Recorded by hand because this bitmap is not made by picture().
    m_pictures[info] = "./info.png";
    if (attribute.description.empty())
        info->Hide();
    else
        info->SetToolTip(fromUtf8(attribute.description));
    heading->Add(info, 0, wxEXPAND | wxALL, 2);
    bodySizer->Add(heading, 0, 0, 0);

    // The starting text for all editors but the check box, which gets its state from
    // attributeCheckboxTicked.
    const std::string initial = attributeInitialText(attribute);
    wxWindow* editor = nullptr;
    // Each case must set editor, because the code after the switch disables it through the pointer
    // without a null check.
    switch (attributeControlKind(attribute.datatype)) {
    case AttributeControlKind::Checkbox: {
        auto* box = new attributeCheckbox(body, ++m_nextControlId, wxEmptyString);
        box->params = attribute;
        box->SetValue(attributeCheckboxTicked(attribute));
        bodySizer->Add(box, 0, wxEXPAND | wxALL, 2);
        editor = box;
        break;
    }
    case AttributeControlKind::Calendar: {
        // The field only displays the date, and the calendar is the means of changing it. The
        // field comes first because the calendar is given its id and leads the handlers back to it
        // through dateFieldId().
        wxTextCtrl* field = new wxTextCtrl(body, ++m_nextControlId, wxEmptyString, wxDefaultPosition,
                                           wxDefaultSize, wxTE_READONLY);
        field->SetEditable(false);
        auto* calendar = new attributeCalendarCtrl(field->GetId(), body, ++m_nextControlId, wxDefaultDateTime,
                                                   wxDefaultPosition, wxDefaultSize, 0, "CalendarCtrl");
        calendar->params = attribute;
        Bind(wxEVT_CALENDAR_SEL_CHANGED, &PropertiesDialog::OnCalendarDateChanged, this, calendar->GetId());
        // Only a real date reaches the calendar; anything else leaves it at
        // its default and the field empty.
        MetadataDate date;
        std::string shown;
        if (parseMetadataDate(initial, date, shown)) {
            // MetadataDate counts months from 1 and wxDateTime from 0, so 15 March 2024 arrives
            // with month 3 and is passed on as 2. Saving and picking a date add the 1 again.
            calendar->SetDate(wxDateTime(static_cast<wxDateTime::wxDateTime_t>(date.day),
                                         static_cast<wxDateTime::Month>(date.month - 1), date.year, 0, 0, 0));
            field->ChangeValue(fromUtf8(shown));
        }
        bodySizer->Add(field, 1, wxEXPAND | wxALL, 2);
        bodySizer->Add(calendar, 0, wxALL, 2);
        editor = calendar;
        break;
    }
    case AttributeControlKind::Choice: {
        const std::vector<std::string> entries = splitAtComma(attribute.enumvalues);
        auto* choice = new attributeEnumSel(body, ++m_nextControlId, wxDefaultPosition, wxDefaultSize,
                                            toArray(entries));
        choice->params = attribute;
        // A negative index means the stored value is not among the entries; the code then selects
        // nothing.
        const int index = attributeChoiceIndex(entries, initial);
        if (index >= 0)
            choice->SetSelection(index);
        bodySizer->Add(choice, 0, wxEXPAND | wxALL, 2);
        editor = choice;
        break;
    }
    case AttributeControlKind::List: {
        auto* list = new attributeEditableListBox(body, ++m_nextControlId, wxEmptyString, wxDefaultPosition,
                                                  wxDefaultSize,
                                                  wxEL_ALLOW_NEW | wxEL_ALLOW_EDIT | wxEL_ALLOW_DELETE | wxEL_NO_REORDER);
        list->params = attribute;
        list->SetStrings(toArray(splitAtComma(initial)));
        // The title panel (empty title and the buttons) gets a plain border.
        for (wxWindow* child : list->GetChildren()) {
            if (dynamic_cast<wxPanel*>(child) && child->HasFlag(wxBORDER_SUNKEN)) {
                // The old border bits are cleared first, otherwise the sunken and the simple style
                // would both be set. The loop stops at the first panel that matches.
                child->SetWindowStyleFlag((child->GetWindowStyleFlag() & ~wxBORDER_MASK) | wxBORDER_SIMPLE);
                break;
            }
        }
        bodySizer->Add(list, 0, wxEXPAND | wxALL, 2);
        editor = list;
        break;
    }
    case AttributeControlKind::Text: {
        auto* text = new attributeTextCtrl(body, ++m_nextControlId, fromUtf8(initial));
        text->params = attribute;
        bodySizer->Add(text, 1, wxEXPAND | wxALL, 2);
        editor = text;
        break;
    }
    }
    // The values stay readable. For a date only the calendar is disabled, since its field is
    // read-only anyway.
    if (!editable)
        editor->Disable();
    bodySizer->Add(new wxStaticText(body, ++m_nextControlId, wxEmptyString), 0, wxALL, 3);
}

// Fills the choice with the names of the sets that can be written and selects the first, so Add
// works at once. The choice holds names only; OnAddMetadataControls looks up the rest when it
// needs it.
void PropertiesDialog::PopulateMDDropdown() {
    if (!m_built || !m_connection)
        return;
    RecordList meta;
    RecordList sets;
    std::string error;
    if (!m_connection->getAvailableMetadataSets(m_path, meta, sets, error)) {
        showError(error, "Error", true);
        return;
    }
    if (meta.empty() || !meta.front())
        return;
    wxButton* add = dynamic_cast<wxButton*>(FindWindow(ID_METADATA_ADD));
    wxChoice* choice = dynamic_cast<wxChoice*>(FindWindow(ID_METADATA_CHOICE));
    if (!add || !choice)
        return;
    if (metadataNumber(meta.front()->get("total")) == 0) {
        setNoMetadataAvailable();
        return;
    }
    const std::size_t offered = coveredRecords(meta, sets);
    for (std::size_t i = 0; i < offered; ++i) {
        if (!sets[i])
            continue;
        const std::string write = sets[i]->get("write");
        // Of three sets with write "1", "0" and an empty value, only the first is offered.
        if (write != "0" && !write.empty())
            choice->Append(fromUtf8(sets[i]->get("name")));
    }
    if (choice->GetCount() > 0) {
        choice->SetSelection(0);
        choice->Enable();
        add->Enable();
    } else {
        // Reached when sets exist but none of them passed the write test.
        setNoMetadataAvailable();
    }
}

// Attaches the selected set. The available sets are requested again because the choice holds just
// names, while attaching needs the set's id and the new pane needs the whole record.
void PropertiesDialog::OnAddMetadataControls(wxCommandEvent&) {
    if (!m_built || !m_connection)
        return;
    RecordList meta;
    RecordList sets;
    std::string error;
    if (!m_connection->getAvailableMetadataSets(m_path, meta, sets, error)) {
        showError(error, "Error", true);
        return;
    }
    if (meta.empty() || sets.empty())
        return;
    wxButton* add = dynamic_cast<wxButton*>(FindWindow(ID_METADATA_ADD));
    wxChoice* choice = dynamic_cast<wxChoice*>(FindWindow(ID_METADATA_CHOICE));
    if (!add || !choice)
        return;
    const int selected = choice->GetSelection();
    if (selected == wxNOT_FOUND)
        return;
    const std::string name = choice->GetString(selected).utf8_string();
    RecordPtr chosen;
    const std::size_t searched = coveredRecords(meta, sets);
    for (std::size_t i = 0; i < searched && !chosen; ++i) {
        // The search goes by name and stops at the first match, so of two sets with the same name
        // the earlier one is attached.
        if (sets[i] && sets[i]->get("name") == name)
            chosen = sets[i];
    }
    if (!chosen)
        return;

    // The name leaves the choice before the request, whatever its answer.
    choice->Delete(selected);
    if (choice->GetCount() > 0) {
        choice->SetSelection(0);
        choice->Enable();
        add->Enable();
    } else {
        // The last name has gone, so the notice takes its place and Add is switched off.
        setNoMetadataAvailable();
    }

    // The string was already passed to the earlier request, so it is emptied before it is used for
    // this one.
    error.clear();
    if (!m_connection->addMetaDatasetToFileObject(m_path, chosen->get("id"), error)) {
        showError(error, "Metadata add failed", false);
        return;
    }
    // The label and a pane exclude each other. Destroying it also lets showNoMetadataLabel create
    // it anew once the last set is removed.
    if (wxWindow* label = FindWindow(ID_METADATA_EMPTY))
        label->Destroy();
    // The pane shows the record from the list of available sets; the attached set is not read back
    // from the server.
    AddMetadataControls(chosen, true);
}

// Finds the link from the event, then the pane through the link's first id. The controls are taken
// away only after the server has confirmed the removal; on an error the pane stays as it was.
void PropertiesDialog::OnRemoveMetadataControls(wxHyperlinkEvent& event) {
    auto* link = dynamic_cast<customHyperLinkCtrl*>(FindWindow(event.GetId()));
    if (!link || !m_connection)
        return;
    auto* pane = dynamic_cast<metadataSetCollapsiblePane*>(FindWindow(link->first()));
    if (!pane)
        return;
    // Read now because the pane may be gone by the time the page scrolls. GetPosition is relative
    // to the visible part: with the page scrolled down by 160 pixels, a pane at 40 has the content
    // position 200.
    const int position = m_metadataScrolled->CalcUnscrolledPosition(pane->GetPosition()).y;

    std::string error;
    if (m_connection->removeMetaDatasetFromFileObject(m_path, pane->id, error)) {
        wxButton* add = dynamic_cast<wxButton*>(FindWindow(ID_METADATA_ADD));
        wxChoice* choice = dynamic_cast<wxChoice*>(FindWindow(ID_METADATA_CHOICE));
        if (add && choice) {
            // The notice is recognised as the single entry of the choice, which is why deleting
            // index 0 removes exactly it. Add was disabled together with the notice and is enabled
            // again here.
            if (choice->GetCount() == 1 && choice->FindString(NO_METADATA_AVAILABLE, false) != wxNOT_FOUND) {
                choice->Delete(0);
                add->Enable();
            }
            choice->SetSelection(choice->Append(fromUtf8(pane->name)));
            choice->Enable();
        }
        // Nothing may be read from the pane after this; the spacer's id comes from the link.
        pane->GetPane()->DestroyChildren();
        pane->Destroy();
        if (wxWindow* spacer = FindWindow(link->second()))
            spacer->Destroy();
        // The link's own event is running: it is hidden, not destroyed.
        link->Hide();
    } else {
        showError(error, "Error", true);
    }

    // The server is asked what is still attached instead of counting panes. This follows a failed
    // removal too, and an error here only means that the label is not added, without a second
    // message.
    RecordList meta;
    RecordList sets;
    std::string ignored;
    if (m_connection->getAssociatedMetadataSets(m_path, meta, sets, ignored) && !meta.empty() && meta.front() &&
        metadataNumber(meta.front()->get("total")) == 0)
        showNoMetadataLabel();
    // Refreshing first gives the page its new height, so the scroll position is judged against the
    // content that is left.
    OnRefreshMetadataPage();
    scrollMetadataTo(position);
}

// Collects a reading from each editor of the pane, lets metadataSaveValues turn the readings into
// values or refuse them, and sends them in one request. The editors are not changed, so the user's
// input survives a refusal or an error.
void PropertiesDialog::OnSaveAttributeValues(wxCommandEvent& event) {
    auto* button = dynamic_cast<customButton*>(FindWindow(event.GetId()));
    if (!button)
        return;
    auto* pane = dynamic_cast<metadataSetCollapsiblePane*>(FindWindow(button->number()));
    if (!pane)
        return;
    // With no attributes according to the set's own total there is nothing to save, and the click
    // ends without a request or a message.
    const int count = metadataNumber(pane->attributes_total);
    if (count <= 0)
        return;

    std::vector<AttributeReading> readings;
    // The editors are direct children of the body and come in the order they were created, so the
    // readings follow the order of the attribute list.
    for (wxWindow* child : pane->GetPane()->GetChildren()) {
        const MetadataAttributes* attribute = dynamic_cast<MetadataAttributes*>(child);
        // Labels, info pictures, date fields and the Save button carry no descriptor and drop out
        // here. A date field is a plain text control, so it is not mistaken for a text attribute.
        if (!attribute)
            continue;
        AttributeReading reading;
        reading.attribute = attribute->params;
        if (auto* text = dynamic_cast<attributeTextCtrl*>(child)) {
            reading.kind = AttributeControlKind::Text;
            reading.text = text->GetValue().utf8_string();
        } else if (auto* box = dynamic_cast<attributeCheckbox*>(child)) {
            reading.kind = AttributeControlKind::Checkbox;
            reading.ticked = box->GetValue();
        } else if (auto* calendar = dynamic_cast<attributeCalendarCtrl*>(child)) {
            reading.kind = AttributeControlKind::Calendar;
            // The field is empty until a date was stored or picked.
            auto* field = dynamic_cast<wxTextCtrl*>(FindWindow(calendar->dateFieldId()));
            const wxDateTime date = calendar->GetDate();
            // A calendar shows the current day when none was set, so its own date cannot tell
            // whether one was chosen; the field beside it decides.
            reading.dated = field && !field->GetValue().empty() && date.IsValid();
            if (reading.dated) {
                reading.date.year = date.GetYear();
                // wxDateTime counts December as 11, which becomes 12 here.
                reading.date.month = static_cast<int>(date.GetMonth()) + 1;
                reading.date.day = date.GetDay();
            }
        } else if (auto* choice = dynamic_cast<attributeEnumSel*>(child)) {
            reading.kind = AttributeControlKind::Choice;
            // Empty when no entry is selected.
            reading.text = choice->GetStringSelection().utf8_string();
        } else if (auto* list = dynamic_cast<attributeEditableListBox*>(child)) {
            reading.kind = AttributeControlKind::List;
            wxArrayString strings;
            list->GetStrings(strings);
            for (const wxString& s : strings)
                reading.strings.push_back(s.utf8_string());
        } else {
            // An attribute control of some other class is left out altogether, so it cannot enter
            // the save with a default reading.
            continue;
        }
        readings.push_back(reading);
    }

    const MetadataSave save = metadataSaveValues(readings, count);
    // A refusal sends nothing to the server, not even the values that were acceptable.
    if (save.refused) {
        showError(save.message, "Error", true);
        return;
    }
    if (!m_connection)
        return;
    std::map<std::string, std::string> values = save.values;
    std::string error;
    if (m_connection->saveMetaDataAttributeValues(m_path, pane->id, save.numbered, values, error)) {
        wxMessageDialog saved(this, "Attribute values saved.", "Save OK", wxOK);
        saved.ShowModal();
    } else {
        showError(error, "Error", true);
    }
}

// Opening or closing a pane changes the height of the content, so the page is laid out before the
// pane's position is read. The page then scrolls to the top of that pane.
void PropertiesDialog::OnMetaDataControlExpand(wxCollapsiblePaneEvent& event) {
    OnRefreshMetadataPage();
    wxWindow* pane = FindWindow(event.GetId());
    if (pane && m_metadataScrolled)
        scrollMetadataTo(m_metadataScrolled->CalcUnscrolledPosition(pane->GetPosition()).y);
}

// Copies the picked date into the field beside the calendar. That is more than display, because
// OnSaveAttributeValues counts a date as set only when this field has text.
void PropertiesDialog::OnCalendarDateChanged(wxCalendarEvent& event) {
    auto* calendar = dynamic_cast<attributeCalendarCtrl*>(FindWindow(event.GetId()));
    if (!calendar)
        return;
    auto* field = dynamic_cast<wxTextCtrl*>(FindWindow(calendar->dateFieldId()));
    const wxDateTime date = event.GetDate();
    if (!field || !date.IsValid())
        return;
    MetadataDate picked;
    picked.year = date.GetYear();
    picked.month = static_cast<int>(date.GetMonth()) + 1;
    picked.day = date.GetDay();
    // ChangeValue sets the text without sending a text event, unlike SetValue.
    field->ChangeValue(fromUtf8(metadataDateField(picked)));
}

// Scroll expects scroll units, not pixels. At 16 pixels a unit, a target of 200 becomes 200 / 16 =
// 12 units, which is pixel 192, so the target ends up slightly below the top edge and is not cut
// off.
void PropertiesDialog::scrollMetadataTo(int pixelY) {
    if (!m_metadataScrolled)
        return;
    int unitX = 0;
    int unitY = 0;
    m_metadataScrolled->GetScrollPixelsPerUnit(&unitX, &unitY);
    // A rate of 0 means that direction does not scroll, and the test also prevents a division by
    // zero.
    if (unitY > 0)
        m_metadataScrolled->Scroll(0, pixelY / unitY);
}

// Call this after anything that changes the height of the panes and before scrolling. It first
// fits the scrollable area to the content and then lays out from the inner sizer to the main one.
// On a window without pages it does nothing.
void PropertiesDialog::OnRefreshMetadataPage() {
    if (!m_metadataScrolled)
        return;
    m_metadataScrolled->FitInside();
    m_metadataContentSizer->FitInside(m_metadataScrolled);
    m_metadataContentSizer->Layout();
    m_metadataPageSizer->Layout();
    m_mainSizer->Layout();
}
