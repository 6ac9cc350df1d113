// The converter registry: which class serves each of the 961 pairs, the
// shape of the routines it chooses per action, and the lookup order.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/mapping/zdsdFieldMapper.h"
#include "tests/engine/dictionary/zdsdDictionaryTestSupport.h"
#include "tests/engine/mapping/zdsdFieldMapperTestSupport.h"

namespace {

using zd_test::TField;
using zd_test::TMappingPair;

TzdFieldType Type(int aIndex) { return static_cast<TzdFieldType>(aIndex); }

// The fields of the shape table: byte arrays of 16 bytes, texts of 40
// characters, BCD and FmtBCD of 20 digits with 4 decimals.
TField Sample(TzdFieldType aType) {
  switch (aType) {
    case zdtByteArray:
      return {aType, 16};
    case zdtShortString:
    case zdtNullString:
    case zdtWideString:
      return {aType, 40};
    case zdtBCD:
    case zdtFmtBCD:
      return {aType, 20, 4};
    default:
      return {aType};
  }
}

// Per cell: '.' no converter; 'c' one routine for every action; 'x' a
// checking routine under dlaFail and another under dlaBestFit; 'b' a
// routine only under dlaBestFit. Upper case: the routine has an object.
// Columns in type order: Boolean Char WideChar Byte Word16 Word32 Int8 Int16
// Int32 Int64 AutoInc Single Double Extended Currency Date Time DateTime
// Interval Blob BlobMemo BlobGraphic ByteArray ShortString NullString
// WideString RecRev Guid BCD BlobWideMemo FmtBCD.
const char* const kShapes[kzdFieldTypeCount] = {
    "ccccccccccccccc.......ccccc.c..",  // Boolean
    "xCCxxxxxxxxxxxx.......cCCCx.x..",  // Char
    "xXCxxxxxxxxxxxx.......cXXCx.x..",  // WideChar
    "xXXcccxcccccccc.......cCCCc.C..",  // Byte
    "xXXxccxxccccccc.......cCCCc.C..",  // Word16
    "xXXxxcxxxcccccc.......cCCCc.C..",  // Word32
    "xXXxxxccccxcccc.......cCCCx.C..",  // Int8
    "xXXxxxxcccxcccc.......cCCCx.C..",  // Int16
    "xXXxxxxxccxcccc.......cCCCx.C..",  // Int32
    "xXXxxxxxxcxcccx.......cCCCx.X..",  // Int64
    "xXXxxcxxxcccccc.......cCCCc.C..",  // AutoInc
    "xXXxxxxxxxxcccx.......cXXXx.X..",  // Single
    "xXXxxxxxxxxxccx..x....cXXXx.X..",  // Double
    "xXXxxxxxxxxxxcx.......cXXXx.X..",  // Extended
    "xXXxxxxxxxxcccc.......cCCCx.C..",  // Currency
    "...............cbc....cXXX.....",  // Date
    "...............bcb....cXXX.....",  // Time
    "............x..xxc....cXXX.....",  // DateTime
    "...............................",  // Interval
    "...................CCC.XXX...C.",  // Blob
    "...................CCC.XXX...C.",  // BlobMemo
    "...................CCC.XXX...C.",  // BlobGraphic
    "......................CCCX.C...",  // ByteArray
    "XXXXXXXXXXXXXXXXXX.CCCXCCXXXXC.",  // ShortString
    "XXXXXXXXXXXXXXXXXX.CCCXCCXXXXC.",  // NullString
    "XXXXXXXXXXXXXXXXXX.CCCXXXCXXXC.",  // WideString
    "xXXxxcxxxcccccc.......cCCCc.C..",  // RecRev
    "......................cccc.c...",  // Guid
    "xXXxxxxxxxxcccc.......cCCCx.C..",  // BCD
    "...................CCC.XXX...C.",  // BlobWideMemo
    "..............................C",  // FmtBCD
};

TEST(FieldMapperRegistryTest, ShapeOfEveryPair) {
  for (int s = 0; s < kzdFieldTypeCount; ++s) {
    for (int t = 0; t < kzdFieldTypeCount; ++t) {
      if (s == zdtInterval || t == zdtInterval) {
        // An Interval field cannot be defined: the registry has nothing.
        EXPECT_TRUE(zdFieldMapperClasses(Type(s), Type(t)).empty());
        continue;
      }
      const TMappingPair pair(Sample(Type(s)), Sample(Type(t)));
      TzdMappingMethod none, fail, null, best;
      const TzdFieldMapperPtr a = pair.Mapper(-1, none), b = pair.Mapper(dlaFail, fail),
                              c = pair.Mapper(dlaNull, null), d = pair.Mapper(dlaBestFit, best);
      // Without a descriptor, and under dlaNull, the routine is dlaFail's.
      EXPECT_TRUE(none.Code == fail.Code && null.Code == fail.Code) << s << " " << t;
      char shape = '.';
      if (fail.Assigned() && best.Assigned()) {
        shape = fail.Code == best.Code ? 'c' : 'x';
      } else if (best.Assigned()) {
        shape = 'b';
      } else if (fail.Assigned()) {
        shape = 'f';
      }
      const bool object = fail.Assigned() ? b != nullptr : d != nullptr;
      if (object && shape != '.') shape = static_cast<char>(shape - 'a' + 'A');
      EXPECT_EQ(shape, kShapes[s][t]) << zdUtf16ToUtf8(zdFieldTypeNames(Type(s)).EnumName) << " -> "
                                      << zdUtf16ToUtf8(zdFieldTypeNames(Type(t)).EnumName);
    }
  }
}

// The classes registered per source type, from the converter matrix.
TEST(FieldMapperRegistryTest, OneClassPerRegisteredCell) {
  const std::vector<TzdFieldType> n21 = {zdtBoolean,   zdtChar,        zdtWideChar,   zdtByte,      zdtWord16,
                                         zdtWord32,    zdtInt8,        zdtInt16,      zdtInt32,     zdtInt64,
                                         zdtAutoInc,   zdtSingle,      zdtDouble,     zdtExtended,  zdtCurrency,
                                         zdtByteArray, zdtShortString, zdtNullString, zdtWideString, zdtRecRev,
                                         zdtBCD};
  const std::vector<TzdFieldType> text22 = {zdtBoolean, zdtChar,     zdtWideChar, zdtByte,     zdtWord16, zdtWord32,
                                            zdtInt8,    zdtInt16,    zdtInt32,    zdtInt64,    zdtAutoInc, zdtRecRev,
                                            zdtSingle,  zdtDouble,   zdtExtended, zdtCurrency, zdtBCD,    zdtDate,
                                            zdtTime,    zdtDateTime, zdtByteArray, zdtGuid};
  const std::vector<TzdFieldType> dates = {zdtDate,        zdtTime,       zdtDateTime,  zdtByteArray,
                                           zdtShortString, zdtNullString, zdtWideString};
  std::map<std::pair<int, int>, std::u16string> expected;
  const auto row = [&](TzdFieldType aSource, const std::vector<TzdFieldType>& aTargets, const char16_t* aClass) {
    for (TzdFieldType target : aTargets) expected[{aSource, target}] = aClass;
  };
  row(zdtBoolean, n21, u"TzdBooleanMapper");
  row(zdtChar, n21, u"TzdCharMapper");
  row(zdtWideChar, n21, u"TzdWideCharMapper");
  row(zdtByte, n21, u"TzdByte8Mapper");
  row(zdtWord16, n21, u"TzdWord16Mapper");
  row(zdtWord32, n21, u"TzdWord32Mapper");
  row(zdtInt8, n21, u"TzdInt8Mapper");
  row(zdtInt16, n21, u"TzdInt16Mapper");
  row(zdtInt32, n21, u"TzdInt32Mapper");
  row(zdtInt64, n21, u"TzdInt64Mapper");
  row(zdtAutoInc, n21, u"TzdWord32Mapper");
  row(zdtSingle, n21, u"TzdSingleMapper");
  row(zdtDouble, n21, u"TzdDoubleMapper");
  row(zdtDouble, {zdtDateTime}, u"TzdDoubleMapper");
  row(zdtExtended, n21, u"TzdExtendedMapper");
  row(zdtCurrency, n21, u"TzdCurrencyMapper");
  row(zdtDate, dates, u"TzdDateMapper");
  row(zdtTime, dates, u"TzdTimeMapper");
  row(zdtDateTime, dates, u"TzdDateTimeMapper");
  row(zdtDateTime, {zdtDouble}, u"TzdDateTimeMapper");
  row(zdtByteArray, {zdtByteArray, zdtShortString, zdtNullString, zdtWideString, zdtGuid}, u"TzdByteArrayMapper");
  row(zdtShortString, text22, u"TzdShortStringMapper");
  row(zdtShortString, {zdtShortString}, u"TzdShortStringToShortStringMapper");
  row(zdtShortString, {zdtNullString}, u"TzdShortStringToNullStringMapper");
  row(zdtShortString, {zdtWideString}, u"TzdAnsiStringToWideStringMapper");
  row(zdtNullString, text22, u"TzdNullStringMapper");
  row(zdtNullString, {zdtNullString}, u"TzdNullStringToNullStringMapper");
  row(zdtNullString, {zdtShortString}, u"TzdNullStringToShortStringMapper");
  row(zdtNullString, {zdtWideString}, u"TzdAnsiStringToWideStringMapper");
  row(zdtWideString, text22, u"TzdWideStringMapper");
  row(zdtWideString, {zdtShortString, zdtNullString}, u"TzdWideStringToAnsiStringMapper");
  row(zdtWideString, {zdtWideString}, u"TzdWideStringToWideStringMapper");
  row(zdtRecRev, n21, u"TzdWord32Mapper");
  row(zdtGuid, {zdtGuid, zdtByteArray, zdtShortString, zdtNullString, zdtWideString}, u"TzdGuidMapper");
  row(zdtBCD, n21, u"TzdCurrencyMapper");
  row(zdtFmtBCD, {zdtFmtBCD}, u"TzdFmtBCDMapper");
  const std::vector<TzdFieldType> blobs = {zdtBlob, zdtBlobMemo, zdtBlobGraphic, zdtBlobWideMemo};
  for (TzdFieldType bytes : {zdtBlob, zdtBlobGraphic}) {
    row(bytes, blobs, u"TzdBlobMapper");
    row(bytes, {zdtNullString}, u"TzdBlobToNullStringMapper");
    row(bytes, {zdtShortString}, u"TzdBlobToShortStringMapper");
    row(bytes, {zdtWideString}, u"TzdBlobToWideStringMapper");
  }
  row(zdtBlobMemo, {zdtBlob, zdtBlobGraphic}, u"TzdBlobMapper");
  row(zdtBlobMemo, {zdtBlobMemo}, u"TzdBlobMemoToBlobMemoMapper");
  row(zdtBlobMemo, {zdtBlobWideMemo}, u"TzdBlobMemoToBlobWideMemoMapper");
  row(zdtBlobMemo, {zdtNullString}, u"TzdBlobToNullStringMapper");
  row(zdtBlobMemo, {zdtShortString}, u"TzdBlobToShortStringMapper");
  row(zdtBlobMemo, {zdtWideString}, u"TzdBlobToWideStringMapper");
  row(zdtBlobWideMemo, {zdtBlob, zdtBlobWideMemo, zdtBlobGraphic}, u"TzdBlobMapper");
  row(zdtBlobWideMemo, {zdtBlobMemo}, u"TzdBlobWideMemoToBlobMemoMapper");
  row(zdtBlobWideMemo, {zdtNullString, zdtShortString}, u"TzdBlobWideMemoToAnsiStringMapper");
  row(zdtBlobWideMemo, {zdtWideString}, u"TzdBlobWideMemoToWideStringMapper");
  row(zdtNullString, blobs, u"TzdNullStringToBlobMapper");
  row(zdtShortString, blobs, u"TzdShortStringToBlobMapper");
  row(zdtWideString, blobs, u"TzdWideStringToBlobMapper");
  EXPECT_EQ(expected.size(), 506u);

  for (int s = 0; s < kzdFieldTypeCount; ++s) {
    for (int t = 0; t < kzdFieldTypeCount; ++t) {
      std::vector<std::u16string> names;
      for (const TzdFieldMapperClassInfo* c : zdFieldMapperClasses(Type(s), Type(t))) names.push_back(c->GetClassName());
      const auto it = expected.find({s, t});
      const std::vector<std::u16string> want =
          it == expected.end() ? std::vector<std::u16string>{} : std::vector<std::u16string>{it->second};
      EXPECT_EQ(names, want) << s << " -> " << t;
    }
  }
}

// Test converters: one that serves the pair with its own routine, one that
// declines it.
uint32_t WriteSeven(const TzdBaseFieldMapper*, const void*, void* aTarget) {
  *static_cast<int32_t*>(aTarget) = 7;
  return 0;
}

class TzdSevenMapper : public TzdBaseFieldMapper {
 public:
  ZD_DECLARE_CLASS(TzdSevenMapper, TzdBaseFieldMapper)
  static TzdFieldMapperPtr GetMappingMethod(const TzdFieldMapperRequest&, TzdMappingMethod& aMapper) {
    aMapper.Code = &WriteSeven;
    aMapper.Data = nullptr;
    return nullptr;
  }
};

class TzdDecliningMapper : public TzdBaseFieldMapper {
 public:
  ZD_DECLARE_CLASS(TzdDecliningMapper, TzdBaseFieldMapper)
  static int Asked;
  static TzdFieldMapperPtr GetMappingMethod(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper) {
    ++Asked;
    return TzdBaseFieldMapper::GetMappingMethod(aRequest, aMapper);
  }
};
int TzdDecliningMapper::Asked = 0;

TEST(FieldMapperRegistryTest, TheLastRegisteredClassThatAcceptsServes) {
  const TMappingPair pair(TField{zdtInt32}, TField{zdtInt32});
  EXPECT_EQ(pair.ConvertValue(dlaFail, "12").Text, "12");
  zdRegisterFieldMapperClass(TzdSevenMapper::ClassInfo(), zdtInt32, zdtInt32);
  EXPECT_EQ(pair.ConvertValue(dlaFail, "12").Text, "7");
  // A later class that declines leaves the pair to the one before it.
  zdRegisterFieldMapperClass(TzdDecliningMapper::ClassInfo(), zdtInt32, zdtInt32);
  EXPECT_EQ(pair.ConvertValue(dlaFail, "12").Text, "7");
  EXPECT_EQ(TzdDecliningMapper::Asked, 1);
  zdUnregisterFieldMapperClass(TzdDecliningMapper::ClassInfo(), zdtInt32, zdtInt32);
  zdUnregisterFieldMapperClass(TzdSevenMapper::ClassInfo(), zdtInt32, zdtInt32);
  EXPECT_EQ(pair.ConvertValue(dlaFail, "12").Text, "12");
  EXPECT_EQ(zdFieldMapperClasses(zdtInt32, zdtInt32).size(), 1u);
  // A cell with only a declining class has no converter.
  zdRegisterFieldMapperClass(TzdDecliningMapper::ClassInfo(), zdtBoolean, zdtDate);
  EXPECT_EQ(TMappingPair(TField{zdtBoolean}, TField{zdtDate}).ConvertValue(dlaFail, "0x01").Text, "-");
  zdUnregisterFieldMapperClass(TzdDecliningMapper::ClassInfo(), zdtBoolean, zdtDate);
}

TEST(FieldMapperRegistryTest, RoutineChoicesAtTheEdges) {
  const TField int32{zdtInt32};
  // A byte array takes an Int32 only when it has room for its 4 bytes.
  EXPECT_EQ(TMappingPair(int32, TField{zdtByteArray, 3}).ConvertValue(dlaBestFit, "1").Text, "-");
  EXPECT_EQ(TMappingPair(int32, TField{zdtByteArray, 4}).ConvertValue(dlaFail, "258").Text, "02 01 00 00");
  // The longest Int32 text has 11 characters: a NullString of 11 cannot
  // cut one, so dlaFail uses the truncating routine; one of 10 the check.
  for (int units : {10, 11}) {
    const TMappingPair pair(int32, TField{zdtNullString, units});
    TzdMappingMethod fail, best;
    const TzdFieldMapperPtr f = pair.Mapper(dlaFail, fail), b = pair.Mapper(dlaBestFit, best);
    EXPECT_EQ(fail.Code == best.Code, units == 11) << units;
  }
  // FmtBCD converts only to itself.
  EXPECT_EQ(TMappingPair(TField{zdtFmtBCD, 10, 2}, TField{zdtCurrency}).ConvertValue(dlaBestFit, "1").Text, "-");
}

TEST(FieldMapperRegistryTest, CreateMapperByNamesRefusesUnknownFields) {
  TzdDataDictionary source, target;
  source.GetFieldsDescriptor()->AddField(u"A", u"", zdtInt16, 0, 0, false);
  target.GetFieldsDescriptor()->AddField(u"B", u"", zdtInt32, 0, 0, false);
  TzdMappingMethod method;
  TzdFieldMapperDescriptor good(u"a", u"b", dlaFail), badSource(u"X", u"B", dlaFail), badTarget(u"A", u"X", dlaFail);
  TzdBaseFieldMapper::CreateMapper(*source.GetFieldsDescriptor(), nullptr, *target.GetFieldsDescriptor(), nullptr, good,
                                   method);
  EXPECT_TRUE(method.Assigned());
  for (const TzdFieldMapperDescriptor* bad : {&badSource, &badTarget}) {
    EXPECT_EQ(zd_test::ErrorCodeOf([&] {
                TzdBaseFieldMapper::CreateMapper(*source.GetFieldsDescriptor(), nullptr, *target.GetFieldsDescriptor(),
                                                 nullptr, *bad, method);
              }),
              10038u);
    EXPECT_FALSE(method.Assigned());
  }
}

}  // namespace
