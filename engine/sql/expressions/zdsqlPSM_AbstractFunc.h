// The routine base (part of the procedural unit zdsqlPSM; here because the
// expressions call functions through it): TzdSqlAbstractFunc, the base of
// every callable SQL function, and TzdSqlBuiltinFunc, the base of the
// built-in scalar functions (zdsqlFunctions).
//
// What it keeps true, and why:
// - A built-in is one object per registered name, shared by every call site
//   of every thread: it holds no per-call state, is never copied or
//   streamed, and is reference-counted (the resolver's entry and each
//   look-up's answer), so Release leaves it alive while it is registered.
// - The size a function answers for given arguments is returned to the
//   binder (CalcReturnSize), never stored in the shared object: two threads
//   binding LOWER at once must not see each other's size.
//
// User-defined functions (CREATE FUNCTION) derive from TzdSqlAbstractFunc in
// the routine unit (zdsqlPSM_Routine.h); the routine base stands on the
// root node directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/dictionary/zdsdTypes.h"
#include "engine/sql/core/zdsqlBase_Nodes.h"
#include "engine/sql/core/zdsqlProxies_VariantList.h"

class TzdSqlParmDef;

enum TzdSqlReturnTypeType : uint8_t {
  rttExplicit,       // the declared return type
  rttAsArg1x,        // type, size and decimals of argument 1
  rttAsArg2x,        // those of argument 2
  rttPromotedInt,
  rttPromotedFloat,
  rttPromotedText,
  rttCursor,         // the function returns a table
};

class TzdSqlAbstractFunc : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlAbstractFunc, TzdSqlRootNode)
  explicit TzdSqlAbstractFunc(TzdSqlNode* aParent);
  ~TzdSqlAbstractFunc() override;

  bool IsDDLStatement() override { return true; }

  // --- the operations of callable functions --------------------------------
  virtual int32_t GetArgCount() const;
  virtual int32_t GetReturnSize() const { return FReturnSize; }
  // True when a value computed once may stand for every call with the same
  // arguments (the optimiser folds such calls).
  virtual bool CanOptimizeOn() const { return false; }
  virtual bool IsDeterministic() const;
  // The result size for the bound argument nodes aArgs (value expressions):
  // the declared return size unless a function computes it from its
  // arguments. The answer goes to the caller; nothing is stored.
  virtual int32_t CalcReturnSize(std::span<TzdSqlNode* const> aArgs, TzdSqlContext* aContext) const;
  // The result for the evaluated arguments aArgs (value, locale and declared
  // type per argument); aCaller is the calling function reference.
  virtual void GetValue(IzdTypedVariantList* aArgs, TzdSqlNode* aCaller, TzdVariant& aResult,
                        TzdSqlContext* aContext) const;
  // Frees the object; a built-in stays.
  virtual void InternalRelease();
  // A user function declared MODIFIES SQL DATA (not allowed in a select
  // list).
  virtual bool ModifiesData() const { return false; }
  // The function returns a table (a user function answers from its body).
  virtual bool ReturnsTable() const { return FReturnTypeType == rttCursor; }

  // InternalRelease when aFunc is not nil: call it when done with a function
  // the look-up gave.
  static void Release(TzdSqlAbstractFunc* aFunc) {
    if (aFunc != nullptr) aFunc->InternalRelease();
  }

  TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext* /*aContext*/) const { return fLocale; }
  TzdFieldType GetReturnType2() const { return FReturnType; }
  TzdSqlReturnTypeType GetReturnTypeType() const { return FReturnTypeType; }
  int32_t GetReturnDecimals() const { return FReturnDecimals; }
  const std::u16string& GetFuncNameStr() const { return FFuncNameStr; }
  void SetFuncNameStr(const std::u16string& aValue) { FFuncNameStr = aValue; }
  const std::u16string& GetDescriptionStr() const { return FDescriptionStr; }
  void SetDescriptionStr(const std::u16string& aValue) { FDescriptionStr = aValue; }
  void SetReturnType(TzdFieldType aDataType, int32_t aDecimalPlaces, int32_t aSize,
                     const std::u16string& aCharacterSet, int32_t aCodePage, const std::u16string& aCollationName,
                     int32_t aLocale);
  int32_t GetParmCount() const { return static_cast<int32_t>(FParmList.size()); }
  TzdSqlParmDef* GetParm(int32_t aIndex) const { return FParmList.at(static_cast<size_t>(aIndex)); }

 protected:
  std::u16string FReturnCharacterSet;
  int32_t FReturnCodePage = 0;
  std::u16string FReturnCollationName;
  int32_t FReturnLocale = 0;
  // The declared parameters; their definitions are freed by the subclass.
  std::vector<TzdSqlParmDef*> FParmList;
  std::u16string FFuncNameStr;
  std::u16string FDescriptionStr;
  TzdFieldType FReturnType = zdtBoolean;
  TzdSqlReturnTypeType FReturnTypeType = rttExplicit;
  int32_t FReturnDecimals = 0;
  int32_t FReturnSize = 0;
  TzdLocaleDescriptor* fLocale = nullptr;  // not owned
};

// The base of the built-in scalar functions: made once per registered name,
// owned by the built-in resolver.
class TzdSqlBuiltinFunc : public TzdSqlAbstractFunc {
 public:
  ZD_DECLARE_CLASS(TzdSqlBuiltinFunc, TzdSqlAbstractFunc)
  // A process-wide object: no parent.
  explicit TzdSqlBuiltinFunc(TzdSqlNode* aParent = nullptr) : TzdSqlAbstractFunc(aParent) {}

  int32_t GetArgCount() const override { return FArgCount; }
  bool IsDeterministic() const override { return true; }
  // One more holder (a look-up's answer): the resolver's entry holds the
  // first reference, so a built-in stays while it is registered and goes
  // with its last holder, never under a statement that still calls it.
  void AddRef() { FRefs.fetch_add(1, std::memory_order_relaxed); }
  void InternalRelease() override {
    if (FRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) Free();
  }
  bool RefersTo(const std::u16string&) override { return false; }
  bool RefersTo2(const std::u16string&, const std::u16string&) override { return false; }
  void Unbind() override {}

  // Built-ins are never copied, bound as statements, run or streamed: each
  // raises "Error in statement: Method not implemented:".
  void Assign(TzdSqlNode* aSource) override;
  void Bind(bool aPrebinding, TzdSqlContext* aContext) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  bool Simplify() override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;

 protected:
  // Sets the argument count and an explicit result.
  void SetShape(int32_t aArgCount, TzdFieldType aType, int32_t aDecimals, int32_t aSize) {
    FArgCount = aArgCount;
    FReturnTypeType = rttExplicit;
    FReturnType = aType;
    FReturnDecimals = aDecimals;
    FReturnSize = aSize;
  }
  // Sets the argument count and a result typed as argument 1 or 2.
  void SetShapeAsArg(int32_t aArgCount, TzdSqlReturnTypeType aKind) {
    FArgCount = aArgCount;
    FReturnTypeType = aKind;
  }

  int32_t FArgCount = 0;

 private:
  std::atomic<int32_t> FRefs{1};
};
