#pragma once

// A result whose JSON is a top-level array rather than a dictionary. A
// subclass for such a reply reads its items through itemsWithItemClass with
// the class of its elements.

#include "google/GTLCollectionObject.h"

class GTLResultArray : public GTLCollectionObject {
    GTL_OBJECT_CLASS(GTLResultArray)

    // The array decoded element by element as itemClass (kept for later
    // calls); a JSON that is not an array as it is; nil without JSON.
    GTLValue itemsWithItemClass(const GTLClass& itemClass) const;
};
