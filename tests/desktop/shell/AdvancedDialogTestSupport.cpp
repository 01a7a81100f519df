/*
 * Feeds known settings to the advanced and bandwidth dialogs and works those dialogs without a
 * user. The engine's getters copy out of plain fields, while its setters overwrite the same fields
 * and raise a counter, so a test can tell a save of unchanged values from no save. The hook is
 * entered before a modal dialog is shown, and the code it returns becomes the dialog's result.
 * Answers and handlers are used up front first, so a test queues them in the order the dialogs
 * will come up.
 */
#include "AdvancedDialogTestSupport.h"

#include "CVDefs.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/msgdlg.h>

// A field added to Advanced has to be compared here too, or a dialog that loses its value would
// still pass a test for equality.
bool AdvancedTestEngine::Advanced::operator==(const Advanced& o) const {
    return host == o.host && port == o.port && user == o.user && password == o.password &&
           frequency == o.frequency && noNotices == o.noNotices && whiteIcon == o.whiteIcon &&
           language == o.language && central == o.central && locks == o.locks && lockOnEdit == o.lockOnEdit &&
           helperOff == o.helperOff;
}

void AdvancedTestEngine::getAdvancedData(std::string& host, std::string& port, std::string& user,
                                         std::string& password, int& frequency, bool& noNotices, bool& whiteIcon,
                                         std::string& language, bool& central, bool& locks, bool& lockOnEdit,
                                         bool& helperOff) {
    host = advanced.host;
    port = advanced.port;
    user = advanced.user;
    password = advanced.password;
    frequency = advanced.frequency;
    noNotices = advanced.noNotices;
    whiteIcon = advanced.whiteIcon;
    language = advanced.language;
    central = advanced.central;
    locks = advanced.locks;
    lockOnEdit = advanced.lockOnEdit;
    helperOff = advanced.helperOff;
}

void AdvancedTestEngine::setAdvancedData(const std::string& host, const std::string& port, const std::string& user,
                                         const std::string& password, int frequency, bool noNotices,
                                         bool whiteIcon, const std::string& language, bool central, bool locks,
                                         bool lockOnEdit, bool helperOff) {
    ++advancedSaves;
    // The braces fill Advanced by position, so this order must follow the declaration of the
    // struct. Two swapped neighbours of the same type, such as central and locks, would compile
    // without a word.
    advanced = Advanced{host, port, user, password, frequency, noNotices, whiteIcon,
                        language, central, locks, lockOnEdit, helperOff};
}

RecordList AdvancedTestEngine::getTimeActiveSettings() {
    // These are the keys that setTimeActiveSettings reads back, so both places must change
    // together.
    return RecordList{Cirvault::makeRecord({{"timeactivecontrolsset", activeSet},
                                            {"activesyncschedule", activeSchedule}})};
}

void AdvancedTestEngine::setTimeActiveSettings(RecordList& record) {
    ++timeActiveSets;
    // Only the first record counts, so the caller must pass a list that has one.
    activeSet = record.at(0)->get("timeactivecontrolsset");
    activeSchedule = record.at(0)->get("activesyncschedule");
}

void AdvancedTestEngine::getBWData(long& gu, long& gd, long& au, long& ad, std::string& from, std::string& to,
                                   int& day) {
    gu = bw.globalUpload;
    gd = bw.globalDownload;
    au = bw.altUpload;
    ad = bw.altDownload;
    from = bw.altFrom;
    to = bw.altTo;
    day = bw.altDay;
}

void AdvancedTestEngine::saveBWData(long gu, long gd, long au, long ad, const std::string& from,
                                    const std::string& to, int day) {
    ++bwSaves;
    bw.globalUpload = gu;
    bw.globalDownload = gd;
    bw.altUpload = au;
    bw.altDownload = ad;
    bw.altFrom = from;
    bw.altTo = to;
    bw.altDay = day;
}

std::vector<std::string> AdvancedDialogHook::messages() const {
    std::vector<std::string> out;
    for (const Seen& s : m_seen) {
        if (s.kind == "message")
            out.push_back(s.text);
    }
    return out;
}

int AdvancedDialogHook::Enter(wxDialog* dialog) {
    // The dialog is recorded before it is answered, so a test finds it in seen() even when nothing
    // was queued for it.
    Seen s;
    s.dialog = dialog;
    s.caption = dialog->GetTitle().utf8_string();
    if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
        s.kind = "message";
        s.caption = box->GetCaption().utf8_string();
        s.text = box->GetMessage().utf8_string();
        // The style packs icon and buttons into one number, and the masks split it: wxOK |
        // wxICON_ERROR gives icon wxICON_ERROR and buttons wxOK.
        s.icon = box->GetMessageDialogStyle() & wxICON_MASK;
        s.buttons = box->GetMessageDialogStyle() & (wxOK | wxYES_NO | wxCANCEL);
        m_seen.push_back(s);
        if (m_answers.empty())
            return wxID_OK;
        const int answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    s.kind = dialog->GetClassInfo() != nullptr ? wxString(dialog->GetClassInfo()->GetClassName()).utf8_string()
                                               : "dialog";
    m_seen.push_back(s);
    if (m_handlers.empty())
        return wxID_CANCEL;
    // The handler leaves the queue before it runs, because it may open another dialog and so enter
    // this method again. That inner dialog then takes the next handler, not the same one.
    Handler handler = std::move(m_handlers.front());
    m_handlers.pop_front();
    return handler(dialog);
}

void clickCheckBox(wxWindow* parent, int id, bool value) {
    auto* box = dynamic_cast<wxCheckBox*>(parent->FindWindow(id));
    box->SetValue(value);
    // SetValue sends no event, so the handlers hear of the change only through this one, built by
    // hand.
    wxCommandEvent event(wxEVT_CHECKBOX, id);
    event.SetEventObject(box);
    event.SetInt(value ? 1 : 0);
    // The handlers have run when this returns. A command event also climbs to the parent windows,
    // so a handler bound on the dialog is reached.
    box->GetEventHandler()->ProcessEvent(event);
}

// The event goes straight to the handlers without regard to whether the button is enabled, so a
// test of a disabled button must ask for its state.
void clickButton(wxWindow* parent, int id) {
    wxWindow* button = parent->FindWindow(id);
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}
