// A bitmap storage handler that counts its writes per bitmap and can fail
// one of them, put in place of the simple handler for the span of a scope
// (the tables opened inside it get one).
#pragma once

#include <map>

#include "engine/storage/fulltext/zdseFulltextEngineTable.h"

namespace zdfttest {

class TSpyBitmapHandler : public TzdSimpleBitArrayStorageHandlerTableEngine {
 public:
  ZD_DECLARE_CLASS(TSpyBitmapHandler, TzdSimpleBitArrayStorageHandlerTableEngine)
  using TzdSimpleBitArrayStorageHandlerTableEngine::TzdSimpleBitArrayStorageHandlerTableEngine;

  void SetBit(TzdBaseTransaction* aTrans, uint32_t aBit, TzdBlobNumber aBlob) override {
    Count(aBlob);
    TzdSimpleBitArrayStorageHandlerTableEngine::SetBit(aTrans, aBit, aBlob);
  }
  bool ClearBit(TzdBaseTransaction* aTrans, uint32_t aBit, TzdBlobNumber aBlob) override {
    Count(aBlob);
    return TzdSimpleBitArrayStorageHandlerTableEngine::ClearBit(aTrans, aBit, aBlob);
  }
  TzdBlobNumber CreateNew(TzdBaseTransaction* aTrans, uint32_t aBit) override {
    Count(0);
    return Made(TzdSimpleBitArrayStorageHandlerTableEngine::CreateNew(aTrans, aBit));
  }
  bool ChangeBits(TzdBaseTransaction* aTrans, TzdBlobNumber aBlob, const std::vector<uint32_t>& aSet,
                  const std::vector<uint32_t>& aClear) override {
    Count(aBlob);
    return TzdSimpleBitArrayStorageHandlerTableEngine::ChangeBits(aTrans, aBlob, aSet, aClear);
  }
  TzdBlobNumber CreateBits(TzdBaseTransaction* aTrans, const std::vector<uint32_t>& aSet) override {
    Count(0);
    return Made(TzdSimpleBitArrayStorageHandlerTableEngine::CreateBits(aTrans, aSet));
  }

  // The writes of each bitmap (a new one counted under its number).
  static inline std::map<TzdBlobNumber, int> Writes;
  static inline int Calls = 0;
  // The call (from 1) that fails with 9729 before it writes; 0: none.
  static inline int FailAt = 0;

 private:
  static void Count(TzdBlobNumber aBlob) {
    if (++Calls == FailAt) throw EzdSimpleBitArrayStorageHandlerTableEngineException(9729);
    if (aBlob != 0) ++Writes[aBlob];
  }
  static TzdBlobNumber Made(TzdBlobNumber aBlob) {
    ++Writes[aBlob];
    return aBlob;
  }
};

// The spy registered under the simple handler's name while it lives.
class TSpyBitmapScope {
 public:
  TSpyBitmapScope() {
    TzdSimpleBitArrayStorageHandlerTableEngine::ClassInfo().UnregisterEngineClass();
    TSpyBitmapHandler::ClassInfo().RegisterEngineClass(u"TzdSimpleBitArrayStorageHandlerTableEngine");
    Reset();
  }
  ~TSpyBitmapScope() {
    TSpyBitmapHandler::ClassInfo().UnregisterEngineClass();
    TzdSimpleBitArrayStorageHandlerTableEngine::ClassInfo().RegisterEngineClass();
  }
  TSpyBitmapScope(const TSpyBitmapScope&) = delete;
  TSpyBitmapScope& operator=(const TSpyBitmapScope&) = delete;

  static void Reset() {
    TSpyBitmapHandler::Writes.clear();
    TSpyBitmapHandler::Calls = 0;
    TSpyBitmapHandler::FailAt = 0;
  }
};

}  // namespace zdfttest
