// Feeds bookmarks, as clients hand them back, to the bookmark handlers of a
// few indexes, and through them their keys to the key engines.
//
// Input: one selector byte, then two bookmarks of the chosen handler's size
// (a shorter input gives a shorter first bookmark, and the first bookmark
// doubles as the second). The selector's low two bits pick the handler:
// reference order, a composite key over every kind of field (numbers,
// floating point, extended, exact decimals, GUID text, byte array, and
// strings in byte order, under a collation and in code page 932), a no-null
// key, or a token key. Bit 2 sets the index number and key length the
// handler expects and bit 3 recomputes the check value, so that what lies
// behind the check (positions, flags, any key bytes) is reached too.
//
// What must hold: every answer is 0 or 10021 (a variant of a key may also
// fail with the conversion's own code); comparing a bookmark with itself
// gives 0; comparing two gives opposite results both ways; nothing raises.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/storage/index/zdsdBookmarkHandling.h"
#include "engine/storage/keys/zdsdKeyEngineComp.h"
#include "engine/storage/keys/zdsdKeyEngineToken.h"
#include "engine/storage/keys/zdsdKeyEngines.h"
#include "engine/storage/zdsrTypes.h"
#include "tests/engine/dictionary/zdsdTableTestSupport.h"

namespace {

void Check(bool aCondition) {
  if (!aCondition) __builtin_trap();
}

class TzdMainIndexTokenKeyDescriptor : public TzdBaseKeyDescriptor, public IzdMainIndexTokenKeySource {
 public:
  ZD_DECLARE_CLASS(TzdMainIndexTokenKeyDescriptor, TzdBaseKeyDescriptor)
  explicit TzdMainIndexTokenKeyDescriptor(TzdPersistent* aParent) : TzdBaseKeyDescriptor(aParent) {}
  int32_t GetKeyLen() const override { return 2 * 12 + 6; }
  TzdMainIndexTokenKeySettings GetMainIndexTokenKeySettings() const override { return {12, true, 1036, 1}; }
};

struct TIndexes {
  TIndexes() {
    auto add = [&](const char16_t* aName, TzdFieldType aType, int32_t aUnits, int32_t aDecPl = 0) {
      return Table.Fields().AddField(aName, u"", aType, aUnits, aDecPl, true);
    };
    add(u"I", zdtInt32, 0);
    add(u"D", zdtDouble, 0);
    add(u"X", zdtExtended, 0);
    add(u"B", zdtFmtBCD, 12, 4);
    add(u"G", zdtGuid, 0);
    add(u"R", zdtByteArray, 5);
    add(u"S", zdtShortString, 9);
    add(u"N", zdtNullString, 9);
    add(u"W", zdtWideString, 7);
    add(u"J", zdtShortString, 12)->AddLocaleDescriptor()->SetLocale(1041);
    add(u"C", zdtWideChar, 0);
    auto& comp = *static_cast<TzdCompKeyDescriptor*>(
        Table.Indices().AddIndex(u"Comp", 0, idAll, u"")->GetKeyDescriptor());
    for (int32_t f = 0; f < 11; ++f) {
      TzdKeyFieldDescriptor* keyField = comp.Add(f, &TzdTextKeyFieldDescriptor::ClassInfo());
      keyField->SetAscend(f % 2 == 0);
      keyField->SetNullBehaviour(static_cast<TzdNullBehaviour>(f % 3));
    }
    comp.ckdGetKeyField(6)->SetKeyFieldEngine(u"NumbersOnly");
    comp.ckdGetKeyField(7)->AddLocaleDescriptor()->SetLocale(1036);
    comp.ckdGetKeyField(8)->AddLocaleDescriptor()->SetLocale(1031);
    comp.ckdGetKeyField(9)->SetOverrideLengthChars(4);
    auto& noNull = *static_cast<TzdCompKeyDescriptor*>(
        Table.Indices()
            .AddIndex(u"NoNull", 0, idAll, u"", &TzdNoNullCompKeyDescriptor::ClassInfo())
            ->GetKeyDescriptor());
    for (int32_t f : {8, 0, 3}) noNull.Add(f);
    Token.reset(zdCreate<TzdMainIndexTokenKeyDescriptor>(nullptr));
    Engines[0].reset(TzdBaseKeyEngine::CreateFor(&comp));
    Engines[1].reset(TzdBaseKeyEngine::CreateFor(&noNull));
    Engines[2].reset(TzdBaseKeyEngine::CreateFor(Token.get()));
    Handlers[0].reset(zdCreate<TzdBookmarkHandler>(-1, nullptr));
    for (int i = 0; i < 3; ++i) Handlers[i + 1].reset(zdCreate<TzdBookmarkHandler>(i + 1, Engines[i].get()));
  }

  zd_test::TTable Table;
  TzdItemPtr<TzdMainIndexTokenKeyDescriptor> Token;
  std::unique_ptr<TzdBaseKeyEngine, TzdFreeDeleter> Engines[3];
  std::unique_ptr<TzdBookmarkHandler, TzdFreeDeleter> Handlers[4];
};

TIndexes* Indexes() {
  static TIndexes* indexes = new TIndexes();
  return indexes;
}

bool Answered(uint32_t aCode) { return aCode == 0 || aCode == 10021; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zdStartupUnit(zdsdKeyEnginesUnit);
  Indexes();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1) return 0;
  const uint8_t selector = aData[0];
  const TzdBookmarkHandler& handler = *Indexes()->Handlers[selector & 3];
  const uint32_t size = handler.GetBookmarkSize();
  const size_t rest = aSize - 1;
  const uint32_t firstSize = static_cast<uint32_t>(std::min<size_t>(rest, size));
  std::vector<uint8_t> first(aData + 1, aData + 1 + firstSize);
  std::vector<uint8_t> second = first;
  if (rest >= 2u * size) second.assign(aData + 1 + size, aData + 1 + 2 * size);
  for (std::vector<uint8_t>* b : {&first, &second}) {
    if (b->size() < size) continue;
    if ((selector & 4) != 0) {
      zdStoreLE32(b->data() + 4, static_cast<uint32_t>(handler.GetKeyEngine() != nullptr ? handler.GetIndexID() : -1));
      zdStoreLE32(b->data() + 20, size - 24);
    }
    if ((selector & 8) != 0) zdStoreLE32(b->data(), zdHashELF(b->data() + 4, size - 4));
  }

  const uint32_t check = handler.CheckBookmark(first.data(), firstSize);
  Check(Answered(check));
  TzdBookmarkState state;
  Check(handler.ReadBookmark(first.data(), firstSize, state) == check);
  TzdKeyVariant value;
  const uint32_t asVariant = handler.BookmarkAsVariant(first.data(), firstSize, value);
  Check(check == 0 || asVariant == 10021);
  if (check == 0 && state.KeyValid && handler.GetKeyEngine() != nullptr) {
    handler.GetKeyEngine()->KeyAsString(state.Key);
    handler.GetKeyEngine()->KeyContainsNulls(state.Key);
  }

  int same = 99;
  const uint32_t self = handler.CompareBookmarks(first.data(), first.data(), firstSize, same);
  Check(Answered(self));
  Check(self != 0 || same == 0);
  if (second.size() == size && firstSize == size) {
    int forward = 99, backward = 99;
    const uint32_t a = handler.CompareBookmarks(first.data(), second.data(), size, forward);
    const uint32_t b = handler.CompareBookmarks(second.data(), first.data(), size, backward);
    Check(Answered(a) && Answered(b));
    if (a == 0 && b == 0) Check(forward == -backward);
  }
  return 0;
}
