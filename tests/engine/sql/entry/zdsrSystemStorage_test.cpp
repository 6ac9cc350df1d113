// The cursor wrapper over a table cursor of the embedded engine: its
// states, Bof and Eof, record locks, BLOB texts, key search and the
// interface that answers a status instead of raising.
#include "engine/sql/entry/zdsrSystemStorage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/engine/server/zdsrTableCursorTestSupport.h"

namespace {

using namespace zdtest;

// "Journal": Id Int32, Nom WideString(20), Texte BLOB Memo, TexteW BLOB
// Wide Memo; indexes "ById" (unique, Id) and "ByNom" (Nom), the default.
class CursorWrapperTest : public ClientCursorFixture {
 protected:
  void SetUp() override {
    ClientCursorFixture::SetUp();
    TzdDataDictionary dictionary;
    TzdFieldsDescriptor& fields = *dictionary.GetFieldsDescriptor();
    fields.AddField(u"Id", u"", zdtInt32, 0, 0, false);
    fields.AddField(u"Nom", u"", zdtWideString, 20, 0, true);
    fields.AddField(u"Texte", u"", zdtBlobMemo, 0, 0, false);
    fields.AddField(u"TexteW", u"", zdtBlobWideMemo, 0, 0, false);
    TzdMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
    TzdIndexDescriptor* byId = indices->AddIndex(u"ById", 0, idNone, u"");
    dynamic_cast<TzdCompKeyDescriptor*>(byId->GetKeyDescriptor())->Add(0);
    TzdIndexDescriptor* byNom = indices->AddIndex(u"ByNom", 0, idAll, u"");
    dynamic_cast<TzdCompKeyDescriptor*>(byNom->GetKeyDescriptor())->Add(1);
    indices->SetDefaultIndex(byNom->GetNumber());
    ASSERT_EQ(Database->TableBuild(false, u"Journal", u"", &dictionary, tsPersistent, false), 0u);
  }
  void TearDown() override {
    for (TzdsdCursorWrapper* wrapper : Wrappers) wrapper->Free();
    ClientCursorFixture::TearDown();
  }
  // A wrapper that owns a new cursor of aDatabase; freed by the fixture.
  TzdsdCursorWrapper* Wrap(bool aDoFirst = false, TzdServerDatabase* aDatabase = nullptr) {
    TzdAbstractCursor* cursor = nullptr;
    EXPECT_EQ((aDatabase != nullptr ? aDatabase : Database)
                  ->CursorOpen(cursor, u"Journal", u"", omReadWrite, smShared, 0, false),
              0u);
    Wrappers.push_back(zdCreate<TzdsdCursorWrapper>(cursor, u"Journal", aDoFirst));
    return Wrappers.back();
  }
  // Posts rows (aId, "n" + aId) through the wrapper.
  static void Add(TzdsdCursorWrapper* aWrapper, std::initializer_list<int32_t> aIds) {
    for (int32_t id : aIds) {
      aWrapper->Insert();
      aWrapper->SetFieldByName(u"Id", TzdVariant::Integer(id));
      aWrapper->SetFieldByIndex(1, TzdVariant::UString(u"n" + zdAsciiToUtf16(std::to_string(id))));
      aWrapper->Post();
    }
  }
  static int32_t Id(TzdsdCursorWrapper* aWrapper) { return int32_t(aWrapper->GetFieldByName(u"Id").AsInt64()); }
  // The Ids met by Next from First (or by Prior from Last).
  static std::vector<int32_t> Walk(TzdsdCursorWrapper* aWrapper, bool aForward) {
    std::vector<int32_t> ids;
    if (aForward) {
      for (aWrapper->First(); !aWrapper->Eof(); aWrapper->Next()) ids.push_back(Id(aWrapper));
    } else {
      for (aWrapper->Last(); !aWrapper->Bof(); aWrapper->Prior()) ids.push_back(Id(aWrapper));
    }
    return ids;
  }
  static std::u16string RaisedText(const std::function<void()>& aWork) {
    try {
      aWork();
    } catch (const EzdBaseException& e) {
      return e.GetErrorString();
    }
    return u"<nothing raised>";
  }
  // Puts aCursor on the record with aId.
  void MoveTo(TzdAbstractCursor* aCursor, int32_t aId) {
    TzdFieldsDescriptor* fields = aCursor->GetTableDescriptor()->GetFieldsDescriptor();
    std::vector<uint8_t> record(size_t(fields->GetRecordLength()) + 4);
    aCursor->SetToBegin();
    while (aCursor->RecordGetNext(zdltNoLock, record.data()) == 0)
      if (fields->fsdGetFieldByNameAsVariant(record.data(), u"Id").AsInt64() == aId) return;
    ADD_FAILURE() << "no record " << aId;
  }

  std::vector<TzdsdCursorWrapper*> Wrappers;
};

TEST_F(CursorWrapperTest, StatesRefuseWhatTheyDoNotAllow) {
  TzdsdCursorWrapper* wrapper = Wrap();
  const std::u16string already = u"Already in Insert or Edit mode";
  const std::u16string notIn = u"Not in Insert or Edit mode";
  // In Browse.
  EXPECT_EQ(RaisedText([&] { wrapper->Post(); }), notIn);
  EXPECT_EQ(RaisedText([&] { wrapper->PostBuffer(); }), notIn);
  EXPECT_EQ(RaisedText([&] { wrapper->Cancel(); }), notIn);
  EXPECT_EQ(RaisedText([&] { wrapper->SetFieldByName(u"Id", TzdVariant::Integer(1)); }), notIn);
  EXPECT_EQ(RaisedText([&] { wrapper->SetFieldByIndex(0, TzdVariant::Integer(1)); }), notIn);
  // In Insert and in Edit.
  wrapper->Insert();
  for (auto call : {&TzdsdCursorWrapper::Insert, &TzdsdCursorWrapper::Edit, &TzdsdCursorWrapper::EditBuffer}) {
    EXPECT_EQ(RaisedText([&] { (wrapper->*call)(); }), already);
  }
  wrapper->Cancel();
  Add(wrapper, {1});
  wrapper->EditBuffer();
  for (auto call : {&TzdsdCursorWrapper::Insert, &TzdsdCursorWrapper::Edit, &TzdsdCursorWrapper::EditBuffer}) {
    EXPECT_EQ(RaisedText([&] { (wrapper->*call)(); }), already);
  }
  // Navigation leaves Edit without writing the buffer.
  wrapper->SetFieldByName(u"Nom", TzdVariant::UString(u"changed"));
  wrapper->First();
  EXPECT_EQ(wrapper->GetFieldByName(u"Nom"), TzdVariant::OleStr(u"n1"));
  wrapper->Insert();  // Browse again
  wrapper->Cancel();
}

TEST_F(CursorWrapperTest, NavigationSetsBofAndEof) {
  TzdsdCursorWrapper* wrapper = Wrap(true);
  // An empty table: First gives both, Last both.
  EXPECT_TRUE(wrapper->Bof());
  EXPECT_TRUE(wrapper->Eof());
  wrapper->Last();
  EXPECT_TRUE(wrapper->Bof());
  EXPECT_TRUE(wrapper->Eof());

  Add(wrapper, {3, 1, 2});
  EXPECT_EQ(Walk(wrapper, true), (std::vector<int32_t>{1, 2, 3}));  // "ByNom" order
  EXPECT_EQ(Walk(wrapper, false), (std::vector<int32_t>{3, 2, 1}));
  wrapper->First();
  EXPECT_TRUE(wrapper->Bof());
  EXPECT_FALSE(wrapper->Eof());
  wrapper->Next();
  EXPECT_FALSE(wrapper->Bof());
  wrapper->Last();
  EXPECT_FALSE(wrapper->Bof());
  EXPECT_TRUE(wrapper->Eof());
  EXPECT_EQ(Id(wrapper), 3);
  EXPECT_EQ(wrapper->RecordCount(), 3u);

  // A wrapper made with First reads the first record.
  EXPECT_EQ(Id(Wrap(true)), 1);
}

TEST_F(CursorWrapperTest, DeleteMovesToTheNeighbourAndTheOnlyRecordLeavesBofAndEof) {
  TzdsdCursorWrapper* wrapper = Wrap();
  Add(wrapper, {1, 2, 3});
  wrapper->Last();
  wrapper->Delete();  // 3: the prior record is read
  EXPECT_EQ(Id(wrapper), 2);
  EXPECT_FALSE(wrapper->Bof());
  wrapper->First();
  wrapper->Delete();  // 1: no prior record, the next one is read
  EXPECT_TRUE(wrapper->Bof());
  EXPECT_FALSE(wrapper->Eof());
  EXPECT_EQ(Id(wrapper), 2);
  wrapper->Delete();  // the only record
  EXPECT_TRUE(wrapper->Bof());
  EXPECT_TRUE(wrapper->Eof());
  EXPECT_EQ(wrapper->RecordCount(), 0u);

  Add(wrapper, {4, 5});
  wrapper->EmptyTable();
  EXPECT_EQ(wrapper->RecordCount(), 0u);
  EXPECT_TRUE(wrapper->Bof());
  EXPECT_TRUE(wrapper->Eof());
}

TEST_F(CursorWrapperTest, EditAndPostWriteTheRecord) {
  TzdsdCursorWrapper* wrapper = Wrap();
  Add(wrapper, {1, 2});
  wrapper->First();
  wrapper->Edit();
  wrapper->SetFieldByName(u"Id", TzdVariant::Integer(10));
  wrapper->Post();
  EXPECT_EQ(Id(wrapper), 10);  // read again
  wrapper->Next();
  wrapper->Edit();
  wrapper->SetFieldByIndex(0, TzdVariant::Null());
  wrapper->Cancel();
  EXPECT_EQ(Id(wrapper), 2);  // the buffer read again, nothing written
  EXPECT_EQ(Walk(wrapper, true), (std::vector<int32_t>{10, 2}));
  // A field made NULL reads as Null.
  wrapper->First();
  wrapper->Edit();
  wrapper->SetFieldByName(u"Id", TzdVariant());
  wrapper->PostBuffer();
  wrapper->First();
  EXPECT_TRUE(wrapper->GetFieldByName(u"Id").IsNull());
}

TEST_F(CursorWrapperTest, LeavingEditReleasesTheRecordLock) {
  TzdsdCursorWrapper* wrapper = Wrap();
  Add(wrapper, {1, 2});
  TzdAbstractCursor* other = Open(u"Journal", OtherDatabase());
  MoveTo(other, 1);
  struct Case {
    const char* Name;
    std::function<void()> Leave;
  };
  const Case cases[] = {
      {"Next", [&] { wrapper->Next(); }},   {"Prior", [&] { wrapper->Prior(); }},
      {"First", [&] { wrapper->First(); }}, {"Last", [&] { wrapper->Last(); }},
      {"Post", [&] { wrapper->Post(); }},   {"PostBuffer", [&] { wrapper->PostBuffer(); }},
      {"Cancel", [&] { wrapper->Cancel(); }},
  };
  for (const Case& c : cases) {
    wrapper->First();
    wrapper->Edit();
    EXPECT_EQ(other->RecordGet(zdltWriteLock, nullptr), 10241u) << c.Name;
    c.Leave();
    EXPECT_EQ(other->RecordGet(zdltWriteLock, nullptr), 0u) << c.Name;
    ASSERT_EQ(other->RecordLockRelease(true), 0u);
  }
}

TEST_F(CursorWrapperTest, CheckedCursorCallsRaiseTheCursorsCode) {
  TzdsdCursorWrapper* wrapper = Wrap();
  Add(wrapper, {1});
  wrapper->Insert();
  wrapper->SetFieldByName(u"Id", TzdVariant::Integer(1));  // "ById" is unique
  wrapper->SetFieldByName(u"Nom", TzdVariant::UString(u"x"));
  uint32_t code = 0;
  try {
    wrapper->Post();
    ADD_FAILURE() << "the duplicate was posted";
  } catch (const EzdBaseDictionaryException& e) {
    code = e.GetErrorCode();
  }
  EXPECT_NE(code, 0u);
  // The state stays: the row can be put right and posted.
  wrapper->SetFieldByName(u"Id", TzdVariant::Integer(2));
  wrapper->Post();
  EXPECT_EQ(wrapper->RecordCount(), 2u);
  // Deleting where there is no record.
  wrapper->Last();
  wrapper->Next();
  EXPECT_THROW(wrapper->Delete(), EzdBaseDictionaryException);
}

TEST_F(CursorWrapperTest, FieldsAreDescribedByNumber) {
  TzdsdCursorWrapper* wrapper = Wrap();
  EXPECT_EQ(wrapper->GetTableName(), u"Journal");
  EXPECT_EQ(wrapper->GetFieldCount(), 4);
  EXPECT_EQ(wrapper->GetFieldIndex(u"texte"), 2);
  EXPECT_EQ(wrapper->GetFieldIndex(u"Absent"), -1);
  EXPECT_EQ(wrapper->GetFieldName(3), u"TexteW");
  EXPECT_EQ(wrapper->GetFieldType(0), 108);  // Int32
  EXPECT_EQ(wrapper->GetFieldType(1), 125);  // WideString
  EXPECT_EQ(wrapper->GetFieldType(3), 129);  // BLOB Wide Memo
  EXPECT_EQ(wrapper->GetFieldLength(1), 20);
  EXPECT_TRUE(wrapper->GetFieldRequired(1));
  EXPECT_FALSE(wrapper->GetFieldRequired(0));
  EXPECT_THROW(wrapper->GetFieldName(4), EzdBaseException);
  EXPECT_THROW(wrapper->GetFieldByName(u"Absent"), EzdBaseException);
}

TEST_F(CursorWrapperTest, TheInterfaceAnswersAStatusAndNeverRaises) {
  TzdsdCursorWrapper* wrapper = Wrap();
  TzdInterfaceRef<IzdCursor> cursor = TzdInterfaceRef<IzdErrorInt>(wrapper).Query<IzdCursor>();
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->Insert(), kzdS_OK);
  EXPECT_EQ(cursor->Insert(), kzdE_UNEXPECTED);
  EXPECT_EQ(cursor->SetFieldByName(u"Id", TzdVariant::Integer(7)), kzdS_OK);
  EXPECT_EQ(cursor->SetFieldByName(u"Nom", TzdVariant::AnsiString("sept")), kzdS_OK);
  EXPECT_EQ(cursor->Post(), kzdS_OK);
  EXPECT_EQ(cursor->Post(), kzdE_UNEXPECTED);
  TzdVariant value;
  EXPECT_EQ(cursor->GetFieldByName(u"Nom", value), kzdS_OK);
  EXPECT_EQ(value, TzdVariant::OleStr(u"sept"));  // text crosses as the wide string kind
  EXPECT_EQ(cursor->GetFieldByName(u"Absent", value), kzdE_UNEXPECTED);
  int32_t number = 0;
  EXPECT_EQ(cursor->GetFieldType(1, number), kzdS_OK);
  EXPECT_EQ(number, 125);
  EXPECT_EQ(cursor->GetFieldType(9, number), kzdE_UNEXPECTED);
  uint32_t count = 0;
  EXPECT_EQ(cursor->RecordCount(count), kzdS_OK);
  EXPECT_EQ(count, 1u);
  bool eof = true;
  EXPECT_EQ(cursor->First(), kzdS_OK);
  EXPECT_EQ(cursor->Eof(eof), kzdS_OK);
  EXPECT_FALSE(eof);
  std::u16string text = u"x";
  auto errors = cursor.Query<IzdErrorInt>();
  ASSERT_TRUE(errors);
  EXPECT_EQ(errors->LastError(text), kzdS_OK);
  EXPECT_EQ(text, u"");

  // Freed as an object while the interface is held: it lives on until the
  // last reference goes (the sanitizer sees a use after free otherwise).
  Wrappers.clear();
  wrapper->Free();
  EXPECT_EQ(cursor->Last(), kzdS_OK);
  EXPECT_EQ(cursor->GetTableName(text), kzdS_OK);
  EXPECT_EQ(text, u"Journal");
}

TEST_F(CursorWrapperTest, BlobTextsAreWrittenWholeAndEmptyTextLeavesNoBlob) {
  TzdsdCursorWrapper* wrapper = Wrap();
  TzdAbstractCursor* cursor = wrapper->GetCursor();
  TzdFieldsDescriptor* fields = cursor->GetTableDescriptor()->GetFieldsDescriptor();
  auto blobOf = [&](int32_t aField) {
    bool isNull = true;
    TzdBlobNumber blob = 0;
    fields->GetRecordField(aField, wrapper->GetRecordBuffer(), isNull, &blob);
    return isNull ? TzdBlobNumber(-1) : blob;
  };
  // An empty text on a new record: NULL, no BLOB made.
  wrapper->Insert();
  wrapper->SetFieldByName(u"Id", TzdVariant::Integer(1));
  wrapper->SetFieldByName(u"Nom", TzdVariant::UString(u"a"));
  wrapper->SetBlobValue(u"Texte", u"");
  EXPECT_EQ(blobOf(2), -1);
  const std::u16string longText(5000, u'x');
  wrapper->SetBlobValue(u"Texte", longText);
  wrapper->SetBlobValue(u"TexteW", u"caf\u00e9 \u4e2d");
  wrapper->Post();
  wrapper->First();
  EXPECT_EQ(wrapper->GetBlob(u"Texte"), longText);
  EXPECT_EQ(wrapper->GetBlob(u"TexteW"), u"caf\u00e9 \u4e2d");

  // A shorter text replaces a longer one whole.
  wrapper->Edit();
  wrapper->SetBlobValue(u"Texte", u"caf\u00e9 \u20ac \u4e2d");
  wrapper->Post();
  // The memo keeps the engine's code page: what it cannot hold is lost.
  EXPECT_EQ(wrapper->GetBlob(u"Texte"), u"caf\u00e9 \u20ac ?");
  uint32_t length = 0;
  ASSERT_EQ(cursor->BlobGetLength(2, blobOf(2), length, false), 0u);
  EXPECT_EQ(length, 8u);

  // An empty text on an existing BLOB deletes it and makes the field NULL.
  wrapper->Edit();
  const TzdBlobNumber old = blobOf(3);
  wrapper->SetBlobValue(u"TexteW", u"");
  EXPECT_EQ(blobOf(3), -1);
  EXPECT_NE(cursor->BlobGetLength(3, old, length, false), 0u);
  wrapper->Post();
  EXPECT_TRUE(wrapper->GetFieldByName(u"TexteW").IsNull());
  EXPECT_EQ(wrapper->GetBlob(u"TexteW"), u"");

  // Unknown field, field of another type.
  for (bool get : {false, true}) {
    auto call = [&](const char16_t* aField) {
      get ? (void)wrapper->GetBlob(aField) : wrapper->SetBlobValue(aField, u"t");
    };
    EXPECT_EQ(RaisedCode([&] { call(u"Absent"); }), 10038u);
    EXPECT_EQ(RaisedCode([&] { call(u"Nom"); }), 10000u);
  }
}

TEST_F(CursorWrapperTest, FindKeySearchesTheKeyOfTheCurrentIndex) {
  TzdsdCursorWrapper* wrapper = Wrap();
  Add(wrapper, {1, 2, 3});
  TzdAbstractCursor* cursor = wrapper->GetCursor();
  // "ByNom": its one key field is Nom (field 1); extra values are not used.
  const std::vector<TzdVariant> byNom = {TzdVariant::UString(u"n2"), TzdVariant::Integer(99)};
  EXPECT_TRUE(wrapper->FindKey(byNom));
  EXPECT_EQ(Id(wrapper), 2);
  EXPECT_FALSE(wrapper->FindKey(std::vector<TzdVariant>{TzdVariant::UString(u"n9")}));
  EXPECT_EQ(Id(wrapper), 2);  // the buffer is left as it was
  ASSERT_EQ(cursor->RecordLockRelease(true), 0u);

  // "ById": the key is Id (field 0).
  ASSERT_EQ(cursor->SwitchToIndex(u"ById", -1, false), 0u);
  EXPECT_TRUE(wrapper->FindKey(std::vector<TzdVariant>{TzdVariant::Integer(3)}));
  EXPECT_EQ(wrapper->GetFieldByName(u"Nom"), TzdVariant::OleStr(u"n3"));
  // The record is read with a read lock: another session cannot write it.
  TzdAbstractCursor* other = Open(u"Journal", OtherDatabase());
  MoveTo(other, 3);
  EXPECT_EQ(other->RecordGet(zdltWriteLock, nullptr), 10241u);
  ASSERT_EQ(cursor->RecordLockRelease(true), 0u);
  EXPECT_EQ(other->RecordGet(zdltWriteLock, nullptr), 0u);
}

}  // namespace
