// synccon's first run: the account of the configuration file is signed in,
// checked (server kind, e-mail sign-in, the server's sync app) and stored in
// the engine; and the server kind query that nothing calls.
#pragma once

#include "FSAppRunner.h"
#include "RecordList.h"
#include "Variant.h"

#include <ostream>
#include <string>

namespace Cirvault {
class CVConnector;
}

namespace synccon {

// How long the first sign-in waits after a network fault before it tries
// again, unless the sync frequency of the settings file says otherwise: the
// sync worker's default interval between passes.
constexpr int FIRST_RUN_RETRY_SECONDS = 120;

// Whether the settings record already holds a server URL, an account and a
// password, so that the first run is over.
bool isSetUp(const RecordList& settings);

// Whether two server URLs name the same server: scheme and host in any
// case, the scheme's port written or not, the path with or without a
// trailing "/". Text that is no URL is compared without trailing "/".
bool sameServerURL(const std::string& first, const std::string& second);

// On a later start: one warning line when config's "url" or "account" names
// another server or account than the stored ones, saying that the stored
// account goes on and how to sign in anew (the data folder removed); ""
// when they name the stored ones or are absent. An e-mail address is
// compared only with a profile that is an address too.
std::string accountChangeLine(const Orvane::Data::VariantRow& config, const RecordMap& stored,
                              const std::string& configPath, const std::string& dataFolder);

// Signs in with "url", "account" (lower-cased) and "password" of config,
// checks the server and stores the account through setSettings, then prints
// "Sync Setup Complete...". False, with one line printed, when an entry is
// missing, the sign-in is refused or the server is not one this client
// serves. A network fault on the way (the sign-in, the server status or the
// list of the server's apps) is told once (firstRunNotReachedLine) and the
// whole sign-in is tried again every retrySeconds until the server answers;
// once it does, "Server reached again: " and the URL are printed.
bool firstRunSignIn(Orvane::Sync::FSAppRunner& engine, RecordList& settings,
                    const Orvane::Data::VariantRow& config, std::ostream& out,
                    int retrySeconds = FIRST_RUN_RETRY_SECONDS);
// The line of a first sign-in that met a network fault (fault: its text).
std::string firstRunNotReachedLine(const std::string& url, const std::string& fault, int retrySeconds);

// A later start's sign-in of the stored account, before any worker starts.
// When the server refuses the stored password and the "password" entry of
// config differs from it, that password is tried once for the stored account
// and server (config's "url" and "account", when given, must name them) and,
// once accepted, stored through setSettings: the account and the server stay,
// so nothing of the sync is dropped. False, with one line printed (the
// reason and how to give a new password, never a password), when the server
// refused: the workers must not start, as they would send the refused
// password again. True when signed in, and when the server was not reached
// (the workers try again at their passes).
bool signInStoredAccount(Orvane::Sync::FSAppRunner& engine, const Orvane::Data::VariantRow& config,
                         const std::string& configPath, std::ostream& out);

// The "OS" value of the server's status, asked over the server URL's own
// scheme (HTTPS with the process's TLS context for an https URL, since the
// request carries the session cookies); "" without a session, without a
// status record or on any failure.
std::string getBackendOS(Cirvault::CVConnector& connector);

} // namespace synccon
