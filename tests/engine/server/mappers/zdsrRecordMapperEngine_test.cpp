// Record and field mapper engines over the cursors of two tables: which
// target fields get engines, what MapRecord writes (converted values,
// defaults, NULL), the messages of failures, the key line's index, and the
// auto-increment special engine's counter.
#include "engine/server/mappers/zdsrRecordMapperEngine.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/mappers/zdsrFieldMapperEngineAutoInc.h"
#include "engine/server/rules/zdsdFilterEngineCallback.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/server/zdsrServerEngineEmbeddedTestSupport.h"

namespace {

using namespace zdtest;

// A cursor that only keeps an auto-increment counter: what the special
// engine asks of a server cursor, which the table cursor does not offer
// yet. A refused set answers RefuseSet.
class TCounterCursor : public TzdServerBaseCursor {
 public:
  ZD_CLASS_NAME(TCounterCursor)
  TCounterCursor(TzdServerDatabase* aDatabase, TzdDataDictionary* aTable)
      : TzdServerBaseCursor(aDatabase, 0, omReadWrite), ccTable(aTable) {}

  // The dictionary handed in serves as both the dictionary and the table descriptor, so a TRecord
  // can be laid out over this cursor without any table having been built on disk.
  TzdDataDictionary* GetDictionary() override { return ccTable; }
  TzdBaseTableDescriptor* GetTableDescriptor() const override { return ccTable; }
  // This fixed name is what the failure messages print, as in "Source Table: Counter" in the last
  // test.
  std::u16string GetFullName() override { return u"Counter"; }
  uint32_t GetRecordCountExAsync(TzdRecordCountOption, TzdAbstractTaskInfo*&) override { return 12289; }
  uint32_t sbcSetToBegin() override { return 0; }
  // Reading does not advance the counter. A new number comes about when the engine sets a higher
  // value through sbcAutoIncSetDirect.
  uint32_t sbcAutoIncGet() override { return Counter; }
  uint32_t sbcAutoIncSetDirect(uint32_t aValue) override {
    // A refused set returns before Counter and Sets are touched, so neither shows any trace of it.
    if (RefuseSet != 0) return RefuseSet;
    Counter = aValue;
    Sets.push_back(aValue);
    return 0;
  }

  uint32_t Counter = 0;
  uint32_t RefuseSet = 0;
  // Every accepted set in call order, repeats included, so that a test can check each step of the
  // counter and not just where it ended.
  std::vector<uint32_t> Sets;

 private:
  // Borrowed from the test body. The dictionary is a local there and is gone by the time TearDown
  // frees the cursor, so nothing that runs on destruction may read it.
  TzdDataDictionary* ccTable = nullptr;
};

// A converter that answers gFakeResult without writing, for the codes no
// real converter of a fixed-size pair gives.
uint32_t gFakeResult = 0;

// The class stands in for a real converter once it is registered for a pair of field types. It
// leaves the target bytes alone, so whatever the target holds after MapRecord was put there by the
// engine or was there before.
class TFakeMapper : public TzdBaseFieldMapper {
 public:
  ZD_DECLARE_CLASS(TFakeMapper, TzdBaseFieldMapper)
  static TzdFieldMapperPtr GetMappingMethod(const TzdFieldMapperRequest&, TzdMappingMethod& aMapper) {
    // The global is read at each conversion, not when the engine picks its converter, so the
    // answer in force is the one set last before MapRecord.
    aMapper.Code = [](const TzdBaseFieldMapper*, const void*, void*) { return gFakeResult; };
    aMapper.Data = nullptr;
    // No mapper object is handed back, and none is needed, because the converter above ignores its
    // first argument.
    return nullptr;
  }
};

// The final false leaves the field not required, so it may hold NULL. Tests that need a required
// field call the fields descriptor directly and pass true there.
TzdFieldDescriptor* AddField(TzdDataDictionary& aTable, const char16_t* aName, TzdFieldType aType, int32_t aUnits = 0) {
  return aTable.GetFieldsDescriptor()->AddField(aName, u"", aType, aUnits, 0, false);
}

// The downcast is unchecked: it relies on AddDefaultValue creating a constant default for the
// field types used here.
void AddConstDefault(TzdFieldDescriptor* aField, int32_t aValue) {
  static_cast<TzdConstDefaultValueDescriptor*>(aField->AddDefaultValue())->SetAsVariant(TzdVariant::Integer(aValue));
}

// The table already has the record-order index at position 0, so the first index added here
// becomes number 1. The key is cast unchecked to a composite key, to which the one field is then
// added.
void AddIndexOn(TzdDataDictionary& aTable, const char16_t* aName, const char16_t* aField, TzdIndexDups aDups) {
  TzdIndexDescriptor* index = aTable.EnsureIndicesDescriptor()->AddIndex(aName, 0, aDups, u"");
  static_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())->Add(std::u16string_view(aField));
}

// A record buffer of a table, every field NULL.
class TRecord {
 public:
  // The buffer gets exactly the record length of the cursor's table. InitRecord must run before
  // any Set, since the zeroed bytes of a new vector are not by themselves a record of NULL fields.
  explicit TRecord(TzdAbstractCursor* aCursor)
      : rFields(aCursor->GetTableDescriptor()->GetFieldsDescriptor()), rBytes(rFields->GetRecordLength()) {
    rFields->InitRecord(rBytes.data());
  }
  TRecord& Set(const char16_t* aField, const TzdVariant& aValue) {
    rFields->fsdSetFieldByNameAsVariant(rBytes.data(), aField, aValue);
    return *this;
  }
  // "NULL" or the value's text.
  std::u16string Get(const char16_t* aField) const {
    const TzdVariant value = rFields->fsdGetFieldByNameAsVariant(rBytes.data(), aField);
    // A string field holding the text NULL would look the same as a missing value, so tests must
    // not store that text.
    return value.IsNull() ? u"NULL" : value.AsText();
  }
  void* Data() { return rBytes.data(); }

 private:
  // Declared before rBytes because the constructor takes the buffer's size from it, and members
  // are initialised in the order of their declaration.
  TzdFieldsDescriptor* rFields;
  std::vector<uint8_t> rBytes;
};

// Fetches the text left behind by a call that reported failure through its result. The code is
// dropped because the tests compare the result of MapRecord itself.
std::u16string PendingMessage() {
  uint32_t code = 0;
  std::u16string text;
  EzdBaseException::GetLastConvertedException(code, text);
  return text;
}

// Turns an exception into one comparable string, the code, a space and the processed text, such as
// "10038 Invalid field name. ...". When the body returns normally, the fixed text at the end makes
// the comparison fail visibly. Exceptions of other types pass through to the test framework.
template <class F>
std::u16string RaisedText(F&& aBody) {
  try {
    aBody();
  } catch (const EzdBaseException& e) {
    return zdIntToStr(e.GetErrorCode()) + u" " + e.GetProcessedErrorString();
  }
  return u"nothing raised";
}

// Gives each test its own in-memory disk with an open database at /db, and owns the cursors that
// the tests open. Set-up and tear-down mirror each other: disk scope, embedded engine, database,
// cursors, and then back in reverse.
class MapperEngineTest : public EmbeddedFixture {
 protected:
  void SetUp() override {
    // The directory and the scope have to exist before the base class starts the engine, and the
    // directory before DatabaseOpen names it as its path.
    Disk.AddDirectory("/db");
    Scope = std::make_unique<TzdosFileSystemScope>(Disk);
    EmbeddedFixture::SetUp();
    TzdAbstractDatabase* database = nullptr;
    ASSERT_EQ(Session->DatabaseOpen(database, u"Path", u"/db", nullptr, omReadWrite, smShared, 0), 0u);
    Database = static_cast<TzdServerDatabase*>(database);
  }
  void TearDown() override {
    // Cursors go first, newest to oldest, because each was created on the database that is freed
    // next.
    for (auto it = Cursors.rbegin(); it != Cursors.rend(); ++it) (*it)->Free();
    zdFree(Database);
    EmbeddedFixture::TearDown();
    // The scope ends last, so that whatever the engine still does with files while it shuts down
    // reaches Disk.
    Scope.reset();
  }
  // Builds a table from aDictionary and opens a table cursor on it.
  TzdServerTableCursor* OpenTable(const char16_t* aName, TzdDataDictionary& aDictionary) {
    // EXPECT is used here because the ASSERT macros return without a value and so cannot stand in
    // a function that returns a pointer. The test therefore goes on after a failure here.
    EXPECT_EQ(Database->TableBuild(false, aName, u"", &aDictionary, tsPersistent, false), 0u);
    TzdServerBaseTable* table = nullptr;
    bool readOnly = false;
    EXPECT_EQ(Database->sdGetTable(table, aName, false, readOnly, false, u""), 0u);
    // The list takes over the cursor and TearDown frees it. The pointer returned is for use only,
    // and callers must not free it.
    Cursors.push_back(zdCreate<TzdServerTableCursor>(Database, table, 0, omReadWrite, smShared, false));
    return static_cast<TzdServerTableCursor*>(Cursors.back());
  }
  // Opens a cursor that has no table behind it, with its counter at aCounter. As with OpenTable,
  // the list frees it, while the dictionary stays with the caller.
  TCounterCursor* OpenCounter(TzdDataDictionary& aDictionary, uint32_t aCounter) {
    auto* cursor = zdCreate<TCounterCursor>(Database, &aDictionary);
    cursor->Counter = aCounter;
    Cursors.push_back(cursor);
    return cursor;
  }

  // Declared before Scope, which refers to it, so that it is destroyed after Scope even if
  // TearDown did not run to its end.
  TzdosPowerCutFileSystem Disk;
  std::unique_ptr<TzdosFileSystemScope> Scope;
  TzdServerDatabase* Database = nullptr;
  std::vector<TzdServerBaseCursor*> Cursors;
};

// Creates an engine and readies it for the first record. For auto-increment targets the source's
// counter has been copied to the target by the time this returns, so a target that refuses the set
// already matters here.
TzdRecordMapperEnginePtr EngineFor(const TzdRecordMapperDescriptor& aDescriptor, TzdServerBaseCursor* aSource,
                                   TzdServerBaseCursor* aTarget) {
  TzdRecordMapperEnginePtr engine = TzdBaseRecordMapperEngine::CreateFor(aDescriptor, aSource, aTarget);
  engine->BeforeFirstRecord();
  return engine;
}

// ---------------------------------------------------------------------------
// Which fields get engines, and what they write

TEST_F(MapperEngineTest, MapsByNameAndGivesUnmappedTargetsTheirDefaultOnlyWhenAsked) {
  TzdDataDictionary oldTable, newTable;
  // ID and id differ in case, yet they are expected to pair up. Name has no counterpart in the new
  // table and is simply not carried over.
  AddField(oldTable, u"ID", zdtInt32);
  AddField(oldTable, u"Name", zdtNullString, 10);
  AddField(oldTable, u"Price", zdtDouble);
  AddField(newTable, u"id", zdtInt32);
  AddField(newTable, u"Price", zdtDouble);
  AddConstDefault(AddField(newTable, u"Stock", zdtInt32), 5);
  TzdServerTableCursor* source = OpenTable(u"Old", oldTable);
  TzdServerTableCursor* target = OpenTable(u"New", newTable);

  for (bool applyDefault : {true, false}) {
    TzdRecordMapperDescriptor descriptor;
    descriptor.MapAllFieldsByName(*oldTable.GetFieldsDescriptor(), *newTable.GetFieldsDescriptor(), dlaFail);
    descriptor.SetApplyDefaultForUnmapped(applyDefault);
    const TzdRecordMapperEnginePtr engine = EngineFor(descriptor, source, target);
    const auto& recordEngine = static_cast<const TzdRecordMapperEngine&>(*engine);
    // id and Price in target order, then Stock only for its default.
    ASSERT_EQ(recordEngine.GetFieldMapperCount(), applyDefault ? 3 : 2);
    // Engines follow the target's field order, so number 0 belongs to id and reports the target's
    // spelling, not the source's ID.
    EXPECT_EQ(static_cast<TzdFieldMapperEngine*>(recordEngine.GetFieldMapper(0))->GetTargetField()->GetName(), u"id");

    TRecord from(source), to(target);
    from.Set(u"ID", TzdVariant::Integer(1)).Set(u"Name", TzdVariant::UString(u"x")).Set(u"Price", TzdVariant::Double(2.5));
    ASSERT_EQ(engine->MapRecord(from.Data(), to.Data()), 0u);
    EXPECT_EQ(to.Get(u"id"), u"1");
    // The expected text is made with the same AsText conversion, which keeps the check independent
    // of how a double is formatted.
    EXPECT_EQ(to.Get(u"Price"), TzdVariant::Double(2.5).AsText());
    EXPECT_EQ(to.Get(u"Stock"), applyDefault ? u"5" : u"NULL");
    engine->BeforeCommit();
  }
}

// The restructure's loop over real tables: read each source record, map
// it into a cleared buffer, insert it; a record that does not fit stops
// the loop with its key in the message.
TEST_F(MapperEngineTest, RecordsReadFromOneTableAreMappedIntoAnother) {
  TzdDataDictionary oldTable, newTable;
  // ID is required because its index is of kind idNull: such an index identifies a record only
  // when its key field cannot be NULL. Without that, the expected message below would have no line
  // for ById.
  oldTable.GetFieldsDescriptor()->AddField(u"ID", u"", zdtInt32, 0, 0, true);
  AddField(oldTable, u"Name", zdtNullString, 10);
  AddField(oldTable, u"Qty", zdtInt32);
  AddIndexOn(oldTable, u"ById", u"ID", idNull);
  AddField(newTable, u"id", zdtInt32);
  AddField(newTable, u"QTY", zdtByte);
  TzdServerTableCursor* source = OpenTable(u"Old", oldTable);
  TzdServerTableCursor* target = OpenTable(u"New", newTable);
  for (int32_t id : {1, 2, 3}) {
    TRecord record(source);
    record.Set(u"ID", TzdVariant::Integer(id)).Set(u"Name", TzdVariant::UString(u"n"));
    // The quantities are 10, 20 and 300. The first two fit a Byte, whose highest value is 255, and
    // the third does not, so the failure comes after two good records.
    record.Set(u"Qty", TzdVariant::Integer(id == 3 ? 300 : id * 10));
    ASSERT_EQ(source->RecordInsert(zdltNoLock, record.Data()), 0u);
  }

  TzdRecordMapperDescriptor descriptor;
  descriptor.MapAllFieldsByName(*oldTable.GetFieldsDescriptor(), *newTable.GetFieldsDescriptor(), dlaFail);
  const TzdRecordMapperEnginePtr engine = EngineFor(descriptor, source, target);
  // Places the cursor before the first record, so that the first RecordGetNext delivers record 1
  // and not record 2.
  ASSERT_EQ(source->SetToBegin(), 0u);
  TRecord from(source);
  uint32_t result = 0;
  // The result is tested before the next read, so a failed mapping ends the loop without moving
  // on. A nonzero answer from RecordGetNext ends it as well, with result still 0.
  while (result == 0 && source->RecordGetNext(zdltNoLock, from.Data()) == 0) {
    // A new buffer for each record starts with NULL fields, so nothing from the previous record
    // can show through where the engine leaves a field alone.
    TRecord to(target);
    result = engine->MapRecord(from.Data(), to.Data());
    if (result == 0) {
      ASSERT_EQ(target->RecordInsert(zdltNoLock, to.Data()), 0u);
    }
  }
  EXPECT_EQ(result, 10002u);
  // Field numbers count from 0 in each table: Qty is [2] after ID and Name, and QTY is [1] after
  // id. The last line gives the key value of the failing record, 3, read through the index ById.
  EXPECT_EQ(PendingMessage(), std::u16string(kzdOrgMarker) +
                                  u"\r\n\r\nSource Field: [2] Qty - Int32\r\nTarget Field: [1] QTY - Byte"
                                  u"\r\nSource Value: 300\r\n\r\nSource Table: " +
                                  source->GetFullName() + u"\r\nSource Key (Index: ById): 3");

  std::vector<std::u16string> copied;
  ASSERT_EQ(target->SetToBegin(), 0u);
  TRecord back(target);
  while (target->RecordGetNext(zdltNoLock, back.Data()) == 0) copied.push_back(back.Get(u"id") + u":" + back.Get(u"QTY"));
  // The records mapped before the failure stay in the target, since each was inserted before the
  // next was read.
  EXPECT_EQ(copied, (std::vector<std::u16string>{u"1:10", u"2:20"}));
}

// Int32 into Byte: 200 fits, 300 does not; the target holds 42 before the
// mapping, so that a NULL written and a value left alone differ.
TEST_F(MapperEngineTest, AValueThatDoesNotFitFollowsTheActionAndTheDefault) {
  TzdDataDictionary sourceTable, plainTable, defaultTable;
  AddField(sourceTable, u"Id", zdtInt32);
  AddField(sourceTable, u"V", zdtInt32);
  // Gives the failure message a key to print. An idNone index serves even though Id is not a
  // required field.
  AddIndexOn(sourceTable, u"ById", u"Id", idNone);
  for (TzdDataDictionary* table : {&plainTable, &defaultTable}) {
    AddField(*table, u"Id", zdtInt32);
    TzdFieldDescriptor* v = AddField(*table, u"V", zdtByte);
    if (table == &defaultTable) AddConstDefault(v, 7);
  }
  TzdServerTableCursor* source = OpenTable(u"Src", sourceTable);
  TzdServerTableCursor* plain = OpenTable(u"Plain", plainTable);
  TzdServerTableCursor* withDefault = OpenTable(u"WithDefault", defaultTable);

  // One mapping of field V. Stored is the text expected in the target afterwards, and a null
  // Stored marks a case that must fail and leave a message.
  struct TCase {
    TzdDataLossAction Action;
    bool Default;  // the target has one
    bool ApplyDefault;
    bool SourceNull;
    int32_t Value;
    uint32_t Result;
    const char16_t* Stored;
  };
  // With 300 under dlaNull, the default 7 is stored only if the target has one and it was asked
  // for; otherwise NULL replaces the 42. Under dlaBestFit the value becomes 255, the nearest a
  // Byte can hold, and the default plays no part. Under dlaFail a default does not rescue the
  // value.
  const TCase cases[] = {
      {dlaFail, false, false, false, 200, 0, u"200"},
      {dlaNull, true, true, false, 300, 0, u"7"},
      {dlaNull, true, false, false, 300, 0, u"NULL"},
      {dlaNull, false, true, false, 300, 0, u"NULL"},
      {dlaBestFit, true, true, false, 300, 0, u"255"},
      {dlaFail, true, true, false, 300, 10002, nullptr},
      {dlaFail, false, false, false, 300, 10002, nullptr},
      // A NULL source gives the default when asked, else leaves the target.
      {dlaFail, true, true, true, 0, 0, u"7"},
      {dlaFail, true, false, true, 0, 0, u"42"},
      {dlaFail, false, true, true, 0, 0, u"42"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "action " << int(c.Action) << " default " << c.Default << " apply "
                                    << c.ApplyDefault << " null " << c.SourceNull << " value " << c.Value);
    TzdServerTableCursor* target = c.Default ? withDefault : plain;
    TzdRecordMapperDescriptor descriptor;
    // Id is mapped ahead of V, so it is already written when V fails.
    descriptor.AddMapping(u"Id", u"Id", dlaFail);
    descriptor.AddMapping(u"V", u"V", c.Action)->SetApplyDefault(c.ApplyDefault);
    const TzdRecordMapperEnginePtr engine = EngineFor(descriptor, source, target);
    TRecord from(source), to(target);
    from.Set(u"Id", TzdVariant::Integer(1));
    // Skipping the Set is what makes the source NULL, because TRecord starts with every field
    // NULL.
    if (!c.SourceNull) from.Set(u"V", TzdVariant::Integer(c.Value));
    to.Set(u"V", TzdVariant::Integer(42));
    // Drops any text left by an earlier case, so that the message compared below must come from
    // this MapRecord.
    EzdBaseException::ClearPendingMessage();
    ASSERT_EQ(engine->MapRecord(from.Data(), to.Data()), c.Result);
    // Fields before the failing one are written.
    EXPECT_EQ(to.Get(u"Id"), u"1");
    if (c.Stored != nullptr) {
      EXPECT_EQ(to.Get(u"V"), c.Stored);
      continue;
    }
    EXPECT_EQ(PendingMessage(), std::u16string(kzdOrgMarker) +
                                    u"\r\n\r\nSource Field: [1] V - Int32\r\nTarget Field: [1] V - Byte"
                                    u"\r\nSource Value: 300\r\n\r\nSource Table: " +
                                    source->GetFullName() + u"\r\nSource Key (Index: ById): 1");
    // The exception raised for the code shows the code's own text first.
    EXPECT_EQ(RaisedText([] { throw EzdBaseException(10002); }).substr(0, 39),
              u"10002 Invalid field transformation.\r\n\r\n");
  }
}

// "Under dlaNull" covers values that do not fit; a converter's other
// failures (a BLOB read that timed out, an I/O error) stay errors.
TEST_F(MapperEngineTest, OnlyNoValueAndAMisfitBecomeDefaultOrNull) {
  TzdDataDictionary sourceTable, targetTable;
  // The source has no index besides the record order, so the message expected for code 11896 ends
  // with the table and has no key line.
  AddField(sourceTable, u"V", zdtInt16);
  AddConstDefault(AddField(targetTable, u"V", zdtInt16), 7);
  TzdServerTableCursor* source = OpenTable(u"Src", sourceTable);
  TzdServerTableCursor* target = OpenTable(u"Tgt", targetTable);
  // The registration is shared by the whole process: from here on, every Int16 to Int16 mapping
  // uses the fake converter.
  zdRegisterFieldMapperClass(TFakeMapper::ClassInfo(), zdtInt16, zdtInt16);
  // A destructor undoes the registration however the test ends, including an exception, so that
  // later tests get the normal converter back.
  struct TUnregister {
    ~TUnregister() { zdUnregisterFieldMapperClass(TFakeMapper::ClassInfo(), zdtInt16, zdtInt16); }
  } unregister;

  struct TCase {
    uint32_t Converter;
    TzdDataLossAction Action;
    uint32_t Result;
    const char16_t* Stored;
  };
  // The absence of a value gives the default 7 even under dlaFail, and a misfit gives it under
  // dlaNull. Code 11896 comes back unchanged under both actions, and the target keeps its 3.
  const TCase cases[] = {
      {kzdMappingNoValue, dlaFail, 0, u"7"},   {kzdMappingInvalid, dlaNull, 0, u"7"},
      {11896, dlaNull, 11896, u"3"},           {11896, dlaFail, 11896, u"3"},
      {kzdMappingInvalid, dlaFail, 10002, u"3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "converter " << c.Converter << " action " << int(c.Action));
    gFakeResult = c.Converter;
    TzdRecordMapperDescriptor descriptor;
    descriptor.AddMapping(u"V", u"V", c.Action)->SetApplyDefault(true);
    const TzdRecordMapperEnginePtr engine = EngineFor(descriptor, source, target);
    TRecord from(source), to(target);
    from.Set(u"V", TzdVariant::Integer(1));
    // Source 1, target 3 and default 7 all differ, so the stored value tells whether the field was
    // copied, left alone or given its default.
    to.Set(u"V", TzdVariant::Integer(3));
    EzdBaseException::ClearPendingMessage();
    EXPECT_EQ(engine->MapRecord(from.Data(), to.Data()), c.Result);
    EXPECT_EQ(to.Get(u"V"), c.Stored);
    if (c.Result == 11896) {
      // Only the table line: the field lines belong to misfits.
      EXPECT_EQ(PendingMessage(), std::u16string(kzdOrgMarker) + u"\r\n\r\nSource Table: " + source->GetFullName());
    }
  }
}

TEST_F(MapperEngineTest, EnginesThatCannotBeMadeRaise) {
  TzdDataDictionary sourceTable, targetTable;
  AddField(sourceTable, u"N", zdtInt32);
  AddField(targetTable, u"N", zdtInt32);
  AddField(targetTable, u"D", zdtDate);
  TzdServerTableCursor* source = OpenTable(u"Src", sourceTable);
  TzdServerTableCursor* target = OpenTable(u"Tgt", targetTable);
  // Builds an engine for a single mapping and returns the text of the failure. An engine that
  // could be made after all is dropped at once and gives "nothing raised".
  const auto make = [&](const char16_t* aSource, const char16_t* aTarget) {
    return RaisedText([&] {
      TzdRecordMapperDescriptor descriptor;
      descriptor.AddMapping(aSource, aTarget, dlaFail);
      TzdBaseRecordMapperEngine::CreateFor(descriptor, source, target);
    });
  };
  EXPECT_EQ(make(u"N", u"Gone"), u"10038 Invalid field name. Field \"Gone\" not in target dictionary");
  EXPECT_EQ(make(u"Gone", u"N"), u"10038 Invalid field name. Field \"Gone\" not in source dictionary");
  EXPECT_EQ(make(u"N", u"D"),
            u"10002 Invalid field transformation.\r\n\r\nNo valid Field Mapper available.\r\n\r\n"
            u"Source Field: [0] N - Int32\r\nTarget Field: [1] D - Date");
  // The base record descriptor has no engine.
  TzdBaseRecordMapperDescriptor base;
  EXPECT_EQ(RaisedText([&] { TzdBaseRecordMapperEngine::CreateFor(base, source, target); }),
            u"15503 Unknown RecordMapper engine: \"TzdBaseRecordMapperEngine\"");

  // One special engine per field type; the same one again is allowed.
  EXPECT_NO_THROW(zdRegisterSpecialFieldMapperEngine(TzdFieldMapperEngineAutoInc::ClassInfo(), zdtAutoInc));
  // The text starts with 0 because this exception carries no error code of its own.
  EXPECT_EQ(RaisedText([] { zdRegisterSpecialFieldMapperEngine(TzdFieldMapperEngine::ClassInfo(), zdtAutoInc); }),
            u"0 A special Field Mapper has already been registered for this FieldType");
  // The refused registration must leave the earlier one in force.
  EXPECT_EQ(TzdBaseFieldMapperEngine::SpecialMapper(zdtAutoInc), &TzdFieldMapperEngineAutoInc::ClassInfo());
  EXPECT_FALSE(TzdBaseFieldMapperEngine::HasSpecialMapper(zdtInt32));
}

// ---------------------------------------------------------------------------
// The key line's index

TEST(RecordMapperKeyIndexTest, TheFirstIndexWhoseKeyNamesOneRecord) {
  // Says why the candidate index is unfit. fAllDups and fNullable merely label what Dups and
  // Required already express; the three filter values change the key further down.
  enum TFault { fNone, fAllDups, fFiltered, fFilterNull, fFilterNonNull, fNullable };
  struct TCase {
    TzdIndexDups Dups;
    bool Required;
    TFault Fault;
    bool Chosen;
  };
  // A nullable key field is accepted with idNone but not with idNull. The filter rows use idNone
  // and a required field, which alone would qualify, so their rejection rests on the filter.
  const TCase cases[] = {
      {idNone, false, fNone, true},  {idNull, true, fNone, true},        {idNull, false, fNullable, false},
      {idAll, true, fAllDups, false}, {idNone, true, fFiltered, false},  {idNone, true, fFilterNull, false},
      {idNone, true, fFilterNonNull, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "fault " << int(c.Fault));
    TzdDataDictionary table;
    table.GetFieldsDescriptor()->AddField(u"A", u"", zdtInt32, 0, 0, c.Required);
    // B is always required, so that the index Fallback qualifies in every case.
    table.GetFieldsDescriptor()->AddField(u"B", u"", zdtInt32, 0, 0, true);
    AddIndexOn(table, u"Candidate", u"A", c.Dups);
    auto* key = static_cast<TzdCompKeyDescriptor*>(table.GetIndicesDescriptor()->GetIndexDescriptor(1)->GetKeyDescriptor());
    // The callback is empty because the presence of a filter is enough to rule the index out;
    // choosing an index does not evaluate it.
    if (c.Fault == fFiltered) key->SetFilter(zdCreate<TzdCallbackFilterDescriptor>(nullptr, TzdFilterCallback()));
    // A is required in these rows and can never be NULL, yet the index is still passed over: the
    // setting itself decides, not whether it would leave out a record.
    if (c.Fault == fFilterNull) key->ckdGetKeyField(0)->SetNullBehaviour(nbFilterNull);
    if (c.Fault == fFilterNonNull) key->ckdGetKeyField(0)->SetNullBehaviour(nbFilterNonNull);
    // The record-order index 0 never serves.
    EXPECT_EQ(zdRecordIdentifyingIndex(table), c.Chosen ? table.GetIndicesDescriptor()->GetIndexDescriptor(1) : nullptr);
    // Added after Candidate, so when both qualify the earlier one has to win, and when Candidate
    // does not, the search has to go on to this one.
    AddIndexOn(table, u"Fallback", u"B", idNull);
    EXPECT_EQ(zdRecordIdentifyingIndex(table)->GetName(), c.Chosen ? u"Candidate" : u"Fallback");
  }
}

// ---------------------------------------------------------------------------
// Auto-increment targets

TEST_F(MapperEngineTest, CopiedAutoIncValuesRaiseTheTargetCounterToTheHighest) {
  TzdDataDictionary table;
  AddField(table, u"N", zdtAutoInc);
  // One start lies below the highest copied value, 9, and one above it. From 3 the counter ends at
  // 9, and from 12 it stays at 12.
  for (uint32_t sourceCounter : {3u, 12u}) {
    TCounterCursor* source = OpenCounter(table, sourceCounter);
    // The 1000 shows that the source's counter replaces the target's outright, even when that
    // lowers it.
    TCounterCursor* target = OpenCounter(table, 1000);
    TzdRecordMapperDescriptor descriptor;
    descriptor.AddMapping(u"N", u"N", dlaFail);
    const TzdRecordMapperEnginePtr engine = EngineFor(descriptor, source, target);
    EXPECT_EQ(target->Counter, sourceCounter);
    // The 7 comes after the 9 to show that a smaller value copied later does not pull the counter
    // back.
    for (uint32_t value : {5u, 9u, 7u}) {
      TRecord from(source), to(target);
      from.Set(u"N", TzdVariant::LongWord(value));
      ASSERT_EQ(engine->MapRecord(from.Data(), to.Data()), 0u);
      EXPECT_EQ(to.Get(u"N"), zdIntToStr(value));
    }
    EXPECT_EQ(target->Counter, std::max(9u, sourceCounter));
    // The final step must keep the highest value reached, not write back the counter that the
    // source started with.
    engine->BeforeCommit();
    EXPECT_EQ(target->Counter, std::max(9u, sourceCounter));
  }
}

TEST_F(MapperEngineTest, NullAutoIncValuesGetNewNumbersOnlyWhenAsked) {
  TzdDataDictionary sourceTable, targetTable;
  AddField(sourceTable, u"N", zdtAutoInc);
  AddField(sourceTable, u"K", zdtInt32);
  AddField(targetTable, u"N", zdtAutoInc);
  AddField(targetTable, u"K", zdtInt32);
  struct TCase {
    bool Mapped;  // else N is unmapped and starts from 0
    bool Apply;
    std::vector<std::u16string> Numbers;
    std::vector<uint32_t> Sets;
  };
  // In the first row the source's 4 is copied to the target, then each NULL takes the next number,
  // giving sets 4, 5, 6, 7. Unmapped, the same happens from 0. Without the default no numbers are
  // given out, but the counter is still set once, to 4 or to 0.
  const TCase cases[] = {
      {true, true, {u"5", u"6", u"7"}, {4, 5, 6, 7}},
      {true, false, {u"NULL", u"NULL", u"NULL"}, {4}},
      {false, true, {u"1", u"2", u"3"}, {0, 1, 2, 3}},
      {false, false, {u"NULL", u"NULL", u"NULL"}, {0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mapped " << c.Mapped << " apply " << c.Apply);
    TCounterCursor* source = OpenCounter(sourceTable, 4);
    TCounterCursor* target = OpenCounter(targetTable, 1000);
    TzdRecordMapperDescriptor descriptor;
    descriptor.AddMapping(u"K", u"K", dlaFail);
    if (c.Mapped) descriptor.AddMapping(u"N", u"N", dlaFail)->SetApplyDefault(c.Apply);
    // This covers the rows where N is unmapped; where it is mapped, the flag on its own mapping
    // decides.
    descriptor.SetApplyDefaultForUnmapped(c.Apply);
    const TzdRecordMapperEnginePtr engine = EngineFor(descriptor, source, target);
    std::vector<std::u16string> numbers;
    for (int32_t k = 0; k < 3; ++k) {
      TRecord from(source), to(target);
      // N is never set, so each source record arrives with a NULL there.
      from.Set(u"K", TzdVariant::Integer(k));
      ASSERT_EQ(engine->MapRecord(from.Data(), to.Data()), 0u);
      numbers.push_back(to.Get(u"N"));
    }
    EXPECT_EQ(numbers, c.Numbers);
    EXPECT_EQ(target->Sets, c.Sets);
  }
}

TEST_F(MapperEngineTest, AutoIncNeitherWrapsNorIgnoresARefusedCounter) {
  TzdDataDictionary table;
  AddField(table, u"N", zdtAutoInc);
  // EngineFor copies this highest 32-bit value to the target, so one more number would wrap round
  // to 0.
  TCounterCursor* source = OpenCounter(table, std::numeric_limits<uint32_t>::max());
  TCounterCursor* target = OpenCounter(table, 0);
  TzdRecordMapperDescriptor descriptor;
  descriptor.AddMapping(u"N", u"N", dlaFail)->SetApplyDefault(true);
  const TzdRecordMapperEnginePtr engine = EngineFor(descriptor, source, target);
  TRecord from(source), to(target);
  EXPECT_EQ(engine->MapRecord(from.Data(), to.Data()), 9731u);
  // The failure comes before anything is written to the field, and the counter checked below stays
  // at its maximum.
  EXPECT_EQ(to.Get(u"N"), u"NULL");
  EXPECT_EQ(PendingMessage(), u"Maximum AutoInc value has been reached\r\n\r\nSource Table: Counter");
  EXPECT_EQ(target->Counter, std::numeric_limits<uint32_t>::max());

  // The last write of the counter happens in BeforeCommit, which has no result to return, so the
  // refusal arrives as an exception carrying the cursor's code.
  target->RefuseSet = 10763;
  EXPECT_EQ(RaisedText([&] { engine->BeforeCommit(); }).substr(0, 6), u"10763 ");
  TRecord higher(source), into(target);
  // The value 1 lies above the source counter of 0 set next, so mapping it has to raise the
  // target's counter.
  higher.Set(u"N", TzdVariant::LongWord(1));
  source->Counter = 0;
  // EngineFor is bypassed because its copy of the counter would meet the refusal first, and here
  // the refusal has to come from MapRecord, as a result and not as an exception.
  const TzdRecordMapperEnginePtr again = TzdBaseRecordMapperEngine::CreateFor(descriptor, source, target);
  EXPECT_EQ(again->MapRecord(higher.Data(), into.Data()), 10763u);
}

}  // namespace
