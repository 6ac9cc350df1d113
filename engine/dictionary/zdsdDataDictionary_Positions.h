// Items that hold a position in a list kept by another descriptor (a field
// number, a file number, an index number) register with that list when they
// are made, so that they are told about every insertion, move and removal
// (zdsdDataDictionary_Items.h), and unregister when they go.
#pragma once

#include "engine/dictionary/zdsdDataDictionary_Items.h"

// The registration of one item with the list of type TList related to it
// (FindRelatedDescriptor), through the list's Add and Remove operations.
template <class TList, void (TList::*Add)(TzdDictionaryItem*), void (TList::*Remove)(TzdDictionaryItem*)>
class TzdPositionRegistration {
 public:
  // With the list related to aItem, when there is one.
  void Register(TzdDictionaryItem* aItem) {
    prList = aItem->template FindRelatedDescriptor<TList>();
    if (prList != nullptr) (prList->*Add)(aItem);
  }
  // Called from the item's destructor. While a definition is torn down the
  // list may go before the item: then the tree no longer answers it, and the
  // list (freed) is left alone.
  void Unregister(TzdDictionaryItem* aItem) {
    TList* list = prList;
    prList = nullptr;
    if (list != nullptr && aItem->template FindRelatedDescriptor<TList>() == list) (list->*Remove)(aItem);
  }
  bool IsRegistered() const { return prList != nullptr; }

 private:
  TList* prList = nullptr;
};
