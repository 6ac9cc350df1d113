// The bitmap BLOBs of the full-text storage handler hold bytes read from a
// table file: whatever they hold, setting and clearing bits must either do
// exactly what was asked or refuse with 9729 and leave the bitmap as it was.
//
// Input: one byte n (the number of operations, low four bits), n operations
// of three bytes (bit 23: clear, else set; bits 0 to 19: the bit, values
// from 524,288 on lie outside a segment), then the bitmap's bytes. A table
// with a full-text index and its bitmap BLOBs is made once; each input's
// bitmap is written into a new BLOB in a transaction that is rolled back.
//
// What must hold after an operation that succeeded: a set bit is set, the
// count went up by one and the bitmap grew by zero bytes only up to the
// bit's byte; a cleared bit is clear and the count went down by one, or the
// bitmap is gone when that bit was its only one. A refused operation
// changed no byte. CreateNew makes a bitmap of its bit alone.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllUnits.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/server/zdServerUnits.h"
#include "engine/storage/fulltext/zdseFulltextEngineTable.h"
#include "engine/storage/zdsrUnits.h"
#include "tools/fuzz/zdFuzzStorageSupport.h"

namespace {

using zdfuzz::Check;

bool Expected(uint32_t aCode) { return aCode == 9729; }
constexpr zdfuzz::TGuarded<&Expected> Guarded{};

// The table and its full-text engine, made once.
struct TTable {
  TTable() {
    TzdFieldsDescriptor& fields = *Dictionary.GetFieldsDescriptor();
    fields.AddField(u"Loc", u"", zdtWord32, 0, 0, false);
    fields.AddField(u"Text", u"", zdtWideString, 20, 0, false);
    TzdMainIndicesDescriptor& indices = *Dictionary.EnsureIndicesDescriptor();
    static_cast<TzdCompKeyDescriptor*>(indices.AddIndex(u"ByLoc", 0, idNone, u"")->GetKeyDescriptor())->Add(0);
    auto* fulltext = static_cast<TzdFulltextDescriptor*>(
        Dictionary.GetCustomDescsDescriptor()->AddCustom(kzdFulltextName, &TzdFulltextDescriptor::ClassInfo()));
    TzdFulltextIndexDescriptor* index = fulltext->AddFulltextIndex(u"FT");
    index->AddFieldTokenExtractor(1);
    static_cast<TzdBitArrayTokenIndexDescriptor*>(index->AddTokenIndex(u"Bits"))->AddIndex(0);
    Dictionary.CheckValid(true);
    File = zdfuzz::CreateTable(*Store.BM, u"/db/ft.zd1");
    Main.reset(zdCreate<TzdBlockAccess>(File.get(), 0, u"ft", nullptr));
    zdfuzz::TTransPtr t(zdCreate<zdfuzz::TFuzzTransaction>(Store.BM.get()));
    Engine.reset(TzdBaseFulltextTableEngine::CreateFor(&Dictionary, {Main.get()}, t.get(), nullptr));
    t->Commit();
    auto* bits = static_cast<TzdBitArrayTokenIndexTableEngine*>(Fulltext().GetFulltextIndex(0)->GetTokenIndex(0));
    Handler = bits->GetStorageHandler();
    Check(Handler != nullptr);
  }
  TzdFulltextTableEngine& Fulltext() const { return *static_cast<TzdFulltextTableEngine*>(Engine.get()); }
  TzdBaseBlobEngine& Blobs() const { return *Fulltext().GetBlobEngine(); }

  zdfuzz::TFuzzStore Store;
  TzdDataDictionary Dictionary;
  zdfuzz::TFilePtr File;
  zdfuzz::TAccessPtr Main;
  std::unique_ptr<TzdBaseFulltextTableEngine, TzdFreeDeleter> Engine;
  TzdBaseBitArrayStorageHandlerTableEngine* Handler = nullptr;
};

TTable& Table() {
  static TTable* table = new TTable();
  return *table;
}

std::string Bytes(TzdBaseTransaction* aTrans, TzdBlobNumber aBlob) {
  TzdAnsiStringStream stream;
  Check(Table().Blobs().Read(aTrans, aBlob, 0, 2 * kzdBitmapMaxLength, {}, stream) == 0);
  return stream.GetDataString();
}

uint32_t CountOf(const std::string& aBytes) { return zdLoadLE32(reinterpret_cast<const uint8_t*>(aBytes.data())); }

bool HasBit(const std::string& aBytes, uint32_t aBit) {
  const size_t at = kzdBitmapCountSize + aBit / 8;
  return at < aBytes.size() && (static_cast<uint8_t>(aBytes[at]) & (1u << (aBit % 8))) != 0;
}

// What a successful change of aBit must have made of aBefore.
void CheckChange(const std::string& aBefore, const std::string& aAfter, uint32_t aBit, bool aSet) {
  const size_t at = kzdBitmapCountSize + aBit / 8;
  Check(aBit < kzdBitsPerSegment && aBefore.size() >= kzdBitmapCountSize);
  Check(HasBit(aBefore, aBit) != aSet && HasBit(aAfter, aBit) == aSet);
  Check(CountOf(aAfter) == (aSet ? CountOf(aBefore) + 1 : CountOf(aBefore) - 1));
  Check(aAfter.size() == (aSet ? std::max(aBefore.size(), at + 1) : aBefore.size()));
  for (size_t i = kzdBitmapCountSize; i < aAfter.size(); ++i) {
    const uint8_t before = i < aBefore.size() ? static_cast<uint8_t>(aBefore[i]) : 0;
    const uint8_t mask = i == at ? static_cast<uint8_t>(1u << (aBit % 8)) : 0;
    Check(static_cast<uint8_t>(aAfter[i]) == (before ^ mask));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* aArgc, char*** aArgv) {
  zdfuzz::DefaultFuzzerFlags(aArgc, aArgv);
  zdStartupUnits(zdllBaseUnits());
  zdStartupUnits(zdsdDictionaryUnits());
  zdStartupUnits(zdsrStorageUnits());
  zdStartupUnits(zdServerUnits());
  Table();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1) return 0;
  const size_t count = aData[0] & 0x0F;
  if (aSize < 1 + 3 * count || aSize - 1 - 3 * count > 2 * kzdBitmapMaxLength) return 0;
  TTable& table = Table();
  zdfuzz::TRollbackTransPtr t(zdCreate<zdfuzz::TFuzzRollbackTransaction>(table.Store.BM.get()));
  TzdBlobNumber blob = 0;
  table.Blobs().AddBlob(t.get(), blob);
  const uint8_t* content = aData + 1 + 3 * count;
  const auto length = static_cast<uint32_t>(aSize - 1 - 3 * count);
  table.Blobs().Write(t.get(), blob, 0, length, content);

  bool gone = false;
  for (size_t i = 0; i < count && !gone; ++i) {
    const uint8_t* op = aData + 1 + 3 * i;
    const bool clear = (op[2] & 0x80) != 0;
    const uint32_t bit = (op[0] | op[1] << 8 | (op[2] & 0x0F) << 16);
    const std::string before = Bytes(t.get(), blob);
    bool done = false;
    Guarded([&] {
      if (clear) {
        gone = table.Handler->ClearBit(t.get(), bit, blob);
      } else {
        table.Handler->SetBit(t.get(), bit, blob);
      }
      done = true;
    });
    if (!done) {
      Check(Bytes(t.get(), blob) == before);
    } else if (gone) {
      // Its only bit: nothing else was set.
      Check(CountOf(before) == 1 && HasBit(before, bit));
      for (size_t j = kzdBitmapCountSize; j < before.size(); ++j) {
        Check(static_cast<uint8_t>(before[j]) == (j == kzdBitmapCountSize + bit / 8 ? 1u << (bit % 8) : 0u));
      }
    } else {
      CheckChange(before, Bytes(t.get(), blob), bit, !clear);
    }
  }

  // A new bitmap for the first operation's bit.
  if (count > 0) {
    const uint32_t bit = (aData[1] | aData[2] << 8 | (aData[3] & 0x0F) << 16) % kzdBitsPerSegment;
    const std::string made = Bytes(t.get(), table.Handler->CreateNew(t.get(), bit));
    Check(made.size() == kzdBitmapCountSize + bit / 8 + 1 && CountOf(made) == 1 && HasBit(made, bit));
  }
  t->Rollback();
  return 0;
}
