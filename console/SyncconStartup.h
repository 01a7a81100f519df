// synccon's start-up: everything the program does before it settles down to
// keep the process alive while the engine's threads sync.
#pragma once

#include "FSAppRunner.h"
#include "SyncconNotices.h"

#include <memory>
#include <ostream>

namespace synccon {

// The product texts of the console (the front end's Custom globals).
void setConsoleGlobals();

// Prints the banner, reads "syncconconfig.xml" beside the program and the
// per-user settings file, sets up TLS, creates the data folder (0700),
// constructs the engine, signs in on the first run, refreshes the server
// status, applies selective sync and the offline folders and starts the
// engine, printing "Starting Sync...". Answers 0 with the running engine in
// engine, or 1 after printing one failure line (the engine then destroyed).
// When the server refused the stored password (and a new one from the file,
// if any), it answers 0 after one line with the engine constructed but not
// started: nothing sends the refused password again.
// notices, when given, learns the account and the settings file before the
// workers start; when the start's collection of the server's commands
// blocked the login, it answers notices' end status (the engine kept,
// "Starting Sync..." not printed).
int startConsole(std::ostream& out, std::unique_ptr<Orvane::Sync::FSAppRunner>& engine,
                 SyncNotices* notices = nullptr);

} // namespace synccon
