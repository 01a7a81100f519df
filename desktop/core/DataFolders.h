// Creation of the desktop's own folders (data directory, web-edit and
// staging folders).
#pragma once

#include <string>

// Creates the folder with every missing parent; a folder created here is
// restricted to its owner. True when the folder exists afterwards; any
// failure gives false.
bool createPrivateFolderTree(const std::string& path);
