// Editing helpers shared by the application's forms, on the data-access
// layer's data sets: posting a pending edit, and moving an item of an
// ordered list one place up or down by exchanging order values.
#pragma once

#include <string_view>

class TzdDataSet;

// Posts aDataSet when it is in edit or insert state; does nothing else.
void ValideSaisie(TzdDataSet& aDataSet);

// Exchanges the order value (field aOrdre) of the current record with that
// of the previous (AvanceElement) or next (ReculeElement) record of the
// data set's current order, then makes the moved record (key field aCle)
// current again. On the first (last) record nothing changes. A pending
// edit is posted first.
void AvanceElement(TzdDataSet& aDataSet, std::u16string_view aCle, std::u16string_view aOrdre);
void ReculeElement(TzdDataSet& aDataSet, std::u16string_view aCle, std::u16string_view aOrdre);
