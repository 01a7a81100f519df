/*
 * Resets an attribute by assigning a freshly constructed one over it.
 */
#include "attributeParams.h"

void attributeParams::Init() { *this = attributeParams(); }
