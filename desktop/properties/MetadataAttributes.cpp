/*
 * Resets an attribute control's descriptor as soon as it is constructed.
 */
#include "MetadataAttributes.h"

MetadataAttributes::MetadataAttributes() { params.Init(); }
