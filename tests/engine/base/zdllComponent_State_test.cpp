/*
 * Tests how a state component moves between inactive, stopped and started, which hooks, events and
 * notifications a step gives out, and how its settings and saved activity are loaded and saved.
 * TMachine writes its hooks into a trace that the fixture shares between machines, so one list
 * shows the order of steps across components. TWatcher sits at the other end of a link and records
 * or vetoes the changes a machine announces, while TMemoryLog keeps the text entries logged. The
 * fixture frees what was registered with it, so a test that frees a component itself must create
 * it without the fixture.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllComponent.h"

namespace {

std::string U8(const std::u16string& aText) { return zdUtf16ToUtf8(aText); }

// A state component that records its hooks and may fail in one of them.
class TMachine : public TzdStateComponent {
  ZD_DECLARE_CLASS(TMachine, TzdStateComponent)
  explicit TMachine(TzdCoreComponent* aOwner) : TzdStateComponent(aOwner) {}

  // Null turns recording off. The vector has to outlive the machine, because freeing an active
  // machine runs its hooks too.
  std::vector<std::u16string>* Trace = nullptr;  // shared between machines
  // Compared with the bare hook name, so it is "Starting" and not "M.Starting".
  std::u16string FailIn;
  TzdComponent* Needs = nullptr;  // DependsOn answers true for it
  // Answered by HasUptimeStat; when true, the statistics begin with an Uptime row.
  bool Uptime = false;

  // Needs is null by default, so without the null test a null argument would count as a
  // dependency.
  bool DependsOn(TzdComponent* aComponent) override { return aComponent != nullptr && aComponent == Needs; }

 protected:
  // Records before it throws, so a hook that fails still shows in the trace: a failing start
  // leaves "M.Starting" there, followed by the hooks of the way back.
  void Hook(const char16_t* aName) {
    if (Trace != nullptr) Trace->push_back(GetName() + u"." + aName);
    if (FailIn == aName) throw EzdBaseException(9986, std::u16string(u"failed in ") + aName);
  }
  void DoInitializing() override { Hook(u"Initializing"); }
  void DoDeactivating() override { Hook(u"Deactivating"); }
  void DoStarting() override { Hook(u"Starting"); }
  void DoStopping() override { Hook(u"Stopping"); }
  void DoStarted() override { Hook(u"Started"); }
  void DoStopped() override { Hook(u"Stopped"); }
  bool HasUptimeStat() const override { return Uptime; }
};

// A plain component linked to a machine, that may veto its steps.
class TWatcher : public TzdRegisterableComponent {
  ZD_DECLARE_CLASS(TWatcher, TzdRegisterableComponent)
  explicit TWatcher(TzdCoreComponent* aOwner) : TzdRegisterableComponent(aOwner) {}
  // Set to refuse the next announced change; the exception is thrown while the machine is still in
  // its old state.
  bool Veto = false;
  // Old and new state of the announcements in the order they arrive. A vetoed step is found in
  // Changing but not in Changed.
  std::vector<std::pair<TzdState, TzdState>> Changing, Changed;
  void ComponentNotification(TzdComponent* aSender, TzdNotifyOp aOp, void* aParam) override {
    if (aOp == kzdNotifyStateChanging || aOp == kzdNotifyStateChanged) {
      // aParam is read as a TzdStateChange only after aOp has been tested, since other operations
      // may pass something else or null.
      const auto* change = static_cast<const TzdStateChange*>(aParam);
      (aOp == kzdNotifyStateChanging ? Changing : Changed).push_back({change->OldState, change->NewState});
      // Thrown after recording, so the refused step is still visible. It also leaves before the
      // base class sees the notification. The machine takes this exception type as a veto and does
      // not raise it to the caller of SetActive.
      if (aOp == kzdNotifyStateChanging && Veto) throw EzdAbortStateChange(u"no");
    }
    TzdRegisterableComponent::ComponentNotification(aSender, aOp, aParam);
  }
};

// Keeps text entries in parallel vectors, where the same index in each belongs to the same call.
// Blocks and string lists are dropped, so a test that expects those would find nothing here.
class TMemoryLog : public TzdBaseLog {
  ZD_DECLARE_CLASS(TMemoryLog, TzdBaseLog)
  explicit TMemoryLog(TzdCoreComponent* aOwner) : TzdBaseLog(aOwner) {}
  using TzdBaseLog::WriteString;
  void WriteBlock(const std::u16string&, const void*, int32_t, uint32_t, TzdLogPriority, const std::u16string&, double,
                  int32_t) override {}
  void WriteString(const std::u16string& aMsg, uint32_t aMsgNumber, TzdLogPriority aPriority,
                   const std::u16string& aCategory, double, int32_t aWhenBias) override {
    Msgs.push_back(aMsg);
    Numbers.push_back(aMsgNumber);
    Priorities.push_back(aPriority);
    Categories.push_back(aCategory);
    Biases.push_back(aWhenBias);
  }
  void WriteStrings(const TzdStringList&, uint32_t, TzdLogPriority, const std::u16string&, double, int32_t) override {}
  std::vector<std::u16string> Msgs, Categories;
  std::vector<uint32_t> Numbers;
  std::vector<TzdLogPriority> Priorities;
  std::vector<int32_t> Biases;
};

class StateTest : public ::testing::Test {
 protected:
  TMachine* NewMachine(const std::u16string& aName) {
    // Created without an owner, so nothing but the made list will free it.
    TMachine* m = zdCreate<TMachine>(nullptr);
    m->SetName(aName);
    m->Trace = &trace;
    made.push_back(m);
    return m;
  }
  // Frees in reverse order of registration. It runs before the fixture's members are destroyed, so
  // the hooks of a machine that is still active find trace alive.
  void TearDown() override {
    for (auto it = made.rbegin(); it != made.rend(); ++it) zdFree(*it);
  }
  std::vector<std::u16string> trace;
  // The order counts: what stands at the front is freed last. A component freed by the test itself
  // must not be in here, or it would be freed twice.
  std::vector<TzdComponent*> made;
};

TEST(StateTablesTest, StepsAndTransitions) {
  // zdNextState answers the next single step towards the target, not the target itself: from
  // Inactive to Started the way leads through Stopped, and the same holds on the way down.
  EXPECT_EQ(zdNextState(zdsInactive, zdsStarted), zdsStopped);
  EXPECT_EQ(zdNextState(zdsStarted, zdsInactive), zdsStopped);
  EXPECT_EQ(zdNextState(zdsStopped, zdsUnsupported), zdsInactive);
  // Unsupported is a dead end, so the next step from it is the state itself whatever the target.
  EXPECT_EQ(zdNextState(zdsUnsupported, zdsStarted), zdsUnsupported);
  EXPECT_EQ(zdStateTransition(zdsInactive, zdsStopped), zdstInitializing);
  EXPECT_EQ(zdStateTransition(zdsStopped, zdsInactive), zdstDeactivating);
  EXPECT_EQ(zdStateTransition(zdsStopped, zdsStarted), zdstStarting);
  EXPECT_EQ(zdStateTransition(zdsStarted, zdsStopped), zdstStopping);
  // Going to Unsupported is allowed but has no transition of its own, hence none. Inactive to
  // Started skips Stopped and so is no single step, hence invalid.
  EXPECT_EQ(zdStateTransition(zdsInactive, zdsUnsupported), zdstNone);
  EXPECT_EQ(zdStateTransition(zdsInactive, zdsStarted), zdstInvalid);
  EXPECT_EQ(zdStateName(zdsStopped), u"Stopped");
  EXPECT_EQ(zdStateName(7), u"");
  EXPECT_EQ(zdStateTransitionName(zdstDeactivating), u"Deactivating");
  EXPECT_EQ(zdStateTransitionName(6), u"");
}

// The clock is read at every call and the local offset follows the second
// asked: calls in a row, across a change of second, each answer the local
// time of their own moment.
TEST(NowTest, EveryCallAnswersTheLocalTimeOfItsMoment) {
  constexpr double kUnixEpoch = 25569.0;  // 1970-01-01 in days since 1899-12-30
  const time_t start = time(nullptr);
  int calls = 0;
  // Spins until the clock has moved on by at least one second, so the calls fall on both sides of
  // a change of second. The cap on calls ends the loop if the clock stands still.
  for (time_t last = start; last < start + 1 && calls < 50000000; ++calls) {
    // The clock is read on both sides of zdNow, so its answer must lie between the two readings.
    const time_t before = time(nullptr);
    const double now = zdNow();
    const time_t after = time(nullptr);
    tm local{};
    localtime_r(&before, &local);
    // Turns days into seconds and takes the local offset off again. In a zone one hour ahead of
    // UTC the local value is 3600 seconds larger and tm_gmtoff is 3600, which leaves UTC seconds
    // to compare with time().
    const double seconds = (now - kUnixEpoch) * 86400.0 - static_cast<double>(local.tm_gmtoff);
    // The hundredth of a second absorbs the rounding of a day count held in a double. The upper
    // bound has a whole second more because time() drops the fraction: a call at 10.9 may be
    // followed by a reading of 10.
    ASSERT_GE(seconds, static_cast<double>(before) - 0.01) << calls;
    ASSERT_LT(seconds, static_cast<double>(after) + 1.01) << calls;
    last = after;
  }
  EXPECT_GT(calls, 2);
}

// One SetActive(true) makes two full steps, Inactive to Stopped and Stopped to Started, each with
// its own hooks, events and notifications.
TEST_F(StateTest, ActivationRunsBothStepsWithTheirEvents) {
  TMachine* m = NewMachine(u"M");
  TWatcher* w = zdCreate<TWatcher>(nullptr);
  made.push_back(w);
  m->LinkComponent(w);
  std::vector<TzdStateTransition> transitions;
  std::vector<TzdState> states;
  // The handlers ask the machine instead of being given a value, so the lists show what it answers
  // at the moment of each event.
  m->SetOnStateTransChanged([&](TzdComponent*) { transitions.push_back(m->GetStateTransition()); });
  m->SetOnStateChanged([&](TzdComponent*) { states.push_back(m->GetState()); });
  m->SetActive(true);
  EXPECT_EQ(trace, (std::vector<std::u16string>{u"M.Initializing", u"M.Stopped", u"M.Starting", u"M.Started"}));
  // A step sets the transition and later sets it back to none, with an event for both, so two
  // steps give four entries.
  EXPECT_EQ(transitions, (std::vector<TzdStateTransition>{zdstInitializing, zdstNone, zdstStarting, zdstNone}));
  EXPECT_EQ(states, (std::vector<TzdState>{zdsStopped, zdsStarted}));
  EXPECT_EQ(m->GetState(), zdsStarted);
  EXPECT_NE(m->GetStartTime(), 0);
  EXPECT_TRUE(m->GetActiveRuntime());
  EXPECT_EQ(w->Changing, (std::vector<std::pair<TzdState, TzdState>>{{zdsInactive, zdsStopped}, {zdsStopped, zdsStarted}}));
  EXPECT_EQ(w->Changed, w->Changing);

  trace.clear();
  std::vector<bool> activeSeen;
  // Replaces the handler set above. A component counts as active in Stopped as well, so the first
  // of the two steps down still reports true.
  m->SetOnStateChanged([&](TzdComponent*) { activeSeen.push_back(m->GetActive()); });
  m->SetActive(false);
  // The Stopped hook runs whenever Stopped is reached, from either side, whereas arriving at
  // Inactive has no closing hook.
  EXPECT_EQ(trace, (std::vector<std::u16string>{u"M.Stopping", u"M.Stopped", u"M.Deactivating"}));
  EXPECT_EQ(activeSeen, (std::vector<bool>{true, false}));
  EXPECT_EQ(m->GetState(), zdsInactive);
  EXPECT_EQ(m->GetStartTime(), 0);
}

TEST_F(StateTest, ADisabledComponentDoesNotStart) {
  TMachine* m = NewMachine(u"M");
  m->SetEnabled(false);
  try {
    m->SetActive(true);
    // FAIL returns from the test when nothing was thrown, so the checks in the handler cannot be
    // skipped unnoticed.
    FAIL();
  } catch (const EzdStateComponentException& e) {
    EXPECT_EQ(e.Message(), u"KavroDB: M: The Component is disabled. [no error code]");
  }
  EXPECT_EQ(m->GetState(), zdsInactive);
  EXPECT_TRUE(trace.empty());
}

// Clearing Enabled takes a started component all the way down to Inactive instead of raising an
// error.
TEST_F(StateTest, DisablingAnActiveComponentDeactivatesIt) {
  TMachine* m = NewMachine(u"M");
  m->SetActive(true);
  m->SetEnabled(false);
  EXPECT_EQ(m->GetState(), zdsInactive);
  EXPECT_FALSE(m->GetEnabled());
}

TEST_F(StateTest, AFailingStartEndsInactiveLogsAndRaises) {
  TMachine* m = NewMachine(u"M");
  TMemoryLog* log = zdCreate<TMemoryLog>(nullptr);
  // Put at the front so that TearDown, which goes backwards, frees the log after the machine that
  // still refers to it.
  made.insert(made.begin(), log);
  m->SetEventLog(log);
  m->SetEventLogEnabled(true);
  m->FailIn = u"Starting";
  try {
    m->SetActive(true);
    FAIL();
  } catch (const EzdBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), 9986u);
    EXPECT_EQ(e.GetErrorString(), u"failed in Starting");
  }
  // The failed start is undone with Stopping and Deactivating. There is no second Stopped hook
  // between them, unlike in an ordinary deactivation.
  EXPECT_EQ(trace, (std::vector<std::u16string>{u"M.Initializing", u"M.Stopped", u"M.Starting", u"M.Stopping",
                                                 u"M.Deactivating"}));
  EXPECT_EQ(m->GetState(), zdsInactive);
  EXPECT_EQ(m->GetStateTransition(), zdstNone);
  ASSERT_EQ(log->Msgs.size(), 1u);
  // The text names the step that failed, Stopped to Started, and not the whole request from
  // Inactive. The code is shown in hexadecimal and decimal: $2702 is 9986.
  EXPECT_EQ(log->Msgs[0],
            u"Error while changing state (Stopped -> Started): EzdBaseException: KavroDB: failed in Starting "
            u"[$2702/9986]");
  EXPECT_EQ(log->Numbers[0], 9986u);
  EXPECT_EQ(log->Priorities[0], lpError);
  EXPECT_EQ(log->Categories[0], u"default");
  EXPECT_EQ(log->Biases[0], kzdLogNoBias);
}

TEST_F(StateTest, AFailingInitializationDeactivatesBeforeRaising) {
  TMachine* m = NewMachine(u"M");
  m->FailIn = u"Initializing";
  EXPECT_THROW(m->SetActive(true), EzdBaseException);
  // Stopped was not reached, yet the Deactivating hook runs, so DoDeactivating has to cope with an
  // initialization that was left half done.
  EXPECT_EQ(trace, (std::vector<std::u16string>{u"M.Initializing", u"M.Deactivating"}));
  EXPECT_EQ(m->GetState(), zdsInactive);
}

TEST_F(StateTest, FailuresWhileDeactivatingAreSwallowed) {
  TMachine* m = NewMachine(u"M");
  m->SetActive(true);
  m->FailIn = u"Stopping";
  trace.clear();
  EXPECT_NO_THROW(m->SetActive(false));
  EXPECT_EQ(m->GetState(), zdsInactive);
  // An error on the way down does not reach the caller or keep the component up. The failing
  // Stopping hook costs the Stopped hook, but Deactivating still follows.
  EXPECT_EQ(trace, (std::vector<std::u16string>{u"M.Stopping", u"M.Deactivating"}));
}

TEST_F(StateTest, AVetoStopsTheRequestQuietly) {
  TMachine* m = NewMachine(u"M");
  TWatcher* w = zdCreate<TWatcher>(nullptr);
  made.push_back(w);
  m->LinkComponent(w);
  w->Veto = true;
  int transChanged = 0;
  m->SetOnStateTransChanged([&](TzdComponent*) { ++transChanged; });
  EXPECT_NO_THROW(m->SetActive(true));
  EXPECT_EQ(m->GetState(), zdsInactive);
  EXPECT_EQ(m->GetStateTransition(), zdstNone);
  EXPECT_TRUE(trace.empty());
  // Two events although the state stayed the same: the transition is set before the watcher
  // refuses and goes back to none afterwards.
  EXPECT_EQ(transChanged, 2);
  EXPECT_TRUE(w->Changed.empty());
}

TEST_F(StateTest, FollowersMoveInDependencyOrder) {
  TMachine* engine = NewMachine(u"Engine");
  TMachine* session = NewMachine(u"Session");
  // The dependency points one way, from session to engine, while the link below is mutual and lets
  // each reach the other.
  session->Needs = engine;
  engine->LinkComponent(session);

  // Starting the session first brings its engine up, step by step.
  session->SetActive(true);
  // Both components reach Stopped before either starts: one step is finished for the pair before
  // the next begins, and within a step the engine goes first.
  EXPECT_EQ(trace, (std::vector<std::u16string>{u"Engine.Initializing", u"Engine.Stopped", u"Session.Initializing",
                                                 u"Session.Stopped", u"Engine.Starting", u"Engine.Started",
                                                 u"Session.Starting", u"Session.Started"}));
  // Stopping the engine stops the session first; deactivating it likewise.
  trace.clear();
  engine->SetState(zdsStopped);
  EXPECT_EQ(trace, (std::vector<std::u16string>{u"Session.Stopping", u"Session.Stopped", u"Engine.Stopping",
                                                 u"Engine.Stopped"}));
  trace.clear();
  engine->SetActive(false);
  // Both are already stopped, so Deactivating is the one hook left for each, again with the
  // dependent session first.
  EXPECT_EQ(trace, (std::vector<std::u16string>{u"Session.Deactivating", u"Engine.Deactivating"}));
  EXPECT_EQ(session->GetState(), zdsInactive);
  // Starting the engine alone leaves the session alone.
  trace.clear();
  engine->SetActive(true);
  EXPECT_EQ(session->GetState(), zdsInactive);
  EXPECT_EQ(engine->GetState(), zdsStarted);
}

TEST_F(StateTest, AFollowerThatFailsFailsTheStep) {
  TMachine* engine = NewMachine(u"Engine");
  TMachine* session = NewMachine(u"Session");
  session->Needs = engine;
  engine->LinkComponent(session);
  engine->FailIn = u"Initializing";
  // The error comes from the engine, but it is raised to the caller who activated the session, and
  // neither component is left half way up.
  EXPECT_THROW(session->SetActive(true), EzdBaseException);
  EXPECT_EQ(engine->GetState(), zdsInactive);
  EXPECT_EQ(session->GetState(), zdsInactive);
}

TEST_F(StateTest, UnsupportedIsReachedWithoutHooksAndNeverLeft) {
  TMachine* m = NewMachine(u"M");
  m->SetState(zdsUnsupported);
  EXPECT_EQ(m->GetState(), zdsUnsupported);
  // Neither direction leads out of Unsupported, and asking for one is not an error.
  m->SetActive(false);
  EXPECT_EQ(m->GetState(), zdsUnsupported);
  m->SetActive(true);
  EXPECT_EQ(m->GetState(), zdsUnsupported);
  EXPECT_TRUE(trace.empty());
}

TEST_F(StateTest, ChecksRaiseOrAdjustInTheDesigner) {
  TMachine* m = NewMachine(u"M");
  EXPECT_THROW(m->CheckStarted(), EzdStateComponentException);
  m->SetActive(true);
  EXPECT_NO_THROW(m->CheckStarted());
  try {
    m->CheckInactive();
    FAIL();
  } catch (const EzdStateComponentException& e) {
    EXPECT_EQ(e.GetErrorString(), u"This component must be inactive when performing this operation.");
  }
  EXPECT_THROW(m->CheckInactiveOrStopped(), EzdStateComponentException);
  // Between Updating and Updated the checks change the state instead of raising: from Started,
  // CheckInactiveOrStopped goes to Stopped, CheckInactive goes on to Inactive and CheckStarted
  // brings the component all the way back up.
  m->Updating();
  m->CheckInactiveOrStopped();
  EXPECT_EQ(m->GetState(), zdsStopped);
  m->CheckInactive();
  EXPECT_EQ(m->GetState(), zdsInactive);
  m->CheckStarted();
  EXPECT_EQ(m->GetState(), zdsStarted);
  m->Updated();
}

TEST_F(StateTest, LoadedAndSavedActivity) {
  TMachine* m = NewMachine(u"M");
  m->Loading();
  // While loading, the wish to be active is just remembered; Loaded carries it out.
  m->SetActiveRuntime(true);
  EXPECT_EQ(m->GetState(), zdsInactive);
  m->Loaded();
  EXPECT_EQ(m->GetState(), zdsStarted);
  m->SetActiveRuntime(false);
  EXPECT_EQ(m->GetState(), zdsInactive);
  // 1 is a pending request to activate. SwitchToSavedActive carries it out and uses it up, which
  // puts the value back to 0.
  m->SetSavedActive(1);
  m->SwitchToSavedActive();
  EXPECT_TRUE(m->GetActive());
  EXPECT_EQ(m->GetSavedActive(), 0);
  // A failing activation leaves the desired activity as the actual one.
  m->SetActive(false);
  m->FailIn = u"Starting";
  EXPECT_THROW(m->SetActiveRuntime(true), EzdBaseException);
  EXPECT_FALSE(m->GetActiveRuntime());
}

TEST_F(StateTest, DestructionDeactivates) {
  // Made by hand because the test frees it; NewMachine would have TearDown free it again.
  TMachine* m = zdCreate<TMachine>(nullptr);
  m->SetName(u"M");
  m->Trace = &trace;
  m->SetActive(true);
  trace.clear();
  m->Free();
  // The hooks of TMachine still run, so the deactivation has to happen before its destructor has
  // finished: after that, virtual calls no longer reach the derived class.
  EXPECT_EQ(trace, (std::vector<std::u16string>{u"M.Stopping", u"M.Stopped", u"M.Deactivating"}));
}

TEST_F(StateTest, UptimeComesFirstInTheStatistics) {
  TMachine* m = NewMachine(u"M");
  m->Uptime = true;
  TzdStringList captions, values;
  m->GetStatsCaptions(captions);
  m->GetStatsValues(values);
  EXPECT_EQ(captions.GetText(), u"Uptime\r\n");
  // The row stays while the component is inactive, with an empty value, so captions and values
  // keep the same length.
  EXPECT_EQ(values.Get(0), u"");
  m->SetActive(true);
  values.Clear();
  m->GetStatsValues(values);
  // Compares just day and hour, because the seconds may already have moved on.
  EXPECT_EQ(values.Get(0).substr(0, 4), u"0.00");
  // 1.5 days are 1 day and 12 hours, and 62 seconds are 1 minute and 2 seconds, which gives
  // 1.12:01:02. Negative spans are shown as zero.
  EXPECT_EQ(zdFormatUptime(1.5 + 62.0 / 86400), u"1.12:01:02");
  EXPECT_EQ(zdFormatUptime(0), u"0.00:00:00");
  EXPECT_EQ(zdFormatUptime(-1), u"0.00:00:00");
}

TEST_F(StateTest, TheInfoAndTheExceptionDataShowTheState) {
  TMachine* m = NewMachine(u"M");
  m->SetActive(true);
  auto info = m->GetComponentInfo().Query<IzdStateComponentInfo31000>();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->GetState(), zdsStarted);
  auto container = zdNewExceptionDataContainer(u"ExceptionData", nullptr);
  m->FillExceptionData(*container, false);
  const std::u16string dump = container->ToString();
  EXPECT_NE(dump.find(u"State: Started"), std::u16string::npos) << U8(dump);
  EXPECT_NE(dump.find(u"StateTransition: None"), std::u16string::npos) << U8(dump);
}

// --- settings --------------------------------------------------------------------------------------

class TSettingsList : public TzdBaseSettings {
 public:
  // Uses at(), so an index out of range throws. The list keeps ownership and hands out a plain
  // pointer.
  TzdBaseSetting* GetSetting(int32_t aIndex) const override { return slItems.at(static_cast<size_t>(aIndex)).get(); }
  void SetSetting(int32_t aIndex, std::unique_ptr<TzdBaseSetting, TzdFreeDeleter> aSetting) override {
    // Moving the new setting in frees the one that held the place, so pointers to the old one end
    // here.
    slItems.at(static_cast<size_t>(aIndex)) = std::move(aSetting);
  }
  TzdBaseSetting* AddSetting(std::unique_ptr<TzdBaseSetting, TzdFreeDeleter> aSetting) override {
    slItems.push_back(std::move(aSetting));
    // Stays valid while the list grows, since the vector holds pointers to the settings and not
    // the settings themselves.
    return slItems.back().get();
  }
  // The index is not checked, so it must lie between 0 and GetCount() - 1.
  void RemoveSetting(int32_t aIndex) override { slItems.erase(slItems.begin() + aIndex); }
  int32_t GetCount() const override { return static_cast<int32_t>(slItems.size()); }

 private:
  std::vector<std::unique_ptr<TzdBaseSetting, TzdFreeDeleter>> slItems;
};

// A configuration held in a map. Names are matched with their letter case, and a name that is not
// there answers the caller's default.
class TConfig : public TzdBaseComponentConfiguration {
 public:
  TConfig() : TzdBaseComponentConfiguration(nullptr) {}
  void SetValue(std::u16string_view aName, const TzdVariant& aValue) override { Values[std::u16string(aName)] = aValue; }
  TzdVariant GetValue(std::u16string_view aName, const TzdVariant& aDefault) override {
    auto it = Values.find(std::u16string(aName));
    return it == Values.end() ? aDefault : it->second;
  }
  std::map<std::u16string, TzdVariant> Values;
};

TEST_F(StateTest, ConfigurationSettingsLoadAndSave) {
  TMachine* m = NewMachine(u"M");
  TSettingsList settings;
  m->GetConfigSettings(settings);
  ASSERT_EQ(settings.GetCount(), 2);
  EXPECT_EQ(settings.GetSetting(0)->GetName(), u"Active");
  EXPECT_EQ(settings.GetSetting(0)->GetSettingType(), zdstBoolean);
  EXPECT_EQ(settings.GetSetting(0)->GetDefaultValue().AsText(), u"false");
  EXPECT_EQ(settings.GetSetting(1)->GetPropertyName(), u"EventLogEnabled");
  EXPECT_EQ(settings.GetSetting(1)->Get_Label(), u"Event Log Enabled");

  TConfig config;
  // Given as text while the next value is a Boolean, so loading has to convert it.
  config.Values[u"Active"] = TzdVariant::UString(u"true");
  config.Values[u"EventLogEnabled"] = TzdVariant::Boolean(true);
  int loaded = 0;
  m->SetOnSettingsLoaded([&](TzdComponent*) { ++loaded; });
  m->DoLoadConfig(&config);
  EXPECT_EQ(loaded, 1);
  EXPECT_TRUE(m->GetEventLogEnabled());
  // Loading does not activate the component. The value waits as saved activity until
  // SwitchToSavedActive is called.
  EXPECT_EQ(m->GetSavedActive(), 1);
  EXPECT_FALSE(m->GetActive());
  m->SwitchToSavedActive();
  TConfig saved;
  m->SaveConfig(&saved);
  EXPECT_TRUE(saved.Values[u"Active"].AsBoolean());
  EXPECT_TRUE(saved.Values[u"EventLogEnabled"].AsBoolean());
}

TEST_F(StateTest, SettingsStreamBlockRoundTrips) {
  TMachine* m = NewMachine(u"M");
  m->SetEventLogEnabled(true);
  m->SetActive(true);
  TzdMemoryStream stream;
  {
    TzdWriter writer(stream);
    m->SaveSettingsToStream(writer);
  }
  TMachine* copy = NewMachine(u"M2");
  // The block carries the name of the component that wrote it and is loaded under the same name,
  // so the copy has to be called M too.
  copy->SetName(u"M");
  stream.SetPosition(0);
  {
    TzdReader reader(stream);
    copy->LoadSettingsFromStream(reader);
  }
  EXPECT_TRUE(copy->GetEventLogEnabled());
  EXPECT_EQ(copy->GetSavedActive(), 1);
  EXPECT_FALSE(copy->GetActive());
  // A state block of another version is refused.
  TzdMemoryStream bad;
  {
    TzdWriter writer(bad);
    // The base block comes first, with its version 1 and the name. Both are valid here, so the
    // refusal comes from the 2 that follows as the version of the state block.
    writer.WriteInteger(int32_t{1});
    writer.WriteString(u"M");
    writer.WriteInteger(int32_t{2});
  }
  bad.SetPosition(0);
  TzdReader reader(bad);
  try {
    copy->LoadSettingsFromStream(reader);
    FAIL();
  } catch (const EzdComponentException& e) {
    EXPECT_EQ(e.GetErrorCode(), 15498u);
  }
}

}  // namespace
