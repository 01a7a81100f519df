// The proxy settings dialog opened from the login window, on the real
// engine object and its settings file: the all-or-none rule, what a save
// writes (and keeps) in the file, Cancel and the close box, and a sign-in
// through a real proxy after the program restarts on the saved values.
#include "SignInEngineSupport.h"

#include "CVDefs.h"
#include "ProxyDialog.h"
#include "TinyProxy.h"
#include "Variant.h"
#include "WxSettingsDialog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The helpers look controls up by these ids, so the numbers have to equal the ones the login
// window and the dialog give their controls.
const int ID_PROXY_LINK = 17004;
const int ID_SERVER = 17005;
const int ID_PORT = 17006;
const int ID_USER = 17007;
const int ID_PASSWORD = 17008;
const char* const INCOMPLETE = "ZELK-50031-Please provide URL, port, username and password for the proxy server!";
const char* const PROXY_RESTART = "Restart sync app to apply proxy server settings";

// The order server, port, user, password matters: the tests fill this by position and shown()
// returns it by position. With four strings, a swapped pair would still compile.
struct Four {
    std::string server, port, user, password;
};

// A file that can't be opened yields an empty string, the same as an empty file, so comparing two
// results doesn't prove that the file exists.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ProxyDialogTest : public SignInEngineTest {
protected:
    // Opens the dialog from the login window's link and runs act in it.
    void withDialog(const std::function<void(ProxyDialog*)>& act) {
        // The callback is registered before the click because the dialog runs modally inside
        // clickLink. For the same reason act must end the dialog, or the click would not return.
        // The flag catches a link that opens nothing: without it, the expectations inside act
        // would be skipped unnoticed.
        bool ran = false;
        runNextDialog<ProxyDialog>([&](ProxyDialog* d) {
            ran = true;
            act(d);
        });
        clickLink(hub, ID_PROXY_LINK);
        EXPECT_TRUE(ran);
    }
    static void type(ProxyDialog* d, const Four& v) {
        typeInto(d, ID_SERVER, v.server);
        typeInto(d, ID_PORT, v.port);
        typeInto(d, ID_USER, v.user);
        typeInto(d, ID_PASSWORD, v.password);
    }
    static Four shown(ProxyDialog* d) {
        return {textIn(d, ID_SERVER), textIn(d, ID_PORT), textIn(d, ID_USER), textIn(d, ID_PASSWORD)};
    }
    // Saves the four values through the dialog.
    void save(const Four& v) {
        // Pass four filled values or four empty ones. A refused mix leaves the dialog open after
        // OK, and nothing here closes it.
        withDialog([&](ProxyDialog* d) {
            type(d, v);
            pressButton(d, wxID_OK);
        });
    }
    // EXPECT rather than ASSERT, since a gtest ASSERT can't be used in a function that returns a
    // value. After a failed read the test goes on with whatever the row holds.
    static Orvane::Data::VariantRow file() {
        Orvane::Data::VariantRow row;
        EXPECT_TRUE(row.read(settingsFile()));
        return row;
    }
    static std::string proxyInFile() {
        Orvane::Data::VariantRow row = file();
        auto text = [&row](const char* key) {
            return row.hasField(key) ? row[key].getString() : std::string("<none>");
        };
        return text("httpproxyhost") + "|" + text("httpproxyport") + "|" + text("httpproxyuser") + "|" +
               text("httpproxypassword");
    }
};

TEST_F(ProxyDialogTest, AllFourOrNoneAreStoredSomeAreRefused) {
    struct Case {
        const char* what;
        Four typed;
        bool stored;
        std::string file; // the four keys after the press
    };
    // The order counts, as the cases share one settings file. The refusal of server and port alone
    // expects "proxy.example|abc|bob|pw", which is what the case before it stored.
    const std::vector<Case> cases = {
        {"three of four are refused", {"proxy.example", "3128", "bob", ""}, false, "<none>|<none>|<none>|<none>"},
        {"blanks count as empty", {"proxy.example", "3128", "bob", "   "}, false, "<none>|<none>|<none>|<none>"},
        {"four values are stored trimmed", {" proxy.example ", "3128", "bob\t", "pw"}, true,
         "proxy.example|3128|bob|pw"},
        {"a port of letters is kept", {"proxy.example", "abc", "bob", "pw"}, true, "proxy.example|abc|bob|pw"},
        {"server and port alone are refused", {"other.example", "8080", "", ""}, false, "proxy.example|abc|bob|pw"},
        {"four empty fields clear the proxy", {"", "", "", ""}, true, "|||"},
    };
    makeHub();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = boxes.seen().size();
        withDialog([&](ProxyDialog* d) {
            EXPECT_EQ("Cirvault Proxy Settings", d->GetTitle().utf8_string());
            type(d, c.typed);
            pressButton(d, wxID_OK);
            EXPECT_EQ(!c.stored, d->IsModal()) << "a refusal keeps the dialog open";
            if (!c.stored) {
                EXPECT_EQ(c.typed.server, shown(d).server) << "the fields keep what was typed";
                // The refused dialog is still running, so it has to be ended here. Its Cancel
                // button carries wxID_EXIT.
                pressButton(d, wxID_EXIT);
            }
        });
        // Two more entries: the proxy dialog itself and the message box it raised. This makes
        // back() the message box.
        ASSERT_EQ(before + 2, boxes.seen().size());
        const ModalDialogRecorder::Seen& box = boxes.seen().back();
        if (c.stored) {
            EXPECT_EQ("Proxy Settings", box.caption);
            EXPECT_EQ(PROXY_RESTART, box.text);
        } else {
            EXPECT_EQ("Error", box.caption);
            EXPECT_EQ(INCOMPLETE, box.text);
            EXPECT_EQ(wxICON_WARNING, box.icon);
        }
        EXPECT_EQ(c.file, proxyInFile());
    }
}

TEST_F(ProxyDialogTest, SavingKeepsTheOtherAdvancedKeysOrPresetsThem) {
    struct Case {
        const char* what;
        std::function<void(Orvane::Data::VariantRow&)> fill;
        std::string expected; // frequency|notifications off|white icon|language|central|locks|lock on edit|helper off
    };
    // The eight values of the first case all differ from the presets in the second (300 against
    // 120, german against english, lock on edit 0 against 1), so a save that wrote presets over
    // existing keys would show in every position.
    const std::vector<Case> cases = {
        {"kept as the file holds them",
         [](Orvane::Data::VariantRow& row) {
             row["syncfrequency"] = Orvane::Data::VariantField(int32_t(300));
             row["disablenotifications"] = Orvane::Data::VariantField(true);
             row["usewhiteprogressicon"] = Orvane::Data::VariantField(true);
             row["language"] = Orvane::Data::VariantField("german");
             row["allowcentralmgmt"] = Orvane::Data::VariantField(true);
             row["showlocks"] = Orvane::Data::VariantField(true);
             row["officehelperlockonedit"] = Orvane::Data::VariantField(false);
             row["officehelperdisabled"] = Orvane::Data::VariantField(true);
         },
         "300|1|1|german|1|1|0|1"},
        {"preset where the file lacks them", [](Orvane::Data::VariantRow&) {}, "120|0|0|english|0|0|1|0"},
    };
    makeHub();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new row per case, so the second one starts without the keys the first left behind. The
        // file is written after makeHub, so values such as 300 survive only if the save starts
        // from the file as it stands at that moment.
        Orvane::Data::VariantRow row;
        row["ipcport"] = Orvane::Data::VariantField("34999");
        c.fill(row);
        ASSERT_TRUE(row.write(settingsFile()));
        save({"proxy.example", "3128", "bob", "pw"});
        Orvane::Data::VariantRow after = file();
        auto flag = [&after](const char* key) { return after[key].getBool() ? std::string("1") : std::string("0"); };
        EXPECT_EQ(c.expected, std::to_string(after["syncfrequency"].getInt()) + "|" + flag("disablenotifications") +
                                  "|" + flag("usewhiteprogressicon") + "|" + after["language"].getString() + "|" +
                                  flag("allowcentralmgmt") + "|" + flag("showlocks") + "|" +
                                  flag("officehelperlockonedit") + "|" + flag("officehelperdisabled"));
        // A key outside the eight, to show that unrelated settings survive the save too.
        EXPECT_EQ("34999", after["ipcport"].getString());
        EXPECT_EQ("proxy.example|3128|bob|pw", proxyInFile());
    }
}

TEST_F(ProxyDialogTest, ReopenedDialogShowsTheSavedValues) {
    makeHub();
    save({"proxy.example", "3128", "bob", "pw"});
    Four seen;
    std::string picture;
    withDialog([&](ProxyDialog* d) {
        // Copied out while the dialog is up; the checks run after it has ended and no longer touch
        // d.
        seen = shown(d);
        picture = screenshotOfWindow(d, "proxy-dialog");
        pressButton(d, wxID_EXIT);
    });
    EXPECT_EQ("proxy.example|3128|bob|pw", seen.server + "|" + seen.port + "|" + seen.user + "|" + seen.password);
    EXPECT_FALSE(picture.empty());
}

TEST_F(ProxyDialogTest, CancelAndTheCloseBoxStoreNothing) {
    const std::vector<std::pair<const char*, std::function<void(ProxyDialog*)>>> ends = {
        {"Cancel", [](ProxyDialog* d) { pressButton(d, wxID_EXIT); }},
        {"close box", [](ProxyDialog* d) { d->Close(); }},
    };
    makeHub();
    // The whole text is compared, so even a rewrite with equal values in another layout would
    // fail.
    const std::string before = fileText(settingsFile());
    for (const auto& end : ends) {
        SCOPED_TRACE(end.first);
        const std::size_t boxesBefore = boxes.seen().size();
        withDialog([&](ProxyDialog* d) {
            type(d, {"proxy.example", "3128", "bob", "pw"});
            end.second(d);
        });
        EXPECT_EQ(boxesBefore + 1, boxes.seen().size()) << "no box beyond the dialog";
        EXPECT_EQ(before, fileText(settingsFile()));
        // The engine's settings in memory must stay untouched as well, not just the file.
        EXPECT_EQ("", m_engine->getSettings()[0]->get(Cirvault::HTTP_PROXY_HOST));
    }
}

TEST_F(ProxyDialogTest, AfterARestartTheSignInGoesThroughTheSavedProxy) {
    testsrv::TinyProxy proxy(testsrv::TinyProxy::Options{"pxuser", "pxpass"});
    // One request without tinyproxy in its Via header is enough for "direct"; "proxy" needs the
    // mark on every journal entry. "none" keeps an empty journal from passing as either.
    auto viaProxy = [this] {
        const auto entries = m_server.journalFor("/core/loginguest");
        if (entries.empty())
            return std::string("none");
        for (const auto& e : entries)
            if (e.header("Via").find("tinyproxy") == std::string::npos)
                return std::string("direct");
        return std::string("proxy");
    };
    auto signIn = [this] {
        LoginForm form(hub);
        form.fill(m_server.baseUrl(), "alice", "secret");
        // Read before the press, so that a change arriving during it still counts.
        const int before = settingsChanged;
        form.press();
        return pumpUntil([&] { return settingsChanged == before + 1; });
    };
    makeHub();
    save({proxy.host(), std::to_string(proxy.port()), "pxuser", "pxpass"});
    // The restart makes the engine take up the saved values. The journal is cleared after it,
    // leaving only the requests of the coming sign-in to be judged.
    restartEngine();
    m_server.clearJournal();
    ASSERT_TRUE(signIn()) << proxy.log();
    EXPECT_EQ("proxy", viaProxy());

    showHub();
    // The reverse run: once the four values are cleared, the same sign-in must reach the server
    // without the proxy.
    save({"", "", "", ""});
    restartEngine();
    m_server.clearJournal();
    ASSERT_TRUE(signIn());
    EXPECT_EQ("direct", viaProxy());
}

} // namespace

namespace {

// The proxy dialog stands on the login window (WM_TRANSIENT_FOR names it)
// and Escape ends it as Cancel: nothing is stored.
TEST_F(ProxyDialogTest, StandsOnTheLoginWindowAndEscapeCancelsIt) {
    makeHub();
    ASSERT_TRUE(showActive(hub));
    const std::string before = proxyInFile();
    // wxID_NONE names no button, so the dialog is left for Escape to end.
    boxes.answer({wxID_NONE});
    const ModalRunCheck run = checkModalRun([&] { clickLink(hub, ID_PROXY_LINK); });
    ASSERT_TRUE(run.ran);
    EXPECT_EQ("Cirvault Proxy Settings", run.title);
    EXPECT_EQ(xWindowOf(hub), run.transientFor);
    EXPECT_TRUE(run.active);
    EXPECT_TRUE(run.endedByEscape);
    // Escape reports wxID_CANCEL although the Cancel button's own id is wxID_EXIT.
    EXPECT_EQ(wxID_CANCEL, run.code);
    EXPECT_EQ(before, proxyInFile());
}

} // namespace
