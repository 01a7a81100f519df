// Short texts of the tray and the "Sync Status" window.
#pragma once

#include <cstdint>
#include <string>

// The most bytes of the engine's status text the status line shows.
const std::size_t STATUS_LINE_MAX_BYTES = 80;

// The status text as the status line shows it: unchanged up to 80 bytes;
// longer, its first 80 bytes followed by "...", cut back to the start of a
// UTF-8 character so that none is split (a split one makes the toolkit
// show an empty line).
std::string cutStatusText(const std::string& status);

// The label of the tray's status item: the totals of the synced files
// while the sync worker runs, else "Nothing to Report".
std::string trayStatusText(bool workerRunning, std::int64_t totalBytes, std::int64_t totalFiles);
