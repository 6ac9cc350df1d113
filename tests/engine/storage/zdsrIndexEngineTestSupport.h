// What the tests of the index engine bases and the indices engine share: an
// index engine that keeps its entries in memory (so the bases are tested
// before the tree exists), and a fixture with a table "T" of Int32 fields
// over "ZD!2" files whose indexes the simple indices engine keeps.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/storage/index/zdseIndicesEngineSimple.h"
#include "tests/engine/dictionary/zdsdTableTestSupport.h"
#include "tests/engine/storage/zdseHeaderAccessTestSupport.h"

namespace zdtest {

// An index in memory: its entries (key bytes, reference) in key order, then
// reference order, under the same duplicate rules as the tree; the key count
// goes to the index header as the tree keeps it. Every change is logged as
// "+<index> <key> #<ref>", "-<index> <key> #<ref>", a refused one with "!"
// after the sign. Operations the bases never call raise.
class TMemIndexEngine : public TzdBaseIndexEngine {
 public:
  ZD_DECLARE_CLASS(TMemIndexEngine, TzdBaseIndexEngine)

  TMemIndexEngine(TzdBaseIndicesEngine* aIndicesEngine, TzdIndexDescriptor* aIndexDescriptor,
                  TzdKeyEnginePtr& aKeyEngine)
      : TzdBaseIndexEngine(aIndicesEngine, aIndexDescriptor, aKeyEngine) {}

  const TzdIndexPathClassInfo& GetIndexPathClass() const override { return TzdBaseIndexPath::ClassInfo(); }

  bool InsertKey(TzdBaseTransaction* aTrans, const void* aKey, int64_t aRefNr, TzdBaseIndexPath* aPath) override {
    auto at = Find(aKey, aRefNr);
    const bool equal = Equal(at.first, aKey) || (at.first != Entries.begin() && Equal(at.first - 1, aKey));
    const bool refused = at.second || (equal && RefusesEqual(aKey));
    Note(refused ? "+!" : "+", aKey, aRefNr);
    if (refused) return false;
    Entries.insert(at.first, {Bytes(aKey), aRefNr});
    AddToKeyCount(aTrans, 1);
    if (aPath != nullptr && aPath->GetIndexEngine() == this) {
      aPath->SetToRecord(nullptr, aRefNr);
      GetKeyEngine()->CopyKey(aKey, aPath->Key);
      aPath->KeyValid = true;
    }
    return true;
  }

  bool DeleteKey(TzdBaseTransaction* aTrans, const void* aKey, int64_t aRefNr, TzdBaseIndexPath* aPath) override {
    auto at = Find(aKey, aRefNr);
    const bool found = at.second && !FailDeletes;
    Note(found ? "-" : "-!", aKey, aRefNr);
    if (!found) return false;
    Entries.erase(at.first);
    AddToKeyCount(aTrans, -1);
    if (aPath != nullptr && aPath->GetIndexEngine() == this) aPath->SetToDeleted();
    return true;
  }

  void DeleteAllKeys(TzdBaseTransaction* aTrans) override {
    Entries.clear();
    TzdIndexHeaderAccessPtr header(CreateHeaderAccess(aTrans, false, true, 0, 0));
    header->SetIndexKeyCount(0);
    Log->push_back("clear " + std::to_string(GetIndexNumber()));
  }

  void GetKeyCount(TzdBaseTransaction* aTrans, uint32_t& aCount) override {
    TzdIndexHeaderAccessPtr header(CreateHeaderAccess(aTrans, false, false, 0, 0));
    aCount = header->GetIndexKeyCount();
  }

  void ValidateIndexPath(TzdBaseTransaction*, TzdBaseIndexPath*) override { Unused(); }
  bool FindKey(TzdBaseTransaction*, const void*, int32_t, int32_t, int64_t, TzdBaseIndexPath*, TzdSearchKeyAction,
               IzdFilterEngine*) override {
    Unused();
  }
  bool NextKey(TzdBaseTransaction*, TzdBaseIndexPath*, IzdFilterEngine*) override { Unused(); }
  bool PrevKey(TzdBaseTransaction*, TzdBaseIndexPath*, IzdFilterEngine*) override { Unused(); }
  void Iterate(TzdBaseTransaction*, TzdBaseIndexPath*, void**, const TzdKeyIterator&, const TzdRecordIterator&, void*,
               const TzdRangeInfo&, const TzdRangeInfo&, IzdFilterEngine*, IzdFilterEngine*) override {
    Unused();
  }
  void IterateBackward(TzdBaseTransaction*, TzdBaseIndexPath*, void**, const TzdKeyIterator&,
                       const TzdRecordIterator&, void*, const TzdRangeInfo&, const TzdRangeInfo&, IzdFilterEngine*,
                       IzdFilterEngine*) override {
    Unused();
  }
  uint32_t RecNoGet(TzdBaseTransaction*, TzdBaseIndexPath*, const TzdRangeInfo&, const TzdRangeInfo&,
                    IzdFilterEngine*, IzdFilterEngine*, uint32_t&, bool) override {
    Unused();
  }
  uint32_t RecNoSet(TzdBaseTransaction*, uint32_t, TzdBaseIndexPath*, const TzdRangeInfo&, const TzdRangeInfo&,
                    IzdFilterEngine*, IzdFilterEngine*, bool) override {
    Unused();
  }
  uint32_t EstimateRecordCount(TzdBaseTransaction*, const TzdRangeInfo&, const TzdRangeInfo&, uint32_t&,
                               bool) override {
    Unused();
  }

  // The entries as "<key> #<ref>", in order.
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const auto& [key, ref] : Entries) keys.push_back(Text(key.data(), ref));
    return keys;
  }

  std::vector<std::pair<std::vector<uint8_t>, int64_t>> Entries;
  // Every delete answers "not found".
  bool FailDeletes = false;
  // Shared by the engines of a test.
  static inline std::vector<std::string>* Log = nullptr;

 private:
  using TIter = std::vector<std::pair<std::vector<uint8_t>, int64_t>>::iterator;

  [[noreturn]] static void Unused() { throw EzdAbstractError(u"not kept by the in-memory index"); }

  std::vector<uint8_t> Bytes(const void* aKey) const {
    const auto* k = static_cast<const uint8_t*>(aKey);
    return std::vector<uint8_t>(k, k + GetKeyEngine()->GetKeyLength());
  }
  bool Equal(TIter aAt, const void* aKey) const {
    return aAt != Entries.end() && GetKeyEngine()->CompareKey(aAt->first.data(), aKey) == 0;
  }
  // Where (aKey, aRefNr) stands or would go, and whether it is there.
  std::pair<TIter, bool> Find(const void* aKey, int64_t aRefNr) {
    auto at = std::lower_bound(Entries.begin(), Entries.end(), aKey, [&](const auto& aEntry, const void* aK) {
      const int c = GetKeyEngine()->CompareKey(aEntry.first.data(), aK);
      return c < 0 || (c == 0 && aEntry.second < aRefNr);
    });
    return {at, at != Entries.end() && at->second == aRefNr && Equal(at, aKey)};
  }
  // An equal key is there: refused unless the rules allow the duplicate.
  bool RefusesEqual(const void* aKey) const {
    return !GetDups() || (GetDupsNullOnly() && !GetKeyEngine()->KeyContainsNulls(aKey));
  }
  void AddToKeyCount(TzdBaseTransaction* aTrans, int aDelta) {
    TzdIndexHeaderAccessPtr header(CreateHeaderAccess(aTrans, false, true, 0, 0));
    header->SetIndexKeyCount(header->GetIndexKeyCount() + static_cast<uint32_t>(aDelta));
  }
  std::string Text(const void* aKey, int64_t aRefNr) const {
    return zdUtf16ToUtf8(GetKeyEngine()->KeyAsString(aKey)) + " #" + std::to_string(aRefNr);
  }
  void Note(const char* aWhat, const void* aKey, int64_t aRefNr) {
    if (Log != nullptr) Log->push_back(aWhat + std::to_string(GetIndexNumber()) + " " + Text(aKey, aRefNr));
  }
};

using TRecord = std::vector<uint8_t>;

// A table "T" with four Int32 fields A, B, C, D over one or two "ZD!2"
// files; the indices engine kept through sub-engine accesses of the indices
// descriptor, the in-memory index engine registered as the default index
// engine.
class IndexFixture : public HeaderFixture {
 protected:
  void SetUp() override {
    HeaderFixture::SetUp();
    zdStartupUnit(zdseIndicesEngineSimpleUnit);
    TMemIndexEngine::ClassInfo().RegisterEngineClass(kzdDefaultEngineName);
    TMemIndexEngine::Log = &log;
    for (const char16_t* name : {u"A", u"B", u"C", u"D"}) table.AddField(name, zdtInt32);
  }
  void TearDown() override {
    engine.reset();
    TMemIndexEngine::Log = nullptr;
    TMemIndexEngine::ClassInfo().UnregisterEngineClass();
    zdShutdownUnit(zdseIndicesEngineSimpleUnit);
    HeaderFixture::TearDown();
  }

  TzdMainIndicesDescriptor& Indices() { return table.Indices(); }

  // An index on the given fields (in the given file), named aName.
  TzdIndexDescriptor* AddIndex(const std::u16string& aName, std::initializer_list<int32_t> aFields,
                               TzdIndexDups aDups = idAll, int32_t aFile = 0) {
    TzdIndexDescriptor* index = Indices().AddIndex(aName, aFile, aDups, u"");
    auto* key = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
    for (int32_t field : aFields) key->Add(field);
    return index;
  }

  // The table's files: t.zd1, and t.ix1 when aTwo, each with a main access
  // and the indices descriptor's access.
  void MakeFiles(bool aTwo = false) {
    if (aTwo && table.Files().GetFileCount() < 2) table.Files().AddFile(u"IX1", zdbs4k, u"");
    fileObjects.push_back(NewFile(u"/db/t.zd1"));
    if (aTwo) fileObjects.push_back(NewFile(u"/db/t.ix1"));
    ReopenAccesses();
  }
  void ReopenAccesses() {
    accesses.clear();
    tableFiles.clear();
    for (TzdBaseFile* f : fileObjects) tableFiles.push_back(Access(f, Indices().GetID(), Access(f)));
  }

  // The indices engine built in aTrans, or opened without a transaction.
  TzdBaseIndicesEngine* Build(TzdBaseTransaction* aTrans) {
    engine.reset(TzdBaseIndicesEngine::CreateEngine(&Indices(), tableFiles, nullptr, aTrans, false));
    return engine.get();
  }
  TzdBaseIndicesEngine* Open() { return Build(nullptr); }

  TMemIndexEngine& Index(int32_t aIndex) { return *static_cast<TMemIndexEngine*>(engine->biseGetIndex(aIndex)); }

  TRecord Record(int32_t aA, int32_t aB, int32_t aC, int32_t aD) {
    TRecord record(static_cast<size_t>(table.Fields().GetRecordLength()));
    table.Fields().InitRecord(record.data());
    const int32_t values[] = {aA, aB, aC, aD};
    for (int32_t f = 0; f < 4; ++f) table.Fields().fsdSetFieldByIndexAsVariant(record.data(), f, TzdVariant::Integer(values[f]));
    return record;
  }

  // The block number the indices section of file aFile holds, as aTrans
  // sees it.
  int32_t SectionValue(int32_t aFile, TzdBaseTransaction* aTrans = nullptr) {
    TzdHeaderAccessPtr header(tableFiles.at(aFile)->HeaderAccess(aTrans, false));
    const uint16_t at = header->RegisterHeaderSection("Indices", 4, false, false);
    return static_cast<int32_t>(zdLoadLE32(header->GetHeader() + at));
  }

  zd_test::TTable table;
  std::vector<TzdBaseFile*> fileObjects;
  TzdBlockAccessList tableFiles;
  TzdIndicesEnginePtr engine;
  std::vector<std::string> log;
};

// The text of the thread's pending message for aCode, with the code's own
// text in place of the marker.
inline std::u16string PendingText(uint32_t aCode) { return EzdBaseException(aCode).GetProcessedErrorString(); }

}  // namespace zdtest
