#include "StatusTexts.h"

#include "UtilText.h"

std::string cutStatusText(const std::string& status) {
    if (status.size() <= STATUS_LINE_MAX_BYTES)
        return status;
    std::size_t end = STATUS_LINE_MAX_BYTES;
    // Back over continuation bytes (10xxxxxx) to the first byte of the
    // character that the cut would split.
    while (end > 0 && (static_cast<unsigned char>(status[end]) & 0xC0) == 0x80)
        --end;
    return status.substr(0, end) + "...";
}

std::string trayStatusText(bool workerRunning, std::int64_t totalBytes, std::int64_t totalFiles) {
    if (!workerRunning)
        return "Nothing to Report";
    return "Total: " + Orvane::Util::readableFileSize(totalBytes, 2) + ", " +
           std::to_string(totalFiles) + " files";
}
