// The referential-integrity engine over real tables: a master (Id, Name)
// and a detail (Id, MasterId, Code, Day) whose references the tests set up.
#include "engine/server/zdsrRefIntegrityEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/zdsrServerCursor.h"
#include "engine/server/zdsrServerEngine_Database.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/server/zdsrServerEngineEmbeddedTestSupport.h"

namespace {

using namespace zdtest;

// A source class nobody made an engine for.
class TzdUnknownSourceDescriptor : public TzdFieldSourceDescriptor {
 public:
  // The declaration gives the class its own ClassInfo, which a test hands to AddSource. The class
  // name counts too: the expected error text names TzdUnknownSourceEngine, which is this name with
  // "Descriptor" replaced by "Engine".
  ZD_DECLARE_CLASS(TzdUnknownSourceDescriptor, TzdFieldSourceDescriptor)
  using TzdFieldSourceDescriptor::TzdFieldSourceDescriptor;
};

// The detail's fields.
enum : int32_t { kDetailId, kMasterId, kCode, kDay };

// One source for AddReference. As an aggregate it can be written {kMasterId}, which leaves
// SkipOnNull false; in a call such as {{kMasterId}} the outer braces are the list and the inner
// ones the source.
struct TSource {
  int32_t Field;
  bool SkipOnNull = false;
};

// One action for AddReference. The class info decides which action descriptor the reference
// creates, and the pointer refers to static class data that is not owned here.
struct TAction {
  const TzdDictionaryItemClassInfo* Class;
  bool SkipOnNull = false;
};

// Holds what a test opens until TearDown. The helpers return plain pointers, but the cursors,
// buffers and engines behind them belong to the vectors below, so a test must not free them
// itself.
class RefIntegrityTest : public EmbeddedFixture {
 protected:
  // The folder must exist and Scope must have put Disk in place before the base set-up runs, so
  // that what it starts already works on this file system. The database comes last because it is
  // opened through Session.
  void SetUp() override {
    Disk.AddDirectory("/db");
    Scope = std::make_unique<TzdosFileSystemScope>(Disk);
    EmbeddedFixture::SetUp();
    TzdAbstractDatabase* database = nullptr;
    ASSERT_EQ(Session->DatabaseOpen(database, u"Path", u"/db", nullptr, omReadWrite, smShared, 0), 0u);
    Database = static_cast<TzdServerDatabase*>(database);
  }
  // Takes things down against the order in which they depend on each other: engines were made for
  // cursors, buffers are freed by the cursor that allocated them, and cursors belong to the
  // database. Scope goes last, so the base tear-down still runs on Disk.
  void TearDown() override {
    Engines.clear();
    // Each pair keeps the allocating cursor beside its buffer, which is why this loop must run
    // before the cursors are freed.
    for (auto it = Buffers.rbegin(); it != Buffers.rend(); ++it) it->first->RecordBufferFree(it->second);
    for (auto it = Cursors.rbegin(); it != Cursors.rend(); ++it) (*it)->Free();
    zdFree(Database);
    EmbeddedFixture::TearDown();
    Scope.reset();
  }

  // Master: Id, Name; the unique index ById, and ByRef whose key is the
  // record reference (not a composite key).
  void BuildMaster(std::u16string_view aPassword = u"") {
    // The dictionary lives only for this call; tests later open the table by name from what
    // TableBuild stored.
    TzdDataDictionary dictionary;
    dictionary.GetFieldsDescriptor()->AddField(u"Id", u"", zdtInt32, 0, 0, false);
    dictionary.GetFieldsDescriptor()->AddField(u"Name", u"", zdtWideString, 20, 0, false);
    TzdMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
    dynamic_cast<TzdCompKeyDescriptor*>(indices->AddIndex(u"ById", 0, idNone, u"")->GetKeyDescriptor())->Add(0);
    // Naming a key descriptor class replaces the composite key that AddIndex creates by default.
    // PreparingOnFirstUseChecksTheTargetIndex points a reference at this index to get error 10023.
    indices->AddIndex(u"ByRef", 0, idNone, u"", &TzdRefKeyDescriptor::ClassInfo());
    // ASSERT_EQ returns from this helper alone. After a failed build the calling test still goes
    // on to its next statement.
    ASSERT_EQ(Database->TableBuild(false, u"Master", aPassword, &dictionary, tsPersistent, false), 0u);
  }
  // Detail: Id, MasterId, Code (Int16), Day (Date); the index ById; the
  // references aReferences adds.
  void BuildDetail(const std::function<void(TzdRefIntegrityDescriptor&)>& aReferences) {
    TzdDataDictionary dictionary;
    TzdFieldsDescriptor& fields = *dictionary.GetFieldsDescriptor();
    fields.AddField(u"Id", u"", zdtInt32, 0, 0, false);
    fields.AddField(u"MasterId", u"", zdtInt32, 0, 0, false);
    fields.AddField(u"Code", u"", zdtInt16, 0, 0, false);
    fields.AddField(u"Day", u"", zdtDate, 0, 0, false);
    TzdMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
    dynamic_cast<TzdCompKeyDescriptor*>(indices->AddIndex(u"ById", 0, idNone, u"")->GetKeyDescriptor())->Add(0);
    // The callback must fill the descriptor before TableBuild, because the table is built from the
    // dictionary as it stands then. An empty callback gives a table with no references.
    aReferences(*zdEnsureRefIntegrityDescriptor(&dictionary));
    ASSERT_EQ(Database->TableBuild(false, u"Detail", u"", &dictionary, tsPersistent, false), 0u);
  }
  // A reference to aTable's index aIndex.
  static TzdReferenceDescriptor* AddReference(TzdRefIntegrityDescriptor& aRefInt, const std::u16string& aTable,
                                              const std::u16string& aIndex, std::initializer_list<TSource> aSources,
                                              std::initializer_list<TAction> aActions) {
    TzdReferenceDescriptor* reference = aRefInt.AddReference();
    // The cast is unchecked and relies on a new reference having a table target cursor by default.
    // The same holds below for AddSource, which without a class argument is taken to create a
    // field source.
    static_cast<TzdTableTargetCursorDescriptor*>(reference->GetTargetCursor())->SetTableName(aTable);
    reference->SetTargetIndex(aIndex);
    for (const TSource& source : aSources) {
      auto* descriptor = static_cast<TzdFieldSourceDescriptor*>(reference->AddSource());
      descriptor->SetFieldNumber(source.Field);
      descriptor->SetSkipOnNull(source.SkipOnNull);
    }
    for (const TAction& action : aActions) reference->AddAction(action.Class)->SetSkipOnNull(action.SkipOnNull);
    return reference;
  }
  // Uses EXPECT_EQ since ASSERT_EQ cannot be used in a function that returns a value. The result
  // is null if the open fails or the cursor is of another class, so a failed open shows up at the
  // caller's first use.
  TzdServerBaseCursor* Open(const std::u16string& aTable) {
    TzdAbstractCursor* cursor = nullptr;
    EXPECT_EQ(Database->CursorOpen(cursor, aTable, u"", omReadWrite, smShared, 0, false), 0u);
    Cursors.push_back(cursor);
    return dynamic_cast<TzdServerBaseCursor*>(cursor);
  }
  // CreateFor returns null for a table without references, and then so does this method. Otherwise
  // the engine stays in Engines, and the returned pointer is valid until TearDown clears that
  // vector.
  TzdRefIntegrityEngine* EngineFor(TzdServerBaseCursor* aCursor) {
    TzdBaseRefIntegrityEngine* engine = TzdBaseRefIntegrityEngine::CreateFor(aCursor->GetTableDescriptor(), aCursor);
    Engines.emplace_back(engine);
    return dynamic_cast<TzdRefIntegrityEngine*>(engine);
  }
  // A detail record (-1: NULL).
  void* DetailRecord(TzdServerBaseCursor* aCursor, int32_t aId, int32_t aMasterId, int16_t aCode = -1) {
    // Fields that get no value below are expected to be NULL in a fresh buffer. Day is not set
    // here at all; a test that needs it writes it into the returned record.
    void* record = aCursor->RecordBufferAlloc();
    Buffers.emplace_back(aCursor, record);
    const TzdFieldsDescriptor& fields = *aCursor->GetTableDescriptor()->GetFieldsDescriptor();
    // SetRecordField reads the value through an untyped address, so the variable's width must
    // match the field: int32_t for Id and MasterId, int16_t for Code.
    fields.SetRecordField(kDetailId, record, &aId);
    if (aMasterId >= 0) fields.SetRecordField(kMasterId, record, &aMasterId);
    if (aCode >= 0) fields.SetRecordField(kCode, record, &aCode);
    return record;
  }
  // The insert notification of aRecord.
  static uint32_t NotifyInsert(TzdRefIntegrityEngine& aEngine, const void* aRecord) {
    // The arguments carry addresses, not values, so these constants are static and stay valid
    // however long the engine looks at them.
    static const TzdLockType kNoLock = zdltNoLock;
    static const int64_t kNoRecord = 0;
    // The order is fixed: lock type, record, record number. The record must be the second
    // argument, as it also is where a test notifies a reference directly.
    const TzdNotifyArg args[] = {TzdNotifyArg(static_cast<const void*>(&kNoLock)), TzdNotifyArg(aRecord),
                                 TzdNotifyArg(static_cast<const void*>(&kNoRecord))};
    return aEngine.Notify(eaRecordInsert, false, args);
  }
  static std::u16string LastMessage() {
    uint32_t code = 0;
    std::u16string text;
    EzdBaseException::GetLastConvertedException(code, text);
    return text;
  }

  // Declared before Scope so that it is destroyed after it, since Scope was built on a reference
  // to Disk. This matters if SetUp fails half way or TearDown does not reach its end.
  TzdosPowerCutFileSystem Disk;
  std::unique_ptr<TzdosFileSystemScope> Scope;
  TzdServerDatabase* Database = nullptr;
  std::vector<TzdAbstractCursor*> Cursors;
  std::vector<std::pair<TzdAbstractCursor*, void*>> Buffers;
  std::vector<TzdRefIntPartPtr<TzdBaseRefIntegrityEngine>> Engines;
};

const TAction kRequired{&TzdTargetRequiredActionDescriptor::ClassInfo()};
const TAction kBlockDelete{&TzdBlockDeleteActionDescriptor::ClassInfo()};

TEST_F(RefIntegrityTest, TheEngineIsBuiltFromTheDescriptorsAndRegistersTheActionsEvents) {
  BuildMaster();
  BuildDetail([](TzdRefIntegrityDescriptor& aRefInt) {
    // Both references share target and source and differ in their action, so the checks below can
    // tell the engine's combined event set from what each single reference wants.
    AddReference(aRefInt, u"Master", u"ById", {{kMasterId}}, {kRequired});
    AddReference(aRefInt, u"Master", u"ById", {{kMasterId}}, {kBlockDelete});
  });
  TzdServerBaseCursor* master = Open(u"Master");
  EXPECT_EQ(TzdBaseRefIntegrityEngine::CreateFor(master->GetTableDescriptor(), master), nullptr)
      << "a table without references has no engine";
  EXPECT_FALSE(master->sbcUseNestedTransaction);

  TzdServerBaseCursor* detail = Open(u"Detail");
  // Cleared by hand so that a true value further down can only come from building the engine.
  detail->sbcUseNestedTransaction = false;
  TzdRefIntegrityEngine* engine = EngineFor(detail);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->GetReferenceCount(), 2);
  // The engine's set is the union over its references. With false it holds insert and modify, from
  // the required action; with true it holds delete, from the block-delete action.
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
  EXPECT_EQ(required->GetDescriptor()->GetAction(0)->GetCachedEngineClass(),
            &TzdTargetRequiredActionEngine::ClassInfo());

  // An event nobody wants opens nothing.
  EXPECT_EQ(engine->Notify(eaRecordGet, false, {}), 0u);
  // Insert is wanted with false but not with true, so this call must return before it reads the
  // arguments, of which there are none. The checks after it show that the target cursor is opened
  // on demand, not when the engine is built.
  EXPECT_EQ(engine->Notify(eaRecordInsert, true, {}), 0u);
  EXPECT_EQ(required->GetTargetCursorEngine()->PeekCursor(), nullptr);
  EXPECT_FALSE(required->GetPrepared());
}

TEST_F(RefIntegrityTest, AnEngineClassNobodyRegisteredIs15503) {
  BuildMaster();
  // The stored table has no references. Its cursor merely serves as the owner for an engine built
  // from the separate dictionary below, whose descriptor goes straight to CreateFor.
  BuildDetail([](TzdRefIntegrityDescriptor&) {});
  TzdServerBaseCursor* detail = Open(u"Detail");
  TzdDataDictionary dictionary;
  TzdRefIntegrityDescriptor* refInt = zdEnsureRefIntegrityDescriptor(&dictionary);
  refInt->AddReference()->AddSource(&TzdUnknownSourceDescriptor::ClassInfo());
  try {
    // zdFree takes the result so that an engine created against expectation is released before
    // FAIL reports it.
    zdFree(TzdBaseRefIntegrityEngine::CreateFor(refInt, detail));
    FAIL() << "no engine for the source";
  } catch (const EzdBaseSourceEngineException& e) {
    EXPECT_EQ(e.GetErrorCode(), 15503u);
    EXPECT_EQ(e.GetErrorString(), u"Unknown Source engine: \"TzdUnknownSourceEngine\"");
  }
}

// One row per faulty reference. An empty Message means that the error text is not compared, only
// the code.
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
  // Adds one reference per row in the order of the rows, so reference i of the engine belongs to
  // cases[i]. The sources are added one by one because a vector cannot be passed as an
  // initializer_list.
  BuildDetail([&](TzdRefIntegrityDescriptor& aRefInt) {
    for (const TPrepareCase& c : cases) {
      TzdReferenceDescriptor* reference = AddReference(aRefInt, u"Master", c.Index, {}, {kRequired});
      for (int32_t field : c.Sources) static_cast<TzdFieldSourceDescriptor*>(reference->AddSource())->SetFieldNumber(field);
    }
  });
  TzdServerBaseCursor* detail = Open(u"Detail");
  TzdRefIntegrityEngine* engine = EngineFor(detail);
  const void* record = DetailRecord(detail, 1, 1, 1);
  for (int32_t i = 0; i < engine->GetReferenceCount(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    TzdReferenceEngine* reference = engine->GetReference(i);
    try {
      // Notifying each reference directly, not the whole engine, keeps one failure from hiding the
      // next. In the third row two sources, MasterId and Code, meet the single key field Id of
      // ById, which gives 10004.
      const TzdNotifyArg args[] = {TzdNotifyArg(static_cast<const void*>(nullptr)), TzdNotifyArg(record)};
      reference->Notify(eaRecordInsert, false, args);
      ADD_FAILURE() << "prepared";
    } catch (const EzdBaseRegisterableEngineException& e) {
      // A missing index already stops the target cursor's opening.
      EXPECT_EQ(e.GetErrorCode(), cases[i].Code);
      if (!cases[i].Message.empty()) EXPECT_EQ(e.GetErrorString(), cases[i].Message);
    }
    // An exception must leave the reference unprepared and its use count back at 0; a count left
    // above 0 would make the target refuse later close requests.
    EXPECT_FALSE(reference->GetPrepared());
    EXPECT_EQ(reference->GetTargetCursorEngine()->GetInUse(), 0) << "the use ends on the way out";
  }
}

TEST_F(RefIntegrityTest, TheTargetOpensWithTheSessionsPasswords) {
  BuildMaster(u"secret");
  BuildDetail([](TzdRefIntegrityDescriptor& aRefInt) {
    AddReference(aRefInt, u"Master", u"ById", {{kMasterId}}, {kRequired});
  });
  // Drops whatever passwords the session holds, so the first Prepare has to fail. Detail was built
  // without a password and still opens.
  ASSERT_EQ(Session->PasswordRemoveAll(), 0u);
  TzdServerBaseCursor* detail = Open(u"Detail");
  TzdReferenceEngine* reference = EngineFor(detail)->GetReference(0);
  try {
    reference->Prepare();
    FAIL() << "opened without the password";
  } catch (const EzdBaseTargetCursorEngineException& e) {
    EXPECT_NE(e.GetErrorCode(), 0u);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The brackets after Master are empty because the target never opened; once it is prepared the
    // text reads Master(Id).
    EXPECT_EQ(e.GetErrorString().rfind(u"Referential Integrity Violation. Detail(MasterId) -> Master(): ", 0), 0u)
        << "the open error is decorated";
  }
  ASSERT_EQ(Session->PasswordAdd(u"secret"), 0u);
  // The failed attempt must not stick: the same reference prepares once the password is there.
  reference->Prepare();
  EXPECT_TRUE(reference->GetPrepared());
  EXPECT_NE(reference->GetTargetCursorEngine()->PeekCursor(), nullptr);
}

TEST_F(RefIntegrityTest, ViolationsNameBothTablesAndTheirFields) {
  BuildMaster();
  BuildDetail([](TzdRefIntegrityDescriptor& aRefInt) {
    AddReference(aRefInt, u"Master", u"ById", {{kMasterId}}, {kRequired});
  });
  TzdServerBaseCursor* detail = Open(u"Detail");
  TzdReferenceEngine* reference = EngineFor(detail)->GetReference(0);
  reference->Prepare();
  const std::u16string head = u"Referential Integrity Violation. Detail(MasterId) -> Master(Id): ";

  // Another code's text, or none, stands for the code's own message.
  EzdBaseException::SetLastConvertedException(10241, u"Record locked by someone");
  // The last text belongs to 10241, not 9733, so it is dropped. The marker takes its place, and an
  // exception built for 9733 later turns the marker into that code's own message.
  EXPECT_EQ(reference->DecorateError(9733), 9733u);
  EXPECT_EQ(LastMessage(), head + kzdOrgMarker);
  EXPECT_EQ(EzdBaseException(9733).GetProcessedErrorString(), head + u"Master record missing.");
  // The failing operation's own text is kept.
  EzdBaseException::SetLastConvertedException(9729, u"Key violation on ById");
  // Here the stored code and the decorated code are both 9729, so the text is kept behind the
  // head.
  reference->DecorateError(9729);
  EXPECT_EQ(LastMessage(), head + u"Key violation on ById");
}

TEST_F(RefIntegrityTest, SourcesConvertIntoTheTargetKeyField) {
  BuildMaster();
  BuildDetail([](TzdRefIntegrityDescriptor& aRefInt) {
    AddReference(aRefInt, u"Master", u"ById", {{kCode}}, {kRequired});
    AddReference(aRefInt, u"Master", u"ById", {{kDay}}, {kRequired});
  });
  TzdServerBaseCursor* detail = Open(u"Detail");
  TzdRefIntegrityEngine* engine = EngineFor(detail);
  void* record = DetailRecord(detail, 1, -1, 7);
  const int32_t day = 700000;
  // Day gets a value so that the error expected below comes from the conversion and not from an
  // empty field.
  detail->GetTableDescriptor()->GetFieldsDescriptor()->SetRecordField(kDay, record, &day);
  TzdReferenceEngine* fromCode = engine->GetReference(0);
  fromCode->Prepare();
  const TzdFieldsDescriptor& masterFields = *fromCode->GetTargetFields();
  void* target = fromCode->GetTargetRecord(1);
  // Starts as the opposite of the expected result, so the check proves that SetValueTo wrote it.
  bool isNull = true;
  // Int16 into the Int32 key.
  EXPECT_EQ(fromCode->GetSource(0)->SetValueTo(vutRangeStart, target, record, isNull), 0u);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(masterFields.fsdGetFieldByIndexAsVariant(target, 0).AsInt64(), 7);
  // NULL into NULL.
  const void* empty = DetailRecord(detail, 2, -1);
  // Reuses the target record that still holds 7. The NULL source must therefore clear the key
  // field; leaving it alone would look up the previous record's key.
  EXPECT_EQ(fromCode->GetSource(0)->SetValueTo(vutRangeStart, target, empty, isNull), 0u);
  EXPECT_TRUE(isNull);
  EXPECT_TRUE(masterFields.IsRecordFieldNull(0, target));
  // No converter from a date to an integer.
  TzdReferenceEngine* fromDay = engine->GetReference(1);
  fromDay->Prepare();
  EXPECT_EQ(fromDay->GetSource(0)->SetValueTo(vutRangeStart, fromDay->GetTargetRecord(1), record, isNull), 10002u);
  // SetValueTo reports the failure as a return value, while the engine's notification raises the
  // same code as an exception.
  EXPECT_EQ(RaisedCode([&] { NotifyInsert(*engine, record); }), 10002u);
}

TEST_F(RefIntegrityTest, ACloseRequestWaitsUntilTheTargetIsNotInUse) {
  BuildMaster();
  BuildDetail([](TzdRefIntegrityDescriptor& aRefInt) {
    AddReference(aRefInt, u"Master", u"ById", {{kMasterId}}, {kRequired});
  });
  TzdServerBaseCursor* detail = Open(u"Detail");
  TzdReferenceEngine* reference = EngineFor(detail)->GetReference(0);
  TzdBaseTargetCursorEngine* target = reference->GetTargetCursorEngine();
  reference->Prepare();
  auto* cursor = dynamic_cast<TzdSqlAbstractCursor*>(target->PeekCursor());
  ASSERT_NE(cursor, nullptr);
  // The handler is what others use to ask this cursor to go. It is held by a reference of its own,
  // because it is called again after the first request.
  TzdInterfaceRef<IzdRequestCloseHandler> handler = cursor->sbcGetOnRequestClose();
  ASSERT_TRUE(handler);

  // Stands in for an operation that is working on the target. Each BeginUse needs its EndUse, or
  // the cursor could not be closed on request.
  target->BeginUse();
  handler->RequestClose(nullptr);
  EXPECT_EQ(target->PeekCursor(), cursor) << "refused while in use";
  EXPECT_TRUE(reference->GetPrepared());
  target->EndUse();

  // With the use count back at 0 the request succeeds and the cursor pointer must not be used any
  // more. The reference loses its prepared state with it, which makes the next Prepare open a new
  // cursor.
  handler->RequestClose(nullptr);
  EXPECT_EQ(target->PeekCursor(), nullptr);
  EXPECT_FALSE(reference->GetPrepared());
  // The next use opens it again.
  reference->Prepare();
  EXPECT_NE(target->PeekCursor(), nullptr);
}

}  // namespace
