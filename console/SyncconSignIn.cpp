// synccon's first-run sign-in and the server kind query.
#include "SyncconSignIn.h"

#include "CVConnector.h"
#include "CVDefs.h"
#include "FSCustom.h"
#include "SyncconConfig.h"
#include "SyncconNotices.h"
#include "ServerURL.h"
#include "UtilEscape.h"

#include <Poco/String.h>

#include <chrono>
#include <exception>
#include <thread>

using Orvane::Data::VariantRow;
using Orvane::Sync::Custom::gProductName;

namespace synccon {

namespace {

// Signs synccon's account in and decides whether start-up may go on. On a first run firstRunSignIn
// repeats tryFirstRun, which fills the settings record, authenticates, checks the server's status
// and sync app, and hands the record to the engine as its last step. On a later start
// accountChangeLine compares the configuration with the stored account, and signInStoredAccount
// tries the stored password and at most one new one. The settings record is the shared state: each
// connector is built from it, so it has to be filled before the connector exists. Refusals end the
// attempt, while network faults are retried here or left to the workers.
const std::string USER_AGENT = "Cloud Connector";
const std::string SERVER_KIND = "ORVANE_CLOUD";
// Used when the server sends no name, or an unusable one while the name already held is unusable
// too.
const std::string DEFAULT_NETWORK_FOLDER_NAME = "Network Folders";
const std::string SYSTEM_STATUS_PATH = "/core/getsystemstatus";
// As long as the connector's own status request waits.
const int SERVER_STATUS_TIMEOUT_SECONDS = 90;

// The letters A to Z as a to z; every other byte as it is.
std::string lowerAscii(std::string text) {
    // Works on byte ranges, not the locale, so the bytes of a UTF-8 letter outside ASCII pass
    // unchanged. 'Q' (81) becomes 81 - 65 + 97 = 113, 'q'.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string connectFailure(const std::string& reason) {
    return "Failed to connect to " + gProductName + " Server. " + reason;
}

// Refused means the same credentials must not be sent again; NotReached gathers every other
// failure, so signInStoredAccount lets the workers start after it.
enum class SignInResult { Accepted, Refused, NotReached };

// One sign-in with the settings record; error holds the server's reason.
SignInResult trySignIn(const RecordList& settings, std::string& error) {
    // Built anew on each call, so the second try in signInStoredAccount goes out with the password
    // just put into the record.
    Cirvault::CVConnector connector(settings, true, USER_AGENT, {});
    if (connector.Authenticate(true, false))
        return SignInResult::Accepted;
    error = connector.getLastError();
    // A request for a second factor or device code counts as a refusal, because the console has no
    // way to answer it.
    if (connector.isBadLogin() || connector.is2FARequired() || connector.isDevAuthCodeRequired() ||
        connector.isDevAuthInvalidCode() || connector.isDevAuthSessionTimeout())
        return SignInResult::Refused;
    return SignInResult::NotReached;
}

// Whether an "account" entry names another account than the stored
// profile. An e-mail address cannot be told from the profile the server
// gave for it, unless the profile is an address too.
bool namesOtherAccount(const std::string& account, const std::string& profile) {
    // With account "me@host" and profile "me" nothing can be said, so no difference is reported.
    // With account "me" and profile "me@host" the comparison below runs and finds another account.
    if (account.find('@') != std::string::npos && profile.find('@') == std::string::npos)
        return false;
    // Both sides are lowered: tryFirstRun stores a typed account in lower case, but a profile
    // taken from the server keeps the server's spelling.
    return lowerAscii(account) != lowerAscii(profile);
}

// Whether config's "url" and "account", where present, name the stored
// server and account; the password is tried for the stored profile.
bool namesStoredAccount(const VariantRow& config, const RecordMap& stored) {
    std::string url, account;
    if (stringEntry(config, URL_ENTRY, url) && !sameServerURL(url, stored.get(Cirvault::URL_KEY)))
        return false;
    if (stringEntry(config, ACCOUNT_ENTRY, account) && namesOtherAccount(account, stored.get(Cirvault::PROFILE_KEY)))
        return false;
    // Also reached when neither entry is present, so a file that gives only a password is taken to
    // mean the stored account.
    return true;
}

} // namespace

bool sameServerURL(const std::string& first, const std::string& second) {
    // The qualification is needed: the bare name would find this very function and recurse without
    // end.
    return Orvane::Sync::sameServerURL(first, second);
}

std::string accountChangeLine(const VariantRow& config, const RecordMap& stored, const std::string& configPath,
                              const std::string& dataFolder) {
    const std::string storedURL = stored.get(Cirvault::URL_KEY);
    const std::string profile = stored.get(Cirvault::PROFILE_KEY);
    std::string url, account, named;
    // An empty entry names nothing here, just like an absent one, and so causes no warning.
    if (stringEntry(config, URL_ENTRY, url) && !url.empty() && !sameServerURL(url, storedURL))
        named = "the server " + url;
    // When both differ, named reads "the server U and the account A". The std::string around the
    // second literal is what makes the + a concatenation, as two plain literals cannot be added.
    if (stringEntry(config, ACCOUNT_ENTRY, account) && !account.empty() && namesOtherAccount(account, profile))
        named += (named.empty() ? "" : " and ") + std::string("the account ") + account;
    if (named.empty())
        return std::string();
    return "Warning: " + configPath + " names " + named + ", but synccon goes on with the stored account " + profile +
           " at " + storedURL + " (the file's url and account serve the first sign-in only). To sign in "
           "with the file's account and server instead, end synccon, remove the data folder " + dataFolder +
           " and start synccon again: the stored account's sync folder is then moved aside, and nothing of it is "
           "uploaded to the new account (see \"Trying synccon\" in README.md).";
}

bool isSetUp(const RecordList& settings) {
    // An empty list or a null first record means a first run, and the test must precede the
    // dereference below.
    if (settings.empty() || !settings[0])
        return false;
    const RecordMap& s = *settings[0];
    return !s.get(Cirvault::URL_KEY).empty() && !s.get(Cirvault::PROFILE_KEY).empty() &&
           !s.get(Cirvault::PASSWORD_KEY).empty();
}

namespace {

enum class FirstRunStep { Done, Failed, NotReached };

// One try of the first sign-in with the configuration's entries: Done once
// the account is stored, Failed with its line printed, NotReached with the
// network fault in fault (nothing printed).
FirstRunStep tryFirstRun(Orvane::Sync::FSAppRunner& engine, RecordList& settings, const std::string& url,
                         const std::string& account, const std::string& password, std::ostream& out,
                         std::string& fault) {
    RecordMap& s = *settings[0];
    // Every round writes these entries again. This matters for the profile: an earlier round may
    // have replaced an e-mail address with the server's profile before the app check met a network
    // fault.
    s.set(Cirvault::URL_KEY, url);
    s.set(Cirvault::PROFILE_KEY, lowerAscii(account));
    s.set(Cirvault::PASSWORD_KEY, password);
    s.set("disablesync", "0");

    Cirvault::CVConnector connector(settings, true, USER_AGENT, {});
    // The console cannot give a second factor: a server that asks for one
    // refuses the sign-in.
    if (!connector.Authenticate(true, false)) {
        const std::string error = connector.getLastError();
        const bool refused = connector.isBadLogin() || connector.is2FARequired() ||
                             connector.isDevAuthCodeRequired() || connector.isDevAuthInvalidCode() ||
                             connector.isDevAuthSessionTimeout();
        // A refusal outranks the error class, so refused credentials are never retried. A failure
        // that is neither a refusal nor a network fault also ends the first run, whereas trySignIn
        // reports it as NotReached.
        if (!refused && Orvane::Sync::isNetworkFault(connector.getLastErrorClass())) {
            fault = error;
            return FirstRunStep::NotReached;
        }
        printLine(out, connectFailure(error));
        return FirstRunStep::Failed;
    }

    // The server status as the connector's getServerStatus asks for it,
    // with the reply kept: a network fault is told from an answer.
    Cirvault::CVRequest statusRequest = Cirvault::CVRequest::get("getServerStatus", Cirvault::ORVANE_GETSYSTEMSTATUS_COMMAND);
    statusRequest.timeoutSeconds = SERVER_STATUS_TIMEOUT_SECONDS;
    statusRequest.recordName = Cirvault::STATUS_RECORD;
    statusRequest.requireOK = true;
    statusRequest.notAuthenticatedText = "getServerStatus : Not authenticated. Cannot get server status";
    Cirvault::CVReply statusReply;
    if (!connector.perform(statusRequest, statusReply) || statusReply.records.empty() || !statusReply.records[0]) {
        // Only a request that failed on the network is retried. An answer without a usable record
        // falls through to the error line, since asking again would loop on a server that did
        // respond.
        if (statusReply.failed && (statusReply.connectionLost || Orvane::Sync::isNetworkFault(statusReply.errorClass))) {
            fault = statusReply.error;
            return FirstRunStep::NotReached;
        }
        printLine(out, "Error: Failed to get server status ");
        return FirstRunStep::Failed;
    }
    const RecordMap& record = *statusReply.records[0];
    if (record.get("OS") != SERVER_KIND) {
        printLine(out, connectFailure("Not a valid Cloud Server."));
        return FirstRunStep::Failed;
    }
    s.set("os", record.get("OS"));

    if (account.find('@') != std::string::npos) {
        // Signed in with an e-mail address: the profile is the server's.
        const std::string profile = record.get("currentprofile");
        // Without this check the e-mail address set above would remain in the record as the
        // profile.
        if (profile.empty()) {
            printLine(out, "Error: Invalid Username Specified, Login with your email address failed! ");
            return FirstRunStep::Failed;
        }
        s.set(Cirvault::PROFILE_KEY, profile);
    }

    std::string pluginError;
    // Only NotReached leads to another round; a missing app and an unreadable list both end the
    // first run, with different lines so the user knows which it was.
    switch (Orvane::Sync::checkSyncPlugin(connector, pluginError)) {
    case Orvane::Sync::PluginListCheck::Installed:
        break;
    case Orvane::Sync::PluginListCheck::NotReached:
        fault = pluginError;
        return FirstRunStep::NotReached;
    case Orvane::Sync::PluginListCheck::Missing:
        printLine(out, connectFailure("Verify that the sync app is installed on the server"));
        return FirstRunStep::Failed;
    case Orvane::Sync::PluginListCheck::Failed:
        printLine(out, connectFailure("The list of the server's apps could not be read" + inParentheses(pluginError) +
                                      "."));
        return FirstRunStep::Failed;
    }

    // A status record without this key leaves both settings below as they were.
    if (record.has(Cirvault::RMC_LEVEL_KEY)) {
        s.set(Cirvault::DISABLE_MYFILES_KEY, record.get(Cirvault::DISABLE_MYFILES_KEY, "0"));
        // The name becomes a folder inside the sync folder: a server name
        // that is not one path component leaves the one held.
        const std::string previous = s.get(Cirvault::NETWORKFOLDER_NAME_KEY);
        const std::string name = record.get(Cirvault::NETWORKFOLDER_NAME_KEY);
        // An empty name gives "Network Folders" and "Drives" is taken as sent. For "a/b" a held
        // "Drives" stays.
        if (name.empty())
            s.set(Cirvault::NETWORKFOLDER_NAME_KEY, DEFAULT_NETWORK_FOLDER_NAME);
        else if (Orvane::Sync::isSingleFolderName(name))
            s.set(Cirvault::NETWORKFOLDER_NAME_KEY, name);
        else
            s.set(Cirvault::NETWORKFOLDER_NAME_KEY,
                  Orvane::Sync::isSingleFolderName(previous) ? previous : DEFAULT_NETWORK_FOLDER_NAME);
    }

    // Reached only after every check has passed, so a failed or interrupted round hands nothing to
    // the engine.
    engine.setSettings(settings);
    return FirstRunStep::Done;
}

} // namespace

std::string firstRunNotReachedLine(const std::string& url, const std::string& fault, int retrySeconds) {
    return "Server not reached: " + url + inParentheses(fault) + ". The first sign-in is tried again every " +
           std::to_string(retrySeconds) + " s.";
}

bool firstRunSignIn(Orvane::Sync::FSAppRunner& engine, RecordList& settings, const VariantRow& config,
                    std::ostream& out, int retrySeconds) {
    std::string url, account, password;
    std::string missing;
    // Each pair carries a pointer to its local, so the loop fills url, account and password while
    // collecting the missing names. With only url given, missing becomes "account, password".
    for (const auto& entry : {std::make_pair(URL_ENTRY, &url), std::make_pair(ACCOUNT_ENTRY, &account),
                              std::make_pair(PASSWORD_ENTRY, &password)}) {
        if (!stringEntry(config, entry.first, *entry.second) || entry.second->empty())
            missing += (missing.empty() ? "" : ", ") + entry.first;
    }
    if (!missing.empty()) {
        printLine(out, "Error: " + CONSOLE_CONFIG_FILE +
                           " needs the entries url, account and password for the first sign-in; missing or empty: " +
                           missing);
        return false;
    }

    // A network fault is ridden out as the sync rides it out at later
    // starts: told once, tried again until the server answers.
    bool outage = false;
    // There is no limit on the rounds: the calling thread stays here until the step is Done or
    // Failed, and start-up waits with it.
    for (;;) {
        std::string fault;
        const FirstRunStep step = tryFirstRun(engine, settings, url, account, password, out, fault);
        if (step != FirstRunStep::NotReached) {
            // After an outage that ends in Failed, the line tryFirstRun printed stands alone.
            if (outage && step == FirstRunStep::Done)
                printLine(out, "Server reached again: " + url + ".");
            if (step == FirstRunStep::Failed)
                return false;
            printLine(out, "Sync Setup Complete...");
            return true;
        }
        // Only the first fault of an outage is shown. Control characters are escaped because the
        // fault text comes from outside and must stay one line.
        if (!outage)
            printLine(out, Orvane::Util::escapeControls(firstRunNotReachedLine(url, fault, retrySeconds)));
        outage = true;
        std::this_thread::sleep_for(std::chrono::seconds(retrySeconds));
    }
}

bool signInStoredAccount(Orvane::Sync::FSAppRunner& engine, const VariantRow& config, const std::string& configPath,
                         std::ostream& out) {
    RecordList settings = engine.getSettings();
    RecordMap& s = *settings[0];
    std::string error;
    // Accepted and NotReached both let start-up continue; only a definite refusal goes on to the
    // new password.
    if (trySignIn(settings, error) != SignInResult::Refused)
        return true;

    // Filled by position, so the order must match the fields of NoticeContext. The settings path
    // is left empty and the approval percentage keeps its default.
    const NoticeContext context{std::string(), configPath, s.get(Cirvault::URL_KEY), s.get(Cirvault::PROFILE_KEY)};
    const std::string account = "the account " + context.profile;
    const std::string loginMode = s.get(Cirvault::LOGINMODE_KEY);
    std::string password;
    // Nothing more is sent when there is no new password, when it equals the one just refused, or
    // when the login mode is neither empty nor "0".
    if (!stringEntry(config, PASSWORD_ENTRY, password) || password.empty() ||
        password == s.get(Cirvault::PASSWORD_KEY) || !(loginMode.empty() || loginMode == "0")) {
        printLine(out, signInRefusedLine(error, context));
        return false;
    }
    // Checked before the password is used, so one meant for another server or account is not sent
    // to the stored one.
    if (!namesStoredAccount(config, s)) {
        printLine(out, "Sign-in failed: " + context.serverURL + " refused " + account + inParentheses(error) +
                           ". The password in " + configPath + " is not tried: its \"url\" or \"account\" names "
                           "another server or account than the stored " + context.profile + " at " +
                           context.serverURL + ". Sync stopped. " + newPasswordAdvice(context));
        return false;
    }

    // Changes the record for the next try; setSettings is called only if the server accepts it.
    s.set(Cirvault::PASSWORD_KEY, password);
    switch (trySignIn(settings, error)) {
    case SignInResult::Accepted:
        // The same account and server: setSettings keeps every sync record.
        engine.setSettings(settings);
        printLine(out, "Signed in with the new password in " + configPath + ": " + account + " at " +
                           context.serverURL + ". The password is stored and used from now on.");
        return true;
    case SignInResult::Refused:
        printLine(out, "Sign-in failed: " + context.serverURL + " refused " + account +
                           " with the stored password and with the new one in " + configPath + inParentheses(error) +
                           ". Sync stopped. " + newPasswordAdvice(context));
        return false;
    // Unlike the first try, this one answers false: the stored password is already known to be
    // refused, and workers started now would send it again.
    case SignInResult::NotReached:
        break;
    }
    printLine(out, "Sign-in failed: " + context.serverURL + " refused the stored password of " + account +
                       ", and the server could not be reached to try the new one in " + configPath +
                       inParentheses(error) + ". Sync stopped; start synccon again to try it.");
    return false;
}

std::string getBackendOS(Cirvault::CVConnector& connector) {
    try {
        Cirvault::CVRequest rq = Cirvault::CVRequest::get("getBackendOS", SYSTEM_STATUS_PATH);
        rq.notAuthenticatedText = "getBackendOS : Not authenticated. Cannot get server status";
        rq.recordName = Cirvault::STATUS_RECORD;
        Cirvault::CVReply reply;
        // A successful request may still bring no record, so the list and its first entry are
        // tested before the dereference.
        if (!connector.perform(rq, reply) || reply.records.empty() || !reply.records[0])
            return std::string();
        return reply.records[0]->get("OS");
    } catch (const std::exception&) {
        return std::string();
    }
}

} // namespace synccon
