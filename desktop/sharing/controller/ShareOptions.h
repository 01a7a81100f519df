// The rules behind the advanced share window's options, none of which needs a
// display or the server: the checks of the upload-size and download-limit
// entries, the public access presets and their flags, how a stored upload
// limit is shown, the link base of the link editor, the expiry date of a
// share record and the recipients of a link e-mail.
#pragma once

#include <string>
#include <vector>

namespace ShareOptions {

// The verdict on a typed limit: accepted (value is what may be sent, leading
// zeros dropped), refused (error is the text for the user), or zero, which
// the user is asked about first (value "0").
struct EntryCheck {
    enum Outcome { Accepted, Refused, AskZero };
    Outcome outcome = Refused;
    std::string value;
    std::string error;
};

// The largest upload size in megabytes and the largest download count.
extern const char* const MAX_UPLOAD_MEGABYTES;
extern const char* const MAX_DOWNLOADS;

// The upload-size entry, in megabytes: "0" when not limited; otherwise one
// or more digits (no blanks or signs) up to 1000000, zero asked about.
EntryCheck checkUploadSize(bool limited, const std::string& text);
// The download-limit entry: "0" when not restricted; otherwise 1 to 1000000.
EntryCheck checkDownloadLimit(bool restricted, const std::string& text);

// Compares two texts of decimal digits (leading zeros allowed) by value,
// whatever their length: negative, zero or positive like strcmp.
int compareDigits(const std::string& a, const std::string& b);

// The four public access flags of a share record.
struct AccessFlags {
    int access = 0;
    int upload = 0;
    int viewOnly = 0;
    int uploadOnly = 0;
    bool operator==(const AccessFlags& o) const {
        return access == o.access && upload == o.upload && viewOnly == o.viewOnly && uploadOnly == o.uploadOnly;
    }
};

// One entry of the public access choice: its label (shown untranslated)
// and its flag set (bit 0 access, bit 1 upload, bit 2 upload only, bit 3
// view only).
struct AccessPreset {
    std::string label;
    int flagSet;
};

// The five presets in the order of the choice.
const std::vector<AccessPreset>& accessPresets();
AccessFlags flagsOfSet(int flagSet);
// The flag set of the record's flags: any non-zero flag counts as set.
int flagSetOf(const AccessFlags& flags);
// The index of the preset that matches the flags; -1 when none does.
int presetIndexOf(const AccessFlags& flags);

// A stored upload limit (the server's unit, a thousandth of a megabyte) in
// whole megabytes for display; 0 (shown as "Unlimited") for a limit below
// 1000 and for a text that is not a number.
long uploadLimitMegabytes(const std::string& stored);
// A stored count read as a decimal number; 0 when it is not one.
long storedCount(const std::string& stored);

// The part of a share link before its last "/"; the whole link without one.
std::string linkBase(const std::string& link);

// Reads an expiry date written "%Y-%m-%d" (a four-digit year, two-digit
// month and day) that names a real day; false for anything else.
bool readExpiryDate(const std::string& text, int& year, int& month, int& day);

// Whether the text is one or more e-mail addresses joined by bare commas,
// in either case, as the server's own check wants them.
bool isRecipientList(const std::string& text);

} // namespace ShareOptions
