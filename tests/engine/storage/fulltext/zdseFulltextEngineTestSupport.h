// What the full-text tests share: a table with full-text indexing in a real
// table file, a cursor of the tests' own that writes records as the table
// cursor does (record engine, indices engine, full-text engine, BLOBs, in a
// transaction), a model of what the token indexes must hold, and a checker
// that reads every token index back.
//
// The table: Loc (Word32, the location: the unique index ByLoc, NULLs
// allowed), Title (ShortString), Body (BlobMemo), Note (WideString), in the
// data dictionary's own table with its default index. Its full-text index
// "FT" reads the three texts (fields 0, 1, 2 of its extractor hub), splits
// them at spaces and lowers their case, and keeps them in a bit-array token
// index "Bits" (with a reverse index and the segment directory as asked)
// and in a main-index token index "Words" over the table's index Words.
//
// The cursor of the tests keeps a modified memo's new content pending, as
// the caching BLOB handler does, and writes it after the full-text update:
// the old record's memo is then only readable as stored (aReadOrg), which
// is what the full-text engine must ask for.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionaryFulltext.h"
#include "engine/storage/fulltext/zdseFulltextEngineCursor.h"
#include "engine/storage/fulltext/zdseFulltextEngineTable.h"
#include "engine/storage/keys/zdsdKeyEngines.h"
#include "engine/storage/blob/zdseBlobEngineSegmented.h"
#include "engine/storage/record/zdseBlockHeapEngineNonfragmenting.h"
#include "engine/storage/record/zdseHeapEngineCached.h"
#include "engine/storage/index/zdseIndexEngineStaticKeyBstarTree.h"
#include "engine/storage/index/zdseIndicesEngineSimple.h"
#include "engine/storage/record/zdseRecordEngineStatic.h"
#include "tests/engine/storage/zdseHeaderAccessTestSupport.h"
#include "tests/engine/storage/zdseIndexEngineStaticKeyBstarTreeTestSupport.h"

namespace zdfttest {

// The fields of the table and their positions in the extractor hub.
inline constexpr int32_t kLoc = 0;
inline constexpr int32_t kTitle = 1;
inline constexpr int32_t kBody = 2;
inline constexpr int32_t kNote = 3;
inline constexpr int16_t kTitleField = 0;
inline constexpr int16_t kBodyField = 1;
inline constexpr int16_t kNoteField = 2;

// One record's values (an empty text is NULL).
struct TDoc {
  std::optional<uint32_t> Location;
  std::u16string Title;
  std::u16string Body;
  std::u16string Note;
};

// How the full-text definition is made.
struct TOptions {
  bool PerField = true;
  bool PerLocation = true;
  bool Segments = true;
  bool Reverse = true;
  bool BitArray = true;
  bool MainIndex = true;
  bool MainIndexLocation = true;
  uint32_t MainIndexLocale = 0;
  bool IgnoreCase = true;
  bool Space = true;
  bool Lowercase = true;
};

template <class T>
using TPtr = std::unique_ptr<T, TzdFreeDeleter>;

inline std::u16string ClassOf(const TzdObject* aObject) { return aObject != nullptr ? aObject->ClassName() : u"<nil>"; }

// The words of a text as the filters make them: split at spaces, lowered
// (ASCII letters) when asked.
inline std::set<std::u16string> Words(const std::u16string& aText, bool aLower = true) {
  std::set<std::u16string> words;
  std::u16string word;
  for (size_t i = 0; i <= aText.size(); ++i) {
    if (i == aText.size() || aText[i] == u' ') {
      if (!word.empty()) words.insert(word);
      word.clear();
    } else {
      char16_t c = aText[i];
      if (aLower && c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      word += c;
    }
  }
  return words;
}

inline std::u16string Reversed(std::u16string aText) {
  std::reverse(aText.begin(), aText.end());
  return aText;
}

// A bit-array entry as its parts: token, field (-1: every field), segment,
// and the bits of its bitmap.
using TBitEntry = std::tuple<std::u16string, int16_t, uint16_t, std::set<uint32_t>>;
// A main-index entry: token, location, record reference.
using TWordEntry = std::tuple<std::u16string, int32_t, int64_t>;

// The entries the token indexes must hold for aDocs (reference -> values).
inline std::vector<TBitEntry> ExpectedBits(const std::map<int64_t, TDoc>& aDocs, const TOptions& aOptions) {
  std::map<std::tuple<std::u16string, int16_t, uint16_t>, std::set<uint32_t>> bits;
  for (const auto& [ref, doc] : aDocs) {
    if (!doc.Location) continue;
    const uint16_t segment = static_cast<uint16_t>(*doc.Location >> 19);
    const uint32_t bit = *doc.Location & 0x7FFFF;
    const std::u16string* texts[] = {&doc.Title, &doc.Body, &doc.Note};
    for (int16_t f = 0; f < 3; ++f) {
      for (const std::u16string& w : Words(*texts[f], aOptions.Lowercase)) {
        if (aOptions.PerField) bits[{w, f, segment}].insert(bit);
        if (aOptions.PerLocation) bits[{w, int16_t(-1), segment}].insert(bit);
      }
    }
  }
  if (aOptions.Segments) {
    std::map<std::tuple<std::u16string, int16_t, uint16_t>, std::set<uint32_t>> directory;
    for (const auto& [key, set] : bits) {
      directory[{std::get<0>(key), std::get<1>(key), kzdSegmentDirectory}].insert(std::get<2>(key));
    }
    bits.insert(directory.begin(), directory.end());
  }
  std::vector<TBitEntry> entries;
  for (const auto& [key, set] : bits) entries.emplace_back(std::get<0>(key), std::get<1>(key), std::get<2>(key), set);
  return entries;
}

inline std::vector<TWordEntry> ExpectedWords(const std::map<int64_t, TDoc>& aDocs, const TOptions& aOptions) {
  std::vector<TWordEntry> entries;
  for (const auto& [ref, doc] : aDocs) {
    std::set<std::u16string> words;
    for (const std::u16string* text : {&doc.Title, &doc.Body, &doc.Note}) {
      for (const std::u16string& w : Words(*text, aOptions.Lowercase)) words.insert(w);
    }
    const int32_t location = aOptions.MainIndexLocation ? static_cast<int32_t>(doc.Location.value_or(0)) : 0;
    for (const std::u16string& w : words) entries.emplace_back(w, location, ref);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// ---------------------------------------------------------------------------

class FulltextFixture : public zdtest::HeaderFixture, public IzdFulltextCursor {
 protected:
  void SetUp() override {
    HeaderFixture::SetUp();
    for (const TzdUnit* unit : kUnits) zdStartupUnit(*unit);
  }
  void TearDown() override {
    CloseEngines();
    for (auto it = std::rbegin(kUnits); it != std::rend(kUnits); ++it) zdShutdownUnit(**it);
    HeaderFixture::TearDown();
  }

  // --- the definition ---------------------------------------------------------

  // aCustomize changes the definition before it is checked.
  void Define(const TOptions& aOptions = {}, const std::function<void()>& aCustomize = {}) {
    options = aOptions;
    TzdFieldsDescriptor& fields = *dictionary.GetFieldsDescriptor();
    fields.AddField(u"Loc", u"", zdtWord32, 0, 0, false);
    fields.AddField(u"Title", u"", zdtShortString, 60, 0, false);
    fields.AddField(u"Body", u"", zdtBlobMemo, 0, 0, false);
    fields.AddField(u"Note", u"", zdtWideString, 60, 0, false);
    dictionary.AddBlobDescriptor();
    TzdMainIndicesDescriptor& indices = *dictionary.EnsureIndicesDescriptor();
    auto* byLoc = static_cast<TzdCompKeyDescriptor*>(indices.AddIndex(u"ByLoc", 0, idNull, u"")->GetKeyDescriptor());
    byLoc->Add(kLoc);
    const int32_t words =
        indices.AddIndex(u"Words", 0, idAll, u"", &TzdMainIndexTokenKeyDescriptor::ClassInfo())->GetNumber();
    auto* wordsKey =
        static_cast<TzdMainIndexTokenKeyDescriptor*>(indices.GetIndexDescriptor(words)->GetKeyDescriptor());
    wordsKey->SetIncludeLocation(aOptions.MainIndexLocation);
    wordsKey->SetMaxTokenSize(24);

    fulltext = static_cast<TzdFulltextDescriptor*>(
        dictionary.GetCustomDescsDescriptor()->AddCustom(kzdFulltextName, &TzdFulltextDescriptor::ClassInfo()));
    index = fulltext->AddFulltextIndex(u"FT", nullptr, indices.GetIndexFromName(u"ByLoc"));
    index->AddFieldTokenExtractor(kTitle);
    index->AddFieldTokenExtractor(kBody);
    index->AddFieldTokenExtractor(kNote);
    if (aOptions.Space) index->AddTokenFilter(u"Space");
    if (aOptions.Lowercase)
      index->AddTokenFilter(u"Lower", &TzdLowercaseLocaleMappingTokenFilterDescriptor::ClassInfo());
    if (aOptions.BitArray) {
      auto* bits = static_cast<TzdBitArrayTokenIndexDescriptor*>(index->AddTokenIndex(u"Bits"));
      bits->SetPerFieldIndex(aOptions.PerField);
      bits->SetPerLocationIndex(aOptions.PerLocation);
      bits->SetSegmentIndex(aOptions.Segments);
      bits->SetMaxTokenSize(24);
      bits->AddIndex(0);
      if (aOptions.Reverse) bits->AddReverseIndex(0);
    }
    if (aOptions.MainIndex) {
      auto* main = static_cast<TzdMainIndexTokenIndexDescriptor*>(
          index->AddTokenIndex(u"Words", &TzdMainIndexTokenIndexDescriptor::ClassInfo()));
      main->SetMainIndexNumber(words);
      main->SetIgnoreCase(aOptions.IgnoreCase);
      if (aOptions.MainIndexLocale != 0) main->AddLocaleDescriptor()->SetLocale(aOptions.MainIndexLocale);
    }
    if (aCustomize) aCustomize();
    dictionary.CheckValid(true);
  }

  // --- the table file and its engines ---------------------------------------------

  // A new table file with every engine's storage made in one transaction.
  void Create() {
    file = NewFile(u"/db/t.zd1");
    zdtest::TTransPtr t = Begin();
    OpenEngines(t.get());
    t->Commit();
  }

  // Everything closed, the file dropped from the cache and opened again.
  void ReopenTable() {
    CloseEngines();
    ASSERT_EQ(Reopen(file), 0);
    OpenEngines(nullptr);
  }

  void OpenEngines(TzdBaseTransaction* aTrans) {
    main = Access(file);
    TzdBlockAccess* recordAccess = Access(file, dictionary.GetRecordDescriptor()->GetID(), main);
    TzdBlockAccess* indicesAccess = Access(file, dictionary.GetIndicesDescriptor()->GetID(), main);
    TzdBlockAccess* blobAccess = Access(file, dictionary.GetBlobDescriptor()->GetID(), main);
    records.reset(TzdBaseRecordEngine::CreateEngine(dictionary.GetRecordDescriptor(), {recordAccess}, aTrans));
    indices.reset(TzdBaseIndicesEngine::CreateEngine(dictionary.GetIndicesDescriptor(), {indicesAccess}, records.get(),
                                                     aTrans, false));
    blobs.reset(TzdBaseBlobEngine::CreateEngine(dictionary.GetBlobDescriptor(), {blobAccess}, aTrans));
    tableEngine.reset(TzdBaseFulltextTableEngine::CreateFor(&dictionary, {main}, aTrans, indices.get()));
    cursorEngine.reset(TzdBaseFulltextCursorEngine::CreateFor(tableEngine.get(), this));
  }

  void CloseEngines() {
    cursorEngine.reset();
    tableEngine.reset();
    blobs.reset();
    indices.reset();
    records.reset();
    accesses.clear();
  }

  TzdFulltextTableEngine& Table() const { return *static_cast<TzdFulltextTableEngine*>(tableEngine.get()); }
  TzdBitArrayTokenIndexTableEngine& BitsTable() const {
    return *static_cast<TzdBitArrayTokenIndexTableEngine*>(Table().GetFulltextIndex(0)->GetTokenIndex(0));
  }
  TzdSimpleBitArrayStorageHandlerTableEngine& Handler() const {
    return *static_cast<TzdSimpleBitArrayStorageHandlerTableEngine*>(BitsTable().GetStorageHandler());
  }

  // --- IzdFulltextCursor ---------------------------------------------------------

  uint32_t sbcBlobGetLength(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t& aLength, bool aReadOrg) override {
    EXPECT_EQ(aFieldNo, kBody);
    blobReads.push_back(aReadOrg);
    if (auto it = pending.find(aBlobNr); !aReadOrg && it != pending.end()) {
      aLength = static_cast<uint32_t>(it->second.size());
      return 0;
    }
    return static_cast<uint32_t>(blobs->GetBlobLength(trans, aBlobNr, {}, aLength));
  }
  uint32_t sbcBlobRead(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen, TzdStream& aStream,
                       bool aReadOrg) override {
    EXPECT_EQ(aFieldNo, kBody);
    if (auto it = pending.find(aBlobNr); !aReadOrg && it != pending.end()) {
      const std::string part = it->second.substr(std::min<size_t>(aOffset, it->second.size()), aLen);
      aStream.WriteBuffer(part.data(), static_cast<int32_t>(part.size()));
      return 0;
    }
    return static_cast<uint32_t>(blobs->Read(trans, aBlobNr, aOffset, aLen, {}, aStream));
  }

  // --- records, written as the table cursor writes them ----------------------------

  std::vector<uint8_t> NewRecord(const TDoc& aDoc, TzdBlobNumber aBody) const {
    const TzdFieldsDescriptor& fields = *dictionary.GetFieldsDescriptor();
    std::vector<uint8_t> record(static_cast<size_t>(fields.GetRecordLength()));
    fields.InitRecord(record.data());
    if (aDoc.Location) fields.SetRecordField(kLoc, record.data(), &*aDoc.Location);
    if (!aDoc.Title.empty()) fields.fsdSetFieldByIndexAsVariant(record.data(), kTitle, TzdVariant::UString(aDoc.Title));
    if (aBody != 0) fields.SetRecordField(kBody, record.data(), &aBody);
    if (!aDoc.Note.empty()) fields.fsdSetFieldByIndexAsVariant(record.data(), kNote, TzdVariant::UString(aDoc.Note));
    return record;
  }
  TzdBlobNumber BodyOf(const std::vector<uint8_t>& aRecord) const {
    const TzdFieldsDescriptor& fields = *dictionary.GetFieldsDescriptor();
    if (fields.IsRecordFieldNull(kBody, aRecord.data())) return 0;
    TzdBlobNumber blob = 0;
    std::memcpy(&blob, aRecord.data() + fields.GetFieldDescriptor(kBody)->GetOffset(), sizeof blob);
    return blob;
  }
  TzdBlobNumber NewBody(const std::u16string& aText) {
    TzdBlobNumber blob = 0;
    blobs->AddBlob(trans, blob);
    const std::string bytes = zdUtf16ToUtf8(aText);
    blobs->Write(trans, blob, 0, static_cast<uint32_t>(bytes.size()), bytes.data());
    return blob;
  }

  // Runs aWork in a new transaction, committed when it answers 0 and
  // aCommit holds, rolled back otherwise; a raised code is answered.
  // Inside the transaction outer, when there is one, the work runs in a
  // nested level of it.
  template <class F>
  uint32_t Write(bool aCommit, F&& aWork) {
    if (outer != nullptr) {
      outer->StartNested(true);
      trans = outer;
      uint32_t code = 0;
      try {
        code = aWork();
      } catch (const EzdBaseException& e) {
        code = static_cast<uint32_t>(e.GetErrorCode());
        lastError = e.GetErrorString();
      }
      pending.clear();
      trans = nullptr;
      if (code == 0 && aCommit) {
        outer->Commit();
      } else {
        outer->Rollback();
      }
      return code;
    }
    zdtest::TTransPtr t = Begin();
    trans = t.get();
    uint32_t code = 0;
    try {
      code = aWork();
    } catch (const EzdBaseException& e) {
      code = static_cast<uint32_t>(e.GetErrorCode());
      lastError = e.GetErrorString();
    }
    pending.clear();
    trans = nullptr;
    if (code == 0 && aCommit) {
      t->Commit();
    } else {
      t->Rollback();
    }
    return code;
  }

  uint32_t Insert(const TDoc& aDoc, int64_t& aRef, bool aCommit = true) {
    return Write(aCommit, [&]() -> uint32_t {
      const std::vector<uint8_t> record = NewRecord(aDoc, aDoc.Body.empty() ? 0 : NewBody(aDoc.Body));
      records->AddRecord(trans, aRef, record.data());
      if (const uint32_t code = indices->InsertKeys(trans, aRef, record.data(), nullptr); code != 0) return code;
      return cursorEngine->UpdateIndex(trans, nullptr, 0, record.data(), aRef);
    });
  }

  // A changed memo keeps its BLOB: the new content stays pending until the
  // full-text indexes are up to date.
  uint32_t Modify(int64_t aRef, const TDoc& aDoc, bool aCommit = true) {
    return Write(aCommit, [&]() -> uint32_t {
      std::vector<uint8_t> stored(records->GetRecordLength());
      records->ReadRecord(trans, aRef, stored.data());
      const TzdBlobNumber oldBody = BodyOf(stored);
      TzdBlobNumber body = oldBody;
      if (aDoc.Body.empty()) {
        body = 0;
      } else if (oldBody != 0) {
        pending[oldBody] = zdUtf16ToUtf8(aDoc.Body);
      } else {
        body = NewBody(aDoc.Body);
      }
      const std::vector<uint8_t> record = NewRecord(aDoc, body);
      records->UpdateRecord(trans, aRef, record.data(), nullptr);
      if (const uint32_t code = indices->UpdateKeys(trans, aRef, stored.data(), aRef, record.data(), nullptr);
          code != 0) {
        return code;
      }
      if (const uint32_t code = cursorEngine->UpdateIndex(trans, stored.data(), aRef, record.data(), aRef); code != 0) {
        return code;
      }
      // What the BLOB handler does after the record is stored.
      for (const auto& [blob, bytes] : pending) {
        blobs->Truncate(trans, blob, 0);
        blobs->Write(trans, blob, 0, static_cast<uint32_t>(bytes.size()), bytes.data());
      }
      if (oldBody != 0 && body == 0) blobs->DeleteBlob(trans, oldBody);
      return 0;
    });
  }

  uint32_t Delete(int64_t aRef, bool aCommit = true) {
    return Write(aCommit, [&]() -> uint32_t {
      std::vector<uint8_t> stored(records->GetRecordLength());
      records->ReadRecord(trans, aRef, stored.data());
      records->DeleteRecord(trans, aRef);
      if (const uint32_t code = indices->DeleteKeys(trans, aRef, stored.data(), nullptr); code != 0) return code;
      if (const uint32_t code = cursorEngine->UpdateIndex(trans, stored.data(), aRef, nullptr, 0); code != 0) {
        return code;
      }
      if (const TzdBlobNumber body = BodyOf(stored); body != 0) blobs->DeleteBlob(trans, body);
      return 0;
    });
  }

  // --- reading the token indexes back ------------------------------------------------

  // The entries of a B*-tree index, the tree checked on the way.
  static std::vector<zdtest::TBtEntry> TreeEntries(TzdBaseIndexEngine* aIndex) {
    auto* tree = dynamic_cast<TzdStaticKeyBstarTreeIndexEngine*>(aIndex);
    EXPECT_NE(tree, nullptr);
    if (tree == nullptr) return {};
    zdtest::TBtShape shape = zdtest::CheckBstarTree(*tree, nullptr);
    EXPECT_EQ(shape.Error, "");
    return shape.Entries;
  }

  // A bitmap's bits; the bitmap must be sound (its count, its length).
  std::set<uint32_t> BitmapBits(TzdBlobNumber aBlob) {
    TzdAnsiStringStream stream;
    EXPECT_EQ(Table().GetBlobEngine()->Read(nullptr, aBlob, 0, kzdBitmapMaxLength + 1, {}, stream), 0);
    const std::string& bytes = stream.GetDataString();
    std::set<uint32_t> bits;
    EXPECT_GE(bytes.size(), 5u);
    EXPECT_LE(bytes.size(), kzdBitmapMaxLength);
    if (bytes.size() < 4) return bits;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t size = bytes.size();
    for (size_t i = 4; i < size; ++i) {
      if (data[i] == 0) continue;
      for (uint32_t b = 0; b < 8; ++b) {
        if (data[i] & (1u << b)) bits.insert(static_cast<uint32_t>((i - 4) * 8 + b));
      }
    }
    EXPECT_EQ(zdLoadLE32(reinterpret_cast<const uint8_t*>(bytes.data())), bits.size()) << "the count of a bitmap";
    return bits;
  }

  // The entries of a bit-array index (token in reading order), with the
  // BLOB of each.
  std::map<std::tuple<std::u16string, int16_t, uint16_t>, TzdBlobNumber> BitKeys(TzdBaseIndexEngine* aIndex,
                                                                                 bool aReverse) {
    std::map<std::tuple<std::u16string, int16_t, uint16_t>, TzdBlobNumber> keys;
    const int32_t m = 24;
    for (const auto& [key, ref] : TreeEntries(aIndex)) {
      const uint16_t segment = zdLoadLE16(key.data());
      const uint16_t count = zdLoadLE16(key.data() + 2);
      std::u16string token(count, u'\0');
      std::memcpy(token.data(), key.data() + 4, size_t(count) * 2);
      const int16_t field = options.PerField ? static_cast<int16_t>(zdLoadLE16(key.data() + 4 + 2 * m)) : -1;
      EXPECT_TRUE(keys.emplace(std::tuple{aReverse ? Reversed(token) : token, field, segment}, ref).second);
    }
    return keys;
  }

  std::vector<TBitEntry> ActualBits() {
    std::vector<TBitEntry> entries;
    if (!options.BitArray) return entries;
    const auto forward = BitKeys(BitsTable().GetIndexEngine(), false);
    if (options.Reverse) {
      EXPECT_EQ(BitKeys(BitsTable().GetReverseIndexEngine(), true), forward);
    }
    for (const auto& [key, blob] : forward) {
      entries.emplace_back(std::get<0>(key), std::get<1>(key), std::get<2>(key), BitmapBits(blob));
    }
    return entries;
  }

  std::vector<TWordEntry> ActualWords() {
    std::vector<TWordEntry> entries;
    TzdBaseIndexEngine* words = indices->biseGetIndex(dictionary.GetIndicesDescriptor()->GetIndexFromName(u"Words"));
    const int32_t keyLength = words->GetKeyEngine()->GetKeyLength();
    for (const auto& [key, ref] : TreeEntries(words)) {
      const uint16_t count = zdLoadLE16(key.data());
      std::u16string token(count, u'\0');
      std::memcpy(token.data(), key.data() + 2, size_t(count) * 2);
      const int32_t location =
          options.MainIndexLocation ? static_cast<int32_t>(zdLoadLE32(key.data() + keyLength - 4)) : 0;
      entries.emplace_back(token, location, ref);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  // Every token index against the model.
  void ExpectIndexes(const std::map<int64_t, TDoc>& aDocs) {
    if (options.BitArray) {
      EXPECT_EQ(ActualBits(), ExpectedBits(aDocs, options));
    }
    if (options.MainIndex) {
      EXPECT_EQ(ActualWords(), ExpectedWords(aDocs, options));
    }
  }

  static constexpr const TzdUnit* kUnits[] = {&zdsdKeyEnginesUnit,
                                              &zdseRecordEngineStaticUnit,
                                              &zdseIndicesEngineSimpleUnit,
                                              &zdseIndexEngineStaticKeyBstarTreeUnit,
                                              &zdseBlockHeapEngineNonfragmentingUnit,
                                              &zdseHeapEngineCachedUnit,
                                              &zdseBlobEngineSegmentedUnit,
                                              &zdseFulltextEngineCursorUnit};

  TOptions options;
  TzdDataDictionary dictionary;
  TzdFulltextDescriptor* fulltext = nullptr;
  TzdFulltextIndexDescriptor* index = nullptr;
  TzdBaseFile* file = nullptr;
  TzdBlockAccess* main = nullptr;
  TPtr<TzdBaseRecordEngine> records;
  TPtr<TzdBaseIndicesEngine> indices;
  TPtr<TzdBaseBlobEngine> blobs;
  TPtr<TzdBaseFulltextTableEngine> tableEngine;
  TPtr<TzdBaseFulltextCursorEngine> cursorEngine;
  TzdBaseTransaction* trans = nullptr;
  // The transaction Write nests its work in (none: each write its own).
  zdtest::TTestTransaction* outer = nullptr;
  std::map<TzdBlobNumber, std::string> pending;
  std::vector<bool> blobReads;  // the aReadOrg of each length query
  std::u16string lastError;
};

}  // namespace zdfttest
