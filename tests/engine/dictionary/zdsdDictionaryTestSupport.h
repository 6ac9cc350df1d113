// Helpers shared by the dictionary tests: error codes of raised exceptions,
// stream round trips, and small item classes that stand for the descriptors
// that hold positions (key fields, indexes, storage descriptors) or answer
// constraint names (the table descriptor).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/dictionary/zdsdDataDictionary.h"

namespace zd_test {

// The error code of the engine exception aCall raises, 0 when it raises none.
inline uint32_t ErrorCodeOf(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (const EzdBaseException& e) {
    return e.GetErrorCode();
  }
  return 0;
}

// The text (without the code suffix) of the engine exception aCall raises.
inline std::u16string ErrorTextOf(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (const EzdBaseException& e) {
    return e.GetProcessedErrorString();
  }
  return u"<no exception>";
}

// The bytes SaveToWriter writes for aClientVersion.
inline std::vector<uint8_t> Save(const TzdDictionaryItem& aItem, int32_t aClientVersion) {
  TzdMemoryStream stream;
  {
    TzdWriter writer(stream);
    aItem.SaveToWriter(writer, aClientVersion);
  }
  const auto* begin = static_cast<const uint8_t*>(stream.GetMemory());
  return std::vector<uint8_t>(begin, begin + stream.GetSize());
}

inline void Load(TzdDictionaryItem& aItem, const std::vector<uint8_t>& aBytes) {
  TzdStaticMemoryStream stream(static_cast<const void*>(aBytes.data()), static_cast<int64_t>(aBytes.size()));
  TzdReader reader(stream);
  aItem.LoadFromReader(reader);
}

// Writes values with a writer and answers the bytes.
inline std::vector<uint8_t> Bytes(const std::function<void(TzdWriter&)>& aWrite) {
  TzdMemoryStream stream;
  {
    TzdWriter writer(stream);
    aWrite(writer);
  }
  const auto* begin = static_cast<const uint8_t*>(stream.GetMemory());
  return std::vector<uint8_t>(begin, begin + stream.GetSize());
}

// An item that answers constraint names as the table descriptor does.
class TzdTestTable : public TzdDictionaryItem {
 public:
  ZD_DECLARE_CLASS(TzdTestTable, TzdDictionaryItem)
  explicit TzdTestTable(TzdPersistent* aParent) : TzdDictionaryItem(aParent) {
    Names.SetCaseSensitive(false);
    Names.SetSorted(true);
    Names.SetDuplicates(TzdDuplicates::dupError);
  }
  void RegisterConstraintName(TzdDictionaryItem* aItem, const std::u16string& aName) override {
    int index = 0;
    if (Names.Find(aName, index)) {
      throw EzdDictionaryItemException(10009, u"Constraint name already in use: \"%s\"", {aName});
    }
    Names.AddObject(aName, aItem);
  }
  void UnregisterConstraintName(TzdDictionaryItem*, const std::u16string& aName) override {
    int index = 0;
    if (Names.Find(aName, index)) Names.Delete(index);
  }
  TzdStringList Names;
};

// A plain item, and one of another class.
class TzdTestItem : public TzdDictionaryItem {
 public:
  ZD_DECLARE_CLASS(TzdTestItem, TzdDictionaryItem)
  using TzdDictionaryItem::TzdDictionaryItem;
  bool Packs = false;
  const TzdDictionaryItem* Target = nullptr;
  bool NeedsPack() const override { return Packs; }
  bool References(const TzdDictionaryItem* aItem) const override { return aItem != nullptr && aItem == Target; }
};
class TzdOtherTestItem : public TzdDictionaryItem {
 public:
  ZD_DECLARE_CLASS(TzdOtherTestItem, TzdDictionaryItem)
  using TzdDictionaryItem::TzdDictionaryItem;
};

// Holds a position in a field or file list, follows the common renumbering
// rule and refuses the removal of its entry when asked to.
class TzdTestPositionUser : public TzdDictionaryItem {
 public:
  ZD_DECLARE_CLASS(TzdTestPositionUser, TzdDictionaryItem)
  TzdTestPositionUser(TzdPersistent* aParent, int32_t aNumber) : TzdDictionaryItem(aParent), Number(aNumber) {}
  void FieldChangeNotification(bool aBefore, int32_t aOld, int32_t aNew) override { Follow(aBefore, aOld, aNew); }
  void FileChangeNotification(bool aBefore, int32_t aOld, int32_t aNew) override { Follow(aBefore, aOld, aNew); }
  int32_t Number = 0;
  bool RefuseRemoval = false;
  std::vector<std::string> Calls;

 private:
  void Follow(bool aBefore, int32_t aOld, int32_t aNew) {
    Calls.push_back((aBefore ? "before " : "after ") + std::to_string(aOld) + " " + std::to_string(aNew));
    if (aBefore) {
      if (aNew < 0 && aOld == Number && RefuseRemoval) {
        throw EzdDictionaryItemException(15502, u"Cannot remove %d: still in use", {aOld});
      }
      return;
    }
    Number = zdRenumberedPosition(Number, aOld, aNew);
  }
};

}  // namespace zd_test
