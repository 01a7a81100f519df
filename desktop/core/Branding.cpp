/*
 * Supplies the default branding, overlays it with values from a file and copies the result into
 * the engine's global strings. installBranding() copies the texts as they are at that moment, so
 * file values must be applied before it; later changes to the struct have no effect until it is
 * called again.
 */
#include "Branding.h"

#include "Variant.h"

Branding builtInBranding() {
    Branding b;
    b.productName = "Cirvault";
    b.storeData = "CirvaultSyncData";
    b.userData = "Cirvault";
    b.updateURL = "https://update.cirvault.com/orvanetessary/live/filesyncversion.xml";
    return b;
}

bool applyBrandingFile(const std::string& path, Branding& branding) {
    Orvane::Data::VariantRow row;
    if (!row.read(path))
        return false;
    // Pairs each file key with the struct member it replaces, so one loop handles them all and an
    // absent key keeps its current text.
    const struct {
        const char* key;
        std::string Branding::*member;
    } keys[] = {{"productname", &Branding::productName},
                {"storedata", &Branding::storeData},
                {"userdata", &Branding::userData},
                {"updateurl", &Branding::updateURL}};
    // Read every value first, so that a field of another type leaves the
    // branding as it was rather than half replaced.
    Branding changed = branding;
    try {
        for (const auto& k : keys) {
            if (row.hasField(k.key))
                changed.*(k.member) = row[k.key].getString();
        }
    } catch (...) {
        return false;
    }
    // Reached only when every present field was read, so the caller's branding changes completely
    // or not at all.
    branding = changed;
    return true;
}

void installBranding(const Branding& branding) {
    using namespace Orvane::Sync::Custom;
    gProductName = branding.productName;
    gStoreData = branding.storeData;
    gUserData = branding.userData;
    gUpdateURL = branding.updateURL;
}
