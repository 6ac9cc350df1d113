// Opens a table whose variable record engine finds damaged heap blocks and
// a damaged header section in its file, and works on it.
//
// The table is made first: a "ZD!2" file of 4 KB blocks whose records (a
// key, a short string, a long null string, a wide string) live in heap
// segments, some of them moved behind forwards and some deleted again,
// committed. Input: one selector byte, then bytes laid over the engine's
// 24-byte header section and after it over the whole blocks from block 2 on
// (heap data and management blocks) as the file holds them: XOR-ed into
// them (so an empty input is the sound table), or written over them when
// the selector's high bit is set. Bit 6 chooses "Null" compression instead
// of "Smart"; the low bits how many records the table holds.
//
// The file is opened again and its engine made in open mode; then the
// table is read (structure check, iterations both ways, stepping, record
// numbers with and without a filter, reads, recovery of the raw blocks) and
// changed in a transaction that is rolled back (updates that grow, shrink
// and move records, deletes, inserts).
//
// What must hold: every failure is an engine exception with one of the
// codes of a damaged table (never an assertion, a crash, a hang or a
// sanitizer report); the rollback leaves the file's length as it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/zdllUnits.h"
#include "engine/base/zdllUtils.h"
#include "engine/storage/keys/zdsdKeyEngineBase.h"
#include "engine/storage/tablefile/zdseHeaderAccess.h"
#include "engine/storage/record/zdseRecordEngineVariable.h"
#include "engine/storage/zdsrUnits.h"
#include "tools/fuzz/zdRecordEngineFuzzSupport.h"

namespace {

using namespace zdfuzz;

// What a damaged table may answer.
bool Expected(uint32_t aCode) {
  switch (aCode) {
    case 8961:   // a broken chain, count, directory or segment
    case 8962:   // a block of another number or owner, a damaged block heap or image
    case 9217:   // a block beyond the end of the file
    case 15409:  // a link or reference outside the file
    case 15412:  // a moved body's reference
    case 15416:  // a link to a block that is no heap block
    case 15492:  // a segment number the block does not have
    case 15493:  // a deleted segment
      return true;
    default:
      return false;
  }
}

constexpr TGuarded<&Expected> Guarded{};

constexpr uint32_t kBlock = 4096;

// A record with key aKey and a memo of aMemo characters. Its loop over the
// memo's characters is the harness's own: no coverage callback per byte.
ZD_FUZZ_NO_COVERAGE std::vector<uint8_t> Record(const TzdFieldsDescriptor& aFields, uint32_t aKey, uint32_t aMemo) {
  std::vector<uint8_t> r(aFields.GetRecordLength());
  aFields.InitRecord(r.data());
  zdStoreLE32(r.data() + aFields.GetFieldDescriptor(0)->GetOffset(), aKey);
  aFields.SetRecordFieldNull(0, r.data(), false);
  uint8_t* name = r.data() + aFields.GetFieldDescriptor(1)->GetOffset();
  name[0] = 2;
  name[1] = 'n';
  name[2] = static_cast<uint8_t>('0' + aKey % 10);
  aFields.SetRecordFieldNull(1, r.data(), false);
  uint8_t* memo = r.data() + aFields.GetFieldDescriptor(2)->GetOffset();
  aMemo = std::min<uint32_t>(aMemo, aFields.GetFieldDescriptor(2)->GetLength() - 1);
  for (uint32_t i = 0; i < aMemo; ++i) memo[i] = static_cast<uint8_t>('a' + (aKey + i) % 26);
  aFields.SetRecordFieldNull(2, r.data(), aKey % 5 == 4);
  return r;
}

// Reads everything there is to read; answers some references met.
std::vector<TzdRecordRef> Read(TzdVariableRecordEngine& aEngine, TzdBaseFile& aFile, bool aWhole = true) {
  TFuzzFilter filter;
  return ReadRecordTable(
      aEngine, aFile, kBlock, Guarded, filter, [&] { aEngine.CheckStructure(nullptr); },
      [&](TzdRecordRef aRef) {
        Guarded([&] {
          uint32_t recNo = 0;
          TzdRecordRef back = 0;
          if (aEngine.RecNoGet(nullptr, aRef, &filter, recNo, aRef % 2 == 0) == 0) {
            aEngine.RecNoSet(nullptr, recNo, back, &filter, aRef % 2 == 0);
          }
        });
      },
      aWhole);
}

void Change(TzdBufferManager& aBM, TzdVariableRecordEngine& aEngine, const TzdFieldsDescriptor& aFields,
            const std::vector<TzdRecordRef>& aRefs, uint8_t aSelector) {
  TTransPtr trans(zdCreate<TFuzzTransaction>(&aBM));
  std::vector<uint8_t> old(aEngine.GetRecordLength());
  Guarded([&] {
    for (size_t i = 0; i < aRefs.size(); i += 3) {
      const std::vector<uint8_t> r = Record(aFields, static_cast<uint32_t>(i), i % 2 == 0 ? 2900 : 3);
      Guarded([&] { aEngine.UpdateRecord(trans.get(), aRefs[i], r.data(), old.data()); });
      Guarded([&] { aEngine.DeleteRecord(trans.get(), aRefs[(i + 1) % aRefs.size()]); });
    }
    for (uint32_t i = 0; i < 1u + (aSelector & 0x0F); ++i) {
      TzdRecordRef ref = 0;
      aEngine.AddRecord(trans.get(), ref, Record(aFields, 1000 + i, i * 300).data());
    }
    aEngine.CheckStructure(trans.get());
  });
  // The engine follows the rollback by itself.
  trans->Rollback();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* aArgc, char*** aArgv) {
  zdfuzz::DefaultFuzzerFlags(aArgc, aArgv);
  zdStartupUnits(zdllBaseUnits());
  zdStartupUnits(zdsrStorageUnits());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1) return 0;
  const uint8_t selector = aData[0];
  TzdDataDictionary dictionary;
  TzdFieldsDescriptor& fields = *dictionary.GetFieldsDescriptor();
  fields.AddField(u"Key", u"", zdtInt32, 0, 0, false);
  fields.AddField(u"Name", u"", zdtShortString, 20, 0, false);
  fields.AddField(u"Memo", u"", zdtNullString, 3000, 0, false);
  fields.AddField(u"Wide", u"", zdtWideString, 8, 0, false);
  auto* record =
      static_cast<TzdHeapRecordDescriptor*>(dictionary.AddRecordDescriptor(&TzdHeapRecordDescriptor::ClassInfo()));
  record->SetRecordEngine(u"Variable");
  record->AddHeapDescriptor()->AddBlockHeapDescriptor();
  record->AddRecordCompressionDescriptor()->SetRecordCompressionEngine((selector & 0x40) != 0 ? u"Null" : u"Smart");
  std::vector<TzdRecordRef> refs;
  return RunRecordEngineFuzz<TzdVariableRecordEngine>(
      aData, aSize, dictionary, kzdVrhSize,
      [&](TzdVariableRecordEngine& aEngine, TzdBaseTransaction* aTrans) {
        const uint32_t records = 1 + ((selector >> 2) & 0x0F) * 3u;
        for (uint32_t k = 0; k < records; ++k) {
          TzdRecordRef ref = 0;
          aEngine.AddRecord(aTrans, ref, Record(fields, k, (k * 397) % 1500).data());
          refs.push_back(ref);
        }
      },
      [&](TzdVariableRecordEngine& aEngine, TzdBaseTransaction* aTrans) {
        for (size_t i = 1; i < refs.size(); i += 3) aEngine.DeleteRecord(aTrans, refs[i]);
        for (size_t i = 0; i < refs.size(); i += 3) {
          aEngine.UpdateRecord(aTrans, refs[i], Record(fields, static_cast<uint32_t>(i), 2800).data(), nullptr);
        }
      },
      [&](TzdBufferManager& aBM, TzdVariableRecordEngine& aEngine, TzdBaseFile& aFile) {
        const std::vector<TzdRecordRef> met = Read(aEngine, aFile);
        Change(aBM, aEngine, fields, met, selector);
        // Read again after the rollback, more briefly.
        Read(aEngine, aFile, false);
      },
      // The table depends on bits 2 to 6 alone.
      0x7C);
}
