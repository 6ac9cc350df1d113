// The node base of the SQL engine: every element of a parsed SQL text is a
// TzdSqlNode, every statement a TzdSqlRootNode. Part of the unit zdsqlBase
// (zdsqlBase.h gathers the unit).
//
// What the node classes keep true, and why:
// - A parent owns its children; Parent, Owner and OwnerSelect are raw,
//   non-owning back pointers. The owner of a node is the nearest root node
//   above it (a root parent, else the parent's owner); a node with a parent
//   and no owner is a broken tree and fails an assertion at construction.
//   A batch root has neither.
// - Every node is made by its class's virtual constructor (the class info's
//   Create, which runs zdCreate), so that AfterConstruction may ask virtual
//   questions: that is where a lock node chooses its lock container.
// - Nodes are created by class name through one registry, filled by the
//   start-up of the units that define node classes and only read
//   afterwards. Names are found regardless of letter case; the stored name
//   is the exact class name (stored trees name their classes).
// - An operation a class does not implement raises the runtime's abstract
//   error, as an unimplemented virtual method would; nothing is pure, so a
//   class can be made, registered and streamed by name while it implements
//   only the operations its kind has.
// - The lock container of a tree bars a second thread from it: a second
//   thread fails an assertion at once instead of waiting. Whether a tree may
//   be freed is asked of every lock container in it before anything is
//   destroyed, so that no destructor ever raises.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllStrings.h"
#include "engine/base/zdllSync.h"
#include "engine/base/zdllVariant.h"
#include "engine/dictionary/zdsdTypes.h"
#include "engine/sql/language/CocoaBaseW.h"

class TzdAbstractCursor;
class TzdColumnList;
class TzdLocaleDescriptor;
class TzdSqlBlock;
class TzdSqlColumnListOwner;
class TzdSqlContext;
class TzdSqlDatabaseProxy;
class TzdSqlFieldProxy;
class TzdSqlNode;
class TzdSqlTableProxy;
class TzdSqlPSMReader;
class TzdSqlPSMWriter;
class TzdSqlLockNode;
class TzdSqlRootNode;

using PTokenRecord = const TTokenRecord*;

// Moves whenever a node of any tree is made, freed or given another parent
// (every thread's): a list of nodes gathered from a tree while it showed a
// number still names the tree's nodes as long as it shows that number.
uint64_t zdSqlNodeTreeGeneration();

// The three-valued result of every condition (its logic belongs to the
// condition tree).
enum TzdSqlTriStateBool : uint8_t { tsbUnknown = 0, tsbFalse = 1, tsbTrue = 2 };

enum TzdSqlBindingStyle : uint8_t { bsNormal, bsCorrelation, bsEmbedded };

// Called for a node and then for its children, in order.
using TzdSqlCallback = std::function<void(TzdSqlNode* aNode, void* aUserData)>;

// An owned child.
template <class T = TzdSqlNode>
using TzdSqlOwned = std::unique_ptr<T, TzdFreeDeleter>;
using TzdSqlNodePtr = TzdSqlOwned<TzdSqlNode>;

// ---------------------------------------------------------------------------
// The class reference of node classes and the registry

class TzdSqlNodeClassInfo : public TzdRegisterableClassInfo {
 public:
  using TzdRegisterableClassInfo::TzdRegisterableClassInfo;
  // The virtual constructor: a new node of the class under aParent.
  virtual TzdSqlNode* Create(TzdSqlNode* aParent) const = 0;

  // Enters the class under its class name: EzdInternalSQLException "Class
  // already registered" when the name is taken.
  void RegisterNodeClass() const;
  void UnregisterNodeClass() const;
  // The class registered under aName (letter case ignored), or nil.
  const TzdSqlNodeClassInfo* FindNodeClass(std::u16string_view aName) const;
};

template <class T>
class TzdSqlNodeClassInfoT : public TzdClassInfoT<T, TzdSqlNodeClassInfo> {
 public:
  TzdStringList** GetList() const override { return T::GetList(); }
  TzdSqlNode* Create(TzdSqlNode* aParent) const override { return zdCreate<T>(aParent); }
};

// RegisterSqlNodeClass: see TzdSqlNodeClassInfo::RegisterNodeClass.
void RegisterSqlNodeClass(const TzdSqlNodeClassInfo& aClass);
void UnregisterSqlNodeClass(const TzdSqlNodeClassInfo& aClass);
// Nil for an empty name; an unregistered name raises EzdInternalSQLException
// "Type %s is not registered with the PSM streaming system"; else a new node
// of the registered class under aParent.
TzdSqlNodePtr CreateSqlNodeByClassName(std::u16string_view aName, TzdSqlNode* aParent);

// ---------------------------------------------------------------------------
// TzdSqlNode

class TzdSqlNode : public TzdObject {
 public:
  template <class T>
  using TClassInfoOf = TzdSqlNodeClassInfoT<T>;
  ZD_DECLARE_ROOT_CLASS(TzdSqlNode)
  // The node-class registry.
  static TzdStringList** GetList();

  // Parent := aParent; the owner is aParent when it is a root node, else
  // aParent's owner.
  explicit TzdSqlNode(TzdSqlNode* aParent);
  ~TzdSqlNode() override;

  // Nodes come from the engine allocator (its per-thread caches): a
  // prepare makes and frees hundreds of small nodes, which the C library
  // serves through its slow paths once its own small caches are spent.
  static void* operator new(size_t aSize) { return zdGetMem(aSize); }
  static void operator delete(void* aPointer) noexcept { zdFreeMem(aPointer); }

  // Asks the lock containers of the tree (the node's own and those of every
  // statement it owns, nested ones included) whether they may go: an
  // assertion when another thread uses one. Only then is anything
  // destroyed; the nodes freed as part of a tree being destroyed are not
  // asked again, so no destructor raises. Nodes deep below the node freed
  // are freed after it, one by one (a bounded stack for any depth): a
  // node's destruction must not reach its parent or owner.
  void Free() override;

  TzdSqlNode* GetParent() const { return FParent; }
  // The compile pass re-parents left operands and join nodes.
  void SetParent(TzdSqlNode* aParent);
  TzdSqlRootNode* GetOwner() const { return FOwner; }
  void SetOwner(TzdSqlRootNode* aOwner) { FOwner = aOwner; }
  int32_t GetSourceLine() const { return FSourceLine; }
  void SetSourceLine(int32_t aLine) { FSourceLine = aLine; }
  // The nearest SELECT among the node and its ancestors (cached once found),
  // nil when there is none.
  TzdSqlColumnListOwner* GetOwnerSelect();
  // Nil when the node starts a binding context of its own, else Parent.
  TzdSqlNode* GetContextParent();

  // Seams for the node kinds that the base must recognise without knowing
  // their classes: the SELECT node and the query expression node.
  virtual bool IsSqlSelect() const { return false; }
  virtual bool IsSqlTableExp() const { return false; }
  // The same for the statements a query asks about where it stands (query
  // evaluation sits below the statements and never names their classes):
  // CREATE VIEW; CREATE PROCEDURE, FUNCTION and TRIGGER (a trigger answers
  // both); WHILE and REPEAT; INSERT, UPDATE and DELETE; SET and DECLARE of
  // local variables; a routine call (EXECUTE PROCEDURE, which answers its
  // result table through CallResultTable).
  virtual bool IsViewDefinition() const { return false; }
  virtual bool IsRoutineDefinition() const { return false; }
  virtual bool IsTriggerDefinition() const { return false; }
  virtual bool IsLoop() const { return false; }
  virtual bool IsDataChange() const { return false; }
  virtual bool IsVariableAssignment() const { return false; }
  virtual bool IsVariableDeclaration() const { return false; }
  virtual bool IsRoutineCall() const { return false; }
  // Seam for the SELECT node: aAlias (any letter case) names one of its
  // auto-filter tables, on which condition simplification derives nothing.
  virtual bool IsAutoFilterAlias(const std::u16string& /*aAlias*/) { return false; }
  // The node as a lock node or a root node, nil when it is not one: every
  // node's construction asks its parent, which a dynamic_cast made costly.
  virtual TzdSqlLockNode* AsLockNode() { return nullptr; }
  virtual TzdSqlRootNode* AsRootNode() { return nullptr; }

  // --- the virtual operations, in their fixed order ------------------------
  // The version the node-tree stream writes before the node's fields.
  virtual int32_t GetStreamVersion() const { return 1; }
  virtual bool IsContextBoundary() { return false; }
  virtual void PrepareDestroy() {}
  // Copies aSource (of the same class; else RaiseNotCompatible).
  virtual void Assign(TzdSqlNode* aSource);
  // Passes the request to the context parent; at the top, nil or (with
  // aMustSucceed) "No node could resolve the column %s.%s %s" / "Unknown
  // column %s".
  virtual TzdSqlFieldProxy* BindColumn(TzdSqlContext* aContext, bool aInAggregate, const std::u16string& aDatabaseName,
                                       const std::u16string& aTableName, const std::u16string& aColumnName,
                                       const std::u16string& aSourceLoc, TzdSqlNode* aBindingNode,
                                       TzdSqlBindingStyle aBindingStyle, bool& aIsOuterReference, bool aMustSucceed);
  virtual TzdSqlNodePtr Clone(TzdSqlNode* aParent);
  virtual bool Equals(TzdSqlNode* aNode);
  virtual int32_t GetDecimals(TzdSqlContext* aContext);
  virtual int32_t GetSize(TzdSqlContext* aContext);
  // An assertion: a node that has a type overrides it.
  virtual TzdFieldType GetType(TzdSqlContext* aContext);
  virtual void LoadFromStream(TzdSqlPSMReader& aStream);
  virtual void SaveToStream(TzdSqlPSMWriter& aStream);
  // The node's SQL text (beginning with a blank where the node is a clause).
  virtual std::u16string ToString();
  // The callback for the node itself first, then the children in order;
  // aIncludeNested: descend into nested statements (subqueries).
  virtual void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested);

  // Both nil: true; one nil: false; else N1.Equals(N2).
  static bool NodesIdentical(TzdSqlNode* N1, TzdSqlNode* N2);
  // This node is a proper ancestor of aChildNode.
  bool IsParentTo(const TzdSqlNode* aChildNode) const;

  // --- error raisers (each raises EzdInternalSQLException) -------------------
  // "Error in statement: %s".
  [[noreturn]] static void RaiseStatementError(std::u16string_view aText);
  [[noreturn]] static void RaiseUnknownColumn(std::u16string_view aText);
  [[noreturn]] static void RaiseUnknownQualifiedColumn(std::u16string_view aTable, std::u16string_view aColumn);
  [[noreturn]] static void RaiseUnresolvedIdentifier(std::u16string_view aPrefix, std::u16string_view aName,
                                                     std::u16string_view aSuffix);
  [[noreturn]] static void RaiseUnknownColumnToken(PTokenRecord aToken);
  [[noreturn]] static void RaiseTableOpenFailed(std::u16string_view aTable, std::u16string_view aDetail);
  [[noreturn]] static void RaiseTableOpenFailedToken(PTokenRecord aToken);
  // "%s not compatible with %s": aNode's class, then this node's.
  [[noreturn]] void RaiseNotCompatible(const TzdSqlNode* aNode) const;
  [[noreturn]] static void RaiseInvalidColumnReference(std::u16string_view aText);
  // "Type mismatch" + aText + " [" + ToString + "]" as a statement error.
  [[noreturn]] void RaiseTypeMismatch(std::u16string_view aText);
  [[noreturn]] static void RaiseNotImplemented(std::u16string_view aMethodName);

 protected:
  // The runtime's abstract-method error.
  [[noreturn]] static void RaiseAbstract();
  // Raises RaiseNotCompatible unless aSource is of this node's class.
  void CheckSameClass(const TzdSqlNode* aSource) const;

 private:
  TzdSqlNode* FParent = nullptr;
  TzdSqlRootNode* FOwner = nullptr;
  TzdSqlColumnListOwner* FOwnerSelect = nullptr;
  int32_t FSourceLine = 0;
};

// aNode as a T when it is one, else nil: the cast the condition rewrites
// ask most, for a kind without subclasses (final), by its class info (one
// virtual call) instead of a dynamic_cast that walks the hierarchy.
template <class T>
T* zdSqlExactCast(TzdSqlNode* aNode) {
  static_assert(std::is_final_v<T>, "only a class without subclasses is known by its class info alone");
  return aNode != nullptr && &aNode->GetClassInfo() == &T::ClassInfo() ? static_cast<T*>(aNode) : nullptr;
}

// ---------------------------------------------------------------------------
// The lock container shared by the nodes of one SELECT

class IzdSqlLockContainer : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {0x3C9E51A7, 0x6D20, 0x4B8F, {0x91, 0x4A, 0x2E, 0xC7, 0x58, 0x0B, 0xD3, 0x16}};
  // Begins use by the calling thread (nested uses of that thread count);
  // another thread's use in progress fails the assertion "slcBeginUse
  // called by a different thread on an already in use lock container",
  // leaving the count as it was.
  virtual void slcBeginUse() = 0;
  // Ends one use of the calling thread ("slcEndUse called by a different
  // thread" for another thread).
  virtual void slcEndUse() = 0;
  virtual void Lock() = 0;
  virtual void UnLock() = 0;
  virtual int32_t UseCount() = 0;
  // No use in progress, or the calling thread is the user.
  virtual bool CanOwnerBeFreed() = 0;

 protected:
  ~IzdSqlLockContainer() = default;
};
using TzdSqlLockContainerRef = TzdInterfaceRef<IzdSqlLockContainer>;

class TzdSqlLockContainer : public TzdInterfacedObject, public IzdSqlLockContainer {
 public:
  ZD_CLASS_NAME(TzdSqlLockContainer)
  TzdSqlLockContainer() = default;
  ~TzdSqlLockContainer() override;

  void slcBeginUse() override;
  void slcEndUse() override;
  void Lock() override;
  void UnLock() override;
  int32_t UseCount() override { return CountOf(slcUse.load(std::memory_order_acquire)); }
  bool CanOwnerBeFreed() override;
  // The using thread's id while the count is above 0, else 0.
  uint32_t InUseBy();

 protected:
  IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject) override;

 private:
  // The padlock, made on first need (one thread's padlock is published).
  TzdPadlock* Padlock();

  // The use: the using thread's id in the high half, the count in the low
  // one (0 when unused), changed as one word so that a refused thread
  // leaves it exactly as it found it and nothing sees one half without
  // the other.
  static int32_t CountOf(uint64_t aUse) { return static_cast<int32_t>(static_cast<uint32_t>(aUse)); }
  static uint32_t ThreadOf(uint64_t aUse) { return static_cast<uint32_t>(aUse >> 32); }

  TzdPadlock* slcPadlock = nullptr;  // owned
  std::atomic<uint64_t> slcUse{0};
};

// ---------------------------------------------------------------------------
// TzdSqlLockNode: a node that shares a use-lock container

class TzdSqlLockNode : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlLockNode, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;
  TzdSqlLockNode* AsLockNode() final { return this; }

  // Chooses the container: the node's SELECT's (when the node is not that
  // SELECT), else the SELECT of its owner statement (when another), else
  // the owner's when the owner is a query expression, else a new one.
  void AfterConstruction() override;
  // Also shares aSource's container with this node: aSource takes this
  // node's container.
  void Assign(TzdSqlNode* aSource) override;

  void snBeginUse();
  void snEndUse();
  IzdSqlLockContainer* GetLockContainer() const { return snLockContainer.Get(); }
  void SetLockContainer(IzdSqlLockContainer* aContainer) { snLockContainer = aContainer; }

 private:
  TzdSqlLockContainerRef snLockContainer;
};

// Begins use of a lock node for a scope and ends it on every path.
class TzdSqlUseGuard {
 public:
  explicit TzdSqlUseGuard(TzdSqlLockNode* aNode) : ugNode(aNode) { ugNode->snBeginUse(); }
  ~TzdSqlUseGuard() { ugNode->snEndUse(); }
  TzdSqlUseGuard(const TzdSqlUseGuard&) = delete;
  TzdSqlUseGuard& operator=(const TzdSqlUseGuard&) = delete;

 private:
  TzdSqlLockNode* ugNode;
};

// ---------------------------------------------------------------------------
// TzdSqlRootNode: a statement

// What the batch needs of the SQL statement that prepared it; the SQL
// engine's statement implements it.
class IzdSqlOwnerStatement {
 public:
  virtual TzdSqlDatabaseProxy* GetStatementDatabaseProxy() = 0;

 protected:
  ~IzdSqlOwnerStatement() = default;
};

class TzdSqlRootNode : public TzdSqlLockNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlRootNode, TzdSqlLockNode)
  // Joins its owner's roots.
  explicit TzdSqlRootNode(TzdSqlNode* aParent);
  TzdSqlRootNode* AsRootNode() final { return this; }
  // A routine call's result table (see IsRoutineCall); nil for the others.
  virtual TzdSqlTableProxy* CallResultTable(TzdSqlContext* /*aContext*/) { return nullptr; }
  // Leaves its owner's roots; the roots it still lists forget it.
  void BeforeDestruction() override;
  ~TzdSqlRootNode() override;

  bool GetUseIndexes() const { return FUseIndexes; }
  bool GetAllowSimplification() const { return FAllowSimplification; }
  void SetAllowSimplification(bool aValue) { FAllowSimplification = aValue; }
  bool GetCopyBlobs() const { return FCopyBlobs; }
  TzdSqlDatabaseProxy* GetDatabase() const { return FDatabase; }
  // Each stores the value, then passes it to every root it owns, so that it
  // reaches every nested statement.
  void SetUseIndexes(bool aValue);
  void SetCopyBlobs(bool aValue);
  virtual void SetDatabase(TzdSqlDatabaseProxy* aValue);

  // The nearest batch among the ancestors (from Parent on), cached once
  // found; nil when none.
  TzdSqlBlock* GetParentBlock();
  // The first batch from this node upwards whose owner statement offers a
  // database proxy gives it; nil when none.
  TzdSqlDatabaseProxy* BindingDatabase();
  // Gives every column reference of the statement (nested statements
  // included) without a table name the name aTableName (nothing for an
  // empty name).
  void QualifyColumns(const std::u16string& aTableName);
  // The parameter list of the parent batch: the address of a value, its
  // locale and its field type; nil (zdtUnknown) without a list.
  TzdVariant* GetParmPtr(int32_t aIndex);
  TzdLocaleDescriptor* GetParameterLocale(int32_t aIndex);
  TzdFieldType GetParameterFieldType(int32_t aIndex);
  // One more parameter marker in the parent batch (nothing without one).
  void IncParmCount();
  // The roots whose owner is this node, in creation order.
  const std::vector<TzdSqlRootNode*>& GetRoots() const { return Roots; }

  // --- the virtual operations a statement adds -----------------------------
  // The ParmCount of the parent batch, 0 without one.
  virtual int32_t GetParameters();
  virtual void ParametersChanged() {}
  virtual void Bind(bool aPrebinding, TzdSqlContext* aContext);
  virtual bool WhereIsValidFilterStatement() { return false; }
  virtual void BindWhere(TzdSqlContext* /*aContext*/) {}
  virtual TzdSqlTriStateBool EvaluateWhere(TzdSqlContext* /*aContext*/) { return tsbFalse; }
  virtual TzdVariant EvaluateFirst(TzdSqlContext* /*aContext*/) { return TzdVariant::Null(); }
  // 0 or an engine error code. aLiveResult: in, the caller asks for a live
  // result; out, the result cursor is live. aCursor: the result of a query.
  virtual uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor,
                           int64_t& aRecordsRead, int64_t& aRowsAffected);
  virtual bool IsDDLStatement() { return false; }
  virtual bool NeedsUnbinding() { return false; }
  virtual bool RefersTo(const std::u16string& aTableName);
  virtual bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName);
  virtual bool RefersToContextVars(TzdSqlContext* /*aContext*/) { return false; }
  // True when the tree changed; callers repeat until false.
  virtual bool Simplify();
  virtual void Unbind();
  // One more call of condition simplification, counted on the outermost
  // root, so that one budget covers the whole prepared tree: false once it
  // is spent, and the caller then answers "no change". Every rewrite keeps
  // the statement's meaning, so a tree left where the budget ran out is
  // still right, only less simplified. The budget grows with the tree
  // (zdSqlSimplifyBudget of its node count at the first call). The calls
  // also check the thread's deadline, so a long prepare honours the
  // statement's time-out.
  bool CountSimplifyCall();

  // Seam for the batch's transaction rule: +1 for START TRANSACTION, -1 for
  // COMMIT and ROLLBACK, 0 for every other statement.
  virtual int32_t ExplicitTransactionStep() { return 0; }

 private:
  // Leaves the owner's Roots; the roots listed here forget this node.
  void Detach();

  bool FUseIndexes = true;
  bool FAllowSimplification = true;
  bool FCopyBlobs = false;
  TzdSqlBlock* FParentBlock = nullptr;
  std::vector<TzdSqlRootNode*> Roots;
  TzdSqlRootNode* FRegisteredWith = nullptr;  // the owner whose Roots lists this node
  size_t FRootIndex = 0;                       // where in its Roots
  TzdSqlDatabaseProxy* FDatabase = nullptr;
  int64_t FSimplifyCalls = 0;
  int64_t FSimplifyBudget = -1;  // set at the first counted call
};

// The simplification calls a tree of aNodes nodes may make: a floor for
// small trees, and a share per node for large ones (a pass over a settled
// tree counts a few calls per node).
inline constexpr int64_t kzdSqlSimplifyBudget = 100000;
inline constexpr int64_t kzdSqlSimplifyCallsPerNode = 64;
inline int64_t zdSqlSimplifyBudget(int64_t aNodes) {
  return kzdSqlSimplifyBudget + kzdSqlSimplifyCallsPerNode * aNodes;
}

// ---------------------------------------------------------------------------
// TzdSqlNodeList: a list of nodes, owned unless told otherwise

class TzdSqlNodeList : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlNodeList, TzdSqlNode)
  // aOwner is both the parent and the list's own Owner.
  explicit TzdSqlNodeList(TzdSqlNode* aOwner) : TzdSqlNode(aOwner), FListOwner(aOwner) {}
  ~TzdSqlNodeList() override;

  // Appends and answers aItem (taken over when the list owns its items).
  virtual TzdSqlNode* Add(TzdSqlNode* aItem);
  TzdSqlNode* Add(TzdSqlNodePtr aItem) { return Add(aItem.release()); }
  void Insert(int32_t aIndex, TzdSqlNode* aItem);
  int32_t IndexOf(const TzdSqlNode* aItem) const;
  TzdSqlNode* GetItem(int32_t aIndex) const;
  int32_t GetCount() const { return static_cast<int32_t>(FList.size()); }
  // Frees every item when the list owns them, then empties the list.
  void Clear();
  TzdSqlNode* GetListOwner() const { return FListOwner; }
  bool GetOwnsItems() const { return FOwnsItems; }
  void SetOwnsItems(bool aValue) { FOwnsItems = aValue; }

  // Same length and pairwise identical.
  static bool Identical(TzdSqlNodeList* aList1, TzdSqlNodeList* aList2);

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  // The items' texts joined with ", ".
  std::u16string ToString() override;
  // Every item in order; the list itself is not reported.
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;

 private:
  std::vector<TzdSqlNode*> FList;
  TzdSqlNode* FListOwner = nullptr;
  bool FOwnsItems = true;
};

// ---------------------------------------------------------------------------
// TzdSqlColumnListOwner: a statement with a result or target column list

class TzdSqlColumnListOwner : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlColumnListOwner, TzdSqlRootNode)
  explicit TzdSqlColumnListOwner(TzdSqlNode* aParent);
  ~TzdSqlColumnListOwner() override;

  // The statement's result or target table, set by the statement classes.
  TzdSqlTableProxy* GetT() const { return FT; }
  void SetT(TzdSqlTableProxy* aTable) { FT = aTable; }
  TzdColumnList* GetColumns() const { return FColumnList.get(); }

 private:
  TzdSqlTableProxy* FT = nullptr;
  std::unique_ptr<TzdColumnList> FColumnList;
};
