// Putting a freshly built table in the place of another one of the same
// folder on disk (what a restructure or a pack ends with): the old table
// goes to a backup name, the new one takes the name, the backup goes.
//
// The folder's renames and deletes move a table's files one at a time and
// make no name durable, so a power cut half-way could leave the name on no
// table, or on files of two tables. What it keeps true:
// - Before the first file moves, a replacement note naming the three tables
//   and the files of each is made durable in the folder (a file named by
//   the table's name followed by "~replace": without a dot it is never a
//   table file). The new table is closed, so whole on the device, by then.
// - A folder that finds a note when it opens finishes that replacement
//   (going forward is always possible: the new table was whole before the
//   note existed) and only then lets the note go. The name therefore holds
//   the old table until the note is durable, and the new one after.
// - The note goes only once the new names are durable; a note whose
//   replacement was given up (the old table back under its name) goes
//   before the new table is deleted, so no later open moves a half-deleted
//   table into place.
// - A note is read like any outside input: every name and extension in it
//   is checked before a path is made from it; a note that cannot be read
//   is left where it is and changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/pager/zdsrEncryptionEngineBase.h"

class TzdServerFolder;

// The suffix of a replacement note's file name.
inline constexpr char16_t kzdsrReplaceNoteSuffix[] = u"~replace";

// One replacement: the files are the extensions of each table's files after
// the first (the first takes the folder's table extension).
struct TzdTableReplacement {
  std::u16string Name;
  std::u16string Backup;
  std::u16string NewTable;
  std::vector<std::u16string> OldFiles;
  std::vector<std::u16string> NewFiles;
};

// Puts aNewTable in the place of aName in aFolder (a folder on disk, both
// tables persistent), under the folder's tables padlock. A failure to make
// the backup name or to move the old table deletes the new one and keeps
// the old; a failure to move the new one moves the old one back and deletes
// the new one. The answer is the first failing step's code; a failure to
// delete the backup leaves the old table under its backup name and the new
// one in place, with the note, so that the next open deletes the backup.
// Every change of names is synced before the next step; a failed folder
// sync sets the engine's fatal state and leaves the note and the files as
// they are (later commits are refused until a restart, whose open finishes
// the replacement).
uint32_t zdsrReplaceTable(TzdServerFolder& aFolder, std::u16string_view aName, std::u16string_view aNewTable,
                          TzdPasswords aPasswords);

// Finishes the replacements whose notes are in aFolder (run when the folder
// opens, after its journal was replayed). A replacement that cannot be
// finished keeps its note for the next open; nothing raises. aListing: the
// folder's names as the opening listed them (nil: listed here).
void zdsrFinishTableReplacements(TzdServerFolder& aFolder, const std::vector<std::string>* aListing = nullptr);

// The note's bytes and back (the reader raises on anything malformed).
std::vector<uint8_t> zdsrWriteReplaceNote(const TzdTableReplacement& aReplacement);
TzdTableReplacement zdsrReadReplaceNote(const std::vector<uint8_t>& aBytes);
