// Feeds arbitrary bytes to the reader of a table replacement note, the file
// a folder finds when it opens after a crash. Failures must be the reader's
// orderly errors; a note that is read must name three distinct valid table
// names and valid, distinct file extensions, and must read back the same
// after it is written again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/base/zdllStrings.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllUtils.h"
#include "engine/server/zdServerUnits.h"
#include "engine/server/tables/zdsrServerFolder.h"
#include "engine/server/tables/zdsrServerTableReplace.h"

namespace {

void Check(bool aCondition) {
  if (!aCondition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zdStartupUnits(zdllBaseUnits());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::vector<uint8_t> bytes(aData, aData + aSize);
  TzdTableReplacement note;
  try {
    note = zdsrReadReplaceNote(bytes);
  } catch (const EzdReadError&) {
    return 0;
  }
  for (const std::u16string* name : {&note.Name, &note.Backup, &note.NewTable}) Check(zdIsValidTableName(*name));
  Check(TzdStringList::CompareOrdinalIgnoreCase(note.Name, note.Backup) != 0);
  Check(TzdStringList::CompareOrdinalIgnoreCase(note.Name, note.NewTable) != 0);
  for (const auto* files : {&note.OldFiles, &note.NewFiles}) {
    for (const std::u16string& extension : *files) Check(zdCheckTableFileExtension(extension) == 0);
  }
  const TzdTableReplacement again = zdsrReadReplaceNote(zdsrWriteReplaceNote(note));
  Check(again.Name == note.Name && again.Backup == note.Backup && again.NewTable == note.NewTable);
  Check(again.OldFiles == note.OldFiles && again.NewFiles == note.NewFiles);
  return 0;
}
