// Converters from and into BLOB and memo fields, run against server cursors
// that keep their BLOBs in memory: content, recoding, the "no value" of
// empty values, the choice between cutting and checking, and the cursor
// errors that must reach the caller without leaving a BLOB behind.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/mapping/zdsdFieldMapper.h"
#include "engine/server/zdServerUnits.h"
#include "engine/server/cursors/zdsrServerCursor.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/mapping/zdsdFieldMapperTestSupport.h"
#include "tests/engine/server/zdsrServerEngineEmbeddedTestSupport.h"

namespace {

using zd_test::InPage;
using zd_test::kBest;
using zd_test::kFail;
using zd_test::kNone;
using zd_test::kNull;
using zd_test::Of;
using zd_test::TField;
using zd_test::TMappingPair;

// A server cursor whose BLOBs live in a map. It answers only for the field
// it is told (the converters must name the mapped field), reads only the
// current content from offset 0 and writes only at offset 0; a test makes
// one operation fail with a code or raise.
class TBlobCursor : public TzdServerBaseCursor {
 public:
  ZD_CLASS_NAME(TBlobCursor)
  TBlobCursor(TzdServerDatabase* aDatabase, TzdDataDictionary* aTable, int32_t aField)
      : TzdServerBaseCursor(aDatabase, 0, omReadWrite), bcTable(aTable), bcField(aField) {}

  TzdDataDictionary* GetDictionary() override { return bcTable; }
  TzdBaseTableDescriptor* GetTableDescriptor() const override { return bcTable; }
  std::u16string GetFullName() override { return u"Blobs"; }
  uint32_t GetRecordCountExAsync(TzdRecordCountOption, TzdAbstractTaskInfo*&) override { return 12289; }
  uint32_t sbcSetToBegin() override { return 0; }

  uint32_t sbcBlobGetLength(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t& aLength, bool aReadOrg) override {
    if (aFieldNo != bcField || aReadOrg) return kMisuse;
    if (FailLength != 0) return FailLength;
    const auto it = Blobs.find(aBlobNr);
    if (it == Blobs.end()) return kMisuse;
    aLength = static_cast<uint32_t>(it->second.size());
    return 0;
  }
  uint32_t sbcBlobRead(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen, TzdStream& aStream,
                       bool aReadOrg) override {
    if (aFieldNo != bcField || aReadOrg || aOffset != 0 || Blobs.count(aBlobNr) == 0) return kMisuse;
    if (FailRead != 0) return FailRead;
    const std::string& content = Blobs[aBlobNr];
    if (aLen > content.size()) return kMisuse;
    aStream.WriteBuffer(content.data(), static_cast<int32_t>(aLen));
    LastRead = aLen;
    return 0;
  }
  uint32_t sbcBlobCreate(int32_t aFieldNo, TzdBlobNumber& aBlobNr) override {
    if (aFieldNo != bcField) return kMisuse;
    if (FailCreate != 0) return FailCreate;
    aBlobNr = NextBlob++;
    Blobs[aBlobNr];
    return 0;
  }
  uint32_t sbcBlobWrite(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
                        const void* aBlob) override {
    if (aFieldNo != bcField || aOffset != 0 || Blobs.count(aBlobNr) == 0) return kMisuse;
    if (RaiseWrite) throw EzdBaseException(10241, u"write refused");
    if (FailWrite != 0) return FailWrite;
    Blobs[aBlobNr].assign(static_cast<const char*>(aBlob), aLen);
    return 0;
  }
  uint32_t sbcBlobDelete(int32_t aFieldNo, TzdBlobNumber aBlobNr) override {
    if (aFieldNo != bcField) return kMisuse;
    return Blobs.erase(aBlobNr) == 1 ? 0 : kMisuse;
  }

  // A BLOB with the content; its number.
  TzdBlobNumber Add(const std::string& aContent) {
    Blobs[NextBlob] = aContent;
    return NextBlob++;
  }

  static constexpr uint32_t kMisuse = 9999;
  std::map<TzdBlobNumber, std::string> Blobs;
  TzdBlobNumber NextBlob = 100;
  uint32_t FailLength = 0, FailRead = 0, FailCreate = 0, FailWrite = 0;
  bool RaiseWrite = false;
  uint32_t LastRead = 0;

 private:
  TzdDataDictionary* bcTable;
  int32_t bcField;
};

// UTF-16LE bytes of a text given in UTF-8 (the content of a wide memo).
std::string Wide(const std::string& aText) {
  std::string bytes;
  for (char16_t unit : zdUtf8ToUtf16(aText)) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// Printable ASCII as it is, other bytes as \xHH.
std::string Escaped(const std::string& aBytes) {
  std::string text;
  for (unsigned char b : aBytes) {
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      text += static_cast<char>(b);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02X", b);
      text += hex;
    }
  }
  return text;
}

// The value of a BLOB source that has no BLOB (number 0).
const char kNoBlob[] = "<no blob>";

// One conversion: a BLOB source holds Value as its content (kNoBlob: none);
// a text source is read by zd_test::Parse. The outcome: "-" without a
// converter, "#<code>" for a result other than 0, "!" and the message of an
// exception, the content of a target BLOB (escaped) or the target text.
struct TBlobCase {
  TField Source;
  std::string Value;
  TField Target;
  int Action;
  std::string Expected;
};

class BlobConverterTest : public zdtest::EmbeddedFixture {
 protected:
  void SetUp() override {
    zdStartupUnits(zdServerUnits());
    Disk.AddDirectory("/db");
    Scope = std::make_unique<TzdosFileSystemScope>(Disk);
    EmbeddedFixture::SetUp();
    TzdAbstractDatabase* database = nullptr;
    ASSERT_EQ(Session->DatabaseOpen(database, u"Path", u"/db", nullptr, omReadWrite, smShared, 0), 0u);
    Database = static_cast<TzdServerDatabase*>(database);
    // The pair's fields: S is field 0 of the source table, T field 1 of the
    // target's.
    Source = zdCreate<TBlobCursor>(Database, &Table, 0);
    Target = zdCreate<TBlobCursor>(Database, &Table, 1);
  }
  void TearDown() override {
    if (Source != nullptr) Source->Free();
    if (Target != nullptr) Target->Free();
    zdFree(Database);
    EmbeddedFixture::TearDown();
    Scope.reset();
    zdShutdownUnits(zdServerUnits());
  }

  std::string Convert(const TBlobCase& aCase) {
    const TMappingPair pair(aCase.Source, aCase.Target);
    TzdMappingMethod method;
    const TzdFieldMapperPtr mapper = pair.Mapper(aCase.Action, method, Source, Target);
    if (!method.Assigned()) return "-";
    std::vector<uint8_t> source(8, 0);
    if (!zdIsBlobType(aCase.Source.Type)) {
      source = zd_test::Parse(pair.Source(), aCase.Value);
    } else if (aCase.Value != kNoBlob) {
      const TzdBlobNumber blob = Source->Add(aCase.Value);
      std::memcpy(source.data(), &blob, 8);
    }
    std::vector<uint8_t> target(static_cast<size_t>(pair.Target().GetLength()), 0xCC);
    const size_t blobsBefore = Target->Blobs.size();
    uint32_t result = 0;
    try {
      result = method(source.data(), target.data());
    } catch (const EzdBaseException& e) {
      return "!" + zdUtf16ToUtf8(e.GetErrorString());
    } catch (const std::exception& e) {
      return std::string("!") + e.what();
    }
    if (!zdIsBlobType(aCase.Target.Type)) {
      return result != 0 ? "#" + std::to_string(result) : zd_test::Show(pair.Target(), target);
    }
    TzdBlobNumber blob = -1;
    std::memcpy(&blob, target.data(), 8);
    if (result != 0) {
      // No number and no BLOB left behind.
      EXPECT_EQ(blob, 0);
      EXPECT_EQ(Target->Blobs.size(), blobsBefore);
      return "#" + std::to_string(result);
    }
    EXPECT_EQ(Target->Blobs.size(), blobsBefore + 1);
    return Target->Blobs.count(blob) == 1 ? Escaped(Target->Blobs[blob]) : "#lost";
  }

  void RunCases(const std::vector<TBlobCase>& aCases) {
    for (size_t i = 0; i < aCases.size(); ++i) {
      const TBlobCase& c = aCases[i];
      const std::string outcome = Convert(c);
      const bool prefix = !c.Expected.empty() && c.Expected.back() == '*';
      const std::string expected = prefix ? c.Expected.substr(0, c.Expected.size() - 1) : c.Expected;
      EXPECT_EQ(prefix ? outcome.substr(0, expected.size()) : outcome, expected)
          << "row " << i << ": " << zdUtf16ToUtf8(zdFieldTypeNames(c.Source.Type).EnumName) << " -> "
          << zdUtf16ToUtf8(zdFieldTypeNames(c.Target.Type).EnumName) << " action " << c.Action;
    }
  }

  TzdosPowerCutFileSystem Disk;
  std::unique_ptr<TzdosFileSystemScope> Scope;
  TzdServerDatabase* Database = nullptr;
  TzdDataDictionary Table;
  TBlobCursor* Source = nullptr;
  TBlobCursor* Target = nullptr;
};

const TField kBlob = Of(zdtBlob), kGraphic = Of(zdtBlobGraphic), kMemo = Of(zdtBlobMemo),
             kWideMemo = Of(zdtBlobWideMemo);

TEST_F(BlobConverterTest, BlobToBlobCopiesOrRecodes) {
  RunCases({
      {kBlob, std::string("ab\0\xFF", 4), kGraphic, kFail, "ab\\x00\\xFF"},
      {kGraphic, "xyz", kMemo, kFail, "xyz"},
      {kWideMemo, Wide("A\xE2\x82\xAC"), kBlob, kFail, "A\\x00\\xAC "},
      {kWideMemo, Wide("A\xE2\x82\xAC"), kWideMemo, kFail, "A\\x00\\xAC "},
      // Equal code pages: copied without decoding, so that bytes the page
      // does not define survive.
      {InPage(zdtBlobMemo, 0, 932), "\x81 ", InPage(zdtBlobMemo, 0, 932), kFail, "\\x81 "},
      {InPage(zdtBlobMemo, 0, 1252), "\x80!", kMemo, kFail, "\\x80!"},
      // Different code pages: re-encoded.
      {InPage(zdtBlobMemo, 0, 1252), "\x80!", InPage(zdtBlobMemo, 0, 1251), kFail, "\\x88!"},
      {InPage(zdtBlobMemo, 0, 1251), "\x88", InPage(zdtBlobWideMemo, 0, 1252), kFail, "\\xAC "},
      {kMemo, "\x80", kWideMemo, kFail, "\\xAC "},
      {kWideMemo, Wide("\xE2\x82\xAC") + "Z", InPage(zdtBlobMemo, 0, 1251), kBest, "\\x88"},
      // A character the target page cannot hold is refused when checking
      // and becomes "?" under best fit.
      {kWideMemo, Wide("\xE4\xB8\x80"), InPage(zdtBlobMemo, 0, 1252), kFail, "#10002"},
      {kWideMemo, Wide("\xE4\xB8\x80"), InPage(zdtBlobMemo, 0, 1252), kBest, "?"},
      {InPage(zdtBlobMemo, 0, 1252), "caf\xE9", InPage(zdtBlobMemo, 0, 1251), kNull, "#10002"},
      {InPage(zdtBlobMemo, 0, 1252), "caf\xE9", InPage(zdtBlobMemo, 0, 1251), kBest, "caf?"},
      // A memo without a code page is in the engine's default page (1252).
      {kMemo, "caf\xE9", InPage(zdtBlobMemo, 0, 1251), kFail, "#10002"},
  });
}

TEST_F(BlobConverterTest, EmptyValuesAreNoValueInEveryMode) {
  for (int action : {kNone, kFail, kNull, kBest}) {
    RunCases({
        {kBlob, kNoBlob, kGraphic, action, "#1"},
        {kMemo, "", kMemo, action, "#1"},
        {InPage(zdtBlobMemo, 0, 1252), "", InPage(zdtBlobMemo, 0, 1251), action, "#1"},
        {kWideMemo, "\x41", kMemo, action, "#1"},
        {Of(zdtNullString, 5), "", kBlob, action, "#1"},
        {Of(zdtShortString, 5), "", kWideMemo, action, "#1"},
        {Of(zdtWideString, 5), "", kMemo, action, "#1"},
        {kMemo, kNoBlob, Of(zdtNullString, 10), action, "#1"},
        {kMemo, "", Of(zdtShortString, 10), action, "#1"},
        {kMemo, std::string("\0ab", 3), Of(zdtNullString, 10), action, "#1"},
        {kWideMemo, Wide(std::string("\0A", 2)), Of(zdtWideString, 10), action, "#1"},
    });
  }
}

TEST_F(BlobConverterTest, TextIntoBlobs) {
  RunCases({
      // The text without its terminator or length byte.
      {Of(zdtNullString, 3), "abc", kBlob, kFail, "abc"},
      {Of(zdtShortString, 3), "abc", kGraphic, kFail, "abc"},
      // A corrupt length byte or a missing terminator stops at the field.
      {Of(zdtShortString, 3), "raw:C8 41 42 43 44", kBlob, kFail, "ABC"},
      {Of(zdtNullString, 3), "raw:41 42 43 44", kBlob, kFail, "ABC"},
      {InPage(zdtNullString, 3, 1252), "\\x80", InPage(zdtBlobMemo, 0, 1251), kFail, "\\x88"},
      {InPage(zdtShortString, 3, 1252), "\\x80", kMemo, kFail, "\\x80"},
      {InPage(zdtNullString, 3, 1252), "\\x80", kWideMemo, kFail, "\\xAC "},
      // A wide text takes the memo's code page, its units elsewhere.
      {Of(zdtWideString, 5), "A\xE2\x82\xAC", InPage(zdtBlobMemo, 0, 1251), kFail, "A\\x88"},
      {Of(zdtWideString, 5), "A\xE2\x82\xAC", InPage(zdtBlobMemo, 0, 1252), kFail, "A\\x80"},
      {Of(zdtWideString, 5), "A\xE2\x82\xAC", kBlob, kFail, "A\\x00\\xAC "},
      {Of(zdtWideString, 5), "A\xE2\x82\xAC", kWideMemo, kBest, "A\\x00\\xAC "},
  });
}

TEST_F(BlobConverterTest, BlobsIntoTextCutOnlyUnderBestFit) {
  const std::string memo300(300, 'm');
  const std::string chars70000(70000, 'a');
  RunCases({
      // The content has no bound: only best fit cuts it to the target.
      {kMemo, memo300, Of(zdtShortString, 20), kFail, "#10002"},
      {kMemo, memo300, Of(zdtShortString, 20), kNull, "#10002"},
      {kMemo, memo300, Of(zdtShortString, 20), kBest, std::string(20, 'm')},
      {kMemo, "abcdef", Of(zdtNullString, 5), kFail, "#10002"},
      {kMemo, "abcde", Of(zdtNullString, 5), kFail, "abcde"},
      {kMemo, "abcdef", Of(zdtNullString, 5), kBest, "abcde"},
      {kMemo, "abcdefghij", Of(zdtNullString, 9), kFail, "#10002"},
      // A ShortString holds 255 bytes at most: a longer content is refused
      // unless best fit cuts it.
      {kMemo, std::string(255, 'x'), Of(zdtShortString, 255), kFail, std::string(255, 'x')},
      {kMemo, std::string(256, 'x'), Of(zdtShortString, 255), kFail, "#10002"},
      {kMemo, std::string(256, 'x'), Of(zdtShortString, 255), kBest, std::string(255, 'x')},
      // A NullString's text ends at the first zero byte, a ShortString's
      // keeps it.
      {kBlob, std::string("ab\0cd", 5), Of(zdtNullString, 10), kFail, "ab"},
      {kBlob, std::string("ab\0cd", 5), Of(zdtShortString, 10), kFail, "ab\\x00cd"},
      // Decoded with the memo's code page, encoded with the target's.
      {InPage(zdtBlobMemo, 0, 1252), "\x80", Of(zdtWideString, 10), kFail, "\xE2\x82\xAC"},
      {InPage(zdtBlobMemo, 0, 1252), "\x80", InPage(zdtNullString, 10, 1251), kFail, "\\x88"},
      {InPage(zdtBlobMemo, 0, 1252), "\x80\x80", InPage(zdtShortString, 1, 1251), kFail, "#10002"},
      {kWideMemo, Wide("A\xE2\x82\xAC"), InPage(zdtNullString, 10, 1252), kFail, "A\\x80"},
      {kWideMemo, Wide("A\xE2\x82\xAC"), InPage(zdtShortString, 1, 1252), kBest, "A"},
      {kWideMemo, Wide("AB") + std::string("\0\0C\0", 4), Of(zdtWideString, 10), kFail, "AB"},
      {kWideMemo, Wide("ABCDE"), Of(zdtWideString, 4), kFail, "#10002"},
      {kWideMemo, Wide("ABCDE"), Of(zdtWideString, 4), kBest, "ABCD"},
      // Through the text converters' decoding buffer of 65,536 units when the
      // code pages differ; cut as it is when they agree.
      {InPage(zdtBlobMemo, 0, 1252), chars70000, InPage(zdtNullString, 10, 1251), kBest,
       "!Operating system error in TzdNullStringToNullStringMapper.ToNullStringConvertCheck/MultiByteToWideChar:*"},
      {InPage(zdtBlobMemo, 0, 1252), chars70000, InPage(zdtNullString, 10, 1252), kBest, "aaaaaaaaaa"},
  });
  // Best fit into a ShortString reads no more than it can keep.
  Convert({kMemo, memo300, Of(zdtShortString, 20), kBest, ""});
  EXPECT_EQ(Source->LastRead, 255u);
}

TEST_F(BlobConverterTest, CopiesMakeNewBlobsOfTheTargetField) {
  const TMappingPair pair(kBlob, kGraphic);
  TzdMappingMethod method;
  const TzdFieldMapperPtr mapper = pair.Mapper(kFail, method, Source, Target);
  const TzdBlobNumber source = Source->Add("content");
  TzdBlobNumber target = 0;
  ASSERT_EQ(method(&source, &target), 0u);
  EXPECT_NE(target, 0);
  EXPECT_EQ(Target->Blobs.at(target), "content");
  // The source is left as it was.
  EXPECT_EQ(Source->Blobs.at(source), "content");
  EXPECT_EQ(Target->Blobs.size(), 1u);
}

TEST_F(BlobConverterTest, CursorErrorsReachTheCallerAndLeaveNoBlob) {
  Target->FailWrite = 10241;
  RunCases({
      {kBlob, "abc", kGraphic, kFail, "#10241"},
      {Of(zdtNullString, 5), "abc", kMemo, kBest, "#10241"},
  });
  Target->FailWrite = 0;
  Target->RaiseWrite = true;
  RunCases({{kMemo, "abc", kBlob, kBest, "!*"}});
  EXPECT_TRUE(Target->Blobs.empty());
  Target->RaiseWrite = false;
  Target->FailCreate = 10242;
  RunCases({{Of(zdtWideString, 5), "ab", kWideMemo, kFail, "#10242"}});
  Target->FailCreate = 0;
  Source->FailLength = 10243;
  RunCases({
      {kBlob, "abc", kBlob, kFail, "#10243"},
      {kMemo, "abc", Of(zdtNullString, 10), kBest, "#10243"},
  });
  Source->FailLength = 0;
  Source->FailRead = 10244;
  RunCases({
      {kMemo, "abc", kWideMemo, kFail, "#10244"},
      {kWideMemo, Wide("abc"), Of(zdtWideString, 10), kFail, "#10244"},
  });
}

TEST_F(BlobConverterTest, ConvertersNeedServerCursors) {
  const TMappingPair pair(kMemo, Of(zdtNullString, 10));
  TzdMappingMethod method;
  // Offered without cursors (a mapping can be checked before its tables
  // are open), but a call cannot reach the content.
  const TzdFieldMapperPtr mapper = pair.Mapper(kFail, method);
  ASSERT_TRUE(method.Assigned());
  const TzdBlobNumber blob = 5;
  std::vector<uint8_t> target(11, 0);
  EXPECT_THROW(method(&blob, target.data()), EzdAssertionFailed);
}

}  // namespace
