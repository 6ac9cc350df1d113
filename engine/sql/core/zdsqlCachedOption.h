// An option value kept between executions of a statement: the lookup goes
// through the object's whole option chain under its lock, which a one-row
// statement cannot afford every time. The value is read again as soon as
// any option or option parent of the server changed (zdOptionGeneration),
// so a SET between two executions is seen by the next one.
#pragma once

#include <cstdint>
#include <string>

#include "engine/server/objects/zdsdServerEngine_Objects.h"

class TzdSqlCachedOption {
 public:
  // aLookup(aValue) -> code; run only when the kept value may be stale: a
  // new key (the object asked), or a change since the last lookup.
  template <class F>
  uint32_t Get(const void* aKey, std::u16string& aValue, F&& aLookup) {
    const uint64_t generation = zdOptionGeneration();
    if (aKey != coKey || generation != coGeneration) {
      coValue.clear();
      coCode = aLookup(coValue);
      coKey = aKey;
      // The number read before the lookup: a change during it makes the
      // next call look again.
      coGeneration = generation;
    }
    aValue = coValue;
    return coCode;
  }
  // The effective value of aName on aObject (the public lookup).
  uint32_t GetEffective(TzdExtendableServerObject* aObject, std::u16string_view aName, std::u16string& aValue) {
    return Get(aObject, aValue, [&](std::u16string& aOut) { return aObject->OptionGetEffective(aName, aOut); });
  }
  // True when aName is effective on aObject with a value aTest accepts.
  template <class T>
  bool Is(TzdExtendableServerObject* aObject, std::u16string_view aName, T&& aTest) {
    if (aObject == coKey && coGeneration == zdOptionGeneration()) return coCode == 0 && aTest(coValue);
    std::u16string value;
    return GetEffective(aObject, aName, value) == 0 && aTest(value);
  }
  // Whether the kept value is aObject's and no option changed since it was
  // read: a caller may keep what it derived from it.
  bool IsCurrent(const void* aKey) const { return aKey == coKey && coGeneration == zdOptionGeneration(); }
  // Forgets the value (the next Get looks it up).
  void Reset() { coKey = nullptr; }

 private:
  const void* coKey = nullptr;
  uint64_t coGeneration = 0;
  uint32_t coCode = 0;
  std::u16string coValue;
};
