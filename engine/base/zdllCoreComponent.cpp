/*
 * Keeps a tree of named components in which each owner holds raw pointers to its children and
 * frees them when it is destroyed itself. Insertion and removal keep the child list and the
 * child's owner pointer in step and pass a notification down the owner's subtree. Beside the tree,
 * free-notification links join pairs of components, so that whichever goes first tells the other.
 * Destruction marks the subtree, cuts these links, frees the children and then leaves the owner,
 * in that order. Only the name is guarded by a lock here; the lists and state flags are not.
 */
#include "engine/base/zdllCoreComponent.h"

#include <algorithm>

#include "engine/base/zdllFormat.h"
#include "engine/base/zdllStrings.h"

namespace {

bool IsIdentStart(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; }
bool IsIdentChar(char16_t c) { return IsIdentStart(c) || (c >= u'0' && c <= u'9'); }

// ASCII only: "Edit_1" passes, "1Edit" fails on its first character, and an empty name is refused
// before aName[0] is read.
bool IsValidIdent(const std::u16string& aName) {
  if (aName.empty() || !IsIdentStart(aName[0])) return false;
  return std::all_of(aName.begin() + 1, aName.end(), IsIdentChar);
}

// Removes the first match and does nothing when the item is absent, so both ends of a link can be
// cleared without checking which is already gone.
void EraseOne(std::vector<TzdCoreComponent*>& aList, TzdCoreComponent* aItem) {
  auto it = std::find(aList.begin(), aList.end(), aItem);
  if (it != aList.end()) aList.erase(it);
}

}  // namespace

TzdCoreComponent::TzdCoreComponent(TzdCoreComponent* aOwner) {
  // Insertion hands over the lifetime: the owner will free this component.
  if (aOwner != nullptr) aOwner->InsertComponent(this);
}

TzdCoreComponent::~TzdCoreComponent() {
  ccState |= csDestroying;
  // Reached without BeforeDestruction only when the object is deleted
  // directly; owned components are freed through Free all the same.
  RemoveFreeNotifications();
  while (!ccComponents.empty()) {
    TzdCoreComponent* child = ccComponents.back();
    ccComponents.pop_back();
    // Cleared before Free, so that the child's LeaveOwner finds no owner and does not call back
    // into this half-destroyed one.
    child->ccOwner = nullptr;
    child->Free();
  }
  if (ccOwner != nullptr) EraseOne(ccOwner->ccComponents, this);
  ccOwner = nullptr;
}

void TzdCoreComponent::BeforeDestruction() {
  if (!IsDestroying()) Destroying();
  RemoveFreeNotifications();
  DestroyComponents();
  LeaveOwner();
  TzdObject::BeforeDestruction();
}

void TzdCoreComponent::LeaveOwner() {
  if (ccOwner != nullptr) ccOwner->RemoveComponent(this);
}

// --- name ----------------------------------------------------------------------------

void TzdCoreComponent::ValidateName(const std::u16string& aName, const TzdCoreComponent* aExcept) const {
  if (aName.empty()) return;
  if (!IsValidIdent(aName)) {
    throw EzdComponentError(zdFormat(u"Component name \"%s\" is not a valid identifier", {aName}));
  }
  if (ccOwner == nullptr) return;
  TzdCoreComponent* other = ccOwner->FindComponent(aName);
  // The component being renamed may match itself, which lets "Edit1" become "EDIT1" although the
  // lookup ignores letter case.
  if (other != nullptr && other != aExcept) {
    throw EzdComponentError(zdFormat(u"A component named %s already exists", {aName}));
  }
}

std::u16string TzdCoreComponent::GetName() const {
  std::lock_guard<TzdRankedMutex> guard(ccNameLock);
  return ccName;
}

void TzdCoreComponent::SetName(const std::u16string& aName) {
  if (aName == GetName()) return;
  // Validated before the lock is taken, because the search among the siblings calls GetName on
  // this component too, and that takes the same lock.
  ValidateName(aName, this);
  std::lock_guard<TzdRankedMutex> guard(ccNameLock);
  ccName = aName;
}

// --- ownership -------------------------------------------------------------------------

TzdCoreComponent* TzdCoreComponent::GetComponent(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= GetComponentCount()) {
    throw EzdListError(zdFormat(u"List index out of bounds (%d)", {aIndex}));
  }
  return ccComponents[static_cast<size_t>(aIndex)];
}

TzdCoreComponent* TzdCoreComponent::FindComponent(std::u16string_view aName) const {
  if (aName.empty()) return nullptr;
  for (TzdCoreComponent* c : ccComponents) {
    if (TzdStringList::CompareOrdinalIgnoreCase(c->GetName(), aName) == 0) return c;
  }
  return nullptr;
}

void TzdCoreComponent::InsertComponent(TzdCoreComponent* aComponent) {
  if (aComponent == nullptr || aComponent->ccOwner == this) return;
  const std::u16string name = aComponent->GetName();
  if (!name.empty()) {
    TzdCoreComponent* other = FindComponent(name);
    // Raised before anything changes, so a name clash leaves the component with its previous
    // owner.
    if (other != nullptr) throw EzdComponentError(zdFormat(u"A component named %s already exists", {name}));
  }
  if (aComponent->ccOwner != nullptr) aComponent->ccOwner->RemoveComponent(aComponent);
  ccComponents.push_back(aComponent);
  aComponent->ccOwner = this;
  // Only switches the flag on; an owner that is not designing leaves the component's own flag as
  // it was.
  if (IsDesigning()) aComponent->SetDesigning(true);
  Notification(aComponent, TzdOperation::opInsert);
}

void TzdCoreComponent::RemoveComponent(TzdCoreComponent* aComponent) {
  if (aComponent == nullptr || aComponent->ccOwner != this) return;
  // Sent while the component is still listed and owned, so it and its own children are told as
  // well.
  Notification(aComponent, TzdOperation::opRemove);
  EraseOne(ccComponents, aComponent);
  aComponent->ccOwner = nullptr;
}

void TzdCoreComponent::DestroyComponents() {
  while (!ccComponents.empty()) {
    TzdCoreComponent* child = ccComponents.back();
    // The child leaves this owner in its own destruction; a child that
    // refuses to go (its BeforeDestruction raised) is taken out here so
    // that the loop ends, and the failure passes on.
    try {
      child->Free();
    } catch (...) {
      RemoveComponent(child);
      throw;
    }
    if (!ccComponents.empty() && ccComponents.back() == child) RemoveComponent(child);
  }
}

// --- state -----------------------------------------------------------------------------

void TzdCoreComponent::Loading() {
  ccState |= csLoading;
  for (TzdCoreComponent* c : ccComponents) c->Loading();
}

// Clears this component alone, whereas Loading marks the whole subtree.
void TzdCoreComponent::Loaded() { ccState &= ~static_cast<uint32_t>(csLoading); }

void TzdCoreComponent::SetDesigning(bool aValue) {
  if (aValue) {
    ccState |= csDesigning;
  } else {
    ccState &= ~static_cast<uint32_t>(csDesigning);
  }
  for (TzdCoreComponent* c : ccComponents) c->SetDesigning(aValue);
}

void TzdCoreComponent::Destroying() {
  // A component already marked ends the descent, so its subtree is not walked again.
  if (IsDestroying()) return;
  ccState |= csDestroying;
  for (TzdCoreComponent* c : ccComponents) c->Destroying();
}

// --- notifications -------------------------------------------------------------------------

void TzdCoreComponent::FreeNotification(TzdCoreComponent* aComponent) {
  // The link is stored on both sides, at most once each, which is why a single EraseOne per side
  // is enough to undo it.
  if (aComponent == nullptr || aComponent == this) return;
  if (std::find(ccFreeNotifies.begin(), ccFreeNotifies.end(), aComponent) == ccFreeNotifies.end()) {
    ccFreeNotifies.push_back(aComponent);
  }
  if (std::find(aComponent->ccFreeNotifies.begin(), aComponent->ccFreeNotifies.end(), this) ==
      aComponent->ccFreeNotifies.end()) {
    aComponent->ccFreeNotifies.push_back(this);
  }
}

void TzdCoreComponent::RemoveFreeNotification(TzdCoreComponent* aComponent) {
  if (aComponent == nullptr) return;
  EraseOne(ccFreeNotifies, aComponent);
  EraseOne(aComponent->ccFreeNotifies, this);
}

void TzdCoreComponent::RemoveFreeNotifications() {
  while (!ccFreeNotifies.empty()) {
    TzdCoreComponent* other = ccFreeNotifies.back();
    // Unlinked on both sides before the other is told; the loop looks at the list afresh each
    // time, so the receiver may change it.
    ccFreeNotifies.pop_back();
    EraseOne(other->ccFreeNotifies, this);
    other->Notification(this, TzdOperation::opRemove);
  }
}

void TzdCoreComponent::Notification(TzdCoreComponent* aComponent, TzdOperation aOperation) {
  // Any removal cuts the links, including a plain RemoveComponent after which the component lives
  // on.
  if (aOperation == TzdOperation::opRemove && aComponent != nullptr) {
    EraseOne(ccFreeNotifies, aComponent);
    EraseOne(aComponent->ccFreeNotifies, this);
  }
  // A receiver may free or remove components while being told: walk a copy
  // and skip those gone meanwhile.
  const std::vector<TzdCoreComponent*> owned = ccComponents;
  for (TzdCoreComponent* c : owned) {
    // The copied pointer is only compared until it is found in the current list, since it may
    // refer to a freed component.
    if (std::find(ccComponents.begin(), ccComponents.end(), c) != ccComponents.end()) {
      c->Notification(aComponent, aOperation);
    }
  }
}
