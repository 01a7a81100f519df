// testserver: the local test server as a program, for trying the clients by
// hand and for scripted tests. Runs until SIGINT or SIGTERM.
//
//   testserver [--port N] [--data DIR] [--account USER:PASSWORD]...
//              [--sync-folder USER:PATH]... [--team-folder USER:PATH:ACCOUNT]...
//              [--https [--cert FILE --key FILE]] [--download-faults FILE]
//              [--download-holds FILE] [--download-log FILE] [--status-field KEY=VALUE]...
//
// --sync-folder adds a sync folder ("/SHARED/..." or "/EXTERNAL/...") to an
// account, --team-folder one with the team-folder marks of ACCOUNT; both make
// the folder in the store when missing. --status-field adds a field to the
// server status record (or replaces one of its defaults).
//
// Without --cert/--key, --https makes a test CA and a server certificate in
// DIR/pki (the CA is DIR/pki/testca.pem, to be given to the client as its
// "clientca.pem"). Prints one line "listening on URL" once ready.
#include "RoutesDownloadFaults.h"
#include "RoutesDownloadHold.h"
#include "RoutesSignIn.h"
#include "SyncModel.h"
#include "TestPki.h"
#include "TestServer.h"

#include <Poco/File.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace {
// Returns the exit status for a wrong command line, so that main can print and leave in one
// statement; 2 keeps it apart from the 1 of a start that failed.
int usage(const char* error) {
    std::cerr << "testserver: " << error << "\n"
              << "usage: testserver [--port N] [--data DIR] [--account USER:PASSWORD]... "
                 "[--sync-folder USER:PATH]... [--team-folder USER:PATH:ACCOUNT]... "
                 "[--https [--cert FILE --key FILE]] [--download-faults FILE] [--download-holds FILE] "
                 "[--download-log FILE] [--status-field KEY=VALUE]...\n";
    return 2;
}
} // namespace

int main(int argc, char** argv) {
    // Block the stop signals in every thread; the main thread waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must come before the server is made: a thread inherits the mask of the thread that starts
    // it. A signal that arrives during the setup stays pending and is picked up by sigwait below,
    // so an early stop is not lost.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    testsrv::ServerOptions options;
    std::vector<std::pair<std::string, std::string>> accounts;
    std::vector<std::pair<std::string, testsrv::SyncFolder>> syncFolders;
    std::string faultFile;
    std::string holdFile;
    std::string servedLog;
    std::vector<std::pair<std::string, std::string>> statusFields;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Steps i onto the value, so the loop does not read it again as an option; null when the
        // command line ends here. The next argument is taken whatever it looks like: "--port
        // --https" tries "--https" as the number and is refused.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--port") {
            const char* v = value();
            if (!v)
                return usage("--port needs a number");
            char* end = nullptr;
            const long port = std::strtol(v, &end, 10);
            // The whole text must be a number: "80x" stops at the x and is refused. A number too
            // large for long comes back as the largest or smallest long, which the range check
            // refuses too.
            if (*end != '\0' || port < 0 || port > 65535)
                return usage("--port needs a number from 0 to 65535");
            options.port = static_cast<Poco::UInt16>(port);
        } else if (arg == "--data") {
            const char* v = value();
            if (!v)
                return usage("--data needs a folder");
            options.dataDir = v;
        } else if (arg == "--account") {
            const char* v = value();
            const std::string account = v ? v : "";
            // The first colon ends the user name, so a password may hold colons or be empty:
            // "bob:a:b" gives the user bob and the password "a:b". A missing value became "" above
            // and fails the same check.
            const std::size_t colon = account.find(':');
            if (colon == std::string::npos || colon == 0)
                return usage("--account needs USER:PASSWORD");
            accounts.emplace_back(account.substr(0, colon), account.substr(colon + 1));
        } else if (arg == "--sync-folder" || arg == "--team-folder") {
            const char* v = value();
            const std::string text = v ? v : "";
            const bool team = arg == "--team-folder";
            const std::size_t colon = text.find(':');
            // A team folder is split at its first and last colon, which lets the path hold colons:
            // "alice:/SHARED/a:b:bob" gives alice, "/SHARED/a:b" and bob. Without a team the path
            // is everything after the first colon.
            const std::size_t last = text.rfind(':');
            testsrv::SyncFolder folder;
            if (colon != std::string::npos && colon > 0 && (!team || last > colon)) {
                folder.path = team ? text.substr(colon + 1, last - colon - 1) : text.substr(colon + 1);
                folder.teamFolder = team;
                if (team)
                    folder.teamFolderAccount = text.substr(last + 1);
            }
            // Also catches a text that failed the split above, since its path was never filled in.
            // A bare "/" is too short to name a folder.
            if (folder.path.size() < 2 || folder.path[0] != '/' || (team && folder.teamFolderAccount.empty()))
                return usage(team ? "--team-folder needs USER:PATH:ACCOUNT" : "--sync-folder needs USER:PATH");
            syncFolders.emplace_back(text.substr(0, colon), folder);
        } else if (arg == "--download-faults") {
            const char* v = value();
            if (!v)
                return usage("--download-faults needs a file");
            faultFile = v;
        } else if (arg == "--download-holds" || arg == "--download-log") {
            const char* v = value();
            if (!v)
                return usage(arg == "--download-holds" ? "--download-holds needs a file" : "--download-log needs a file");
            (arg == "--download-holds" ? holdFile : servedLog) = v;
        } else if (arg == "--status-field") {
            const char* v = value();
            const std::string text = v ? v : "";
            // Split at the first equals sign, so the value may hold more of them: "k=a=b" sets k
            // to "a=b". An empty value is accepted, an empty key is not.
            const std::size_t equals = text.find('=');
            if (equals == std::string::npos || equals == 0)
                return usage("--status-field needs KEY=VALUE");
            statusFields.emplace_back(text.substr(0, equals), text.substr(equals + 1));
        } else if (arg == "--https") {
            options.https = true;
        } else if (arg == "--cert") {
            const char* v = value();
            if (!v)
                return usage("--cert needs a file");
            options.certFile = v;
        } else if (arg == "--key") {
            const char* v = value();
            if (!v)
                return usage("--key needs a file");
            options.keyFile = v;
        } else {
            return usage(("unknown argument " + arg).c_str());
        }
    }

    try {
        if (options.https && options.certFile.empty()) {
            if (options.dataDir.empty())
                return usage("--https without --cert needs --data for the generated certificates");
            // Creates the data folder as well when it is missing, since the server that would use
            // it does not exist yet; folders already there are no error.
            Poco::File(options.dataDir + "/pki").createDirectories();
            testsrv::TestPki pki(options.dataDir + "/pki");
            const testsrv::CertFiles ca = pki.createCA("testca");
            const testsrv::CertFiles server = pki.issueServerCert(ca, "server");
            // The options must name the generated files before the server is constructed from them
            // below.
            options.certFile = server.cert;
            options.keyFile = server.key;
            std::cout << "CA certificate " << ca.cert << std::endl;
        }
        testsrv::TestServer server(options);
        // Accounts are added before the sync folders that name them, whatever the order of the
        // arguments.
        for (const auto& account : accounts)
            server.addAccount(account.first, account.second);
        for (const auto& folder : syncFolders)
            testsrv::syncModel(server)->addSyncFolder(folder.first, folder.second);
        if (!statusFields.empty()) {
            // The setter is given a whole list, so the current fields are copied, changed and
            // handed back; fields not named on the command line keep their values and places.
            testsrv::Fields fields = testsrv::signInState(server).statusFields();
            for (const auto& added : statusFields) {
                bool replaced = false;
                for (auto& field : fields) {
                    if (field.first == added.first) {
                        field.second = added.second;
                        replaced = true;
                    }
                }
                // An added field joins the list that later ones are compared with, so a key given
                // twice ends up once, with the last value.
                if (!replaced)
                    fields.push_back(added);
            }
            testsrv::signInState(server).setStatusFields(fields);
        }
        if (!faultFile.empty())
            testsrv::downloadFaults(server)->setControlFile(faultFile);
        if (!holdFile.empty())
            testsrv::downloadHolds(server)->setControlFile(holdFile);
        if (!servedLog.empty())
            testsrv::downloadHolds(server)->setServedLog(servedLog);
        std::cout << "data folder " << server.dataDir() << std::endl;
        // Printed after the accounts, folders and control files are set, so a script that waits
        // for this line finds them in place; endl flushes it at once even into a pipe.
        std::cout << "listening on " << server.baseUrl() << std::endl;

        int signal = 0;
        // Blocks the main thread until a stop signal comes or takes one already pending. Both
        // signals lead to the same orderly stop and exit status 0.
        sigwait(&stopSignals, &signal);
        server.stop();
    } catch (const std::exception& e) {
        std::cerr << "testserver: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
