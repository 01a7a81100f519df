// The update check's rules and request: the manifest at the branding's
// update address is fetched only over https, verifying the server's
// certificate whatever the user chose for the other connections; its first
// "info" record names the newest version and the download link, and an
// update is offered only when that version is newer than the running one and
// the link is an https address.
#pragma once

#include "RecordList.h"

#include <string>

// Seconds each blocking step of the manifest request may last.
const int UPDATE_MANIFEST_TIMEOUT_SECONDS = 120;

// Whether the manifest may be fetched from this address: an https URL
// (scheme compared without regard to case) with a host.
bool updateManifestAddressAllowed(const std::string& address);
// Whether a download link may be offered to the user: an https URL with a
// host.
bool updateDownloadLinkAllowed(const std::string& link);
// Whether the manifest's version is newer than the running one: both of four
// dot-separated numbers, compared most significant first.
bool updateVersionIsNewer(const std::string& runningVersion, const std::string& manifestVersion);

struct UpdateCheckResult {
    bool newer = false;     // an update is to be offered
    // The manifest was read and judged: false when it could not be fetched,
    // named no version, or named a newer one without a usable link, so that
    // "no newer version" is never said on a failed check.
    bool answered = false;
    std::string version;    // the manifest's version, when one was read
    std::string link;       // the download link, when newer
};

// Fetches the manifest (GET of the address's path alone, HTTP/1.0, the
// proxy of settings' first record) and judges it. An address that is not
// allowed is logged and not fetched; a failed or refused request, a status
// other than 200 (logged), a manifest without "info", a version that is not
// newer or a link that is not allowed (logged) give newer false. Never
// throws.
UpdateCheckResult checkUpdateManifest(const std::string& address, const RecordList& settings,
                                      const std::string& runningVersion);
