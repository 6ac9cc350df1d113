// What the fuzz targets of the mapping layer share: the start-up of every
// unit they reach (foundation, dictionary, storage, mapping).
#pragma once

#include "engine/dictionary/zdsdUnits.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/storage/zdsrUnits.h"

namespace zdfuzz {

inline void StartMappingUnits() {
  zdStartupUnits(zdllBaseUnits());
  zdStartupUnits(zdsdDictionaryUnits());
  zdStartupUnits(zdsrStorageUnits());
  zdStartupUnits(zdsdMappingUnits());
}

}  // namespace zdfuzz
