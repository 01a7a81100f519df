// The boxes the desktop program shows when its start-up fails: caption,
// text and icon, built from the product name and the error codes. The
// window code only shows them.
#pragma once

#include <string>
#include <vector>

struct StartupMessage {
    enum class Icon { Warning, Error };
    std::string caption;
    std::string text;
    Icon icon = Icon::Warning;
};

enum class StartupFailure {
    NoSystemTray,
    SettingsFile,        // 50102
    Tls,                 // 50103
    AlreadyRunning,      // 50104
    DataFolderLock,      // the data folder's lock file cannot be used
    ConflictingApp,      // the document editor runs
    DataDirectory,       // 50101
    Engine,              // 50105
    InvalidCredentials   // 50106 (start-up goes on)
};

// The box for a failure, with the fixed texts in the current language;
// detail, when given, follows the text after an empty line.
StartupMessage startupMessage(StartupFailure failure, const std::string& productName,
                              const std::string& detail = std::string());

// The detail of a failed TLS set-up: which files of which folder it reads.
std::string tlsFilesDetail(const std::string& folder);

// The TLS files names joined for a message: "a", "a and b".
std::string tlsFileList(const std::vector<std::string>& files);
