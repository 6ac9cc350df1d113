// The referential-integrity engine over real tables: a master (Id, Name)
// and a detail (Id, MasterId, Code, Day) whose references the tests set up.
#include "engine/server/rules/zdsrRefIntegrityEngine.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/cursors/zdsrServerCursor.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/server/zdsrServerEngineEmbeddedTestSupport.h"

namespace {

using namespace zdtest;

// A source class nobody made an engine for.
class TzdUnknownSourceDescriptor : public TzdFieldSourceDescriptor {
 public:
  // The error for a missing engine names the class it looked for: this name with "Engine" in place
  // of "Descriptor".
  ZD_DECLARE_CLASS(TzdUnknownSourceDescriptor, TzdFieldSourceDescriptor)
  using TzdFieldSourceDescriptor::TzdFieldSourceDescriptor;
};

// The detail's fields.
enum : int32_t { kDetailId, kMasterId, kCode, kDay };

// One source of a reference: the number of a field in the referencing table. With SkipOnNull, a
// NULL in that field skips the whole reference.
struct TSource {
  int32_t Field;
  bool SkipOnNull = false;
};

// One action to add to a reference. SkipOnNull here skips this action alone when the key is NULL.
struct TAction {
  const TzdDictionaryItemClassInfo* Class;
  bool SkipOnNull = false;
};

// These leave SkipOnNull off. The test of NULL keys takes only the class from kRequired and sets
// the flag itself.
const TAction kRequired{&TzdTargetRequiredActionDescriptor::ClassInfo()};
const TAction kBlockDelete{&TzdBlockDeleteActionDescriptor::ClassInfo()};
const TAction kBlockModify{&TzdBlockModifyActionDescriptor::ClassInfo()};
const TAction kCascadeModify{&TzdCascadeModifyActionDescriptor::ClassInfo()};
const TAction kClearModify{&TzdClearModifyActionDescriptor::ClassInfo()};
const TAction kSetDefaultDelete{&TzdSetDefaultDeleteActionDescriptor::ClassInfo()};

// Builds real tables on a test file system and then calls the engine much as a cursor would. Most
// tests make an engine for an open cursor with EngineFor and send it record events through Notify,
// with no write to the cursor's own table. The event's record therefore need not exist in the
// table.
class RefIntegrityTest : public EmbeddedFixture {
 protected:
  void SetUp() override {
    Disk.AddDirectory("/db");
    // The scope puts Disk in place before the base fixture starts the engine, so the database
    // files land there.
    Scope = std::make_unique<TzdosFileSystemScope>(Disk);
    EmbeddedFixture::SetUp();
    TzdAbstractDatabase* database = nullptr;
    ASSERT_EQ(Session->DatabaseOpen(database, u"Path", u"/db", nullptr, omReadWrite, smShared, 0), 0u);
    Database = static_cast<TzdServerDatabase*>(database);
  }
  void TearDown() override {
    // The order matters. Engines go first because they work with the cursors. Each buffer is freed
    // by the cursor that allocated it, so buffers go before cursors. The database follows its
    // cursors, and the file system scope ends last, after the engine has stopped using files.
    Engines.clear();
    for (auto it = Buffers.rbegin(); it != Buffers.rend(); ++it) it->first->RecordBufferFree(it->second);
    for (auto it = Cursors.rbegin(); it != Cursors.rend(); ++it) (*it)->Free();
    zdFree(Database);
    EmbeddedFixture::TearDown();
    Scope.reset();
  }

  // Master: Id, Name; the unique index ById, and ByRef whose key is the
  // record reference (not a composite key).
  void BuildMaster(std::u16string_view aPassword = u"",
                   const std::function<void(TzdRefIntegrityDescriptor&)>& aReferences = {}) {
    TzdDataDictionary dictionary;
    dictionary.GetFieldsDescriptor()->AddField(u"Id", u"", zdtInt32, 0, 0, false);
    dictionary.GetFieldsDescriptor()->AddField(u"Name", u"", zdtWideString, 20, 0, false);
    TzdMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
    // An index added without a key class gets a composite key, which the cast relies on. Field 0
    // is Id.
    dynamic_cast<TzdCompKeyDescriptor*>(indices->AddIndex(u"ById", 0, idNone, u"")->GetKeyDescriptor())->Add(0);
    indices->AddIndex(u"ByRef", 0, idNone, u"", &TzdRefKeyDescriptor::ClassInfo());
    // References name their target table and index as text, so the master can refer to Detail
    // before that table is built.
    if (aReferences) aReferences(*zdEnsureRefIntegrityDescriptor(&dictionary));
    ASSERT_EQ(Database->TableBuild(false, u"Master", aPassword, &dictionary, tsPersistent, false), 0u);
  }
  // Detail: Id, MasterId, Code (Int16), Day (Date); the unique index ById
  // and ByMaster on MasterId; the references aReferences adds; MasterId's
  // constant default when given.
  void BuildDetail(const std::function<void(TzdRefIntegrityDescriptor&)>& aReferences, int32_t aDefault = -1) {
    TzdDataDictionary dictionary;
    TzdFieldsDescriptor& fields = *dictionary.GetFieldsDescriptor();
    fields.AddField(u"Id", u"", zdtInt32, 0, 0, false);
    fields.AddField(u"MasterId", u"", zdtInt32, 0, 0, false);
    fields.AddField(u"Code", u"", zdtInt16, 0, 0, false);
    fields.AddField(u"Day", u"", zdtDate, 0, 0, false);
    TzdMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
    dynamic_cast<TzdCompKeyDescriptor*>(indices->AddIndex(u"ById", 0, idNone, u"")->GetKeyDescriptor())->Add(0);
    // Several details may share a master, so this index accepts duplicate keys.
    dynamic_cast<TzdCompKeyDescriptor*>(indices->AddIndex(u"ByMaster", 0, idAll, u"")->GetKeyDescriptor())
        ->Add(kMasterId);
    // A negative default means that the field gets none.
    if (aDefault >= 0) {
      // Neither on insert nor on modify: only the set-default actions use it.
      auto* value = static_cast<TzdConstDefaultValueDescriptor*>(
          fields.GetFieldDescriptor(kMasterId)->AddDefaultValue(&TzdConstDefaultValueDescriptor::ClassInfo()));
      value->SetApplyOnInsert(false);
      value->SetApplyOnModify(false);
      value->SetAsVariant(TzdVariant::Integer(aDefault));
    }
    // Called without a test for an empty function, so a detail without references is built with a
    // lambda that does nothing.
    aReferences(*zdEnsureRefIntegrityDescriptor(&dictionary));
    ASSERT_EQ(Database->TableBuild(false, u"Detail", u"", &dictionary, tsPersistent, false), 0u);
  }
  // The master, and a detail with one target-required reference to the
  // master's ById per field of aFields.
  void BuildRequiring(std::initializer_list<int32_t> aFields, std::u16string_view aPassword = u"") {
    // The references are added in the order of aFields, so a test can find them by that position
    // in the engine.
    BuildMaster(aPassword);
    BuildDetail([&](TzdRefIntegrityDescriptor& aRefInt) {
      for (int32_t field : aFields) AddReference(aRefInt, u"Master", u"ById", {{field}}, {kRequired});
    });
  }
  // A reference to aTable's index aIndex.
  static TzdReferenceDescriptor* AddReference(TzdRefIntegrityDescriptor& aRefInt, const std::u16string& aTable,
                                              const std::u16string& aIndex, std::initializer_list<TSource> aSources,
                                              std::initializer_list<TAction> aActions) {
    // A reference created without further arguments has a table target cursor, and the cast on the
    // next line depends on that.
    TzdReferenceDescriptor* reference = aRefInt.AddReference();
    static_cast<TzdTableTargetCursorDescriptor*>(reference->GetTargetCursor())->SetTableName(aTable);
    // A wrong index name or an unsuitable index is accepted here and noticed only when the
    // reference is prepared.
    reference->SetTargetIndex(aIndex);
    for (const TSource& source : aSources) {
      auto* descriptor = static_cast<TzdFieldSourceDescriptor*>(reference->AddSource());
      descriptor->SetFieldNumber(source.Field);
      descriptor->SetSkipOnNull(source.SkipOnNull);
    }
    for (const TAction& action : aActions) reference->AddAction(action.Class)->SetSkipOnNull(action.SkipOnNull);
    return reference;
  }
  TzdServerBaseCursor* Open(const std::u16string& aTable) {
    TzdAbstractCursor* cursor = nullptr;
    EXPECT_EQ(Database->CursorOpen(cursor, aTable, u"", omReadWrite, smShared, 0, false), 0u);
    // The fixture keeps the cursor and frees it in TearDown, so tests must not free it themselves.
    Cursors.push_back(cursor);
    return dynamic_cast<TzdServerBaseCursor*>(cursor);
  }
  // Makes a new engine for the cursor, which the fixture owns. The cast gives null when no engine
  // was made.
  TzdRefIntegrityEngine* EngineFor(TzdServerBaseCursor* aCursor) {
    TzdBaseRefIntegrityEngine* engine = TzdBaseRefIntegrityEngine::CreateFor(aCursor->GetTableDescriptor(), aCursor);
    Engines.emplace_back(engine);
    return dynamic_cast<TzdRefIntegrityEngine*>(engine);
  }
  // A detail record (-1: NULL).
  void* DetailRecord(TzdServerBaseCursor* aCursor, int32_t aId, int32_t aMasterId, int16_t aCode = -1) {
    void* record = aCursor->RecordBufferAlloc();
    Buffers.emplace_back(aCursor, record);
    const TzdFieldsDescriptor& fields = *aCursor->GetTableDescriptor()->GetFieldsDescriptor();
    // SetRecordField reads the value through a pointer, so the variable's type has to match the
    // field: 32 bits for Id and MasterId, 16 for Code.
    fields.SetRecordField(kDetailId, record, &aId);
    // A field that is not set keeps the NULL of the new buffer.
    if (aMasterId >= 0) fields.SetRecordField(kMasterId, record, &aMasterId);
    if (aCode >= 0) fields.SetRecordField(kCode, record, &aCode);
    return record;
  }
  // Sets field 0 and leaves the rest NULL. It also serves the Orders table, whose Id is field 0
  // too.
  void* MasterRecord(TzdServerBaseCursor* aCursor, int32_t aId) {
    void* record = aCursor->RecordBufferAlloc();
    Buffers.emplace_back(aCursor, record);
    aCursor->GetTableDescriptor()->GetFieldsDescriptor()->SetRecordField(0, record, &aId);
    return record;
  }
  void InsertMasters(TzdServerBaseCursor* aCursor, std::initializer_list<int32_t> aIds) {
    for (int32_t id : aIds) ASSERT_EQ(aCursor->RecordInsert(zdltNoLock, MasterRecord(aCursor, id)), 0u);
  }
  // Details of (Id, MasterId).
  void InsertDetails(TzdServerBaseCursor* aCursor, std::initializer_list<std::pair<int32_t, int32_t>> aDetails) {
    for (const auto& [id, master] : aDetails) {
      ASSERT_EQ(aCursor->RecordInsert(zdltNoLock, DetailRecord(aCursor, id, master)), 0u);
    }
  }
  // The MasterId of every detail in Id order (-1: NULL), read through a
  // cursor of its own.
  std::vector<int32_t> DetailMasters() {
    TzdServerBaseCursor* cursor = Open(u"Detail");
    // ById gives the details in Id order. An action that changes MasterId therefore does not
    // change the places in the result.
    EXPECT_EQ(cursor->SwitchToIndex(u"ById", -1, false), 0u);
    void* record = cursor->RecordBufferAlloc();
    std::vector<int32_t> masters;
    while (cursor->RecordGetNext(zdltNoLock, record) == 0) {
      bool isNull = false;
      int32_t master = -1;
      cursor->GetTableDescriptor()->GetFieldsDescriptor()->GetRecordField(kMasterId, record, isNull, &master);
      masters.push_back(isNull ? -1 : master);
    }
    // This buffer is not in the fixture's list, so it is freed here; the cursor is freed in
    // TearDown.
    cursor->RecordBufferFree(record);
    return masters;
  }
  // The arguments of a record event as the cursor gives them.
  struct TEvent {
    // Args points at Lock and RefNr inside this object. The event must stay in place until Notify
    // returns, and a copy would still point at the first one.
    TzdLockType Lock = zdltNoLock;
    int64_t RefNr = 0;
    std::vector<TzdNotifyArg> Args;
    // The order of the arguments depends on the action. A modify gives the new record first and
    // the old one second; an insert has the lock ahead of its record. Any other action leaves the
    // list empty.
    TEvent(TzdEngineAction aAction, const void* aRecord, const void* aOldRecord = nullptr) {
      const void* ref = &RefNr;
      if (aAction == eaRecordInsert) Args = {TzdNotifyArg(static_cast<const void*>(&Lock)), TzdNotifyArg(aRecord), TzdNotifyArg(ref)};
      if (aAction == eaRecordModify) Args = {TzdNotifyArg(aRecord), TzdNotifyArg(aOldRecord), TzdNotifyArg(false), TzdNotifyArg(ref)};
      if (aAction == eaRecordDelete) Args = {TzdNotifyArg(aRecord), TzdNotifyArg(ref)};
    }
  };
  // A template because tests notify the whole engine or a single reference.
  template <class TEngine>
  static uint32_t Notify(TEngine& aEngine, TzdEngineAction aAction, bool aBefore, const void* aRecord,
                         const void* aOldRecord = nullptr) {
    TEvent event(aAction, aRecord, aOldRecord);
    return aEngine.Notify(aAction, aBefore, event.Args);
  }
  // Sends the event that follows an insert, which is when the target-required action works.
  static uint32_t NotifyInsert(TzdRefIntegrityEngine& aEngine, const void* aRecord) {
    return Notify(aEngine, eaRecordInsert, false, aRecord);
  }
  // Gives the text as it was recorded, which may hold kzdOrgMarker where the message of the code
  // belongs.
  static std::u16string LastMessage() {
    uint32_t code = 0;
    std::u16string text;
    EzdBaseException::GetLastConvertedException(code, text);
    return text;
  }

  // Declared before Scope, which refers to it, and so destroyed after it.
  TzdosPowerCutFileSystem Disk;
  std::unique_ptr<TzdosFileSystemScope> Scope;
  TzdServerDatabase* Database = nullptr;
  std::vector<TzdAbstractCursor*> Cursors;
  // Each buffer is kept with its cursor, because only that cursor can free it.
  std::vector<std::pair<TzdAbstractCursor*, void*>> Buffers;
  std::vector<TzdRefIntPartPtr<TzdBaseRefIntegrityEngine>> Engines;
};

TEST_F(RefIntegrityTest, TheEngineIsBuiltFromTheDescriptorsAndRegistersTheActionsEvents) {
  BuildMaster();
  BuildDetail([](TzdRefIntegrityDescriptor& aRefInt) {
    AddReference(aRefInt, u"Master", u"ById", {{kMasterId}}, {kRequired});
    AddReference(aRefInt, u"Master", u"ById", {{kMasterId}}, {kBlockDelete});
  });
  TzdServerBaseCursor* master = Open(u"Master");
  EXPECT_EQ(TzdBaseRefIntegrityEngine::CreateFor(master->GetTableDescriptor(), master), nullptr)
      << "a table without references has no engine";
  // No action asked for nested transactions, so the flag is still off.
  EXPECT_FALSE(master->sbcUseNestedTransaction);

  TzdServerBaseCursor* detail = Open(u"Detail");
  // Cleared so that the check further down shows the new engine switching it on.
  detail->sbcUseNestedTransaction = false;
  TzdRefIntegrityEngine* engine = EngineFor(detail);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->GetReferenceCount(), 2);
  // The engine's sets unite those of its references: the required action wants the events after an
  // insert and after a modify, the block-delete action the one before a delete.
  EXPECT_EQ(engine->GetActions(false), zdEngineActionSet(eaRecordInsert) | zdEngineActionSet(eaRecordModify));
  EXPECT_EQ(engine->GetActions(true), zdEngineActionSet(eaRecordDelete));
  TzdReferenceEngine* required = engine->GetReference(0);
  EXPECT_EQ(required->GetActionsFor(eaRecordInsert, false).size(), 1u);
  EXPECT_EQ(required->GetActionsFor(eaRecordDelete, true).size(), 0u);
  EXPECT_EQ(engine->GetReference(1)->GetActionsFor(eaRecordDelete, true).size(), 1u);
  EXPECT_NE(dynamic_cast<TzdTableTargetCursorEngine*>(required->GetTargetCursorEngine()), nullptr);
  EXPECT_NE(dynamic_cast<TzdFieldSourceEngine*>(required->GetSource(0)), nullptr);
  EXPECT_NE(dynamic_cast<TzdTargetRequiredActionEngine*>(required->GetAction(0)), nullptr);
  // Every action but block-delete asks the writer for nested transactions.
  EXPECT_TRUE(detail->sbcUseNestedTransaction);
  // Making the engine stores the engine class it found on the action's descriptor.
  EXPECT_EQ(required->GetDescriptor()->GetAction(0)->GetCachedEngineClass(),
            &TzdTargetRequiredActionEngine::ClassInfo());

  // An event nobody wants opens nothing.
  EXPECT_EQ(engine->Notify(eaRecordGet, false, {}), 0u);
  // Insert is wanted only after the event, so the call before it returns 0 even with an empty
  // argument list.
  EXPECT_EQ(engine->Notify(eaRecordInsert, true, {}), 0u);
  // The target cursor opens on the first use and not when the engine is built.
  EXPECT_EQ(required->GetTargetCursorEngine()->PeekCursor(), nullptr);
  EXPECT_FALSE(required->GetPrepared());
}

TEST_F(RefIntegrityTest, AnEngineClassNobodyRegisteredIs15503) {
  BuildMaster();
  BuildDetail([](TzdRefIntegrityDescriptor&) {});
  TzdServerBaseCursor* detail = Open(u"Detail");
  TzdDataDictionary dictionary;
  TzdRefIntegrityDescriptor* refInt = zdEnsureRefIntegrityDescriptor(&dictionary);
  // The descriptor stands in a dictionary of its own and is passed straight to CreateFor, so no
  // table with an unusable reference has to be built.
  refInt->AddReference()->AddSource(&TzdUnknownSourceDescriptor::ClassInfo());
  try {
    // Runs to the end only if no exception comes, and then frees the unexpected engine before the
    // test fails.
    zdFree(TzdBaseRefIntegrityEngine::CreateFor(refInt, detail));
    FAIL() << "no engine for the source";
  } catch (const EzdBaseSourceEngineException& e) {
    EXPECT_EQ(e.GetErrorCode(), 15503u);
    EXPECT_EQ(e.GetErrorString(), u"Unknown Source engine: \"TzdUnknownSourceEngine\"");
  }
}

// One faulty reference and the error it must raise. An empty Message means that only the code is
// compared.
struct TPrepareCase {
  const char* Name;
  std::u16string Index;
  std::vector<int32_t> Sources;
  uint32_t Code;
  std::u16string Message;
};

TEST_F(RefIntegrityTest, PreparingOnFirstUseChecksTheTargetIndex) {
  const TPrepareCase cases[] = {
      {"no such index", u"Nope", {kMasterId}, 9997, u""},
      {"not a composite key", u"ByRef", {kMasterId}, 10023, u"A composite index is required"},
      {"more sources than key fields", u"ById", {kMasterId, kCode}, 10004,
       u"The reference descriptor has more fields than the target index."},
  };
  BuildMaster();
  BuildDetail([&](TzdRefIntegrityDescriptor& aRefInt) {
    for (const TPrepareCase& c : cases) {
      // The sources are added one by one below, since a vector cannot be passed as an initializer
      // list.
      TzdReferenceDescriptor* reference = AddReference(aRefInt, u"Master", c.Index, {}, {kRequired});
      for (int32_t field : c.Sources) static_cast<TzdFieldSourceDescriptor*>(reference->AddSource())->SetFieldNumber(field);
    }
  });
  TzdServerBaseCursor* detail = Open(u"Detail");
  TzdRefIntegrityEngine* engine = EngineFor(detail);
  const void* record = DetailRecord(detail, 1, 1, 1);
  // The references stand in the order of the cases, so one index serves both.
  for (int32_t i = 0; i < engine->GetReferenceCount(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    TzdReferenceEngine* reference = engine->GetReference(i);
    try {
      // Laid out like an insert, with the lock first and the record second. The lock pointer can
      // be null because preparing fails before an action runs.
      const TzdNotifyArg args[] = {TzdNotifyArg(static_cast<const void*>(nullptr)), TzdNotifyArg(record)};
      // Notifying the one reference keeps the three errors apart. The last case has two sources,
      // MasterId and Code, for the single key field of ById, which gives 10004.
      reference->Notify(eaRecordInsert, false, args);
      ADD_FAILURE() << "prepared";
    } catch (const EzdBaseRegisterableEngineException& e) {
      // A missing index already stops the target cursor's opening.
      EXPECT_EQ(e.GetErrorCode(), cases[i].Code);
      if (!cases[i].Message.empty()) {
        EXPECT_EQ(e.GetErrorString(), cases[i].Message);
      }
    }
    // A failed attempt must leave the reference unprepared, so that it does not pass for ready the
    // next time.
    EXPECT_FALSE(reference->GetPrepared());
    EXPECT_EQ(reference->GetTargetCursorEngine()->GetInUse(), 0) << "the use ends on the way out";
  }
}

TEST_F(RefIntegrityTest, TheTargetOpensWithTheSessionsPasswords) {
  BuildRequiring({kMasterId}, u"secret");
  // The session must not know the password, or the first Prepare would open the table.
  ASSERT_EQ(Session->PasswordRemoveAll(), 0u);
  TzdServerBaseCursor* detail = Open(u"Detail");
  TzdReferenceEngine* reference = EngineFor(detail)->GetReference(0);
  try {
    reference->Prepare();
    FAIL() << "opened without the password";
  } catch (const EzdBaseTargetCursorEngineException& e) {
    EXPECT_NE(e.GetErrorCode(), 0u);
    // Searching backwards from position 0 tests only the start of the text. The brackets after
    // Master are empty because the target did not open and its key fields are not known yet.
    EXPECT_EQ(e.GetErrorString().rfind(u"Referential Integrity Violation. Detail(MasterId) -> Master(): ", 0), 0u)
        << "the open error is decorated";
  }
  ASSERT_EQ(Session->PasswordAdd(u"secret"), 0u);
  // The same reference can be prepared after an earlier failure, once the password is there.
  reference->Prepare();
  EXPECT_TRUE(reference->GetPrepared());
  EXPECT_NE(reference->GetTargetCursorEngine()->PeekCursor(), nullptr);
}

TEST_F(RefIntegrityTest, ViolationsNameBothTablesAndTheirFields) {
  BuildRequiring({kMasterId});
  TzdServerBaseCursor* detail = Open(u"Detail");
  TzdReferenceEngine* reference = EngineFor(detail)->GetReference(0);
  // With the target open, the text can name its key field: Master(Id) and not Master().
  reference->Prepare();
  const std::u16string head = u"Referential Integrity Violation. Detail(MasterId) -> Master(Id): ";

  // Another code's text, or none, stands for the code's own message.
  EzdBaseException::SetLastConvertedException(10241, u"Record locked by someone");
  // The recorded text belongs to 10241 and not to 9733, so it is dropped. The marker takes its
  // place after the head.
  EXPECT_EQ(reference->DecorateError(9733), 9733u);
  EXPECT_EQ(LastMessage(), head + kzdOrgMarker);
  // An exception made with the same code picks up the recorded text and puts the code's own
  // message where the marker stood.
  EXPECT_EQ(EzdBaseException(9733).GetProcessedErrorString(), head + u"Master record missing.");
  // The failing operation's own text is kept.
  EzdBaseException::SetLastConvertedException(9729, u"Key violation on ById");
  reference->DecorateError(9729);
  EXPECT_EQ(LastMessage(), head + u"Key violation on ById");
}

TEST_F(RefIntegrityTest, SourcesConvertIntoTheTargetKeyField) {
  // Gives two references to the Int32 key of Master: number 0 from the Int16 Code and number 1
  // from the date Day.
  BuildRequiring({kCode, kDay});
  TzdServerBaseCursor* detail = Open(u"Detail");
  TzdRefIntegrityEngine* engine = EngineFor(detail);
  void* record = DetailRecord(detail, 1, -1, 7);
  const int32_t day = 700000;
  detail->GetTableDescriptor()->GetFieldsDescriptor()->SetRecordField(kDay, record, &day);
  TzdReferenceEngine* fromCode = engine->GetReference(0);
  fromCode->Prepare();
  const TzdFieldsDescriptor& masterFields = *fromCode->GetTargetFields();
  void* target = fromCode->GetTargetRecord(1);
  // Starts as true so that the check for false proves that SetValueTo wrote it.
  bool isNull = true;
  // Int16 into the Int32 key.
  EXPECT_EQ(fromCode->GetSource(0)->SetValueTo(vutRangeStart, target, record, isNull), 0u);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(masterFields.fsdGetFieldByIndexAsVariant(target, 0).AsInt64(), 7);
  // NULL into NULL.
  const void* empty = DetailRecord(detail, 2, -1);
  // The target record still holds the 7 from before, so this call has to clear the field and not
  // merely leave it alone.
  EXPECT_EQ(fromCode->GetSource(0)->SetValueTo(vutRangeStart, target, empty, isNull), 0u);
  EXPECT_TRUE(isNull);
  EXPECT_TRUE(masterFields.IsRecordFieldNull(0, target));
  // No converter from a date to an integer.
  TzdReferenceEngine* fromDay = engine->GetReference(1);
  fromDay->Prepare();
  // SetValueTo reports the failed conversion as a return code, while the engine's Notify raises it
  // as an exception.
  EXPECT_EQ(fromDay->GetSource(0)->SetValueTo(vutRangeStart, fromDay->GetTargetRecord(1), record, isNull), 10002u);
  // The last reference is checked first, so the conversion of Day stops the insert before Code = 7
  // is looked up.
  EXPECT_EQ(RaisedCode([&] { NotifyInsert(*engine, record); }), 10002u);
}

TEST_F(RefIntegrityTest, ACloseRequestWaitsUntilTheTargetIsNotInUse) {
  BuildRequiring({kMasterId});
  TzdServerBaseCursor* detail = Open(u"Detail");
  TzdReferenceEngine* reference = EngineFor(detail)->GetReference(0);
  TzdBaseTargetCursorEngine* target = reference->GetTargetCursorEngine();
  reference->Prepare();
  auto* cursor = dynamic_cast<TzdSqlAbstractCursor*>(target->PeekCursor());
  ASSERT_NE(cursor, nullptr);
  // The handler hangs on the target's cursor and lets others ask the engine to give that cursor
  // up.
  TzdInterfaceRef<IzdRequestCloseHandler> handler = cursor->sbcGetOnRequestClose();
  ASSERT_TRUE(handler);

  // Stands in for an action at work: until EndUse, a close request must leave the cursor and the
  // prepared state as they are.
  target->BeginUse();
  handler->RequestClose(nullptr);
  EXPECT_EQ(target->PeekCursor(), cursor) << "refused while in use";
  EXPECT_TRUE(reference->GetPrepared());
  target->EndUse();

  // Asked again with the target idle, the engine lets the cursor go. The reference loses its
  // prepared state with it, which makes the next Prepare open the target again.
  handler->RequestClose(nullptr);
  EXPECT_EQ(target->PeekCursor(), nullptr);
  EXPECT_FALSE(reference->GetPrepared());
  // The next use opens it again.
  reference->Prepare();
  EXPECT_NE(target->PeekCursor(), nullptr);
}

TEST_F(RefIntegrityTest, ADetailWithoutItsMasterIs9733AndCorruptsTheTransaction) {
  BuildRequiring({kMasterId});
  TzdServerBaseCursor* master = Open(u"Master");
  TzdServerBaseCursor* detail = Open(u"Detail");
  TzdRefIntegrityEngine* engine = EngineFor(detail);
  const void* record = DetailRecord(detail, 1, 5);
  TzdServerTransContext* context = detail->GetTransContext();
  // A transaction is opened by hand so that the test can see what a violation does to it.
  ASSERT_EQ(context->TransactionStart(false, false), 0u);
  // A missing master is reported as a return code and not as an exception.
  EXPECT_EQ(NotifyInsert(*engine, record), 9733u);
  EXPECT_EQ(LastMessage(), std::u16string(u"Referential Integrity Violation. Detail(MasterId) -> Master(Id): ") +
                               kzdOrgMarker);
  // Even if a caller ignored the 9733, the commit is refused and only the rollback is left.
  EXPECT_NE(context->TransactionCommit(), 0u) << "the transaction is corrupted";
  EXPECT_EQ(context->TransactionRollback(), 0u);

  InsertMasters(master, {5});
  // The same engine and record now pass, so the master is looked up afresh for each event.
  EXPECT_EQ(NotifyInsert(*engine, record), 0u);
  // A modify that moves the detail to a missing master.
  EXPECT_EQ(Notify(*engine, eaRecordModify, false, DetailRecord(detail, 1, 6), record), 9733u);
}

// The two skip flags of a reference and the result that an insert with a NULL MasterId must give.
struct TSkipCase {
  const char* Name;
  bool SourceSkips;
  bool ActionSkips;
  uint32_t Result;
};

TEST_F(RefIntegrityTest, ANullKeySkipsWhatSaysSo) {
  const TSkipCase cases[] = {
      {"the source skips the reference", true, false, 0},
      {"the action skips itself", false, true, 0},
      {"nothing skips: no master has a NULL key", false, false, 9733},
  };
  BuildMaster();
  BuildDetail([&](TzdRefIntegrityDescriptor& aRefInt) {
    // One reference is made for each case, in the same order, so the loop below can match them by
    // index.
    for (const TSkipCase& c : cases) {
      AddReference(aRefInt, u"Master", u"ById", {{kMasterId, c.SourceSkips}},
                   {{kRequired.Class, c.ActionSkips}});
    }
  });
  TzdServerBaseCursor* detail = Open(u"Detail");
  TzdRefIntegrityEngine* engine = EngineFor(detail);
  const void* record = DetailRecord(detail, 1, -1);
  for (int32_t i = 0; i < engine->GetReferenceCount(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    // Each reference is told by itself. Through the whole engine, the failure of the last one
    // would hide the other two.
    EXPECT_EQ(Notify(*engine->GetReference(i), eaRecordInsert, false, record), cases[i].Result);
  }
}

// Field MasterId = 5 belongs to the first reference and Code = 6 to the second. While both masters
// are missing, the message names Code; once 6 exists, it names MasterId; with 5 added, the insert
// passes.
TEST_F(RefIntegrityTest, TheLastReferenceIsCheckedFirst) {
  BuildRequiring({kMasterId, kCode});
  TzdServerBaseCursor* master = Open(u"Master");
  TzdServerBaseCursor* detail = Open(u"Detail");
  TzdRefIntegrityEngine* engine = EngineFor(detail);
  const void* record = DetailRecord(detail, 1, 5, 6);
  EXPECT_EQ(NotifyInsert(*engine, record), 9733u);
  EXPECT_NE(LastMessage().find(u"Detail(Code) -> Master(Id)"), std::u16string::npos) << "the second reference";
  InsertMasters(master, {6});
  EXPECT_EQ(NotifyInsert(*engine, record), 9733u);
  EXPECT_NE(LastMessage().find(u"Detail(MasterId) -> Master(Id)"), std::u16string::npos);
  InsertMasters(master, {5});
  EXPECT_EQ(NotifyInsert(*engine, record), 0u);
}

TEST_F(RefIntegrityTest, AMasterWithDetailsCannotBeDeleted) {
  BuildMaster(u"", [](TzdRefIntegrityDescriptor& aRefInt) {
    // The reference runs from the master to its details: the source is field 0, the master's Id,
    // and the target is the index on the details' MasterId.
    AddReference(aRefInt, u"Detail", u"ByMaster", {{0}}, {kBlockDelete});
  });
  BuildDetail([](TzdRefIntegrityDescriptor&) {});
  TzdServerBaseCursor* master = Open(u"Master");
  TzdServerBaseCursor* detail = Open(u"Detail");
  InsertDetails(detail, {{1, 1}, {2, 1}});
  TzdRefIntegrityEngine* engine = EngineFor(master);
  EXPECT_EQ(engine->GetActions(true), zdEngineActionSet(eaRecordDelete));
  EXPECT_EQ(engine->GetActions(false), 0u);
  EXPECT_FALSE(master->sbcUseNestedTransaction) << "a refusal before the delete needs no undo";
  // No master was inserted. The action takes the key from the event's record and looks only for
  // details, and two of them have master 1.
  EXPECT_EQ(Notify(*engine, eaRecordDelete, true, MasterRecord(master, 1)), 9734u);
  EXPECT_EQ(LastMessage(), std::u16string(u"Referential Integrity Violation. Master(Id) -> Detail(MasterId): ") +
                               kzdOrgMarker);
  // No detail has master 2, so the delete may go on.
  EXPECT_EQ(Notify(*engine, eaRecordDelete, true, MasterRecord(master, 2)), 0u);
  EXPECT_EQ(DetailMasters(), (std::vector<int32_t>{1, 1}));
}

TEST_F(RefIntegrityTest, AModifyThatKeepsTheKeyRunsNoAction) {
  BuildMaster(u"", [](TzdRefIntegrityDescriptor& aRefInt) {
    AddReference(aRefInt, u"Detail", u"ByMaster", {{0}}, {kBlockModify});
  });
  BuildDetail([](TzdRefIntegrityDescriptor&) {});
  TzdServerBaseCursor* master = Open(u"Master");
  InsertDetails(Open(u"Detail"), {{1, 1}});
  TzdRefIntegrityEngine* engine = EngineFor(master);
  // Has the Id of the old record and only another Name, so the key of the reference stays 1.
  void* renamed = MasterRecord(master, 1);
  master->GetTableDescriptor()->GetFieldsDescriptor()->fsdSetFieldByIndexAsVariant(renamed, 1,
                                                                                   TzdVariant::UString(u"renamed"));
  EXPECT_EQ(Notify(*engine, eaRecordModify, false, renamed, MasterRecord(master, 1)), 0u);
  // Here the Id goes from 1 to 2 while a detail still has 1, so the action runs and refuses.
  EXPECT_EQ(Notify(*engine, eaRecordModify, false, MasterRecord(master, 2), MasterRecord(master, 1)), 9734u);
}

TEST_F(RefIntegrityTest, CascadeModifyMovesEveryDetail) {
  BuildMaster(u"", [](TzdRefIntegrityDescriptor& aRefInt) {
    AddReference(aRefInt, u"Detail", u"ByMaster", {{0}}, {kCascadeModify});
  });
  BuildDetail([](TzdRefIntegrityDescriptor&) {});
  TzdServerBaseCursor* master = Open(u"Master");
  // Details 1, 3 and 4 belong to master 1. Rewriting one moves it out of the key range for 1, and
  // the next must still be found, which is why there is more than one.
  InsertDetails(Open(u"Detail"), {{1, 1}, {2, 2}, {3, 1}, {4, 1}});
  TzdRefIntegrityEngine* engine = EngineFor(master);
  EXPECT_TRUE(master->sbcUseNestedTransaction);
  // The new record with 10 comes first, the old one with 1 second. The old key finds the details
  // and the new one is written into them.
  EXPECT_EQ(Notify(*engine, eaRecordModify, false, MasterRecord(master, 10), MasterRecord(master, 1)), 0u);
  EXPECT_EQ(DetailMasters(), (std::vector<int32_t>{10, 2, 10, 10}));
}

TEST_F(RefIntegrityTest, ClearModifyEmptiesTheReferencingFields) {
  BuildMaster(u"", [](TzdRefIntegrityDescriptor& aRefInt) {
    AddReference(aRefInt, u"Detail", u"ByMaster", {{0}}, {kClearModify});
  });
  BuildDetail([](TzdRefIntegrityDescriptor&) {});
  TzdServerBaseCursor* master = Open(u"Master");
  InsertDetails(Open(u"Detail"), {{1, 1}, {2, 2}, {3, 1}});
  TzdRefIntegrityEngine* engine = EngineFor(master);
  // The old key 1 finds details 1 and 3, whose MasterId becomes NULL, shown as -1. The new key 10
  // is not written anywhere, and detail 2 keeps its master.
  EXPECT_EQ(Notify(*engine, eaRecordModify, false, MasterRecord(master, 10), MasterRecord(master, 1)), 0u);
  EXPECT_EQ(DetailMasters(), (std::vector<int32_t>{-1, 2, -1}));
}

TEST_F(RefIntegrityTest, ARelativeTargetIsANestedTableOfTheSameDefinition) {
  TzdDataDictionary dictionary;
  dictionary.GetFieldsDescriptor()->AddField(u"Id", u"", zdtInt32, 0, 0, false);
  dynamic_cast<TzdCompKeyDescriptor*>(
      dictionary.EnsureIndicesDescriptor()->AddIndex(u"ById", 0, idNone, u"")->GetKeyDescriptor())
      ->Add(0);
  TzdNestedTableDescriptor* lines = dictionary.GetTablesDescriptor()->AddTable(u"Lines");
  lines->GetFieldsDescriptor()->AddField(u"MasterId", u"", zdtInt32, 0, 0, false);
  lines->AddRecordDescriptor();
  dynamic_cast<TzdCompKeyDescriptor*>(
      lines->EnsureIndicesDescriptor()->AddIndex(u"ByMaster", 0, idAll, u"")->GetKeyDescriptor())
      ->Add(0);
  // The target class is given here because a reference would otherwise get a table target cursor.
  TzdReferenceDescriptor* reference =
      zdEnsureRefIntegrityDescriptor(&dictionary)->AddReference(nullptr, &TzdRelativeTargetCursorDescriptor::ClassInfo());
  // The target is named without its parent table. The cursor below and the error text call it
  // Orders:Lines.
  static_cast<TzdRelativeTargetCursorDescriptor*>(reference->GetTargetCursor())->SetTableName(u"Lines");
  reference->SetTargetIndex(u"ByMaster");
  static_cast<TzdFieldSourceDescriptor*>(reference->AddSource())->SetFieldNumber(0);
  reference->AddAction(kBlockDelete.Class);
  ASSERT_EQ(Database->TableBuild(false, u"Orders", u"", &dictionary, tsPersistent, false), 0u);

  TzdServerBaseCursor* orders = Open(u"Orders");
  TzdServerBaseCursor* lineCursor = Open(u"Orders:Lines");
  ASSERT_NE(lineCursor, nullptr);
  const int32_t master = 3;
  void* line = lineCursor->RecordBufferAlloc();
  Buffers.emplace_back(lineCursor, line);
  // Field 0 of the nested table is its MasterId, so this line belongs to order 3.
  lineCursor->GetTableDescriptor()->GetFieldsDescriptor()->SetRecordField(0, line, &master);
  ASSERT_EQ(lineCursor->RecordInsert(zdltNoLock, line), 0u);

  TzdRefIntegrityEngine* engine = EngineFor(orders);
  // Order 3 has a line and may not be deleted; order 4, asked about below, has none.
  EXPECT_EQ(Notify(*engine, eaRecordDelete, true, MasterRecord(orders, 3)), 9734u);
  EXPECT_EQ(LastMessage(), std::u16string(u"Referential Integrity Violation. Orders(Id) -> Orders:Lines(MasterId): ") +
                               kzdOrgMarker);
  EXPECT_EQ(Notify(*engine, eaRecordDelete, true, MasterRecord(orders, 4)), 0u);
}

// The default of MasterId, or a negative number for none, and the masters of the three details
// afterwards, with -1 for NULL.
struct TDefaultCase {
  const char* Name;
  int32_t Default;
  std::vector<int32_t> Masters;
};

class RefIntegrityDefaultTest : public RefIntegrityTest, public ::testing::WithParamInterface<TDefaultCase> {};

TEST_P(RefIntegrityDefaultTest, SetDefaultRewritesTheDetailsOfADeletedMaster) {
  BuildMaster(u"", [](TzdRefIntegrityDescriptor& aRefInt) {
    AddReference(aRefInt, u"Detail", u"ByMaster", {{0}}, {kSetDefaultDelete});
  });
  BuildDetail([](TzdRefIntegrityDescriptor&) {}, GetParam().Default);
  TzdServerBaseCursor* master = Open(u"Master");
  InsertDetails(Open(u"Detail"), {{1, 1}, {2, 2}, {3, 1}});
  TzdRefIntegrityEngine* engine = EngineFor(master);
  // The set-default action works after the delete, unlike block-delete, which has to refuse before
  // it.
  EXPECT_EQ(Notify(*engine, eaRecordDelete, false, MasterRecord(master, 1)), 0u);
  EXPECT_EQ(DetailMasters(), GetParam().Masters);
}

// Details 1 and 3 had the deleted master 1, so only the outer two numbers change; detail 2 keeps
// its 2. Detail has no reference of its own here, so the 7 is written although no such master
// exists.
INSTANTIATE_TEST_SUITE_P(Defaults, RefIntegrityDefaultTest,
                         ::testing::Values(TDefaultCase{"another key", 7, {7, 2, 7}},
                                           // The details stay in the range: done, no assertion.
                                           TDefaultCase{"the old key", 1, {1, 2, 1}},
                                           // Nothing to point at: no dangling reference.
                                           TDefaultCase{"no default", -1, {-1, 2, -1}}),
                         [](const auto& aInfo) {
                           std::string name = aInfo.param.Name;
                           // Test names may hold only letters, digits and underscores, so "another
                           // key" becomes "another_key". The cast is needed because isalnum is
                           // undefined for negative char values.
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// Through the cursors' own writes: each table cursor tells its engine.
class RefIntegrityWriteTest : public RefIntegrityTest {
 protected:
  // Sets up references in both directions, so a write on either table must respect the other: a
  // detail needs its master, a master with details cannot be deleted, and a new master key is
  // passed on.
  void SetUp() override {
    RefIntegrityTest::SetUp();
    BuildMaster(u"", [](TzdRefIntegrityDescriptor& aRefInt) {
      AddReference(aRefInt, u"Detail", u"ByMaster", {{0}}, {kBlockDelete, kCascadeModify});
    });
    BuildDetail([](TzdRefIntegrityDescriptor& aRefInt) {
      AddReference(aRefInt, u"Master", u"ById", {{kMasterId}}, {kRequired});
    });
    Master = Open(u"Master");
    Detail = Open(u"Detail");
    // ReadMaster looks masters up by Id, which needs this index to be the current one.
    ASSERT_EQ(Master->SwitchToIndex(u"ById", -1, false), 0u);
  }
  // The master cursor on the master aId; its record.
  void* ReadMaster(int32_t aId) {
    void* record = MasterRecord(Master, aId);
    // Sets the cursor just ahead of the record with this Id, and the read that follows makes it
    // the current record. RecordDelete and RecordModify then work on it.
    EXPECT_EQ(Master->SetToKey(skaEqualFirst, 1, 0, false, record), 0u);
    EXPECT_EQ(Master->RecordGetNext(zdltNoLock, record), 0u);
    return record;
  }

  TzdServerBaseCursor* Master = nullptr;
  TzdServerBaseCursor* Detail = nullptr;
};

// The actions asked the detail cursor for nested levels: the failed insert
// corrupts its own level, which the cursor rolls back with the record, and
// the caller's transaction goes on.
TEST_F(RefIntegrityWriteTest, InsertingADetailWithoutItsMasterFailsAndIsUndone) {
  TzdServerTransContext* context = Detail->GetTransContext();
  // The caller's own transaction surrounds the failing insert.
  ASSERT_EQ(context->TransactionStart(false, false), 0u);
  EXPECT_EQ(Detail->RecordInsert(zdltNoLock, DetailRecord(Detail, 1, 5)), 9733u);
  EXPECT_EQ(LastMessage(), std::u16string(u"Referential Integrity Violation. Detail(MasterId) -> Master(Id): ") +
                               kzdOrgMarker);
  // The commit succeeds, unlike the one after a bare engine call, because only the nested level
  // was spoiled.
  EXPECT_EQ(context->TransactionCommit(), 0u);
  // The refused detail must not have stayed in the table, even though the check runs after the
  // insert.
  EXPECT_TRUE(DetailMasters().empty());

  InsertMasters(Master, {5});
  EXPECT_EQ(Detail->RecordInsert(zdltNoLock, DetailRecord(Detail, 1, 5)), 0u);
  EXPECT_EQ(DetailMasters(), (std::vector<int32_t>{5}));
}

TEST_F(RefIntegrityWriteTest, BlockDeleteRefusesBeforeAnythingIsDeleted) {
  InsertMasters(Master, {1, 2});
  InsertDetails(Detail, {{1, 1}});
  void* record = ReadMaster(1);
  // Detail 1 points at master 1, so the event before the delete stops it.
  EXPECT_EQ(Master->RecordDelete(nullptr), 9734u);
  EXPECT_EQ(Master->RecordGet(zdltNoLock, record), 0u) << "the master is still there";
  EXPECT_EQ(DetailMasters(), (std::vector<int32_t>{1}));
  // Moves to master 2, which has no details, to show that the rule does not block other deletes.
  ReadMaster(2);
  EXPECT_EQ(Master->RecordDelete(nullptr), 0u);
}

TEST_F(RefIntegrityWriteTest, ChangingAMastersKeyMovesEveryDetail) {
  InsertMasters(Master, {1, 2});
  InsertDetails(Detail, {{1, 1}, {2, 2}, {3, 1}, {4, 1}});
  void* record = ReadMaster(1);
  const int32_t newId = 10;
  // Only Id changes in the record just read, from 1 to 10, which is the key that the details refer
  // to.
  Master->GetTableDescriptor()->GetFieldsDescriptor()->SetRecordField(0, record, &newId);
  // The cascade works after the master has its new key. Details require an existing master, and by
  // then 10 is there for them.
  EXPECT_EQ(Master->RecordModify(record, false), 0u);
  EXPECT_EQ(DetailMasters(), (std::vector<int32_t>{10, 2, 10, 10}));
}

}  // namespace
