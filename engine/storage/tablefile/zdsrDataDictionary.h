// The data dictionary as a server table holds it: read from and written to
// the stream "DICT" of the table file's stream engine, checked against the
// storage layer (the file's header format, the engines it names), and
// answering the usable bytes of a block from the file's encryption and
// header format. It stays read-only while the table is in use and is opened
// for change only around a change of the table's structure.
//
// A dictionary read from a file describes records that exist: its version 1
// (NULL bitmap right after the last field) cannot be upgraded in place, as
// that would move the bitmap of every stored record; those records are
// rewritten by a pack, which builds the table from a new dictionary.
#pragma once

#include <cstdint>
#include <string>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/storage/tablefile/zdsrStreamEngineBase.h"

class TzdBaseTransaction;

ZD_DECLARE_EXCEPTION(EzdServerDataDictException, EzdDataDictionaryException);

// The name of the dictionary's stream in a table file.
inline constexpr char16_t kzdDictionaryStreamName[] = u"DICT";

class TzdServerDataDict : public TzdDataDictionary {
 public:
  ZD_DECLARE_CLASS(TzdServerDataDict, TzdDataDictionary)

  TzdServerDataDict();

  // Reads the stream "DICT" (9992 "The data dictionary is missing (%s)"
  // naming the file when there is none), takes the file's base name and
  // header signature, runs the storage checks and becomes read-only. A
  // stream that cannot be read, or a dictionary the checks refuse, leaves
  // a new default dictionary and its error passes on; the stream reader's
  // own failures (which carry no engine code) become 15498 naming the
  // file, with the reader's text.
  void ReadFromFile(TzdBaseStreamEngine& aStreamEngine, TzdBaseTransaction* aTrans);
  // CheckValid(False), the file's base name, then the dictionary stream of
  // version aVersion into "DICT"; the dictionary becomes read-only. A failed
  // write raises its code.
  void WriteToFile(TzdBaseStreamEngine& aStreamEngine, TzdBaseTransaction* aTrans, int32_t aVersion);
  // MakeReadOnly.
  void ForceOnReadOnly() { MakeReadOnly(); }

  // Whether the dictionary describes records stored in a file (it was read
  // from one and not replaced since).
  bool GetHoldsStoredRecords() const { return sddHoldsStoredRecords; }

  // Also a plain data dictionary: a server dictionary and the dictionary an
  // application built compare equal when their definitions agree.
  bool IsSameClass(const TzdDictionaryItem* aItem) const override;
  // The dictionary's check, then the storage checks: the file's header
  // format must be registered and accept the dictionary (the "ZD!1" format
  // refuses building), and every engine named by a descriptor, in nested
  // tables too, must be registered and accept its descriptor (while a file
  // is read, the stored signature gives way to the file's and these wait).
  // Building from a version-1 dictionary of stored records fails with
  // 12040: its records need a pack first.
  void CheckValid(bool aForBuild) override;
  // The block less the encryption engine's reserve per block (when one is
  // named) and the header format's reserve; 10004 when they leave nothing.
  uint32_t UsableBlockSize(TzdBlockSize aBlockSize) const override;
  // A copy is a new definition: it describes no stored records.
  void Assign(const TzdPersistent* aSource) override;

  // The file's name part without its extension.
  static std::u16string DataFileBaseName(const TzdBaseFile* aFile);

 private:
  bool sddHoldsStoredRecords = false;
  bool sddReadingFile = false;
};
