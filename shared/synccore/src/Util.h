// The utility functions of namespace Orvane::Util in one include.
#pragma once

#include "UtilPath.h"
#include "UtilText.h"
