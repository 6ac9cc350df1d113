// The stream engine: keeps byte streams of any length in chains of blocks of
// a table file, the most important one being the table's own dictionary,
// stored under the name "DICT"; further streams are kept under names of the
// caller's choosing. The engine that serves a file is the one its block 0
// names.
//
// This is the part of the engine's interface that the server dictionary
// (zdsrDataDictionary) relies on: the named streams and the file they live
// in. The block-level engine derives from it and adds the numbered streams,
// the stream list and its place among the table's sub-engines.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllStreams.h"

class TzdBaseFile;
class TzdBaseTransaction;

class TzdBaseStreamEngine : public TzdObject {
 public:
  const char16_t* ClassName() const override { return u"TzdBaseStreamEngine"; }

  // The file whose blocks hold the streams (the table's main file).
  virtual TzdBaseFile* GetDataFile() const = 0;

  // The stream stored under aName (letter case ignored; "DICT" is the
  // dictionary) into aStream, which is emptied first and left at position
  // 0: 0, or 8712 when the file has no stream of that name.
  virtual int32_t ReadNamedStream(TzdBaseTransaction* aTrans, std::u16string_view aName, TzdStream& aStream) = 0;
  // The whole of aStream (from its position 0) under aName, over the stream
  // of that name when there is one: 0, or an error code.
  virtual int32_t WriteNamedStream(TzdBaseTransaction* aTrans, std::u16string_view aName, TzdStream& aStream) = 0;
};
