// The referential-integrity engine that carries out a table's references.
//
// One TzdRefIntegrityEngine per writing table cursor holds one reference
// engine per reference of the table's descriptor. A reference engine owns
// a target cursor engine (a cursor on the referenced table, opened on first
// use, on the reference's index), one source engine per source field (the
// value of a field of this table converted into the matching key field of
// the target table) and one action engine per action. The owning cursor
// tells the integrity engine of every record event before and after the
// change; the references are asked last one first, and each runs the
// actions registered for that event and phase against the target records
// whose key equals the key the sources build from the record.
//
// What it keeps true:
// - Every engine class is found by name in its family's registry (the
//   descriptor's class name with "Descriptor" replaced by "Engine") and kept
//   in the descriptor after the first lookup; an unknown name is 15503.
// - A reference engine is prepared (target buffers, key descriptor, sources
//   initialised) between its target cursor's opening and its release; the
//   release by a close request unprepares it first and is refused while the
//   target cursor is in use (BeginUse / EndUse), so no close request pulls
//   a cursor out from under a running action.
// - Every code an action returns carries the decorated message "Referential
//   Integrity Violation. <table>(<fields>) -> <target>(<fields>): <text>" as
//   the thread's last converted error.
// - After-actions that fail (target required, block modify, cascade delete)
//   flag the transaction corrupted: the caller must roll back.
// - A table target opens with the session's password list: no password is
//   kept in or read from the referencing dictionary.
// - A set-default that leaves a target record in the range (the default is
//   the old key) counts that record as done: the loop ends at the end of
//   the range, it does not demand an empty range. A field without a
//   default becomes NULL, so no record keeps pointing at the changed one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/base/zdllSync.h"
#include "engine/dictionary/zdsdDataDictionaryRefInt.h"
#include "engine/mapping/zdsdFieldMapperBase.h"
#include "engine/server/rules/zdsrRefIntegrityEngineBase.h"

class TzdAbstractCursor;
class TzdCompKeyDescriptor;
class TzdRefIntegrityEngine;
class TzdReferenceEngine;
class TzdBaseTargetCursorEngine;
class TzdBaseSourceEngine;
class TzdBaseActionEngine;
class IzdRequestCloseHandler;

ZD_DECLARE_EXCEPTION(EzdRefIntegrityEngineException, EzdBaseRefIntegrityEngineException);
ZD_DECLARE_EXCEPTION(EzdReferenceEngineException, EzdBaseRegisterableEngineException);
ZD_DECLARE_EXCEPTION(EzdBaseTargetCursorEngineException, EzdBaseRegisterableEngineException);
ZD_DECLARE_EXCEPTION(EzdBaseSourceEngineException, EzdBaseRegisterableEngineException);
ZD_DECLARE_EXCEPTION(EzdBaseActionEngineException, EzdBaseRegisterableEngineException);

// Why a source value is written into a target record.
enum TzdValueUseType : uint8_t { vutRangeStart, vutRangeEnd, vutCompare, vutRecordModify, vutRecordDelete };

// The virtual constructor of the reference, target-cursor, source and
// action families: Create(aParent, aDescriptor).
template <class TEngine, class TParent, class TDescriptor>
class TzdRefIntPartClassInfo : public TzdRegisterableEngineClassInfo {
 public:
  using TEngineType = TEngine;
  using TParentType = TParent;
  using TDescriptorType = TDescriptor;
  using TzdRegisterableEngineClassInfo::TzdRegisterableEngineClassInfo;
  virtual TEngine* Create(TParent* aParent, TDescriptor* aDescriptor) const = 0;
};

template <class T, class TInfo>
class TzdRefIntPartClassInfoT : public TzdRegisterableEngineClassInfoT<T, TInfo> {
 public:
  typename TInfo::TEngineType* Create(typename TInfo::TParentType* aParent,
                                      typename TInfo::TDescriptorType* aDescriptor) const override {
    if constexpr (std::is_abstract_v<T>) {
      throw EzdAbstractError(u"Abstract Error");
    } else {
      return zdCreate<T>(aParent, aDescriptor);
    }
  }
};

using TzdReferenceEngineClassInfo = TzdRefIntPartClassInfo<TzdReferenceEngine, TzdRefIntegrityEngine,
                                                           TzdReferenceDescriptor>;
using TzdTargetCursorEngineClassInfo = TzdRefIntPartClassInfo<TzdBaseTargetCursorEngine, TzdReferenceEngine,
                                                              TzdBaseTargetCursorDescriptor>;
using TzdSourceEngineClassInfo = TzdRefIntPartClassInfo<TzdBaseSourceEngine, TzdReferenceEngine,
                                                        TzdBaseSourceDescriptor>;
using TzdActionEngineClassInfo = TzdRefIntPartClassInfo<TzdBaseActionEngine, TzdReferenceEngine,
                                                        TzdBaseActionDescriptor>;

template <class T>
using TzdRefIntPartPtr = std::unique_ptr<T, TzdFreeDeleter>;

// The record pointer among an event's arguments (nil when that argument is
// none).
const void* zdNotifyArgPointer(TzdNotifyArgs aArgs, size_t aIndex);

// ---------------------------------------------------------------------------
// The integrity engine

class TzdRefIntegrityEngine : public TzdBaseRefIntegrityEngine {
 public:
  ZD_DECLARE_CLASS(TzdRefIntegrityEngine, TzdBaseRefIntegrityEngine)
  using TExceptionClass = EzdRefIntegrityEngineException;

  // One reference engine per reference, in order.
  TzdRefIntegrityEngine(TzdRefIntegrityDescriptor* aDescriptor, TzdServerBaseCursor* aCursor);
  ~TzdRefIntegrityEngine() override;

  TzdRefIntegrityDescriptor* GetDescriptor() const { return rieDescriptor; }
  TzdServerBaseCursor* GetCursor() const { return rieCursor; }
  // The events some action wants before (aBefore) or after the change.
  TzdEngineActions GetActions(bool aBefore) const { return rieActions[aBefore ? 1 : 0]; }
  void AddActions(bool aBefore, TzdEngineActions aActions) { rieActions[aBefore ? 1 : 0] |= aActions; }
  int32_t GetReferenceCount() const { return static_cast<int32_t>(rieReferences.size()); }
  TzdReferenceEngine* GetReference(int32_t aIndex) const { return rieReferences.at(size_t(aIndex)).get(); }

  // 0 at once for an event nobody wants; else the references from the last
  // to the first, the first code other than 0 is the answer.
  uint32_t Notify(TzdEngineAction aAction, bool aBefore, TzdNotifyArgs aArgs) override;

 private:
  TzdRefIntegrityDescriptor* rieDescriptor = nullptr;
  TzdServerBaseCursor* rieCursor = nullptr;
  TzdEngineActions rieActions[2] = {0, 0};
  std::vector<TzdRefIntPartPtr<TzdReferenceEngine>> rieReferences;
};

// ---------------------------------------------------------------------------
// Reference engines

class TzdReferenceEngine : public TzdBaseRegisterableEngine {
 public:
  template <class T>
  using TClassInfoOf = TzdRefIntPartClassInfoT<T, TzdReferenceEngineClassInfo>;
  ZD_DECLARE_CLASS(TzdReferenceEngine, TzdBaseRegisterableEngine)
  using TExceptionClass = EzdReferenceEngineException;
  static TzdStringList** GetList();

  // The target cursor engine, the sources, the actions, then the actions'
  // events registered.
  TzdReferenceEngine(TzdRefIntegrityEngine* aParent, TzdReferenceDescriptor* aDescriptor);
  ~TzdReferenceEngine() override;
  // Unprepares while the target cursor engine is still there.
  void BeforeDestruction() override;

  static TzdReferenceEngine* CreateFor(TzdRefIntegrityEngine* aParent, TzdReferenceDescriptor* aDescriptor);

  TzdRefIntegrityEngine* GetParent() const { return reParent; }
  TzdReferenceDescriptor* GetDescriptor() const { return reDescriptor; }
  TzdServerBaseCursor* GetOwnerCursor() const { return reParent->GetCursor(); }
  TzdBaseTargetCursorEngine* GetTargetCursorEngine() const { return reTargetCursor.get(); }
  // The open target cursor (opened when needed).
  TzdAbstractCursor* GetTargetCursor() const;
  bool GetPrepared() const { return reTargetCursorPrepared; }
  TzdFieldsDescriptor* GetTargetFields() const { return reFieldsDescriptor; }
  TzdCompKeyDescriptor* GetTargetKeyDescriptor() const { return reTargetKeyDescriptor; }
  // Buffer 1 or 2 of the target table (nil while unprepared).
  void* GetTargetRecord(int aNumber) const { return aNumber == 1 ? reTargetRecordBuffer1 : reTargetRecordBuffer2; }
  int32_t GetSourceCount() const { return static_cast<int32_t>(reSources.size()); }
  TzdBaseSourceEngine* GetSource(int32_t aIndex) const { return reSources.at(size_t(aIndex)).get(); }
  int32_t GetActionCount() const { return static_cast<int32_t>(reActions.size()); }
  TzdBaseActionEngine* GetAction(int32_t aIndex) const { return reActions.at(size_t(aIndex)).get(); }
  // The action engines registered for an event and phase, in order.
  const std::vector<TzdBaseActionEngine*>& GetActionsFor(TzdEngineAction aAction, bool aBefore) const {
    return reActionMapping[aBefore ? 1 : 0][aAction];
  }

  // Buffers, the target index's composite key (9997 no such index, 10023
  // not a composite key, 10004 fewer key fields than sources), the sources
  // initialised on its key fields. Once, until Unprepare.
  virtual void Prepare();
  virtual void Unprepare();
  // The target range := the key the sources build from aRecord (both ends
  // inclusive). True: a NULL in a source that skips on NULL, no action
  // runs. aKeyHasNull: some other source value was NULL. Failures raise
  // EzdReferenceEngineException.
  virtual bool SetRangeFromRecord(const void* aRecord, bool& aKeyHasNull);
  // Whether the keys built from the two records differ under the target
  // index's comparison.
  virtual bool KeyChanged(const void* aRecord1, const void* aRecord2);
  // The actions of one event and phase (see the unit's head).
  virtual uint32_t Notify(TzdEngineAction aAction, bool aBefore, TzdNotifyArgs aArgs);
  // Stores the decorated message of aErrorCode as the thread's last
  // converted error; answers aErrorCode.
  virtual uint32_t DecorateError(uint32_t aErrorCode);
  // The owning cursor's transaction is flagged corrupted.
  void MarkTransactionCorrupted();

  // The first record of the target range into buffer 1 (no lock): 0, 8706
  // when the range is empty, or the cursor's code.
  uint32_t ReadFirstInRange();

 protected:
  // Each action's required events, into the mapping and the parent's sets.
  virtual void RegisterActions();
  virtual void RegisterAction(TzdBaseActionEngine* aAction, bool aBefore, TzdEngineActions aEvents);

 private:
  // The key of aRecord into both buffers: aFirst for vutRangeStart or
  // vutCompare, aSecond for vutRangeEnd (nil: none). True: a skipping NULL.
  bool BuildKey(const void* aRecord, TzdValueUseType aFirst, void* aBuffer1, TzdValueUseType aSecond,
                void* aBuffer2, bool& aKeyHasNull);
  // The record an event's range is set from (aNew: the new one).
  static const void* EventRecord(TzdEngineAction aAction, TzdNotifyArgs aArgs, bool aNew);
  void FreeBuffers();

  TzdRefIntegrityEngine* reParent = nullptr;
  TzdReferenceDescriptor* reDescriptor = nullptr;
  TzdRefIntPartPtr<TzdBaseTargetCursorEngine> reTargetCursor;
  TzdFieldsDescriptor* reFieldsDescriptor = nullptr;
  bool reTargetCursorPrepared = false;
  uint32_t reTargetRecordLength = 0;
  void* reTargetRecordBuffer1 = nullptr;
  void* reTargetRecordBuffer2 = nullptr;
  TzdCompKeyDescriptor* reTargetKeyDescriptor = nullptr;
  std::vector<TzdBaseActionEngine*> reActionMapping[2][kzdEngineActionCount];
  std::vector<TzdRefIntPartPtr<TzdBaseSourceEngine>> reSources;
  std::vector<TzdRefIntPartPtr<TzdBaseActionEngine>> reActions;
};

// ---------------------------------------------------------------------------
// Target cursor engines

class TzdBaseTargetCursorEngine : public TzdBaseRegisterableEngine {
 public:
  template <class T>
  using TClassInfoOf = TzdRefIntPartClassInfoT<T, TzdTargetCursorEngineClassInfo>;
  ZD_DECLARE_CLASS(TzdBaseTargetCursorEngine, TzdBaseRegisterableEngine)
  using TExceptionClass = EzdBaseTargetCursorEngineException;
  static TzdStringList** GetList();

  TzdBaseTargetCursorEngine(TzdReferenceEngine* aParent, TzdBaseTargetCursorDescriptor* aDescriptor);
  ~TzdBaseTargetCursorEngine() override;
  // Detaches the close handler, unprepares the reference and frees the
  // cursor; no close request gets in between.
  void BeforeDestruction() override;

  static TzdBaseTargetCursorEngine* CreateFor(TzdReferenceEngine* aParent,
                                              TzdBaseTargetCursorDescriptor* aDescriptor);

  TzdReferenceEngine* GetParent() const { return btceParent; }
  TzdBaseTargetCursorDescriptor* GetDescriptor() const { return btceDescriptor; }
  // The target cursor, opened on the reference's index when there is none;
  // an open or index error raises EzdBaseTargetCursorEngineException with
  // the decorated message.
  TzdAbstractCursor* GetCursor();
  // nil while closed.
  TzdAbstractCursor* PeekCursor() const { return btceCursor; }
  int32_t GetInUse() const;

  // Bracket every use of the cursor: the use count under the padlock, and a
  // time-out scope so that the nested work keeps the writer's deadline.
  void BeginUse();
  void EndUse();

 protected:
  // A new cursor on the target table for aOwner's engine; a failure
  // answers its code (aCursor nil).
  virtual uint32_t OpenCursor(TzdServerBaseCursor* aOwner, TzdAbstractCursor*& aCursor) = 0;
  // The target table needs the cursor closed: refused while in use, else
  // the reference is unprepared and the cursor freed.
  virtual void RequestClose(TzdPersistent* aSender);

 private:
  // Takes the cursor out under the padlock, detaches its close handler and
  // frees it.
  void CloseCursor();
  [[noreturn]] void RaiseDecorated(uint32_t aErrorCode);

  TzdReferenceEngine* btceParent = nullptr;
  TzdBaseTargetCursorDescriptor* btceDescriptor = nullptr;
  TzdInterfaceRef<IzdRequestCloseHandler> btceRequestClose;
  TzdRefIntPartPtr<TzdPadlock> btcePadlock;
  int32_t btceInUse = 0;
  TzdAbstractCursor* btceCursor = nullptr;
};

// A read-write duplicate of the owning cursor.
class TzdCloneTargetCursorEngine : public TzdBaseTargetCursorEngine {
 public:
  ZD_DECLARE_CLASS(TzdCloneTargetCursorEngine, TzdBaseTargetCursorEngine)
  using TzdBaseTargetCursorEngine::TzdBaseTargetCursorEngine;

 protected:
  uint32_t OpenCursor(TzdServerBaseCursor* aOwner, TzdAbstractCursor*& aCursor) override;
};

// The named table of the owning cursor's database, read-write and shared,
// with the owning cursor's time-out; no system table.
class TzdTableTargetCursorEngine : public TzdBaseTargetCursorEngine {
 public:
  ZD_DECLARE_CLASS(TzdTableTargetCursorEngine, TzdBaseTargetCursorEngine)
  using TzdBaseTargetCursorEngine::TzdBaseTargetCursorEngine;

 protected:
  uint32_t OpenCursor(TzdServerBaseCursor* aOwner, TzdAbstractCursor*& aCursor) override;
};

// A table reached from the owning cursor's table: a name beginning with "."
// from its full name, any other from its root table's name.
class TzdRelativeTargetCursorEngine : public TzdBaseTargetCursorEngine {
 public:
  ZD_DECLARE_CLASS(TzdRelativeTargetCursorEngine, TzdBaseTargetCursorEngine)
  using TzdBaseTargetCursorEngine::TzdBaseTargetCursorEngine;

 protected:
  uint32_t OpenCursor(TzdServerBaseCursor* aOwner, TzdAbstractCursor*& aCursor) override;
};

// ---------------------------------------------------------------------------
// Source engines

class TzdBaseSourceEngine : public TzdBaseRegisterableEngine {
 public:
  template <class T>
  using TClassInfoOf = TzdRefIntPartClassInfoT<T, TzdSourceEngineClassInfo>;
  ZD_DECLARE_CLASS(TzdBaseSourceEngine, TzdBaseRegisterableEngine)
  using TExceptionClass = EzdBaseSourceEngineException;
  static TzdStringList** GetList();

  TzdBaseSourceEngine(TzdReferenceEngine* aParent, TzdBaseSourceDescriptor* aDescriptor);

  static TzdBaseSourceEngine* CreateFor(TzdReferenceEngine* aParent, TzdBaseSourceDescriptor* aDescriptor);

  TzdReferenceEngine* GetParent() const { return bseParent; }
  TzdBaseSourceDescriptor* GetDescriptor() const { return bseDescriptor; }
  int32_t GetTargetField() const { return bseTargetField; }
  // Field names for messages (empty here).
  virtual std::u16string GetSourceName() const { return {}; }
  virtual std::u16string GetTargetName() const { return {}; }

  // The target field (number in the target table) this source fills.
  virtual void Initialize(int32_t aTargetField, TzdAbstractCursor* aTargetCursor);
  // The source value of aSourceBuffer into the target field of
  // aTargetBuffer: 0, or 10002 and the converter's codes.
  virtual uint32_t SetValueTo(TzdValueUseType aType, void* aTargetBuffer, const void* aSourceBuffer,
                              bool& aSourceIsNull) = 0;
  // The target field NULL: 0.
  virtual uint32_t ClearField(TzdValueUseType aType, void* aTargetBuffer);
  // The target field's default through the target cursor's default-value
  // handler; NULL when the cursor has none or the field has no default.
  virtual uint32_t SetFieldToDefault(TzdValueUseType aType, TzdAbstractCursor* aTargetCursor, void* aTargetBuffer);

 protected:
  TzdReferenceEngine* bseParent = nullptr;
  TzdBaseSourceDescriptor* bseDescriptor = nullptr;
  TzdFieldsDescriptor* bseSourceFields = nullptr;
  TzdFieldsDescriptor* bseTargetFields = nullptr;
  int32_t bseTargetField = -1;
  int32_t bseTargetOffset = 0;
};

// A field of the owning table, converted into the target field's type by
// the field converters (as under the data-loss action "fail").
class TzdFieldSourceEngine : public TzdBaseSourceEngine {
 public:
  ZD_DECLARE_CLASS(TzdFieldSourceEngine, TzdBaseSourceEngine)

  // The source field must be one of the owning table's (10004 otherwise).
  TzdFieldSourceEngine(TzdReferenceEngine* aParent, TzdBaseSourceDescriptor* aDescriptor);

  std::u16string GetSourceName() const override { return fseSourceName; }
  std::u16string GetTargetName() const override { return fseTargetName; }
  // Then the converter from the source field to the target field.
  void Initialize(int32_t aTargetField, TzdAbstractCursor* aTargetCursor) override;
  // NULL: the target NULL, 0. Else the converter (none: 10002); its "no
  // value" makes the target NULL.
  uint32_t SetValueTo(TzdValueUseType aType, void* aTargetBuffer, const void* aSourceBuffer,
                      bool& aSourceIsNull) override;

 private:
  int32_t fseSourceField = -1;
  int32_t fseSourceOffset = 0;
  TzdMappingMethod fseMapper;
  TzdFieldMapperPtr fseMapperInst;
  std::u16string fseSourceName;
  std::u16string fseTargetName;
};

// ---------------------------------------------------------------------------
// Action engines

class TzdBaseActionEngine : public TzdBaseRegisterableEngine {
 public:
  template <class T>
  using TClassInfoOf = TzdRefIntPartClassInfoT<T, TzdActionEngineClassInfo>;
  ZD_DECLARE_CLASS(TzdBaseActionEngine, TzdBaseRegisterableEngine)
  using TExceptionClass = EzdBaseActionEngineException;
  static TzdStringList** GetList();

  TzdBaseActionEngine(TzdReferenceEngine* aParent, TzdBaseActionDescriptor* aDescriptor);

  static TzdBaseActionEngine* CreateFor(TzdReferenceEngine* aParent, TzdBaseActionDescriptor* aDescriptor);

  TzdReferenceEngine* GetParent() const { return baeParent; }
  TzdBaseActionDescriptor* GetDescriptor() const { return baeDescriptor; }

  // The action against the target range the reference has set: 0 or the
  // code that fails the write (0 here).
  virtual uint32_t Execute(TzdEngineAction aAction, bool aBefore, TzdNotifyArgs aArgs);
  // The events the action runs at (none here).
  virtual TzdEngineActions RequiredBeforeActions() const { return 0; }
  virtual TzdEngineActions RequiredAfterActions() const { return 0; }
  // After a modify, the range comes from the new record (else the old).
  virtual bool WantsNewOnAfterModify() const { return false; }

 protected:
  // An action called for another event or phase than its own is an
  // internal consistency failure.
  static void CheckEvent(TzdEngineAction aAction, bool aBefore, TzdEngineAction aOwnAction, bool aOwnBefore);
  // The nested transactions the write's undo needs.
  void RequestNestedTransactions();
  // 0 when the range holds a record, aFoundCode when it does; 8706
  // becomes 0.
  uint32_t FailWhenRangeHoldsRecord(uint32_t aFoundCode, bool aCorrupt);
  // The rewrite after aOwnAction (eaRecordDelete or eaRecordModify): every
  // target record of the range, locked, changed by ChangeTarget for each
  // source and written back with its lock released; the loop ends at the
  // end of the range (records still in it count as done).
  uint32_t RunChange(TzdEngineAction aAction, bool aBefore, TzdNotifyArgs aArgs, TzdEngineAction aOwnAction);
  // One source's field of a target record (0 here).
  virtual uint32_t ChangeTarget(TzdBaseSourceEngine& aSource, TzdValueUseType aUse, void* aTarget,
                                const void* aNewRecord);

 private:
  TzdReferenceEngine* baeParent = nullptr;
  TzdBaseActionDescriptor* baeDescriptor = nullptr;
};

// Deleting a source record deletes the target records.
class TzdCascadeDeleteActionEngine : public TzdBaseActionEngine {
 public:
  ZD_DECLARE_CLASS(TzdCascadeDeleteActionEngine, TzdBaseActionEngine)
  TzdCascadeDeleteActionEngine(TzdReferenceEngine* aParent, TzdBaseActionDescriptor* aDescriptor);
  uint32_t Execute(TzdEngineAction aAction, bool aBefore, TzdNotifyArgs aArgs) override;
  TzdEngineActions RequiredAfterActions() const override { return zdEngineActionSet(eaRecordDelete); }
};

// The shape of the six actions that rewrite the referencing fields of the
// target records after a delete or a modify.
#define ZD_DECLARE_CHANGE_ACTION_ENGINE(Name, Event)                                                        \
  class Name : public TzdBaseActionEngine {                                                                 \
   public:                                                                                                  \
    ZD_DECLARE_CLASS(Name, TzdBaseActionEngine)                                                             \
    Name(TzdReferenceEngine* aParent, TzdBaseActionDescriptor* aDescriptor)                                 \
        : TzdBaseActionEngine(aParent, aDescriptor) {                                                       \
      RequestNestedTransactions();                                                                          \
    }                                                                                                       \
    uint32_t Execute(TzdEngineAction aAction, bool aBefore, TzdNotifyArgs aArgs) override {                 \
      return RunChange(aAction, aBefore, aArgs, Event);                                                     \
    }                                                                                                       \
    TzdEngineActions RequiredAfterActions() const override { return zdEngineActionSet(Event); }             \
                                                                                                            \
   protected:                                                                                               \
    uint32_t ChangeTarget(TzdBaseSourceEngine& aSource, TzdValueUseType aUse, void* aTarget,                \
                          const void* aNewRecord) override;                                                 \
  }

// Deleting a source record makes the referencing fields NULL.
ZD_DECLARE_CHANGE_ACTION_ENGINE(TzdClearDeleteActionEngine, eaRecordDelete);
// Deleting a source record gives the referencing fields their defaults.
ZD_DECLARE_CHANGE_ACTION_ENGINE(TzdSetDefaultDeleteActionEngine, eaRecordDelete);
// A changed key is copied into the target records.
ZD_DECLARE_CHANGE_ACTION_ENGINE(TzdCascadeModifyActionEngine, eaRecordModify);
// A changed key makes the referencing fields NULL.
ZD_DECLARE_CHANGE_ACTION_ENGINE(TzdClearModifyActionEngine, eaRecordModify);
// A changed key gives the referencing fields their defaults.
ZD_DECLARE_CHANGE_ACTION_ENGINE(TzdSetDefaultModifyActionEngine, eaRecordModify);

#undef ZD_DECLARE_CHANGE_ACTION_ENGINE

// A source record with target records cannot be deleted: 9734 before the
// delete.
class TzdBlockDeleteActionEngine : public TzdBaseActionEngine {
 public:
  ZD_DECLARE_CLASS(TzdBlockDeleteActionEngine, TzdBaseActionEngine)
  using TzdBaseActionEngine::TzdBaseActionEngine;
  uint32_t Execute(TzdEngineAction aAction, bool aBefore, TzdNotifyArgs aArgs) override;
  TzdEngineActions RequiredBeforeActions() const override { return zdEngineActionSet(eaRecordDelete); }
};

// A source record with target records cannot have its key changed: 9734
// after the modify, the transaction corrupted.
class TzdBlockModifyActionEngine : public TzdBaseActionEngine {
 public:
  ZD_DECLARE_CLASS(TzdBlockModifyActionEngine, TzdBaseActionEngine)
  TzdBlockModifyActionEngine(TzdReferenceEngine* aParent, TzdBaseActionDescriptor* aDescriptor);
  uint32_t Execute(TzdEngineAction aAction, bool aBefore, TzdNotifyArgs aArgs) override;
  TzdEngineActions RequiredAfterActions() const override { return zdEngineActionSet(eaRecordModify); }
};

// An inserted or modified source record needs a target record with its
// key: 9733 and the transaction corrupted otherwise.
class TzdTargetRequiredActionEngine : public TzdBaseActionEngine {
 public:
  ZD_DECLARE_CLASS(TzdTargetRequiredActionEngine, TzdBaseActionEngine)
  TzdTargetRequiredActionEngine(TzdReferenceEngine* aParent, TzdBaseActionDescriptor* aDescriptor);
  uint32_t Execute(TzdEngineAction aAction, bool aBefore, TzdNotifyArgs aArgs) override;
  TzdEngineActions RequiredAfterActions() const override {
    return zdEngineActionSet(eaRecordInsert) | zdEngineActionSet(eaRecordModify);
  }
  bool WantsNewOnAfterModify() const override { return true; }
};

// Registers the integrity, reference, target-cursor, source and action
// engines (the converters they use start with it).
extern const TzdUnit zdsrRefIntegrityEngineUnit;

namespace zd_detail {
// The engine class of a descriptor in a family: the one kept in the
// descriptor, else found by name and kept there.
template <class TInfo, class E>
const TInfo& zdRefIntEngineClass(const TzdRegisterableEngineClassInfo& aFamily, const TzdObject& aDescriptor,
                                 const TzdCachedEngineClass& aCache, std::u16string_view aFamilyWord) {
  if (const auto* cached = dynamic_cast<const TInfo*>(aCache.GetCachedEngineClass())) return *cached;
  const TInfo& found = zdFindEngineClassFor<TInfo, E>(aFamily, aDescriptor.ClassName(), aFamilyWord);
  aCache.SetCachedEngineClass(&found);
  return found;
}
}  // namespace zd_detail
