// The data dictionary unit: every descriptor of a table definition. The unit
// is split by subject into files that carry its name as prefix; this header
// brings them together.
#pragma once

#include "engine/base/zdllUnits.h"
#include "engine/dictionary/zdsdDataDictionary_Defaults.h"
#include "engine/dictionary/zdsdDataDictionary_Dictionary.h"
#include "engine/dictionary/zdsdDataDictionary_Fields.h"
#include "engine/dictionary/zdsdDataDictionary_Files.h"
#include "engine/dictionary/zdsdDataDictionary_Indices.h"
#include "engine/dictionary/zdsdDataDictionary_Items.h"
#include "engine/dictionary/zdsdDataDictionary_Keys.h"
#include "engine/dictionary/zdsdDataDictionary_Locale.h"
#include "engine/dictionary/zdsdDataDictionary_Storage.h"
#include "engine/dictionary/zdsdDataDictionary_Table.h"
#include "engine/dictionary/zdsdDataDictionary_Validations.h"

// Start-up reads the switch "Disable30900LocaleFixes" from the command line
// and registers the descriptor classes under their class names, each in its
// family; shut-down unregisters them.
void zdsdDataDictionaryStartup();
void zdsdDataDictionaryShutdown();
extern const TzdUnit zdsdDataDictionaryUnit;
