// The desktop's one translation catalogue manager and the lookup every
// user-visible text of the desktop goes through (English text as the key).
#pragma once

#include "CVTranslations.h"

#include <string>

// Constructed before main runs, destroyed at process exit.
extern Cirvault::PoManager gs_pomanager;

// The translation of key in the current language as UTF-8; the key itself
// when no loaded catalogue has a non-empty translation.
std::string desktopTranslate(const std::string& key);

// Registers the archive of ".po" catalogues as the master source "core" and
// selects the language ("" means "english"). An archive that cannot be
// registered is logged and the desktop goes on untranslated; false then.
bool loadDesktopTranslations(const std::string& archivePath, const std::string& language);
