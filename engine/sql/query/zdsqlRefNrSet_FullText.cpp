// The full-text source: a table read through the rows a CONTAINS search
// finds in its full-text index.
#include <cstring>
#include <vector>

#include "engine/base/zdllException.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdDataDictionaryFulltext.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/core/zdsqlProxies_Table.h"
#include "engine/sql/expressions/zdsqlCondExp_Contains.h"
#include "engine/sql/query/zdsqlRefNrSet.h"
#include "engine/storage/keys/zdsdKeyEngineToken.h"

namespace {

// The token key of the table's current index (nil when it is none).
TzdMainIndexTokenKeyDescriptor* CurrentTokenKey(TzdSqlTableProxy* aTable) {
  TzdSqlAbstractCursor* cursor = aTable->GetCursor();
  if (cursor == nullptr) return nullptr;
  int32_t id = -1;
  TzdDataDictionary* dictionary = cursor->GetDictionary();
  TzdMainIndicesDescriptor* indices = dictionary != nullptr ? dictionary->GetIndicesDescriptor() : nullptr;
  if (indices == nullptr || cursor->sbcGetIndexID(id) != 0 || id < 0 || id >= indices->GetIndexCount()) return nullptr;
  return dynamic_cast<TzdMainIndexTokenKeyDescriptor*>(indices->GetIndexDescriptor(id)->GetKeyDescriptor());
}

// A main-index token key holding aText as its token (location 0): the
// unit count, then the units, the rest zero.
std::vector<uint8_t> TokenKey(const TzdMainIndexTokenKeyDescriptor* aKey, const std::u16string& aText) {
  std::vector<uint8_t> key(static_cast<size_t>(aKey->GetKeyLen()), 0);
  const int32_t units = zdTokenKeyUnits(aText, aKey->GetMaxTokenSize());
  const uint16_t count = static_cast<uint16_t>(units);
  key[0] = static_cast<uint8_t>(count & 0xFF);
  key[1] = static_cast<uint8_t>(count >> 8);
  for (int32_t i = 0; i < units; ++i) {
    key[size_t(2 + 2 * i)] = static_cast<uint8_t>(aText[size_t(i)] & 0xFF);
    key[size_t(3 + 2 * i)] = static_cast<uint8_t>(aText[size_t(i)] >> 8);
  }
  return key;
}

// The references of the index entries of one word (every entry that
// starts with it for a prefix search).
void ReadWord(TzdSqlTableProxy* aTable, const TzdMainIndexTokenKeyDescriptor* aKey, const std::u16string& aWord,
              bool aStartsWith, TzdSqlRefNrSet& aSet) {
  const std::vector<uint8_t> low = TokenKey(aKey, aWord);
  // A prefix search compares both bounds cut to the prefix's length, which
  // keeps every continuation of the word inside, under any collation.
  const int32_t partial = aStartsWith ? zdTokenKeyUnits(aWord, aKey->GetMaxTokenSize()) : 0;
  TzdSqlAbstractCursor* cursor = aTable->GetCursor();
  uint32_t code = cursor->sbcRangeSet(1, partial, true, low.data(), true, 1, partial, true, low.data(), true);
  if (code != 0) throw EzdSqlTableProxyException(code);
  struct TReset {
    TzdSqlAbstractCursor* Cursor;
    ~TReset() { (void)Cursor->sbcRangeReset(); }
  } reset{cursor};
  aTable->IterateIndex(
      [&aSet](void*, int64_t aRefNr, const void*) {
        aSet.Add(aRefNr);
        return true;
      },
      nullptr);
}

void ReadAll(TzdSqlTableProxy* aTable, TzdSqlRefNrSet& aSet) {
  const uint32_t code = aTable->GetCursor()->sbcRangeReset();
  if (code != 0) throw EzdSqlTableProxyException(code);
  aTable->IterateIndex(
      [&aSet](void*, int64_t aRefNr, const void*) {
        aSet.Add(aRefNr);
        return true;
      },
      nullptr);
}

// The name of an index whose key a record gives (the full-text index's
// location index has one): a token key cannot be built from a record, so
// the cursor cannot stand on a record read by reference under it.
std::u16string RecordKeyedIndex(TzdSqlTableProxy* aTable) {
  TzdDataDictionary* dictionary = aTable->GetCursor()->GetDictionary();
  TzdMainIndicesDescriptor* indices = dictionary != nullptr ? dictionary->GetIndicesDescriptor() : nullptr;
  for (int32_t i = 0; indices != nullptr && i < indices->GetIndexCount(); ++i) {
    TzdIndexDescriptor* index = indices->GetIndexDescriptor(i);
    if (dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor()) != nullptr) return index->GetName();
  }
  return {};
}

}  // namespace

TzdSqlRefNrSet* zdSqlFullTextSearchSet(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, TzdSqlCPContains* aSearch) {
  TzdMainIndexTokenKeyDescriptor* key = CurrentTokenKey(aTable);
  zdAssert(key != nullptr, u"zdsqlRefNrSet");
  std::unique_ptr<TzdSqlRefNrSet, TzdFreeDeleter> result(zdCreate<TzdSqlRefNrSet>(aContext));
  for (int32_t t = 0; t < aSearch->GetTermCount(); ++t) {
    TzdSqlFullTextSearchTerm* term = aSearch->GetTerm(t);
    std::unique_ptr<TzdSqlRefNrSet, TzdFreeDeleter> termSet(zdCreate<TzdSqlRefNrSet>(aContext));
    for (int32_t j = 0; j < term->GetFactorCount(); ++j) {
      TzdSqlFullTextSearchFactor* factor = term->GetFactor(j);
      std::unique_ptr<TzdSqlRefNrSet, TzdFreeDeleter> factorSet(zdCreate<TzdSqlRefNrSet>(aContext));
      ReadWord(aTable, key, factor->GetWord(aContext), factor->GetStartsWith(), *factorSet);
      if (j > 0) {
        termSet->Intersect(*factorSet, factor->GetNegated());
      } else if (factor->GetNegated()) {
        ReadAll(aTable, *termSet);
        termSet->Intersect(*factorSet, true);
      } else {
        termSet = std::move(factorSet);
      }
    }
    result->Add(*termSet);
  }
  return result.release();
}

void zdSqlIterateFullTextSource(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, TzdSqlCPContains* aSearch,
                                const TzdSqlFullTextRowHandler& aNextLevelRow) {
  const std::u16string indexName = aSearch->GetIndexNameStr();
  aTable->SetIndex(indexName);
  if (!aTable->CurrentIndexIsFulltext() || CurrentTokenKey(aTable) == nullptr)
    throw EzdSqlException(
        u"The index \"%s\" is not a full-text index. Only full-text indices can be used in a CONTAINS clause",
        {indexName});
  TzdSqlContainsSearchScope current(aSearch);
  std::unique_ptr<TzdSqlRefNrSet, TzdFreeDeleter> found(zdSqlFullTextSearchSet(aContext, aTable, aSearch));
  const std::u16string readBy = RecordKeyedIndex(aTable);
  if (!readBy.empty()) aTable->SetIndex(readBy);
  found->Iterate(nullptr, [&](void*, int64_t aRefNr) {
    if (aTable->GetRecordByIDDirect(aRefNr) != 0) return true;  // gone since the index was read
    return aNextLevelRow();
  });
}
