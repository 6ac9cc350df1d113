// The server object model: options, extenders and monitors, identifiers,
// Close, interfaces by name, and the storage layer's BLOB handlers as
// server objects.
#include "engine/server/objects/zdsdServerEngine_Objects.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/server/tables/zdsrBlobHandlerPassthrough.h"
#include "engine/storage/blob/zdseBlobEngineSimple.h"
#include "tests/engine/server/zdsdServerEngineTestSupport.h"

namespace {

using namespace zdtest;

// An object outside any session that reaches its engine itself (as folders
// and tables do).
class TTestObject : public TzdLockedOptionsExtendableServerObject {
 public:
  ZD_CLASS_NAME(TTestObject)
  TTestObject(TzdExtendableServerObject* aParent, TzdServerObjectEngine* aEngine)
      : TzdLockedOptionsExtendableServerObject(aParent), toEngine(aEngine) {}
  // With no session above it to lead to the engine, the object answers with the engine it was
  // given.
  TzdServerObjectEngine* asoGetServerEngine() override { return toEngine; }
  // Each change is kept as "name=value" in the order of the calls; an option that was removed
  // shows as "name=" with nothing behind it.
  std::vector<std::u16string> Changes;

 protected:
  void esoOptionChanged(std::u16string_view aName, std::u16string_view aValue) override {
    Changes.push_back(std::u16string(aName) + u"=" + std::u16string(aValue));
  }

 private:
  TzdServerObjectEngine* toEngine = nullptr;
};

// One notification as an extender received it. Argument is the first argument as an object, or
// null when the notification carried none.
struct TNotice {
  TzdEngineAction Action;
  bool Before;
  TzdPersistent* Argument;
};

// Records each notification that reaches it and can refuse one chosen action in one chosen phase.
class TTestExtender : public TzdBaseEngineExtender {
 public:
  ZD_CLASS_NAME(TTestExtender)
  using TzdBaseEngineExtender::TzdBaseEngineExtender;
  uint32_t Notify(TzdEngineAction aAction, bool aBefore, TzdNotifyArgs aArgs) override {
    Notices.push_back(TNotice{aAction, aBefore, aArgs.empty() ? nullptr : aArgs[0].AsObject()});
    // The notice is recorded before this check, so a refused action still appears in the list.
    // While VetoCode is 0, even a match refuses nothing.
    if (aAction == VetoAction && aBefore == VetoBefore) return VetoCode;
    return 0;
  }
  void PrepareDestroy() override { ++Prepared; }
  std::vector<TNotice> Notices;
  TzdEngineAction VetoAction = eaAliasAdd;
  bool VetoBefore = true;
  uint32_t VetoCode = 0;
  int Prepared = 0;
};

// Attaches an extender to every object of its engine.
class TTestMonitor : public TzdBaseEngineMonitor {
 public:
  ZD_CLASS_NAME(TTestMonitor)
  using TzdBaseEngineMonitor::TzdBaseEngineMonitor;
  void ExtendableObjectCreated(TzdExtendableServerObject* aObject) override {
    // The settings are copied from the monitor when the object appears, so a test has to set them
    // on the monitor before it makes the object. Changing the monitor later does not reach
    // extenders that already exist. The copy is made before the object's eaCreate notice arrives,
    // which is what lets a veto on creation take effect.
    TTestExtender* extender = zdCreate<TTestExtender>(this, aObject, Actions);
    extender->VetoAction = VetoAction;
    extender->VetoBefore = VetoBefore;
    extender->VetoCode = VetoCode;
    // Entries are not taken out when an object goes. The size therefore counts the objects heard
    // of so far, and an older pointer may no longer be valid.
    Extenders.push_back(extender);
  }
  void ExtendableObjectDestroyed(TzdExtendableServerObject*) override { ++Destroyed; }
  void bemServerEngineStopping() override { ++EngineStopping; }
  // With the default of 0 the extenders are not restricted and hear of creation, children and
  // destruction. A set made with zdEngineActionSet narrows them to its actions.
  TzdEngineActions Actions = 0;
  TzdEngineAction VetoAction = eaAliasAdd;
  bool VetoBefore = true;
  uint32_t VetoCode = 0;
  std::vector<TTestExtender*> Extenders;
  int Destroyed = 0;
  int EngineStopping = 0;
};

// Adds an active monitor to the engine fixture, so that objects made in a test are extended
// without further steps.
class ObjectModelTest : public EngineFixture {
 protected:
  using TObjectPtr = std::unique_ptr<TTestObject, TzdFreeDeleter>;
  // Makes an object outside any session, owned by the returned pointer. A parent must be declared
  // before its child, so that the child is destroyed first.
  TObjectPtr MakeObject(TTestObject* aParent = nullptr) {
    return TObjectPtr(zdCreate<TTestObject>(aParent, Engine.get()));
  }

  void SetUp() override {
    EngineFixture::SetUp();
    Monitor.reset(zdCreate<TTestMonitor>(nullptr));
    // The monitor is tied to the engine before it is started, since starting is what makes it take
    // part in the engine's work.
    Monitor->SetServerEngine(Engine.get());
    Monitor->SetActive(true);
    ASSERT_EQ(Monitor->GetState(), zdsStarted);
  }
  void TearDown() override {
    // The session goes first, while the monitor and the extenders on its objects still exist. The
    // pointer is then cleared so that the base fixture does not free the session again.
    zdFree(Session);
    Session = nullptr;
    // The monitor must leave before the base fixture takes down the engine it is linked to.
    Monitor.reset();
    EngineFixture::TearDown();
  }
  std::unique_ptr<TTestMonitor, TzdFreeDeleter> Monitor;
};

// ---------------------------------------------------------------------------
// Options

TEST_F(ObjectModelTest, AnOptionSetEmptyIsGoneAndTheParentsValueShows) {
  TObjectPtr parent = MakeObject();
  TObjectPtr child = MakeObject(parent.get());
  std::u16string value;
  EXPECT_EQ(parent->OptionSet(u"Mode", u"fast"), 0u);
  EXPECT_EQ(child->OptionSet(u"mode", u"slow"), 0u);
  // The child's own value hides the parent's "fast", although the three spellings of the name all
  // differ.
  EXPECT_EQ(child->OptionGetEffective(u"MODE", value), 0u);
  EXPECT_EQ(value, u"slow") << "names ignore letter case";
  EXPECT_EQ(child->OptionSet(u"Mode", u""), 0u);
  // After being set empty, the option counts as not found (8712) on the child itself, while the
  // effective lookup below goes on to the parent.
  EXPECT_EQ(child->OptionGet(u"Mode", value), 8712u);
  EXPECT_EQ(value, u"") << "the output is cleared";
  EXPECT_EQ(child->OptionGetEffective(u"Mode", value), 0u);
  EXPECT_EQ(value, u"fast");
  // There is nothing left on the child to clear, which is answered with 8712 rather than with
  // success.
  EXPECT_EQ(child->OptionClear(u"Mode"), 8712u);
  EXPECT_EQ(parent->OptionClear(u"Mode"), 0u);
  EXPECT_EQ(child->OptionGetEffective(u"Mode", value), 8712u);
  // The names appear as they were spelled in each call. The failed OptionClear left no entry on
  // the child, whereas the parent's second entry comes from its successful one.
  EXPECT_EQ(child->Changes, (std::vector<std::u16string>{u"mode=slow", u"Mode="}));
  EXPECT_EQ(parent->Changes, (std::vector<std::u16string>{u"Mode=fast", u"Mode="}));
}

// A value kept from a lookup stays right while the option generation
// stands. It moves when an object goes that had options of its own or that
// a lookup went through (the chain or the kept key changes); an object that
// neither had options nor was asked changes no kept value and goes without
// moving it.
TEST_F(ObjectModelTest, TheOptionGenerationMovesWhenAnObjectALookupMaySeeGoes) {
  TObjectPtr root = MakeObject();
  ASSERT_EQ(root->OptionSet(u"Mode", u"fast"), 0u);
  std::u16string value;
  // Takes the object by value, so the caller gives it up. The generation is read while the object
  // is still alive and compared after it has gone, which leaves out any movement caused by earlier
  // calls such as OptionSet.
  const auto movesWhenFreed = [&](TObjectPtr aObject) {
    const uint64_t before = zdOptionGeneration();
    aObject.reset();
    return zdOptionGeneration() != before;
  };
  EXPECT_FALSE(movesWhenFreed(MakeObject(root.get()))) << "never asked, no options";
  {
    TObjectPtr child = MakeObject(root.get());
    TObjectPtr grandchild = MakeObject(child.get());
    // The lookup walks from the grandchild over the child to the root, where "fast" is found. That
    // marks the two objects freed below as seen by a lookup.
    ASSERT_EQ(grandchild->OptionGetEffective(u"Mode", value), 0u);
    EXPECT_EQ(value, u"fast");
    // The grandchild has to go before its parent, the child.
    EXPECT_TRUE(movesWhenFreed(std::move(grandchild))) << "the key of the lookup";
    EXPECT_TRUE(movesWhenFreed(std::move(child))) << "a link of its chain";
  }
  {
    TObjectPtr owner = MakeObject(root.get());
    // No lookup is made on this object, so its own option alone must move the generation when it
    // goes.
    ASSERT_EQ(owner->OptionSet(u"Other", u"1"), 0u);
    EXPECT_TRUE(movesWhenFreed(std::move(owner))) << "options of its own";
  }
  {
    // Asked for a name the chain does not have: the walk still went
    // through it.
    TObjectPtr asked = MakeObject(root.get());
    EXPECT_EQ(asked->OptionGetEffective(u"Missing", value), 8712u);
    EXPECT_TRUE(movesWhenFreed(std::move(asked)));
  }
}

TEST_F(ObjectModelTest, TheEffectiveValueWalksTheChainTheEffectiveListOneLevel) {
  TTestDatabase* database = OpenDatabase();
  // Each option is set at a different level, so the answers below show how far each kind of lookup
  // reaches.
  ASSERT_EQ(database->GetTransContext()->OptionSet(u"A", u"context"), 0u);
  ASSERT_EQ(Session->OptionSet(u"B", u"session"), 0u);
  ASSERT_EQ(database->OptionSet(u"C", u"database"), 0u);
  std::u16string value;
  // B is set only on the session, so the lookup has to go on past the database and its transaction
  // context.
  EXPECT_EQ(database->OptionGetEffective(u"B", value), 0u);
  EXPECT_EQ(value, u"session");
  TzdStringList list;
  EXPECT_EQ(database->OptionListEffective(list), 0u);
  // The list holds the database's own option first and then that of its context. The session's B
  // is missing, although the single lookup above found it.
  EXPECT_EQ(list.GetText(), u"C=database\r\nA=context\r\n");
  EXPECT_EQ(database->OptionList(list), 0u);
  // Only the object's own options are listed. The same list is used again, so the missing A also
  // shows that it is refilled and not added to.
  EXPECT_EQ(list.GetText(), u"C=database\r\n");
}

// ---------------------------------------------------------------------------
// Extenders and monitors

TEST_F(ObjectModelTest, ExtendersHearOfCreationChildrenAndDestruction) {
  TTestDatabase* database = OpenDatabase();
  // The cast holds because the only extender on this object is the one the fixture's monitor made,
  // a TTestExtender.
  TTestExtender* own = static_cast<TTestExtender*>(database->GetExtenderOfType(TzdBaseEngineExtender::ClassInfo()));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(database->GetExtenderCount(), 1);
  ASSERT_FALSE(own->Notices.empty());
  // The notice of its own creation is the last one so far and comes in the phase after the action.
  EXPECT_EQ(own->Notices.back().Action, eaCreate);
  EXPECT_FALSE(own->Notices.back().Before);

  TTestCursor* cursor = OpenCursor(database);
  // The parent's extender hears of a new child, with the child itself as the argument.
  ASSERT_EQ(own->Notices.back().Action, eaChildCreate);
  EXPECT_EQ(own->Notices.back().Argument, cursor);
  // No extended object has gone yet, so the monitor's own count still equals the number of
  // extenders it has made.
  EXPECT_EQ(Monitor->GetExtenderCount(), static_cast<int32_t>(Monitor->Extenders.size()));

  const int destroyedBefore = Monitor->Destroyed;
  cursor->Free();
  EXPECT_EQ(own->Notices.back().Action, eaChildDestroy);
  // The parent hears of the destruction in the phase before it.
  EXPECT_TRUE(own->Notices.back().Before);
  EXPECT_EQ(Monitor->Destroyed, destroyedBefore + 1);

  // A veto before an action is the operation's answer.
  own->VetoAction = eaTableBuild;
  own->VetoCode = 10009;
  EXPECT_EQ(database->NotifyExtenders(eaTableBuild, true, {TzdNotifyArg(u"T")}), 10009u);
  // The veto is set for the phase before the action, so the same action reported afterwards passes
  // with 0.
  EXPECT_EQ(database->NotifyExtenders(eaTableBuild, false, {}), 0u);
}

TEST_F(ObjectModelTest, AnExtenderHearsOnlyItsActions) {
  // Must come before MakeObject, since an extender gets its set of actions when it is created.
  Monitor->Actions = zdEngineActionSet(eaTableDelete);
  TObjectPtr object = MakeObject();
  auto* extender = static_cast<TTestExtender*>(object->GetExtenderOfType(TzdBaseEngineExtender::ClassInfo()));
  ASSERT_NE(extender, nullptr);
  // The object reports the actions its extenders ask for; with one extender that is exactly its
  // set.
  EXPECT_EQ(object->GetExtendersActions(), zdEngineActionSet(eaTableDelete));
  EXPECT_EQ(object->NotifyExtenders(eaTableEmpty, true, {}), 0u);
  EXPECT_EQ(object->NotifyExtenders(eaTableDelete, true, {}), 0u);
  // A single notice shows that eaTableEmpty was held back, and so was the object's own eaCreate.
  ASSERT_EQ(extender->Notices.size(), 1u);
  EXPECT_EQ(extender->Notices[0].Action, eaTableDelete);
}

TEST_F(ObjectModelTest, AVetoOnCreateFailsTheConstructionWithItsCode) {
  Monitor->VetoAction = eaCreate;
  // Creation is reported after the fact, so a veto set for the phase before it would never match.
  Monitor->VetoBefore = false;
  Monitor->VetoCode = 10009;
  // Both counts are taken before the attempt, so the comparison below shows whether the failed
  // construction left anything behind.
  const int32_t databases = Engine->GetDatabaseCount();
  const int32_t contexts = Engine->GetTransContextCount();
  TzdAbstractDatabase* database = nullptr;
  // DatabaseOpen turns the failure into its return value and leaves the output null.
  EXPECT_EQ(Session->DatabaseOpen(database, u"Path", u"#memory", nullptr, omReadWrite, smShared, 0), 10009u);
  EXPECT_EQ(database, nullptr);
  EXPECT_TRUE(Session->GetDatabases().empty()) << "the object left its session";
  EXPECT_EQ(Engine->GetDatabaseCount(), databases);
  // The object is constructed directly here, so the same veto reaches the caller as a raised error
  // instead of a returned code.
  EXPECT_EQ(RaisedCode([&] { MakeObject(); }), 10009u);
  Monitor->VetoCode = 0;
  // The context the database made for itself went with it.
  EXPECT_EQ(Engine->GetTransContextCount(), contexts);
}

TEST_F(ObjectModelTest, AStoppingMonitorLetsGoOfItsExtenders) {
  TObjectPtr object = MakeObject();
  TTestDatabase* database = OpenDatabase();
  ASSERT_EQ(object->GetExtenderCount(), 1);
  // More than one, because the monitor has extended the database as well as the object.
  ASSERT_GT(Monitor->GetExtenderCount(), 1);
  // Stopping detaches the extenders while the extended objects live on; the counts must drop to 0
  // on the monitor's side and on the objects' side.
  Monitor->SetActive(false);
  EXPECT_EQ(Monitor->GetExtenderCount(), 0);
  EXPECT_EQ(object->GetExtenderCount(), 0);
  EXPECT_EQ(database->GetExtenderCount(), 0);
  // Objects made now are not extended.
  EXPECT_EQ(MakeObject()->GetExtenderCount(), 0);
}

// The engine skips the monitor list while it is empty: the monitors that
// join or leave decide who hears of objects, each one counted once.
TEST_F(ObjectModelTest, MonitorsHearOfObjectsOnlyWhileLinked) {
  std::unique_ptr<TTestMonitor, TzdFreeDeleter> second(zdCreate<TTestMonitor>(nullptr));
  second->SetServerEngine(Engine.get());
  second->SetActive(true);
  second->SetServerEngine(Engine.get());  // linking again adds nothing
  ASSERT_EQ(Engine->GetMonitorCount(), 2);
  // Each object heard of adds one extender to the list, so its size serves as the count.
  const auto Heard = [](const TTestMonitor& aMonitor) { return static_cast<int>(aMonitor.Extenders.size()); };
  // Stops the monitor and then takes it off the engine's list, which is what lowers
  // GetMonitorCount.
  const auto Unlink = [](TTestMonitor& aMonitor) {
    aMonitor.SetActive(false);
    aMonitor.SetServerEngine(nullptr);
  };
  // The monitors were linked at different times and may have heard of different numbers of
  // objects, so each is compared with its own starting value.
  int first = Heard(*Monitor);
  int other = Heard(*second);
  // The returned pointer is a temporary, so the object is created and destroyed within this
  // statement. A linked monitor hears of one creation and one destruction.
  MakeObject();
  EXPECT_EQ(Heard(*Monitor), ++first);
  EXPECT_EQ(Heard(*second), ++other);

  Unlink(*Monitor);
  EXPECT_EQ(Engine->GetMonitorCount(), 1);
  int destroyed = second->Destroyed;
  MakeObject();
  // The unlinked monitor stays where it was while the other one goes on counting.
  EXPECT_EQ(Heard(*Monitor), first);
  EXPECT_EQ(Heard(*second), ++other);
  EXPECT_EQ(second->Destroyed, destroyed + 1);

  Unlink(*second);
  EXPECT_EQ(Engine->GetMonitorCount(), 0);
  destroyed = second->Destroyed;
  // With both monitors unlinked, the next object must change none of the four counts, neither
  // those of creation nor those of destruction.
  const int firstDestroyed = Monitor->Destroyed;
  MakeObject();
  EXPECT_EQ(Heard(*Monitor), first);
  EXPECT_EQ(Heard(*second), other);
  EXPECT_EQ(second->Destroyed, destroyed);
  EXPECT_EQ(Monitor->Destroyed, firstDestroyed);

  // Linked again, a monitor hears of the next object.
  Monitor->SetServerEngine(Engine.get());
  Monitor->SetActive(true);
  EXPECT_EQ(Engine->GetMonitorCount(), 1);
  MakeObject();
  EXPECT_EQ(Heard(*Monitor), first + 1);
  // The destruction count starts moving again too, by one for the one temporary object.
  EXPECT_EQ(Monitor->Destroyed, firstDestroyed + 1);
  EXPECT_EQ(Heard(*second), other);
}

TEST_F(ObjectModelTest, TheObjectsPrepareStepReachesItsExtenders) {
  TTestDatabase* database = OpenDatabase();
  auto* extender = static_cast<TTestExtender*>(database->GetExtenderOfType(TzdBaseEngineExtender::ClassInfo()));
  ASSERT_NE(extender, nullptr);
  // The step is called by itself here. The database still exists afterwards, so its extender can
  // be read.
  database->PrepareDestroy();
  EXPECT_EQ(extender->Prepared, 1);
}

// ---------------------------------------------------------------------------
// Identifiers and Close

TEST_F(ObjectModelTest, LookupByIDChecksLivenessClassAndSession) {
  TTestDatabase* database = OpenDatabase();
  TTestCursor* cursor = OpenCursor(database);
  const uint32_t sessionID = Session->GetRemoteID();
  const uint32_t cursorID = cursor->GetRemoteID();
  TzdServerObjectPin<TzdAbstractCursor> found;
  // An object is found by its session's identifier and its own together, and is handed out through
  // a pin of the expected class.
  EXPECT_EQ(TzdAbstractServerObject::LookupByID(sessionID, cursorID, found), 0u);
  EXPECT_EQ(found.Get(), cursor);
  // The pin is given back before it serves the failing lookups and before the cursor is freed
  // further down.
  found.Release();

  // Another session's object, the wrong class, a forged identifier.
  TzdAbstractSession* other = nullptr;
  ASSERT_EQ(Engine->SessionOpen(other, u"", u"", u"", 0), 0u);
  // The cursor is alive and its identifier is right, but it belongs to the first session, so the
  // second one must not reach it.
  EXPECT_EQ(TzdAbstractServerObject::LookupByID(other->GetRemoteID(), cursorID, found), 9990u);
  // After a failed lookup the pin holds nothing.
  EXPECT_FALSE(found);
  TzdServerObjectPin<TzdAbstractStatement> statement;
  // The pin's type is what asks for a class: a live cursor is not handed out as a statement.
  EXPECT_EQ(TzdAbstractServerObject::LookupByID(sessionID, cursorID, statement), 9990u);
  // Flipping some bits gives a number that differs from the cursor's identifier. It gets the same
  // 9990 as the other failures, so the answer does not tell the reasons apart.
  EXPECT_EQ(TzdAbstractServerObject::LookupByID(sessionID, cursorID ^ 0x5A5A5A5Au, found), 9990u);
  EXPECT_EQ(TzdAbstractServerObject::LookupByID(sessionID, 0, found), 9990u);
  TzdServerObjectPin<TzdAbstractSession> session;
  // A session is looked up by its own identifier alone.
  EXPECT_EQ(TzdAbstractSession::LookupByID(sessionID, session), 0u);
  EXPECT_EQ(session.Get(), Session);
  session.Release();

  // A freed object: never a fault, always 9990.
  cursor->Free();
  EXPECT_EQ(TzdAbstractServerObject::LookupByID(sessionID, cursorID, found), 9990u);
  // Read before Close, because the session object is gone afterwards.
  const uint32_t otherID = other->GetRemoteID();
  EXPECT_EQ(other->Close(), 0u);
  EXPECT_EQ(TzdAbstractSession::LookupByID(otherID, session), 9990u);
}

TEST_F(ObjectModelTest, CloseOfAnObjectBeingDestroyedGives8455) {
  // An extender that closes its object again while it goes.
  class TClosingExtender : public TzdBaseEngineExtender {
   public:
    // It has no monitor and is attached directly to the object, and it asks for eaDestroy only, so
    // its Notify runs only while that object goes.
    TClosingExtender(TzdExtendableServerObject* aObject, uint32_t* aSecond)
        : TzdBaseEngineExtender(nullptr, aObject, zdEngineActionSet(eaDestroy)), ceSecond(aSecond) {}
    uint32_t Notify(TzdEngineAction, bool, TzdNotifyArgs) override {
      *ceSecond = GetExtendableObject()->Close();
      return 0;
    }

   private:
    uint32_t* ceSecond;
  };
  TTestDatabase* database = OpenDatabase();
  TTestCursor* cursor = OpenCursor(database);
  uint32_t second = 0;
  // The constructor attaches the extender to the cursor, so the test keeps no pointer to it.
  zdCreate<TClosingExtender>(cursor, &second);
  std::atomic<bool> gone{false};
  cursor->SetDestroyFlag(&gone);
  // The outer call succeeds even though the extender calls Close on the same object in the middle
  // of it. The inner call gets 8455 and must not start a second destruction.
  EXPECT_EQ(cursor->Close(), 0u);
  EXPECT_TRUE(gone.load());
  EXPECT_EQ(second, 8455u);
  // Closing no object at all counts as success.
  EXPECT_EQ(TzdAbstractServerObject::Close(nullptr), 0u);
}

// ---------------------------------------------------------------------------
// Interfaces by name

TEST_F(ObjectModelTest, InterfacesResolveAlongTheNamedObjects) {
  TTestDatabase* database = OpenDatabase();
  TTestCursor* cursor = OpenCursor(database);
  void* found = nullptr;
  const TzdInterfaceID& self = kzdServerObjectSelfClassID;
  const TzdInterfaceID& iid = IzdAbstractServerObject41100::IID;
  // Each path is resolved starting from the cursor; Owner is the object it must end at.
  struct TCase {
    const char16_t* Path;
    TzdAbstractServerObject* Owner;
  };
  const TCase cases[] = {
      {u"<Session>.<Self>", Session},
      {u"<Session>", Session},
      {u"<Self>", cursor},
      {u"<Cursor>.<Self>", cursor},
      {u"<Database>", database},
      {u"<Database>.<TransContext>", database->GetTransContext()},
  };
  for (const TCase& c : cases) {
    // A name in angle brackets leads to one object, and a dot continues from there:
    // "<Database>.<TransContext>" goes from the cursor to its database and then to that database's
    // context. Leaving out a final "<Self>" makes no difference, as the two session cases show.
    ASSERT_EQ(cursor->CreateInstanceFor(c.Path, self, nullptr, iid, &found), kzdS_OK) << zdUtf16ToUtf8(c.Path);
    EXPECT_EQ(found, c.Owner->GetSelfInterface()) << zdUtf16ToUtf8(c.Path);
  }
  // Another class identifier, an unknown name, an interface the object
  // lacks.
  EXPECT_EQ(cursor->CreateInstanceFor(u"<Self>", IzdSimpleLock::IID, nullptr, iid, &found), kzdE_NOINTERFACE);
  EXPECT_EQ(cursor->CreateInstanceFor(u"<Nothing>", self, nullptr, iid, &found), kzdE_NOINTERFACE);
  // The loop left a valid pointer in found, so the null shows that a failed request clears the
  // output.
  EXPECT_EQ(found, nullptr);
  // The path and the class identifier are right here; only the interface asked for is one the
  // cursor does not have.
  EXPECT_EQ(cursor->CreateInstanceFor(u"<Self>", self, nullptr, IzdSimpleLock::IID, &found), kzdE_NOINTERFACE);
  // The self interface describes its object.
  auto* own = static_cast<IzdAbstractServerObject41100*>(cursor->GetSelfInterface());
  // The description travels as text and is parsed back here, so the check covers both its writing
  // and its reading.
  auto data = zdExceptionDataFromString(own->GetExceptionDataText());
  ASSERT_TRUE(data);
  // The actual class is named, not the abstract cursor class.
  EXPECT_NE(data->ToString().find(u"TTestCursor"), std::u16string::npos);
}

TEST_F(ObjectModelTest, ExtendersAnswerForTheirObject) {
  class TAnsweringExtender : public TzdBaseEngineExtender {
   public:
    using TzdBaseEngineExtender::TzdBaseEngineExtender;
    uint32_t Notify(TzdEngineAction, bool, TzdNotifyArgs) override { return 0; }
    // Answers whatever is asked for with the extender itself, so the test can recognise the result
    // by its address.
    int32_t beeCreateInstance(const TzdInterfaceID&, IzdInterface*, const TzdInterfaceID&,
                              void** aInterface) override {
      *aInterface = this;
      return kzdS_OK;
    }
  };
  TObjectPtr object = MakeObject();
  // The active monitor has already put a TTestExtender on this object. The request must still end
  // at this one, which is the one that answers.
  auto* extender = zdCreate<TAnsweringExtender>(nullptr, object.get());
  void* found = nullptr;
  EXPECT_EQ(object->CreateInstanceFor(u"<Extenders>", kzdServerObjectSelfClassID, nullptr, IzdInterface::IID, &found),
            kzdS_OK);
  EXPECT_EQ(found, extender);
}

// ---------------------------------------------------------------------------
// BLOB handlers

TEST_F(ObjectModelTest, BlobHandlersAreServerObjectsOfTheirCursor) {
  TTestDatabase* database = OpenDatabase();
  TTestCursor* cursor = OpenCursor(database);
  // The cursor is passed as the parent, and the handler reaches the engine and the session through
  // it.
  TzdNullBlobHandler* handler = zdCreate<TzdNullBlobHandler>(cursor);
  EXPECT_EQ(handler->GetParent(), cursor);
  EXPECT_EQ(handler->asoGetServerEngine(), Engine.get());
  EXPECT_EQ(handler->GetSessionObject(), Session);
  EXPECT_EQ(handler->GetExtenderCount(), 1) << "the engine's monitors extend handlers too";
  // A failure inside is converted through the cursor's engine.
  const int before = Engine->Conversions;
  // The exception is really thrown, because the conversion works on the one currently being
  // handled and so has to be called inside the catch block.
  try {
    throw EzdServerException(15409, u"damaged");
  } catch (...) {
    EXPECT_EQ(handler->asoConvertCurrentException(), 15409u);
  }
  EXPECT_EQ(Engine->Conversions, before + 1);
  // The engine is told that the handler failed, not the cursor through which it was reached.
  EXPECT_EQ(Engine->LastConvertedFor, handler);
  // It goes with Free; the monitors hear of it.
  const int destroyed = Monitor->Destroyed;
  // The handler goes before its cursor does, and the monitor counts it like other server objects.
  handler->Free();
  EXPECT_EQ(Monitor->Destroyed, destroyed + 1);
}

}  // namespace
