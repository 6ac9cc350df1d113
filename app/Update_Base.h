// The application's data model: the 22 tables of the diagnosis database, each
// described by a data dictionary that a builder makes from scratch. At every
// opening of the database the built dictionaries are compared with the
// stored ones and the tables created or restructured to match, so every
// name, type, unit count, index option and cascade below is part of the
// stored format: changing one restructures the table at the next start.
//
// MiseAJourBase brings the tables of an open database to these
// definitions: a missing table is created, a table whose stored dictionary
// differs is restructured with its fields mapped by name and a value that
// no longer fits failing the restructure (the engine then leaves the table
// as it was). Every failure raises the engine's exception with its code and
// message and stops the loop: the tables after it are left alone. Before it
// changes anything it refuses a folder where one table's file exists in two
// spellings that differ only in letter case (files copied from a system
// that ignores case): which one holds the user's data is not ours to guess.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/objects/zdsdServerEngine_Types.h"

class TzdAbstractDatabase;

// A new, valid dictionary owned by the caller (free it with Free).
using TzdcgTableBuilder = TzdDataDictionary* (*)();

struct TzdcgTableInfo {
  const char16_t* Name;
  TzdcgTableBuilder Builder;
};

inline constexpr int kNombreTables = 22;

// The tables in the order in which the schema is brought up to date.
extern const std::array<TzdcgTableInfo, kNombreTables> ListeTables;

// --- bringing the database up to date ------------------------------------------

// Called before each table with its name and the password to use, which it
// may change.
using TzdcgTableCallback = std::function<void(const std::u16string& aTable, std::u16string& aPassword)>;
// Called while a restructure runs, every 100 ms; setting aAbort cancels it
// and stops the loop after this table.
using TzdcgProgressCallback =
    std::function<void(const std::u16string& aTable, const TzdTaskStatus& aStatus, bool& aAbort)>;

// The interval at which a running restructure is polled (ms).
inline constexpr int kzdcgIntervalleRestructuration = 100;

// Each table of aTables in order: created or adjusted. aTables is the
// application's list unless a caller (a test) hands another.
void MiseAJourBase(TzdAbstractDatabase& aDatabase, std::u16string_view aPassword,
                   const TzdcgTableCallback& aTableCallback = {}, const TzdcgProgressCallback& aProgressCallback = {},
                   std::span<const TzdcgTableInfo> aTables = ListeTables);

// Builds the table's dictionary and creates the table, or adjusts it when it
// exists. aAbort: the loop's abort flag.
void CreeOuAjusteTable(TzdAbstractDatabase& aDatabase, const std::u16string& aTable, std::u16string_view aPassword,
                       bool* aAbort, const TzdcgProgressCallback& aProgressCallback, TzdcgTableBuilder aBuilder);

// Compares the stored dictionary of an existing table with aDictionary and
// restructures the table when they differ. aFreeDictionary: aDictionary is
// freed here (also on failure); otherwise it stays the caller's.
void AjusteTable(TzdAbstractDatabase& aDatabase, const std::u16string& aTable, std::u16string_view aPassword,
                 bool aFreeDictionary, bool* aAbort, const TzdcgProgressCallback& aProgressCallback,
                 TzdDataDictionary* aDictionary);

// Raises EzdcgException 10009 naming both files when a file of one of
// aTables is in aFolder in two spellings that differ in letter case only
// (the engine's extension aExtension for the main file, the dictionary's
// own extensions for the others). A folder that cannot be listed raises
// 9219.
void zdcgVerifieCasseFichiers(const std::u16string& aFolder, std::u16string_view aExtension,
                              std::span<const TzdcgTableInfo> aTables = ListeTables);
