// The bases of full-text indexing: tokens, the cursor as the full-text
// engines see it, and the two families at the top of the engine trees.
//
// A table with a full-text descriptor ("Fulltext") keeps token indexes beside
// its ordinary indexes. Two trees of engines serve it:
// - the table engines (zdseFulltextEngineTable.h), one tree per open table,
//   made by its root table with TzdBaseFulltextTableEngine::CreateFor: what
//   does not depend on a cursor (the token indices engine, the BLOB engine
//   of the bitmaps, one small engine per descriptor of the full-text tree);
// - the cursor engines (zdseFulltextEngineCursor.h), one tree per table
//   cursor, made with TzdBaseFulltextCursorEngine::CreateFor from the table
//   engine: they extract tokens from records and keep the token indexes up
//   to date when the cursor inserts, modifies or deletes a record.
// Every engine class is found by name from the class of what it is made
// for: a table engine from its descriptor's class name with "Descriptor"
// replaced by "TableEngine", a cursor engine from its table engine's class
// name with "TableEngine" replaced by "CursorEngine", each in the registry
// of its family; an unknown name raises 15503 "Unknown <family> engine:
// "<name>"" with the family's exception class.
//
// What the table cursor does (it implements IzdFulltextCursor below):
// - when it opens: stcFulltextEngine := TzdBaseFulltextCursorEngine::
//   CreateFor(root table's full-text table engine, this) (nil when the table
//   has none); when it goes: Free it;
// - after an insert has stored the record and its keys: UpdateIndex(trans,
//   nil, 0, new record, reference); after a modify: UpdateIndex(trans,
//   stored record, reference, new record, reference), before the BLOB
//   handler writes the record's pending BLOB changes back; after a delete:
//   UpdateIndex(trans, stored record, reference, nil, 0); a non-zero result
//   or an exception fails the operation (the transaction rolls back);
// - answer the two BLOB reads of IzdFulltextCursor, in the transaction given
//   to UpdateIndex;
// - where the table engine defers its bitmap writes (SetDeferBitmapWrites),
//   the owner of the transaction calls WritePendingBitmaps(trans) of every
//   written table's full-text table engine before the level-0 commit (the
//   server's transactions do); readers of the bitmaps go through
//   TzdBitArrayTokenIndexTableEngine::ReadBitmap, which writes the reading
//   transaction's pending changes first.
//
// Tokens are immutable once made; a filter that changes one makes a new one.
// The engines take no locks: table engines are read-only once made, cursor
// engines belong to one cursor's thread, under the table's content write
// lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdDataDictionaryFulltext.h"
#include "engine/storage/blob/zdsrBlobEngineBase.h"
#include "engine/storage/pager/zdsrBufferManager_BlockAccess.h"
#include "engine/storage/index/zdsrIndexEngineBase.h"

ZD_DECLARE_EXCEPTION(EzdBaseFulltextTableEngineException, EzdBaseRegisterableEngineException);
ZD_DECLARE_EXCEPTION(EzdBaseFulltextCursorEngineException, EzdBaseRegisterableEngineException);

class TzdBaseFulltextCursorEngine;
class TzdBaseFulltextTableEngine;

// ---------------------------------------------------------------------------
// Tokens

// One token of a token stream: its text (UTF-16 code units, no terminator),
// how far it stands from the token before it in the same stream, and the
// position in its extractor hub of the extractor that produced it.
class IzdToken : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {0x3F6B2A90, 0x71C4, 0x4D2E, {0x8A, 0x15, 0xC3, 0x0E, 0x5D, 0x92, 0x47, 0xB8}};
  virtual const TzdWideString& GetToken() const = 0;
  virtual int32_t GetDistance() const = 0;
  virtual int16_t GetField() const = 0;

 protected:
  ~IzdToken() = default;
};

using TzdTokenRef = TzdInterfaceRef<IzdToken>;

class TzdToken : public TzdInterfacedObject, public IzdToken {
 public:
  ZD_CLASS_NAME(TzdToken)
  TzdToken(TzdWideString aToken, int32_t aDistance, int16_t aField)
      : tknToken(std::move(aToken)), tknDistance(aDistance), tknField(aField) {}

  const TzdWideString& GetToken() const override { return tknToken; }
  int32_t GetDistance() const override { return tknDistance; }
  int16_t GetField() const override { return tknField; }

 protected:
  IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject) override;

 private:
  const TzdWideString tknToken;
  const int32_t tknDistance;
  const int16_t tknField;
};

TzdTokenRef zdNewToken(TzdWideString aToken, int32_t aDistance, int16_t aField);

// ---------------------------------------------------------------------------
// The cursor as the full-text engines see it

// What a full-text cursor engine needs of the cursor that owns it: the
// contents of the BLOB fields of the two records UpdateIndex is given. Both
// run in the cursor's current transaction (the one given to UpdateIndex) and
// answer 0 or an error code. aReadOrg asks for the content as the BLOB
// engine stores it, leaving out what the cursor's BLOB handler keeps pending
// for the record being posted: the old record's memos are read so, the new
// record's without it. The signatures are the SQL cursor's own
// (TzdSqlAbstractCursor), so that the table cursor serves both with one
// definition.
class IzdFulltextCursor {
 public:
  virtual uint32_t sbcBlobGetLength(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t& aLength, bool aReadOrg) = 0;
  // Appends up to aLen bytes from aOffset to aStream.
  virtual uint32_t sbcBlobRead(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
                               TzdStream& aStream, bool aReadOrg) = 0;

 protected:
  ~IzdFulltextCursor() = default;
};

// ---------------------------------------------------------------------------
// Families made by name

// The class-level part of a family whose classes are made with aArgs: the
// virtual constructor.
template <class TBase, class... TArgs>
class TzdFulltextEngineClassInfo : public TzdRegisterableEngineClassInfo {
 public:
  using TzdRegisterableEngineClassInfo::TzdRegisterableEngineClassInfo;
  virtual TBase* Create(TArgs... aArgs) const = 0;
};

template <class T, class TInfo, class TBase, class... TArgs>
class TzdFulltextEngineClassInfoT : public TzdRegisterableEngineClassInfoT<T, TInfo> {
 public:
  TBase* Create(TArgs... aArgs) const override {
    if constexpr (std::is_abstract_v<T>) {
      throw EzdAbstractError(u"Abstract Error");
    } else {
      return zdCreate<T>(aArgs...);
    }
  }
};

// The class named aClassName with aFrom replaced by aTo, in the registry of
// the family aFamily; 15503 "Unknown <aWord> engine: "<name>"" with E when
// there is none.
template <class TInfo, class E>
const TInfo& zdFindFulltextEngineClass(const TzdRegisterableEngineClassInfo& aFamily, std::u16string_view aWord,
                                       std::u16string_view aClassName, std::u16string_view aFrom,
                                       std::u16string_view aTo) {
  const std::u16string name = zdReplaceClassNamePart(aClassName, aFrom, aTo);
  const TzdRegisterableEngineClassInfo* found = aFamily.FindEngineClass(name);
  if (found == nullptr) throw E(15503, u"Unknown %s engine: \"%s\"", {std::u16string(aWord), name});
  return static_cast<const TInfo&>(*found);
}

// The descriptor as the class an engine needs; the platform's invalid cast
// otherwise.
template <class T, class TFrom>
T* zdFulltextCast(TFrom* aObject) {
  auto* result = dynamic_cast<T*>(aObject);
  if (result == nullptr) zdRaiseInvalidCast();
  return result;
}

template <class T>
using TzdFulltextEnginePtr = std::unique_ptr<T, TzdFreeDeleter>;

// Takes aEngine over as the class T (the platform's invalid cast, with
// aEngine freed, when it is not one).
template <class T, class TBase>
TzdFulltextEnginePtr<T> zdFulltextTake(TBase* aEngine) {
  TzdFulltextEnginePtr<TBase> owned(aEngine);
  if (aEngine == nullptr) return nullptr;
  T* engine = zdFulltextCast<T>(aEngine);
  owned.release();
  return TzdFulltextEnginePtr<T>(engine);
}

// Member aIndex of a hub's engines; -1 answers the hub itself; 9999 "Index
// out of bounds" with E outside the members.
template <class E, class TMember, class THub>
TMember* zdFulltextHubMember(THub* aHub, const std::vector<TzdFulltextEnginePtr<TMember>>& aMembers, int32_t aIndex) {
  if (aIndex == -1) return aHub;
  if (aIndex < 0 || aIndex >= static_cast<int32_t>(aMembers.size())) {
    throw E(9999, u"Index out of bounds: %d", {aIndex});
  }
  return aMembers[static_cast<size_t>(aIndex)].get();
}

// Filter aIndex of the own filter hub of an extractor or token index (which
// may have none); -1 answers the hub.
template <class E, class THub>
auto zdFulltextOwnFilter(THub* aHub, int32_t aIndex) -> decltype(aHub->GetTokenFilter(aIndex)) {
  if (aHub != nullptr) return aHub->GetTokenFilter(aIndex);
  if (aIndex != -1) throw E(9999, u"Index out of bounds: %d", {aIndex});
  return nullptr;
}

// Frees owned engines, the last first.
template <class T>
void zdFulltextFreeLastFirst(std::vector<TzdFulltextEnginePtr<T>>& aEngines) {
  while (!aEngines.empty()) aEngines.pop_back();
}

// A unit's engine classes entered in (taken out of) their families.
template <class... T>
void zdRegisterFulltextEngines() {
  (T::ClassInfo().RegisterEngineClass(), ...);
}
template <class... T>
void zdUnregisterFulltextEngines() {
  (T::ClassInfo().UnregisterEngineClass(), ...);
}

// The engine of a table's full-text descriptor: made with the descriptor,
// the table's main block accesses (one per file, by file number), the
// transaction (given while the table is being created: the engine's storage
// is made; nil when it is opened) and the table's main indices engine.
class TzdBaseFulltextTableEngine : public TzdBaseRegisterableEngine {
 public:
  using TInfo = TzdFulltextEngineClassInfo<TzdBaseFulltextTableEngine, TzdFulltextDescriptor*,
                                           const TzdBlockAccessList&, TzdBaseTransaction*, TzdBaseIndicesEngine*>;
  template <class T>
  using TClassInfoOf =
      TzdFulltextEngineClassInfoT<T, TInfo, TzdBaseFulltextTableEngine, TzdFulltextDescriptor*,
                                  const TzdBlockAccessList&, TzdBaseTransaction*, TzdBaseIndicesEngine*>;
  ZD_DECLARE_CLASS(TzdBaseFulltextTableEngine, TzdBaseRegisterableEngine)
  using TExceptionClass = EzdBaseFulltextTableEngineException;

  TzdBaseFulltextTableEngine(TzdFulltextDescriptor* aDescriptor, const TzdBlockAccessList& aFiles,
                             TzdBaseTransaction* aTrans, TzdBaseIndicesEngine* aMainIndicesEngine);

  static TzdStringList** GetList();
  // nil when the table has no full-text descriptor; otherwise the second
  // form.
  static TzdBaseFulltextTableEngine* CreateFor(TzdBaseTableDescriptor* aTable, const TzdBlockAccessList& aFiles,
                                               TzdBaseTransaction* aTrans, TzdBaseIndicesEngine* aMainIndicesEngine);
  // The class named after the descriptor's ("Fulltext" family).
  static TzdBaseFulltextTableEngine* CreateFor(TzdFulltextDescriptor* aDescriptor, const TzdBlockAccessList& aFiles,
                                               TzdBaseTransaction* aTrans, TzdBaseIndicesEngine* aMainIndicesEngine);

  // Token index writes deferred to the end of the transaction, and the
  // writer its owner calls before the level-0 commit (see the engine
  // classes; nothing here).
  virtual void SetDeferBitmapWrites(bool) {}
  virtual bool GetDeferBitmapWrites() const { return false; }
  virtual void WritePendingBitmaps(TzdBaseTransaction*) {}
  // The table's main indices engine changed: nil once its last index went,
  // the new engine when an index comes to a table without one. Set under
  // the table's exclusive content lock, while no main-index token index
  // refers to a main index (the dictionary keeps every index they name);
  // nothing here.
  virtual void SetMainIndicesEngine(TzdBaseIndicesEngine*) {}
};

// The engine of one cursor: made with the table engine and the cursor, it
// keeps the token indexes up to date for each record change.
class TzdBaseFulltextCursorEngine : public TzdBaseRegisterableEngine {
 public:
  using TInfo =
      TzdFulltextEngineClassInfo<TzdBaseFulltextCursorEngine, TzdBaseFulltextTableEngine*, IzdFulltextCursor*>;
  template <class T>
  using TClassInfoOf = TzdFulltextEngineClassInfoT<T, TInfo, TzdBaseFulltextCursorEngine, TzdBaseFulltextTableEngine*,
                                                   IzdFulltextCursor*>;
  ZD_DECLARE_CLASS(TzdBaseFulltextCursorEngine, TzdBaseRegisterableEngine)
  using TExceptionClass = EzdBaseFulltextCursorEngineException;

  TzdBaseFulltextCursorEngine(TzdBaseFulltextTableEngine* aTableEngine, IzdFulltextCursor* aCursor);

  static TzdStringList** GetList();
  // nil for a nil table engine; else the class named after the table
  // engine's ("Fulltext" family).
  static TzdBaseFulltextCursorEngine* CreateFor(TzdBaseFulltextTableEngine* aTableEngine, IzdFulltextCursor* aCursor);

  // Brings the token indexes from the old record to the new one: an insert
  // has no old record (reference 0), a delete no new one (reference 0), a
  // modify both. 0, or the first error code; exceptions pass. The abstract
  // error here.
  virtual uint32_t UpdateIndex(TzdBaseTransaction* aTrans, const void* aOldRecord, int64_t aOldRefNr,
                               const void* aNewRecord, int64_t aNewRefNr);
};

void zdsrFulltextEngineBaseShutdown();
extern const TzdUnit zdsrFulltextEngineBaseUnit;
