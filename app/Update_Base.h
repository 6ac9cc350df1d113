// The application's data model: the 22 tables of the diagnosis database, each
// described by a data dictionary that a builder makes from scratch. At every
// opening of the database the built dictionaries are compared with the
// stored ones and the tables created or restructured to match, so every
// name, type, unit count, index option and cascade below is part of the
// stored format: changing one restructures the table at the next start.
#pragma once

#include <array>

#include "engine/dictionary/zdsdDataDictionary.h"

// A new, valid dictionary owned by the caller (free it with Free).
using TzdcgTableBuilder = TzdDataDictionary* (*)();

struct TzdcgTableInfo {
  const char16_t* Name;
  TzdcgTableBuilder Builder;
};

inline constexpr int kNombreTables = 22;

// The tables in the order in which the schema is brought up to date.
extern const std::array<TzdcgTableInfo, kNombreTables> ListeTables;
