// Helpers of the advanced settings and bandwidth dialog tests: an engine that
// keeps the Advanced page's values, the active hours and the bandwidth
// values in fields and counts the calls that change them, and a modal hook
// that answers message boxes as queued and hands other dialogs to the test.
#pragma once

#include "BandwidthSettingsModel.h"
#include "JobDialogTestSupport.h"

#include <wx/modalhook.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

// The notice of the active hours while the central configuration holds them.
const char* const HOURS_LOCKED = "Centralized Configuration is being applied. Time Active Control Settings cannot be "
                                 "changed. \n Please contact your administrator for assistance.";

class AdvancedTestEngine : public JobTestEngine {
public:
    // The twelve values of getAdvancedData / setAdvancedData.
    struct Advanced {
        std::string host = "proxy.example";
        std::string port = "3128";
        std::string user = "puser";
        std::string password = "ppass";
        int frequency = 120;
        bool noNotices = false;
        bool whiteIcon = true;
        std::string language = "german";
        bool central = false;
        bool locks = true;
        bool lockOnEdit = false;
        bool helperOff = true;
        bool operator==(const Advanced& o) const;
    };
    Advanced advanced;
    int advancedSaves = 0;
    // The active-hours record; a missing value is not put into the record.
    std::string activeSet;
    std::string activeSchedule;
    int timeActiveSets = 0;
    int timeActiveChecks = 0;
    bool documentEditOnly = false;
    bool bwLocked = false;
    Orvane::Sync::BandwidthValues bw;
    int bwSaves = 0;

    void getAdvancedData(std::string& host, std::string& port, std::string& user, std::string& password,
                         int& frequency, bool& noNotices, bool& whiteIcon, std::string& language, bool& central,
                         bool& locks, bool& lockOnEdit, bool& helperOff) override;
    void setAdvancedData(const std::string& host, const std::string& port, const std::string& user,
                         const std::string& password, int frequency, bool noNotices, bool whiteIcon,
                         const std::string& language, bool central, bool locks, bool lockOnEdit,
                         bool helperOff) override;
    RecordList getTimeActiveSettings() override;
    void setTimeActiveSettings(RecordList& record) override;
    void checkTimeActiveHours() override { ++timeActiveChecks; }
    bool IsDocumentEditOnlyModeSelected() override { return documentEditOnly; }
    bool bandwidthLocked() override { return bwLocked; }
    void getBWData(long& gu, long& gd, long& au, long& ad, std::string& from, std::string& to, int& day) override;
    void saveBWData(long gu, long gd, long au, long ad, const std::string& from, const std::string& to,
                    int day) override;
};

// Records every modal dialog. A message box takes the next queued answer
// (wxID_OK when none is queued) without being shown; any other dialog goes
// to the next handler registered, which drives it and answers its code
// (without a handler it is cancelled unseen).
class AdvancedDialogHook : public wxModalDialogHook {
public:
    struct Seen {
        std::string kind; // "message" or the dialog's class name
        std::string caption;
        std::string text;
        long icon = 0;
        long buttons = 0; // wxOK, wxYES_NO ... of a message box
        wxDialog* dialog = nullptr;
    };
    using Handler = std::function<int(wxDialog*)>;

    AdvancedDialogHook() { Register(); }
    ~AdvancedDialogHook() override { Unregister(); }

    void answerMessage(int id) { m_answers.push_back(id); }
    void onDialog(Handler handler) { m_handlers.push_back(std::move(handler)); }
    const std::vector<Seen>& seen() const { return m_seen; }
    std::vector<std::string> messages() const;
    void clear() { m_seen.clear(); }

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}

private:
    std::vector<Seen> m_seen;
    std::deque<int> m_answers;
    std::deque<Handler> m_handlers;
};

// Sends a click to a check box or a button of a window: the check box
// changes first, as a click does, then its event is processed.
void clickCheckBox(wxWindow* parent, int id, bool value);
void clickButton(wxWindow* parent, int id);
