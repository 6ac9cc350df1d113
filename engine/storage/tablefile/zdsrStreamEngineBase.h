// The stream engine: keeps byte streams of any length in chains of blocks of
// a table file, the most important one being the table's own dictionary,
// stored under the name "DICT"; further streams are kept under names of the
// caller's choosing (named streams) or by number only. The engine that
// serves a file is the one its block 0 names, whatever the dictionary's
// stream descriptor says.
//
// TzdBaseStreamEngine is the sub-engine kind (zdsrSubEngineBase.h) with its
// registry; the engine of every table file, TzdSimpleStreamEngine
// (zdseStreamEngineSimple.h), registers itself as "gg8gNhmgvof".
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/base/zdllStreams.h"
#include "engine/base/zdllStrings.h"
#include "engine/storage/pager/zdsrBufferManager_BlockAccess.h"
#include "engine/storage/tablefile/zdsrSubEngineBase.h"

ZD_DECLARE_EXCEPTION(EzdStreamEngineException, EzdBaseSubEngineException);

class TzdBaseStreamEngine;

class TzdStreamEngineClassInfo : public TzdSubEngineClassInfo {
 public:
  using TzdSubEngineClassInfo::TzdSubEngineClassInfo;
  // The virtual constructor (aDescriptor may be nil).
  virtual TzdBaseStreamEngine* Create(TzdBaseStreamDescriptor* aDescriptor, TzdBaseTransaction* aTrans,
                                      TzdBlockAccess* aDataFile) const = 0;
  // The class's check of a stream descriptor that names it.
  virtual void CheckValidDescriptor(TzdBaseStreamDescriptor* aDescriptor) const = 0;
};

template <class T>
class TzdStreamEngineClassInfoT : public TzdSubEngineClassInfoT<T, TzdStreamEngineClassInfo> {
 public:
  TzdBaseStreamEngine* Create(TzdBaseStreamDescriptor* aDescriptor, TzdBaseTransaction* aTrans,
                              TzdBlockAccess* aDataFile) const override {
    if constexpr (std::is_abstract_v<T>) {
      zdAssertionFailure(u"abstract stream engine", u"zdsrStreamEngineBase", __LINE__);
    } else {
      return zdCreate<T>(aDescriptor, aTrans, aDataFile);
    }
  }
  void CheckValidDescriptor(TzdBaseStreamDescriptor* aDescriptor) const override {
    T::CheckValidDescriptor(aDescriptor);
  }
};

class TzdBaseStreamEngine : public TzdBaseSubEngine {
 public:
  template <class T>
  using TClassInfoOf = TzdStreamEngineClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseStreamEngine, TzdBaseSubEngine)

  // ID: the descriptor's item ID (0 without one, set later by Initialize);
  // table version: the version of aDataFile's file.
  TzdBaseStreamEngine(TzdBaseStreamDescriptor* aDescriptor, TzdBaseTransaction* aTrans, TzdBlockAccess* aDataFile);

  // --- the kind ---
  static TzdStringList** GetList();
  // For a data dictionary: CheckValidFromDescriptor of its stream
  // descriptor.
  static void CheckValidTable(TzdBaseTableDescriptor* aTable);
  // Nothing here.
  static void CheckValidDescriptor(TzdBaseStreamDescriptor* aDescriptor);
  // nil is accepted; else the class named by the descriptor's engine must
  // be registered (15503 "Unknown stream engine: ...") and accept it.
  static void CheckValidFromDescriptor(TzdBaseStreamDescriptor* aDescriptor);
  // The engine of an open table: the class named in the file's block 0
  // (fiStreamEngineName), never nil (15503 for an unknown name), made with
  // the dictionary's stream descriptor.
  static TzdBaseStreamEngine* CreateEngine(TzdDataDictionary* aDictionary, TzdBlockAccess* aDataFile,
                                           TzdBaseTransaction* aTrans);
  static TzdBaseStreamEngine* CreateEngine(TzdBaseStreamDescriptor* aDescriptor, TzdBlockAccess* aDataFile,
                                           TzdBaseTransaction* aTrans);

  // ID := the descriptor's item ID (kept when it is nil).
  virtual void Initialize(TzdBaseStreamDescriptor* aDescriptor);
  void Initialize(TzdDataDictionary* aDictionary);

  // The main block access of the file whose blocks hold the streams.
  TzdBlockAccess* GetDataFile() const { return bseDataFile; }

  // --- streams by number (the number is the first block's) ---
  virtual void DeleteStream(TzdBaseTransaction* aTrans, uint32_t aStreamNr) = 0;
  // aStream is emptied, filled and left at position 0.
  virtual void ReadStream(TzdBaseTransaction* aTrans, uint32_t aStreamNr, TzdStream& aStream) = 0;
  // The whole of aStream (from its position 0): a new stream when
  // aCreateNew (aStreamNr receives its number), else over stream aStreamNr;
  // aStreamSig is the kind of stream recorded in its blocks.
  virtual void WriteStream(TzdBaseTransaction* aTrans, uint32_t& aStreamNr, TzdStream& aStream, bool aCreateNew,
                           TzdBlockSignature aStreamSig) = 0;

  // --- named streams (letter case ignored; "DICT" is the dictionary) ---
  // The names in sorted order, then "DICT" when there is a dictionary: 0.
  virtual int32_t GetNamedStreamList(TzdBaseTransaction* aTrans, TzdStringList& aStreams) = 0;
  // The named streams other than "DICT": 0.
  virtual int32_t GetNamedStreamCount(TzdBaseTransaction* aTrans, uint32_t& aCount) = 0;
  // 0, or 8712 when there is no stream of that name.
  virtual int32_t DeleteNamedStream(TzdBaseTransaction* aTrans, std::u16string_view aName) = 0;
  // The stream stored under aName into aStream, which is emptied first and
  // left at position 0: 0, or 8712 when the file has no stream of that
  // name.
  virtual int32_t ReadNamedStream(TzdBaseTransaction* aTrans, std::u16string_view aName, TzdStream& aStream) = 0;
  // The whole of aStream (from its position 0) under aName, over the stream
  // of that name when there is one: 0, or an error code.
  virtual int32_t WriteNamedStream(TzdBaseTransaction* aTrans, std::u16string_view aName, TzdStream& aStream) = 0;

 protected:
  TzdBlockAccess* bseDataFile = nullptr;
};

void zdsrStreamEngineBaseStartup();
void zdsrStreamEngineBaseShutdown();
extern const TzdUnit zdsrStreamEngineBaseUnit;
