/*
 * Backs the settings page tests with an engine that writes job and item rows to its databases and
 * a fixture that runs the test server. SetUp points the engine's settings at that server, sets the
 * status it reports and routes the dialog's events into two static lists. A test then opens a
 * page, drives its controls through the free functions at the end, and checks the engine's rows or
 * the posted events.
 */
#include "JobPagesTestSupport.h"

#include "CVDefs.h"
#include "FOOfflineEntry.h"
#include "RoutesSignIn.h"
#include "ShareModel.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listbox.h>

// Static because the poster is a free function with no fixture at hand. They outlive a single
// test, so SetUp clears them.
std::vector<std::pair<Orvane::Sync::uiEventType, std::string>> JobPagesFixture::posted;
std::vector<int> JobPagesFixture::postedValues;

namespace {
// Both lists grow together, so postedValues[i] belongs to posted[i].
void recordPosted(Orvane::Sync::uiEventType type, const std::string& text, int value, bool) {
    JobPagesFixture::posted.emplace_back(type, text);
    JobPagesFixture::postedValues.push_back(value);
}
} // namespace

// Updates the field getBackupPath answers from, then passes the call on to the base class as well.
void PagesEngine::setBackupPath(const std::string& path) {
    backupPath = path;
    FakeDesktopEngine::setBackupPath(path);
}

bool PagesEngine::removeLimitFolder(const std::string& folder) {
    // Taken before the base class runs, so a test can tell which limit paths were still stored
    // when the removal was asked for.
    limitPathsAtRemoval = limitPaths();
    return FakeDesktopEngine::removeLimitFolder(folder);
}

Orvane::Sync::FOOfflineJobDataPtr PagesEngine::addJob(const std::string& name, const std::string& remote,
                                                      int syncType, const std::string& schedule) {
    // The record takes the remote path first and the local one second. With name "Docs" the local
    // path is folder() + "/Docs".
    auto job = std::make_shared<Orvane::Sync::FOOfflineJobData>(remote, folder() + "/" + name, syncType, true,
                                                                 schedule, "", "", false, false);
    if (!offlineDB()->FOAddJobRecord(job.get()))
        throw std::runtime_error("FOAddJobRecord " + name);
    return job;
}

// One index runs over both kinds, files first: 2 files and 1 folder give file0, file1 and dir2. A
// second call for the same path starts at 0 again and so repeats names. Folder rows get size 0
// whatever size says.
void PagesEngine::addItems(const std::string& localPath, int files, int folders, std::int64_t size) {
    for (int i = 0; i < files + folders; ++i) {
        const bool file = i < files;
        const std::string name = (file ? "file" : "dir") + std::to_string(i);
        Orvane::Sync::FOOfflineEntry entry(localPath + "/" + name, file ? 1 : 0, name, localPath, file ? size : 0, 0,
                                           localPath, "", "");
        if (!offlineDB()->FOAddRecord(&entry))
            throw std::runtime_error("FOAddRecord " + name);
    }
}

int PagesEngine::itemRows(const std::string& localPath) {
    int files = 0, folders = 0;
    std::int64_t size = 0;
    // The counts come back through the reference arguments; 2 files and 1 folder make 3. The size
    // is fetched but not used.
    offlineDB()->getFOJobRecordStats(localPath, files, folders, size);
    return files + folders;
}

Orvane::Sync::FOOfflineJobDataPtr PagesEngine::stored(const std::string& localPath) {
    return offlineDB()->getFOJobRecord(localPath);
}

std::vector<Orvane::Sync::FOOfflineJobDataPtr> PagesEngine::jobs() {
    std::vector<Orvane::Sync::FOOfflineJobDataPtr> out;
    offlineDB()->getAllFOJobRecord(out);
    return out;
}

std::vector<std::string> PagesEngine::limitPaths() {
    std::vector<std::string> paths;
    syncDB()->getLimitPaths(paths);
    return paths;
}

void JobPagesFixture::SetUp() {
    // The base class goes first because the lines below need the server's address.
    ServerFixture::SetUp();
    engine.settings[0]->set(Cirvault::URL_KEY, server().baseUrl());
    engine.settings[0]->set(Cirvault::PROFILE_KEY, USER);
    engine.settings[0]->set(Cirvault::PASSWORD_KEY, PASSWORD);
    engine.serverURL = server().baseUrl();
    status({{"allownetworkfoldersync", "1"},
            {"allowbackup", "1"},
            {"syncapilevel", "2"},
            {"mediasyncstorepath", "/alice/My Files Backup"}});
    posted.clear();
    postedValues.clear();
    Dialog::setEventPoster(&recordPosted);
}

void JobPagesFixture::TearDown() {
    // The poster is set on the dialog class, not on one dialog, so it would otherwise stay in
    // place after this test.
    Dialog::setEventPoster(nullptr);
    ServerFixture::TearDown();
}

std::unique_ptr<WxAdvancedSettingsDialog> JobPagesFixture::open(int page) {
    return std::make_unique<Dialog>(page, nullptr, wxID_ANY, "Settings", wxDefaultPosition, wxDefaultSize,
                                    wxDEFAULT_DIALOG_STYLE);
}

void JobPagesFixture::serverFolder(const std::string& path, bool realtime, bool remoteDelete) {
    server().makeFolder(path);
    testsrv::shareModel(server())->with([&](testsrv::ShareData& d) {
        // Replaces the whole set of meta fields for this path, so a later call for the same folder
        // overrides the earlier flags.
        d.listingMetaFields[path] = {{"enablerealtimesync", realtime ? "1" : "0"},
                                     {"enableremotedeletesync", remoteDelete ? "1" : "0"}};
        return 0;
    });
}

void JobPagesFixture::status(const testsrv::Fields& fields) { testsrv::signInState(server()).setStatusFields(fields); }

// A missing control, or one of another kind, gives an empty list, just as an empty choice does.
std::vector<std::string> choiceTexts(wxWindow* parent, int id) {
    std::vector<std::string> out;
    auto* choice = dynamic_cast<wxChoice*>(parent->FindWindow(id));
    for (unsigned i = 0; choice != nullptr && i < choice->GetCount(); ++i)
        out.push_back(choice->GetString(i).utf8_string());
    return out;
}

// The id must belong to a wxChoice under parent. Without a selection the result is wxNOT_FOUND,
// which is -1.
int choiceSelection(wxWindow* parent, int id) { return dynamic_cast<wxChoice*>(parent->FindWindow(id))->GetSelection(); }

std::vector<std::string> listTexts(wxWindow* parent, int id) {
    std::vector<std::string> out;
    auto* list = dynamic_cast<wxListBox*>(parent->FindWindow(id));
    for (unsigned i = 0; list != nullptr && i < list->GetCount(); ++i)
        out.push_back(list->GetString(i).utf8_string());
    return out;
}

bool isChecked(wxWindow* parent, int id) { return dynamic_cast<wxCheckBox*>(parent->FindWindow(id))->GetValue(); }

bool isEnabled(wxWindow* parent, int id) { return parent->FindWindow(id)->IsEnabled(); }

void selectListEntry(wxWindow* parent, int id, int index) {
    auto* list = dynamic_cast<wxListBox*>(parent->FindWindow(id));
    // SetSelection sends no event by itself, so the event is built and sent by hand below.
    // ProcessEvent runs the handlers before it returns, so their effects can be checked right
    // after the call.
    list->SetSelection(index);
    wxCommandEvent event(wxEVT_LISTBOX, id);
    event.SetEventObject(list);
    event.SetInt(index);
    list->GetEventHandler()->ProcessEvent(event);
}

void chooseEntry(wxWindow* parent, int id, int index) {
    auto* choice = dynamic_cast<wxChoice*>(parent->FindWindow(id));
    choice->SetSelection(index);
    wxCommandEvent event(wxEVT_CHOICE, id);
    event.SetEventObject(choice);
    // The index travels in the event too, for handlers that read it there instead of asking the
    // control.
    event.SetInt(index);
    choice->GetEventHandler()->ProcessEvent(event);
}
