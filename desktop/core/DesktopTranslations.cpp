/*
 * One global catalogue manager serves both functions here, so what the loader registers is what
 * later lookups search.
 */
#include "DesktopTranslations.h"

Cirvault::PoManager gs_pomanager;

std::string desktopTranslate(const std::string& key) { return gs_pomanager.getTranslation(key); }

#include <Poco/Logger.h>

bool loadDesktopTranslations(const std::string& archivePath, const std::string& language) {
    const bool added = gs_pomanager.addMasterPoVfs(archivePath, "core");
    if (!added)
        Poco::Logger::get("Desktop").error("Failed to load translations PO Directory");
    // Runs after a refused archive too; the returned flag speaks of the archive only.
    gs_pomanager.initLanguage(language);
    return added;
}
