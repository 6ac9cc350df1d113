// Opens a table whose index header block (and the section that names it)
// come from the input, with the simple indices engine: the section lookup,
// the header block's reading and checks, the key length check of every
// index, every index's header values, and in a transaction that is rolled
// back, writes of the values, an index added again and an index removed
// (which shifts the entries of every file).
//
// Input: one selector byte; with its bit 0, four bytes that replace the
// section value of the first file; then up to 4096 bytes that replace the
// first bytes of the first file's index header block on the device (the
// rest of the block stays as the engine built it). The table: the fields
// A, B (Int32) and C (ShortString 20) over two files; index 0 the
// reference key of the dictionary, index 1 on A in the first file, index 2
// on B, C in the second.
//
// What must hold: every failure is an engine exception with one of the codes
// of a damaged file (never an assertion, a crash or a sanitizer report).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllUnits.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/storage/tablefile/zdseHeaderAccess.h"
#include "engine/storage/index/zdseIndexEngineStaticKeyBstarTree.h"
#include "engine/storage/index/zdseIndicesEngineSimple.h"
#include "engine/storage/zdsrUnits.h"
#include "tools/fuzz/zdFuzzStorageSupport.h"

namespace {

using namespace zdfuzz;

// What a damaged file may answer.
bool Expected(uint32_t aCode) {
  switch (aCode) {
    case 8712:   // a section that is not there
    case 8961:   // a damaged header, header block or key length
    case 8962:   // a block of another number or owner
    case 9217:   // a block beyond the end of the file
    case 15409:  // a section naming no block of the file
    case 15424:  // a block that is no index block
      return true;
    default:
      return false;
  }
}

constexpr TGuarded<&Expected> Guarded{};


// An index engine that only has an identity: nothing here reads keys.
class TFuzzIndexEngine : public TzdBaseIndexEngine {
 public:
  ZD_DECLARE_CLASS(TFuzzIndexEngine, TzdBaseIndexEngine)
  TFuzzIndexEngine(TzdBaseIndicesEngine* aIndicesEngine, TzdIndexDescriptor* aIndexDescriptor,
                   TzdKeyEnginePtr& aKeyEngine)
      : TzdBaseIndexEngine(aIndicesEngine, aIndexDescriptor, aKeyEngine) {}
  const TzdIndexPathClassInfo& GetIndexPathClass() const override { return TzdBaseIndexPath::ClassInfo(); }
  void ValidateIndexPath(TzdBaseTransaction*, TzdBaseIndexPath*) override { Check(false); }
  void DeleteAllKeys(TzdBaseTransaction*) override { Check(false); }
  bool DeleteKey(TzdBaseTransaction*, const void*, int64_t, TzdBaseIndexPath*) override { Check(false); return false; }
  bool InsertKey(TzdBaseTransaction*, const void*, int64_t, TzdBaseIndexPath*) override { Check(false); return false; }
  bool FindKey(TzdBaseTransaction*, const void*, int32_t, int32_t, int64_t, TzdBaseIndexPath*, TzdSearchKeyAction,
               IzdFilterEngine*) override {
    Check(false);
    return false;
  }
  bool NextKey(TzdBaseTransaction*, TzdBaseIndexPath*, IzdFilterEngine*) override { Check(false); return false; }
  bool PrevKey(TzdBaseTransaction*, TzdBaseIndexPath*, IzdFilterEngine*) override { Check(false); return false; }
  void GetKeyCount(TzdBaseTransaction*, uint32_t&) override { Check(false); }
  void Iterate(TzdBaseTransaction*, TzdBaseIndexPath*, void**, const TzdKeyIterator&, const TzdRecordIterator&, void*,
               const TzdRangeInfo&, const TzdRangeInfo&, IzdFilterEngine*, IzdFilterEngine*) override {
    Check(false);
  }
  void IterateBackward(TzdBaseTransaction*, TzdBaseIndexPath*, void**, const TzdKeyIterator&,
                       const TzdRecordIterator&, void*, const TzdRangeInfo&, const TzdRangeInfo&, IzdFilterEngine*,
                       IzdFilterEngine*) override {
    Check(false);
  }
  uint32_t RecNoGet(TzdBaseTransaction*, TzdBaseIndexPath*, const TzdRangeInfo&, const TzdRangeInfo&,
                    IzdFilterEngine*, IzdFilterEngine*, uint32_t&, bool) override {
    Check(false);
    return 0;
  }
  uint32_t RecNoSet(TzdBaseTransaction*, uint32_t, TzdBaseIndexPath*, const TzdRangeInfo&, const TzdRangeInfo&,
                    IzdFilterEngine*, IzdFilterEngine*, bool) override {
    Check(false);
    return 0;
  }
  uint32_t EstimateRecordCount(TzdBaseTransaction*, const TzdRangeInfo&, const TzdRangeInfo&, uint32_t&,
                               bool) override {
    Check(false);
    return 0;
  }
};

TzdDataDictionary* gDictionary = nullptr;


// The table's files, their accesses (main and the indices'), opened.
struct TTable {
  explicit TTable(TzdBufferManager* aBM) : BM(aBM) {}
  TzdBufferManager* BM = nullptr;
  std::vector<TFilePtr> Files;
  std::vector<TAccessPtr> Accesses;
  TzdBlockAccessList IndicesFiles;

  void Open(const std::u16string& aName, bool aCreate) {
    TzdBaseFile* f = TzdBaseFile::Alloc(true, aName, BM);
    Files.emplace_back(f);
    if (aCreate) {
      f->fiKavroVersion = 41100;
      f->fiBlockSize = zdbs4k;
      f->fiStreamEngineName = kzdDefaultEngineName;
    }
    f->OpenFile(omReadWrite, smExclusive, aCreate, false);
    if (!aCreate) {
      bool readOnly = false;
      void* header = nullptr;
      TzdReleaseMethod release;
      const int32_t code = BM->AddFile(f, nullptr, readOnly, header, release, false, {});
      if (header != nullptr) release(header);
      Check(code == 0);
    }
    Accesses.emplace_back(zdCreate<TzdBlockAccess>(f, 0, u"t", nullptr));
    TzdBlockAccess* main = Accesses.back().get();
    Accesses.emplace_back(zdCreate<TzdBlockAccess>(f, gDictionary->GetIndicesDescriptor()->GetID(), u"t", main));
    IndicesFiles.push_back(Accesses.back().get());
  }
  void Close() {
    IndicesFiles.clear();
    Accesses.clear();
    for (TFilePtr& f : Files) {
      BM->RemoveFile(f.get());
      f->CloseFile();
    }
    Files.clear();
  }
};

void Work(TzdBufferManager& aBM, TTable& aTable, const uint8_t* aValues) {
  TzdIndicesEnginePtr engine;
  Guarded([&] {
    engine.reset(TzdBaseIndicesEngine::CreateEngine(gDictionary, aTable.IndicesFiles, nullptr, nullptr, false));
  });
  if (!engine) return;
  for (int32_t i = 0; i < engine->GetIndexCount(); ++i) {
    Guarded([&] {
      TzdIndexHeaderAccessPtr access(engine->biseGetIndex(i)->CreateHeaderAccess(nullptr, false, false, 0, 0));
      access->GetIndexRoot();
      access->GetIndexKeyCount();
      access->GetIndexPageCount();
      access->GetIndexLSN();
    });
  }
  TTransPtr t(zdCreate<TFuzzTransaction>(&aBM));
  for (int32_t i = 0; i < engine->GetIndexCount(); ++i) {
    Guarded([&] {
      TzdIndexHeaderAccessPtr access(engine->biseGetIndex(i)->CreateHeaderAccess(t.get(), false, true, 0, 0));
      access->SetIndexRoot(zdLoadLE32(aValues + 4 * i));
      access->SetIndexKeyCount(access->GetIndexKeyCount() + 1);
      access->SetIndexPageCount(zdLoadLE32(aValues + 4 * i) ^ access->GetIndexPageCount());
    });
  }
  auto* simple = static_cast<TzdSimpleIndicesEngine*>(engine.get());
  Guarded([&] { simple->IndexAdded(t.get(), 2); });
  Guarded([&] { simple->IndexRemoved(t.get(), 0); });
  t->Rollback();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* aArgc, char*** aArgv) {
  zdfuzz::DefaultFuzzerFlags(aArgc, aArgv);
  zdStartupUnits(zdllBaseUnits());
  zdStartupUnits(zdsdDictionaryUnits());
  zdStartupUnits(zdsrStorageUnits());
  // The stand-in takes the default index engine's name from the B*-tree
  // engine, which the storage units register under it.
  TzdStaticKeyBstarTreeIndexEngine::ClassInfo().UnregisterEngineClass();
  TFuzzIndexEngine::ClassInfo().RegisterEngineClass(kzdDefaultEngineName);
  gDictionary = new TzdDataDictionary();
  TzdFieldsDescriptor* fields = gDictionary->GetFieldsDescriptor();
  fields->AddField(u"A", u"", zdtInt32, 0, 0, false);
  fields->AddField(u"B", u"", zdtInt32, 0, 0, false);
  fields->AddField(u"C", u"", zdtShortString, 20, 0, false);
  gDictionary->GetFilesDescriptor()->AddFile(u"IX1", zdbs4k, u"");
  TzdMainIndicesDescriptor* indices = gDictionary->EnsureIndicesDescriptor();
  dynamic_cast<TzdCompKeyDescriptor*>(indices->AddIndex(u"ByA", 0, idNone, u"")->GetKeyDescriptor())->Add(0);
  auto* byBC = dynamic_cast<TzdCompKeyDescriptor*>(indices->AddIndex(u"ByBC", 1, idAll, u"")->GetKeyDescriptor());
  byBC->Add(1);
  byBC->Add(2);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  constexpr size_t kBlock = 4096;
  if (aSize < 1) return 0;
  const uint8_t selector = aData[0];
  size_t at = 1;
  uint8_t section[4] = {0, 0, 0, 0};
  const bool replaceSection = (selector & 1) != 0 && aSize >= at + 4;
  if (replaceSection) {
    std::memcpy(section, aData + at, 4);
    at += 4;
  }
  const size_t patch = std::min(aSize - at, kBlock);
  uint8_t values[16] = {};
  std::memcpy(values, aData + at, std::min<size_t>(patch, sizeof values));

  const std::u16string names[] = {u"/db/t.zd1", u"/db/t.ix1"};

  // The table as the engine builds it, made once.
  struct TNotes {
    TzdBlockNumber ChildHeader = 0;
    uint16_t SectionOffset = 0;
    int32_t HeaderBlock = -1;
  };
  const TSoundImage<TNotes>& image = SoundImage<TNotes>(0, [&](TFuzzStore& aStore, TNotes& aNotes) {
    TzdBufferManager& bm = *aStore.BM;
    TTable table(&bm);
    for (const auto& name : names) {
      table.Open(name, true);
      TTransPtr t(zdCreate<TFuzzTransaction>(&bm));
      Check(table.Files.back()->AddHeader(t.get(), {}, kzdHeaderSignature2x) == 0);
      t->Commit();
    }
    TTransPtr t(zdCreate<TFuzzTransaction>(&bm));
    TzdIndicesEnginePtr engine(
        TzdBaseIndicesEngine::CreateEngine(gDictionary, table.IndicesFiles, nullptr, t.get(), false));
    {
      TzdHeaderAccessPtr header(table.IndicesFiles[0]->HeaderAccess(t.get(), false));
      aNotes.ChildHeader = header->GetHeaderBlockNumber();
      aNotes.SectionOffset = static_cast<TzdSimpleIndicesEngine*>(engine.get())->GetHeaderSection(1);
      aNotes.HeaderBlock = static_cast<int32_t>(zdLoadLE32(header->GetHeader() + aNotes.SectionOffset));
    }
    engine.reset();
    t->Commit();
    table.Close();
  });
  const TzdBlockNumber childHeader = image.Notes.ChildHeader;
  const uint16_t sectionOffset = image.Notes.SectionOffset;
  const int32_t headerBlock = image.Notes.HeaderBlock;
  TFuzzStore& store = Restore(image);
  TzdBufferManager& bm = *store.BM;
  // The input's bytes on the device.
  {
    TFilePtr raw = OpenRaw(bm, names[0]);
    if (replaceSection) {
      raw->WriteFileExactAt(4, section, static_cast<int64_t>(childHeader) * kBlock + sectionOffset);
    }
    if (patch > 0) {
      raw->WriteFileExactAt(static_cast<uint32_t>(patch), aData + at, static_cast<int64_t>(headerBlock) * kBlock);
    }
    raw->CloseFile();
  }
  TTable table(&bm);
  for (const auto& name : names) table.Open(name, false);
  Work(bm, table, values);
  table.Close();
  return 0;
}
