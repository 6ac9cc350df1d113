// The component that engine components and the data-access layer build on:
// an owner that frees the components it owns, a name unique among the
// owner's components, a state (loading, designing, updating, destroying) and
// notifications of inserted and removed components.
//
// Components are made with zdCreate<T>(aOwner) and destroyed with Free (or by
// their owner). Destruction happens in BeforeDestruction, while the whole
// object lives: the component is marked destroying, the components that asked
// for a free notification are told, the owned components are freed (last
// first) and the component leaves its owner. A descendant that overrides
// BeforeDestruction does its own work first and calls the inherited one last.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllRuntime.h"
#include "engine/base/zdllSync.h"

class TzdCoreComponent;

// A name refused by the component rules (not an identifier, or taken by
// another component of the same owner).
ZD_DECLARE_RUNTIME_ERROR(EzdComponentError, EzdRuntimeError);

// The state flags of a component.
enum TzdComponentStateFlag : uint32_t {
  csLoading = 0x01,
  csReading = 0x02,
  csWriting = 0x04,
  csDestroying = 0x08,
  csDesigning = 0x10,
  csUpdating = 0x40,
};

enum class TzdOperation { opInsert, opRemove };

// The class info of the component family: a virtual constructor (aOwner).
class TzdCoreComponentClassInfo : public TzdClassInfo {
 public:
  using TzdClassInfo::TzdClassInfo;
  // A new component of the class; EzdAbstractError for a class that cannot
  // be made.
  virtual TzdCoreComponent* CreateInstance(TzdCoreComponent* aOwner) const = 0;
};

template <class T, class TInfo = TzdCoreComponentClassInfo>
class TzdCoreComponentClassInfoT : public TzdClassInfoT<T, TInfo> {
 public:
  TzdCoreComponent* CreateInstance(TzdCoreComponent* aOwner) const override {
    if constexpr (std::is_abstract_v<T> || !std::is_constructible_v<T, TzdCoreComponent*>) {
      throw EzdAbstractError(u"Abstract Error");
    } else {
      return zdCreate<T>(aOwner);
    }
  }
};

class TzdCoreComponent : public TzdObject {
 public:
  template <class T>
  using TClassInfoOf = TzdCoreComponentClassInfoT<T>;
  ZD_DECLARE_ROOT_CLASS(TzdCoreComponent)

  // Joins aOwner's components when an owner is given.
  explicit TzdCoreComponent(TzdCoreComponent* aOwner = nullptr);
  // For a component deleted without Free: frees what it still owns and
  // leaves its owner.
  ~TzdCoreComponent() override;

  void BeforeDestruction() override;

  // --- name ---------------------------------------------------------------
  // A copy, taken under the name's lock: another thread may rename the
  // component meanwhile.
  std::u16string GetName() const;
  // An identifier (a letter or "_", then letters, digits and "_") or empty;
  // unique, letter case ignored, among the owner's components.
  // EzdComponentError otherwise.
  virtual void SetName(const std::u16string& aName);

  // --- ownership ----------------------------------------------------------
  TzdCoreComponent* GetOwner() const { return ccOwner; }
  int32_t GetComponentCount() const { return static_cast<int32_t>(ccComponents.size()); }
  // The index error (EzdListError) outside 0 to count - 1.
  TzdCoreComponent* GetComponent(int32_t aIndex) const;
  // The owned component of that name (letter case ignored), or nil.
  TzdCoreComponent* FindComponent(std::u16string_view aName) const;
  // Takes aComponent over from its owner (if any).
  void InsertComponent(TzdCoreComponent* aComponent);
  // Gives up ownership of aComponent without freeing it.
  void RemoveComponent(TzdCoreComponent* aComponent);
  // Frees every owned component, last first.
  void DestroyComponents();

  // --- state --------------------------------------------------------------
  uint32_t GetComponentState() const { return ccState; }
  bool IsLoading() const { return (ccState & csLoading) != 0; }
  bool IsDesigning() const { return (ccState & csDesigning) != 0; }
  bool IsDestroying() const { return (ccState & csDestroying) != 0; }
  bool IsUpdating() const { return (ccState & csUpdating) != 0; }
  // Marks the component (and what it owns) as being read from stored
  // properties; Loaded ends it.
  void Loading();
  // Called once the stored properties were read; clears the loading flag.
  // An override calls the inherited one first.
  virtual void Loaded();
  // Designer mode, passed on to owned components.
  void SetDesigning(bool aValue);
  void Updating() { ccState |= csUpdating; }
  void Updated() { ccState &= ~static_cast<uint32_t>(csUpdating); }
  // Sets the destroying flag (done by BeforeDestruction).
  void Destroying();

  // --- notifications ------------------------------------------------------
  // aComponent is told (Notification with opRemove) when this component is
  // destroyed, and the other way round.
  void FreeNotification(TzdCoreComponent* aComponent);
  void RemoveFreeNotification(TzdCoreComponent* aComponent);
  // A component was inserted into or removed from this one's owner tree, or
  // a component this one asked about is being destroyed. The base passes
  // the notification on to the owned components. An override calls the
  // inherited one.
  virtual void Notification(TzdCoreComponent* aComponent, TzdOperation aOperation);

 private:
  void ValidateName(const std::u16string& aName, const TzdCoreComponent* aExcept) const;
  void RemoveFreeNotifications();
  void LeaveOwner();

  TzdCoreComponent* ccOwner = nullptr;
  mutable TzdRankedMutex ccNameLock{kzdLockRankLeaf};
  std::u16string ccName;  // guarded by ccNameLock
  std::vector<TzdCoreComponent*> ccComponents;
  std::vector<TzdCoreComponent*> ccFreeNotifies;
  uint32_t ccState = 0;
};
