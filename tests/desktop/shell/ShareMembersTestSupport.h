// The advanced share window over a test server whose folder share "7"
// (/alice/docs) and file share "9" (/alice/report.txt) are private, with
// the member bob and the group Staff on "7", the groups Staff and Sales and
// the profiles bob and carol on the server; a fake engine gives the data
// folder. Helpers click, select and find the windows the share window
// opens, as the user would reach them.
#pragma once

#include "DialogAdvancedShare.h"
#include "FakeDesktopEngine.h"
#include "ItemModel.h"
#include "SharingTestSupport.h"
#include "WindowTestSupport.h"

#include <Poco/URI.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The members window's button that adds a guest.
const int ID_ADD_GUEST = 10017;

class ShareMembersWindow : public SharingFixture {
protected:
    using Form = std::map<std::string, std::string>;

    void SetUp() override {
        SharingFixture::SetUp();
        model([](testsrv::ShareData& d) {
            d.shares["7"].allowPublicAccess = 0;
            d.shares["7"].groups.clear();
            d.shares["7"].groups["g1"] = testsrv::ShareRights();
            d.shares["9"].allowPublicAccess = 0;
            d.groups = {{"g1", "Staff"}, {"g2", "Sales"}};
            d.profiles = {{"bob", "bob@example.com"}, {"carol", "carol@example.com"}};
        });
        m_engine.reset(new FakeDesktopEngine());
        Orvane::Sync::setDesktopEngine(m_engine.get());
        ASSERT_TRUE(m_controller.initializeConnection(settings(), "Tessary", {}));
        m_dialog = new DialogAdvancedShare(&m_controller, nullptr, 10000, "Advanced Sharing Dialog", wxPoint(400, 400),
                                           wxSize(400, 300),
                                           wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxTAB_TRAVERSAL |
                                               wxSTAY_ON_TOP);
    }
    void TearDown() override {
        delete m_dialog;
        wxTheApp->ProcessIdle();
        Orvane::Sync::setDesktopEngine(nullptr);
        m_engine.reset();
        SharingFixture::TearDown();
    }

    void show(const std::string& path, bool isFolder) {
        ASSERT_TRUE(m_controller.getShareForPath(path));
        wxThreadEvent event;
        m_dialog->Show(event, isFolder);
    }

    void click(wxWindow* in, int id) {
        wxWindow* target = in->FindWindow(id);
        ASSERT_NE(nullptr, target) << id;
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(target);
        target->GetEventHandler()->ProcessEvent(event);
    }
    void click(int id) { click(m_dialog, id); }
    bool shown(int id) { return m_dialog->FindWindow(id) && m_dialog->FindWindow(id)->IsShown(); }
    bool enabled(int id) { return m_dialog->FindWindow(id) && m_dialog->FindWindow(id)->IsEnabled(); }

    // Selects a row as a click would, with the table's selection event.
    void selectRow(wxListCtrl* list, long row) {
        list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        listEvent(list, wxEVT_LIST_ITEM_SELECTED, row);
    }
    void listEvent(wxListCtrl* list, wxEventType type, long row) {
        wxListEvent event(type, list->GetId());
        event.m_itemIndex = row;
        event.SetEventObject(list);
        list->GetEventHandler()->ProcessEvent(event);
    }

    // The cells of a table, row by row.
    static std::vector<std::vector<std::string>> cells(wxListCtrl* list) {
        std::vector<std::vector<std::string>> rows;
        for (long r = 0; r < list->GetItemCount(); ++r) {
            std::vector<std::string> row;
            for (int c = 0; c < list->GetColumnCount(); ++c)
                row.push_back(list->GetItemText(r, c).utf8_string());
            rows.push_back(row);
        }
        return rows;
    }

    // The windows of a type the share window opened and that still exist.
    template <typename T>
    std::vector<T*> children() {
        std::vector<T*> found;
        for (wxWindow* child : m_dialog->GetChildren()) {
            if (auto* w = dynamic_cast<T*>(child)) {
                if (!wxPendingDelete.Member(w))
                    found.push_back(w);
            }
        }
        return found;
    }

    // Ticks or unticks a box as a click would.
    static void toggle(wxCheckBox* box) {
        box->SetValue(!box->GetValue());
        wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
        event.SetInt(box->GetValue() ? 1 : 0);
        event.SetEventObject(box);
        box->GetEventHandler()->ProcessEvent(event);
    }

    static Form formOf(const std::string& body) {
        Form form;
        std::istringstream in(body);
        std::string pair;
        while (std::getline(in, pair, '&')) {
            const std::size_t eq = pair.find('=');
            std::string name, value;
            Poco::URI::decode(pair.substr(0, eq), name);
            if (eq != std::string::npos)
                Poco::URI::decode(pair.substr(eq + 1), value);
            form[name] = value;
        }
        return form;
    }
    std::vector<Form> sent(const std::string& path) {
        std::vector<Form> forms;
        for (const auto& entry : server().journalFor(path))
            forms.push_back(formOf(entry.body));
        return forms;
    }
    std::vector<std::map<std::string, std::string>> outbox() {
        return testsrv::itemModel(server())->with([](testsrv::ItemData& d) { return d.outbox; });
    }

    // Waits until the window is drawn (at least this many pixels of the
    // colour) and saves its screenshot; answers the file's path.
    std::string shoot(wxWindow* window, const std::string& name, const wxColour& colour = *wxWHITE,
                      long pixels = -1) {
        if (!pumpUntil([&] { return window->IsShownOnScreen(); }))
            return std::string();
        std::string path;
        const bool drawn = pumpUntil([&] {
            const wxRect r = window->GetScreenRect();
            path = saveScreenshot(window, name);
            const long wanted = pixels >= 0 ? pixels : long(r.width) * r.height / 3;
            return !path.empty() && pixelsOf(path, colour) > wanted;
        });
        std::printf("screenshot: %s\n", path.c_str());
        return drawn ? path : std::string();
    }

    SharingController m_controller;
    std::unique_ptr<FakeDesktopEngine> m_engine;
    DialogAdvancedShare* m_dialog = nullptr;

private:
    // The pixels of the picture close to the colour.
    static long pixelsOf(const std::string& path, const wxColour& colour);
};
