// Small readings and writings of share texts that the share controller and
// the sharing windows use: none talks to the server or needs a display.
#pragma once

#include "RecordList.h"

#include <string>

namespace ShareText {

// The text a share record's field gives when the share or the field is absent.
extern const std::string NOT_FOUND;

// The date part of an expiry ("2030-01-31 12:00:00" gives "2030-01-31"):
// the text before the first blank; NOT_FOUND when there is no blank.
std::string dateOfExpiry(const std::string& validity);

// A public access flag as a 16-bit signed number: an optional sign and one
// or more decimal digits, nothing else, within -32768..32767.
bool parseAccessFlag(const std::string& text, short& value);

// The completion text of a profile record: the address and a blank when
// "emailid" is present, then "( " + id + " )" when "userid" is present.
std::string profileCompletion(const RecordMap::Map& profile);

// Whether a typed text is an e-mail address the server accepts as a user id
// (letters in either case).
bool isTypedAddress(const std::string& text);

// The old link the server wants when a share's link is renamed: "url" and
// the part of the share URL after its last "/" (the whole URL without one).
std::string oldShareLink(const std::string& shareUrl);

// Whether a link may be handed to the browser: only http:// and https://
// targets (letters in either case); the link comes from the server.
bool isWebLink(const std::string& url);

} // namespace ShareText
