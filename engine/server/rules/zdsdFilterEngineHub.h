// The filter hub: several filters of one owner combined. A record passes
// when every member lets it pass (members asked in the order added, up to
// the first refusal); an empty hub passes everything. The hub owns its
// members and frees them in reverse order.
//
// A hub exists only while it has at least two members: an owner that adds a
// second filter turns its filter into a hub over both (Combine), and
// removing members down to one hands that member back to the owner as its
// filter and frees the hub. The descriptor hub owns its member descriptors
// and has no stream form.
//
// The hub's unit is the last of the filter units: its start-up installs the
// makers through which the abstract cursor turns an expression block or a
// callback into a descriptor (zdSetCursorFilterMakers).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/server/rules/zdsdFilterEngineBase.h"

ZD_DECLARE_EXCEPTION(EzdFilterDescriptorHubException, EzdBaseFilterDescriptorException);
ZD_DECLARE_EXCEPTION(EzdFilterEngineHubException, EzdBaseFilterEngineException);

class TzdFilterDescriptorHub : public TzdBaseFilterDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdFilterDescriptorHub, TzdBaseFilterDescriptor)
  using TExceptionClass = EzdFilterDescriptorHubException;

  TzdFilterDescriptorHub() = default;
  ~TzdFilterDescriptorHub() override;

  // Appends and takes ownership (nil: 9986).
  void AddFilter(TzdBaseFilterDescriptor* aFilter);
  // Take the descriptor out and free it; nothing for an index outside the
  // list or a descriptor that is not a member.
  void RemoveFilter(int32_t aIndex);
  void RemoveFilter(TzdBaseFilterDescriptor* aFilter);
  int32_t FilterCount() const { return static_cast<int32_t>(fdhList.size()); }
  // 9999 "Index out of bounds: %d" outside the list.
  TzdBaseFilterDescriptor* fdhGetFilter(int32_t aIndex) const;

  // One entry per member, "Filters[<index>]", after the inherited ones.
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;

 private:
  std::vector<TzdBaseFilterDescriptor*> fdhList;
};

class TzdFilterEngineHub : public TzdBaseFilterEngine {
 public:
  ZD_DECLARE_CLASS(TzdFilterEngineHub, TzdBaseFilterEngine)
  using TExceptionClass = EzdFilterEngineHubException;

  // An empty hub.
  explicit TzdFilterEngineHub(IzdFieldsSource* aFieldsSource);
  // A hub over two engines (taking both, and the fields source of the
  // first).
  TzdFilterEngineHub(TzdBaseFilterEngine* aFilter1, TzdBaseFilterEngine* aFilter2);
  // A TzdFilterDescriptorHub (else the invalid cast): one engine per member
  // descriptor, made through CreateFor in order.
  TzdFilterEngineHub(TzdBaseFilterDescriptor* aDescriptor, IzdFieldsSource* aFieldsSource);
  ~TzdFilterEngineHub() override;

  // What an owner does with a new filter: the first becomes its filter, a
  // second turns the filter into a hub over both, further ones are appended
  // to that hub. aFilter is taken in every case (freed when this fails).
  static void Combine(TzdBaseFilterEngine*& aFilterVar, TzdBaseFilterEngine* aFilter);

  // Appends and takes ownership (nil: 9986).
  void AddFilter(TzdBaseFilterEngine* aFilter);
  int32_t FilterCount() const { return static_cast<int32_t>(fehList.size()); }
  // 9999 "Index out of bounds: %d" outside the list.
  TzdBaseFilterEngine* fehGetFilter(int32_t aIndex) const;

  // True when any member is active.
  bool GetActive() const override;
  // An empty hub of this class over aFieldsSource holding the duplicate of
  // each member in order (the hub's own flag is not copied).
  TzdBaseFilterEngine* Duplicate(IzdFieldsSource* aFieldsSource) override;
  // A descriptor hub holding each member's descriptor in order.
  TzdBaseFilterDescriptor* CreateDescriptor() override;
  bool MatchesBuffer(const void* aBuffer) override;
  // The hub's own ID removes the whole hub; a member's ID (members of
  // nested hubs are not searched) frees that member, and a hub left with
  // one member hands it to aFilterVar and frees itself (none left: nil).
  uint32_t RemoveFilter(uint32_t aFilterID, TzdBaseFilterEngine*& aFilterVar) override;
  void Disconnect() override;
  // True when any member says true.
  bool IsEvalLocal() const override;
  bool IsEvalRemote() const override;

 protected:
  // Each member in order, the last result kept; a specific ID stops after
  // the first member that answers 0. No member: 10050.
  uint32_t SwitchFilter(uint32_t aFilterID, bool aActive) override;

 private:
  // Frees the members, last first, and empties the list.
  void FreeMembers();

  std::vector<TzdBaseFilterEngine*> fehList;
};

// Registers both classes and installs the cursor's filter makers.
extern const TzdUnit zdsdFilterEngineHubUnit;
