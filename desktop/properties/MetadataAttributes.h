// What every attribute control of the metadata page carries besides its
// toolkit control: the descriptor of its attribute. The save finds the
// attribute controls among a set pane's children by a cross-cast from the
// toolkit window to this class.
#pragma once

#include "attributeParams.h"

class MetadataAttributes {
public:
    MetadataAttributes();

    attributeParams params;
};
