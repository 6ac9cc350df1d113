// The life cycle of state components.
//
// SetState moves one step at a time: the next-step table gives the state to
// move to from the current state towards the target, the transition table
// the kind of that step. For each step the component announces the
// transition (OnStateTransChanged), asks its dependents (op 4; a veto ends
// the request quietly), runs the step's hook, takes the new state, tells the
// dependents (op 5) and restores the transition. Dependents follow: before an
// upward step of a component that depends on them they come up first; before
// a downward step of a component they depend on they go down first.
#include <cmath>
#include <ctime>
#include <typeinfo>

#include "engine/base/zdllComponent.h"
#include "engine/base/zdllFormat.h"

namespace {

// Indexed by the numeric state value, so the order here has to stay in step with TzdState and with
// the rows and columns of the two tables below.
constexpr const char16_t* kStateNames[] = {u"Inactive", u"Unsupported", u"Stopped", u"Started"};
constexpr const char16_t* kTransitionNames[] = {u"None",     u"Initializing", u"Deactivating",
                                                u"Starting", u"Stopping",     u"Invalid"};

// [current][target]
constexpr TzdState kNextState[4][4] = {
    {zdsInactive, zdsUnsupported, zdsStopped, zdsStopped},
    {zdsUnsupported, zdsUnsupported, zdsUnsupported, zdsUnsupported},
    {zdsInactive, zdsInactive, zdsStopped, zdsStarted},
    {zdsStopped, zdsStopped, zdsStopped, zdsStarted},
};

// [current][next]
constexpr TzdStateTransition kTransition[4][4] = {
    {zdstNone, zdstNone, zdstInitializing, zdstInvalid},
    {zdstInvalid, zdstNone, zdstInvalid, zdstInvalid},
    {zdstDeactivating, zdstInvalid, zdstNone, zdstStarting},
    {zdstInvalid, zdstInvalid, zdstStopping, zdstNone},
};

constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 after 1899-12-30

// The first matching handler wins, so the library's own exception types stand before
// std::exception. They bring their own class name and UTF-16 message, while a plain std::exception
// gives its type name and a what() text converted from UTF-8.
void DescribeException(const std::exception_ptr& aException, std::u16string& aClassName, std::u16string& aMessage) {
  try {
    std::rethrow_exception(aException);
  } catch (const EzdBaseException& e) {
    aClassName = e.ClassName();
    aMessage = e.Message();
  } catch (const EzdRuntimeError& e) {
    aClassName = e.ClassName();
    aMessage = e.Message();
  } catch (const std::exception& e) {
    aClassName = zdTypeName(typeid(e));
    aMessage = zdUtf8ToUtf16(e.what());
  } catch (...) {
    aClassName = u"(unknown)";
    aMessage.clear();
  }
}

// Decides in SetState whether a failed step is logged and followed by deactivation, or simply
// passed on to the caller.
bool IsStandardException(const std::exception_ptr& aException) {
  try {
    std::rethrow_exception(aException);
  } catch (const std::exception&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::u16string zdStateName(uint8_t aState) { return aState < 4 ? kStateNames[aState] : u""; }

std::u16string zdStateTransitionName(uint8_t aTransition) {
  return aTransition < 6 ? kTransitionNames[aTransition] : u"";
}

// From Inactive towards Started the table gives Stopped first and Started on the next call.
// Stopped towards Unsupported goes by way of Inactive. The Unsupported row leads nowhere else, and
// a value out of range returns the current state, which SetState takes as "no step possible".
TzdState zdNextState(TzdState aCurrent, TzdState aTarget) {
  if (aCurrent > zdsStarted || aTarget > zdsStarted) return aCurrent;
  return kNextState[aCurrent][aTarget];
}

// Inactive to Unsupported is zdstNone although the state changes, so SetState makes that step
// without running a hook.
TzdStateTransition zdStateTransition(TzdState aCurrent, TzdState aNext) {
  if (aCurrent > zdsStarted || aNext > zdsStarted) return zdstInvalid;
  return kTransition[aCurrent][aNext];
}

bool zdIsUpwardTransition(TzdStateTransition aTransition) {
  return aTransition == zdstInitializing || aTransition == zdstStarting;
}

std::u16string zdFormatUptime(double aDays) {
  // The negated test also catches NaN, which would fail a plain "less than or equal to zero" check
  // and reach llround.
  if (!(aDays > 0)) aDays = 0;
  // Rounding to milliseconds first keeps a double just under a whole second from losing that
  // second in the integer division. For example, 1.5 days is 129600000 ms, or 129600 s: one day
  // and 43200 s left, shown as 1.12:00:00.
  const int64_t ms = std::llround(aDays * 86400000.0);
  const int64_t seconds = ms / 1000;
  const int64_t days = seconds / 86400;
  const int64_t rest = seconds % 86400;
  return zdFormat(u"%d.%.2d:%.2d:%.2d", {days, rest / 3600, (rest / 60) % 60, rest % 60});
}

// Returns local time as a count of days with the time of day as the fraction, so the difference of
// two results is a duration in days, as zdFormatUptime expects.
double zdNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The local offset of the last second asked on this thread: a statement
  // reads the clock once per statement, many times a second, and
  // localtime_r takes the time zone's lock at each call.
  thread_local time_t tOffsetSecond = -1;
  thread_local long tOffset = 0;
  if (now.tv_sec != tOffsetSecond) {
    tm local{};
    const time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    tOffset = local.tm_gmtoff;
    tOffsetSecond = seconds;
  }
  // The offset is added in seconds before the division. With tv_sec 86400 and an offset of 3600
  // the sum is 90000 s, which gives 25569 + 1.041667 days, or 01:00 on 1970-01-02 local time.
  const double localSeconds = static_cast<double>(now.tv_sec + tOffset) + now.tv_nsec / 1e9;
  return kUnixEpochDays + localSeconds / 86400.0;
}

// --- TzdStateComponent ----------------------------------------------------------------------------

TzdStateComponent::TzdStateComponent(TzdCoreComponent* aOwner) : TzdLoggableComponent(aOwner) {}

// Derived parts are gone by now, so virtual calls made from here end at this class's versions.
// Exceptions are swallowed because one leaving a destructor would terminate the program.
TzdStateComponent::~TzdStateComponent() {
  try {
    Close();
  } catch (...) {
  }
}

void TzdStateComponent::BeforeDestruction() {
  try {
    Close();
  } catch (...) {
    // Deactivation ends Inactive whatever fails on the way.
  }
  TzdLoggableComponent::BeforeDestruction();
}

// Applies the value that SetActiveRuntime or SetActiveDesigntime merely stored during loading. At
// design time a failed activation is dropped, while at run time it reaches the caller.
void TzdStateComponent::Loaded() {
  TzdLoggableComponent::Loaded();
  if (GetActive()) return;
  if (IsDesigning()) {
    try {
      SetActive(scActiveDesigntime);
    } catch (...) {
    }
  } else {
    SetActive(scActiveRuntime);
  }
}

// Stopped counts as active: the component is initialized though not started. The flags set in
// DoStateChanged are stricter and are true for Started alone.
bool TzdStateComponent::GetActive() const { return scState == zdsStopped || scState == zdsStarted; }

// Activating asks for Started, not just Stopped. On an Unsupported component that request ends
// quietly, as the next-step table offers no way out.
void TzdStateComponent::SetActive(bool aValue) {
  if (aValue) {
    SetState(zdsStarted);
  } else if (scState != zdsUnsupported) {
    SetState(zdsInactive);
  }
}

void TzdStateComponent::SetEnabled(bool aValue) {
  // Deactivation comes before the flag changes, so an exception from it leaves the component
  // enabled. Enabling does not activate anything; SetState checks the flag for upward steps, and
  // going down is possible without it.
  if (!aValue && scEnabled) SetActive(false);
  scEnabled = aValue;
}

void TzdStateComponent::SetActiveRuntime(bool aValue) {
  scActiveRuntime = aValue;
  // While loading the value is just kept for Loaded, and at design time it has no effect on the
  // state.
  if (IsLoading() || IsDesigning()) return;
  try {
    SetActive(aValue);
  } catch (...) {
    scActiveRuntime = GetActive();
    throw;
  }
  // Read back from the real state, because a vetoed request returns without an exception and may
  // leave the component where it was.
  scActiveRuntime = GetActive();
}

void TzdStateComponent::SetActiveDesigntime(bool aValue) {
  scActiveDesigntime = aValue;
  if (IsLoading() || !IsDesigning()) return;
  try {
    SetActive(aValue);
  } catch (...) {
    scActiveDesigntime = GetActive();
    throw;
  }
  scActiveDesigntime = GetActive();
}

// Each pass makes one step and reads scState afresh. Inactive to Started takes two passes,
// Initializing and then Starting, each with its own announcements and veto. A veto of the second
// leaves the component Stopped, not back at Inactive.
void TzdStateComponent::SetState(TzdState aTarget) {
  while (scState != aTarget) {
    const TzdState old = scState;
    const TzdState next = zdNextState(old, aTarget);
    const TzdStateTransition kind = zdStateTransition(old, next);
    const TzdStateTransition saved = scStateTransition;
    try {
      scStateTransition = kind;
      DoStateTransChanged();
      // When next equals old the target cannot be reached, as from Unsupported, and returning here
      // keeps the loop from running forever.
      if (next == old || !DoStateChanging(old, next)) {
        scStateTransition = saved;
        DoStateTransChanged();
        return;
      }
      // A hook may not ask for another state while a step is under way.
      zdAssert(saved == zdstNone, u"zdllComponent");
      switch (kind) {
        case zdstDeactivating:
          DoDeactivating();
          break;
        case zdstStopping:
          DoStopping();
          break;
        case zdstInvalid:
          // There is no break, so this relies on RaiseError throwing. The next-step table yields
          // no pair that is zdstInvalid, so this guards against the two tables drifting apart.
          RaiseError(u"Invalid state transition.");
        case zdstInitializing:
          if (!scEnabled) RaiseError(u"The Component is disabled.");
          // A failed initialization is undone at once by the opposite hook, so DoDeactivating must
          // cope with a half-initialized component. If it throws too, its exception replaces the
          // first one.
          try {
            DoInitializing();
          } catch (...) {
            DoDeactivating();
            throw;
          }
          break;
        case zdstStarting:
          if (!scEnabled) RaiseError(u"The Component is disabled.");
          // As above, DoStopping must cope with a start that got only part of the way.
          try {
            DoStarting();
          } catch (...) {
            DoStopping();
            throw;
          }
          break;
        case zdstNone:
          break;
      }
      // A hook must leave scState alone; the assignment below belongs to this loop.
      zdAssert(scState == old, u"zdllComponent");
      // Set before the notifications so that dependents and handlers already read the new state.
      // scStateTransition still holds the step's kind, which makes FollowStateChange ignore
      // notifications that come back meanwhile.
      scState = next;
      DoStateChanged(old, next);
      // DoStopped runs on arrival from either side, after initializing as well as after stopping.
      if (next == zdsStopped) {
        DoStopped();
      } else if (next == zdsStarted) {
        DoStarted();
      }
      scStateTransition = saved;
      DoStateTransChanged();
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      // Restored before anything else, since the nested SetState below asserts that no step is
      // under way.
      scStateTransition = saved;
      try {
        DoStateTransChanged();
      } catch (...) {
        // The step's own failure is the one that counts.
      }
      if (aTarget == zdsInactive) {
        // Deactivation always reaches Inactive.
        if (next == old) return;
        // The step counts as done despite the failure. If DoStopping throws on the way down from
        // Started, the state becomes Stopped and the next pass still runs DoDeactivating. The
        // failure is neither logged nor rethrown.
        scState = next;
        continue;
      }
      // Exceptions not derived from std::exception pass through without a log entry and without
      // deactivation, leaving the state that was reached.
      if (!IsStandardException(failure)) throw;
      const uint32_t code = ConvertException(failure, nullptr, static_cast<IzdExceptionData*>(this), 0);
      std::u16string className, message;
      DescribeException(failure, className, message);
      try {
        lcLog(u"Error while changing state (%s -> %s): %s: %s",
              {zdStateName(old), zdStateName(next), className, message}, code, lpError, u"default", 0,
              kzdLogNoBias);
      } catch (...) {
      }
      // A failed request falls all the way to Inactive, not to the state before the step: a failed
      // start from Stopped does not end in Stopped. The caller still gets the original exception.
      try {
        SetState(zdsInactive);
      } catch (...) {
      }
      throw;
    }
  }
}

// A dependent vetoes by throwing EzdAbortStateChange. Other exceptions pass through and make
// SetState treat the step as failed. The change record lives on the stack, so receivers may use it
// only during the call.
bool TzdStateComponent::DoStateChanging(TzdState aOld, TzdState aNew) {
  TzdStateChange change;
  change.OldState = aOld;
  change.NewState = aNew;
  try {
    NotifyDependents(kzdNotifyStateChanging, &change);
  } catch (const EzdAbortStateChange&) {
    return false;
  }
  return true;
}

void TzdStateComponent::DoStateChanged(TzdState aOld, TzdState aNew) {
  if (IsDesigning()) {
    scActiveDesigntime = aNew == zdsStarted;
  } else {
    scActiveRuntime = aNew == zdsStarted;
  }
  TzdStateChange change;
  change.OldState = aOld;
  change.NewState = aNew;
  NotifyDependents(kzdNotifyStateChanged, &change);
  if (scOnStateChanged) scOnStateChanged(this);
  // Set after the dependents and the handler have run, so they do not yet see the new start time.
  // Zero means "not started" and is what GetStatsValues tests.
  scStartTime = (aNew == zdsStarted && aNew != aOld) ? zdNow() : 0;
}

void TzdStateComponent::DoStateTransChanged() {
  if (scOnStateTransChanged) scOnStateTransChanged(this);
}

void TzdStateComponent::ComponentNotification(TzdComponent* aSender, TzdNotifyOp aOp, void* aParam) {
  // The cast relies on both operations carrying a TzdStateChange. An exception from following
  // travels back through the notification into the sender's own step.
  if ((aOp == kzdNotifyStateChanging || aOp == kzdNotifyStateChanged) && aParam != nullptr) {
    const auto* change = static_cast<const TzdStateChange*>(aParam);
    FollowStateChange(aSender, aOp == kzdNotifyStateChanging, change->NewState, change->OldState);
  }
  TzdLoggableComponent::ComponentNotification(aSender, aOp, aParam);
}

void TzdStateComponent::FollowStateChange(TzdComponent* aSender, bool aBefore, TzdState aNewState,
                                          TzdState aOldState) {
  // A component already in a step does not follow, which stops two components that notify each
  // other from recursing.
  if (scStateTransition != zdstNone) return;
  const TzdStateTransition senderKind = zdStateTransition(aOldState, aNewState);
  if (senderKind == zdstNone || senderKind == zdstInvalid) return;
  // The target is the sender's next state, not its final one, so the two move up or down in
  // lockstep, one step at a time.
  if (MayFollowStateChange(aSender, aBefore, aNewState, senderKind)) SetState(aNewState);
}

bool TzdStateComponent::MayFollowStateChange(TzdComponent* aSender, bool aBefore, TzdState aNewState,
                                             TzdStateTransition aSenderTransition) {
  if (!aBefore) return false;
  // The kind of this component's own first step towards the sender's new state, which may run
  // opposite to the sender's. If the sender goes Started to Stopped while this one is Inactive, it
  // would be Initializing, and the test below refuses it. Likewise a Started component is not
  // pulled down to Stopped by a sender that is just initializing.
  const TzdStateTransition myKind = zdStateTransition(scState, zdNextState(scState, aNewState));
  if (zdIsUpwardTransition(aSenderTransition)) {
    auto* sender = dynamic_cast<TzdStateComponent*>(aSender);
    return zdIsUpwardTransition(myKind) && sender != nullptr && sender->DependsOn(this);
  }
  return !zdIsUpwardTransition(myKind) && DependsOn(aSender);
}

// No dependency by default, so a component that relies on another must answer true for it here to
// take part in the following.
bool TzdStateComponent::DependsOn(TzdComponent*) { return false; }

// Inactive and Unsupported both pass. At design time or during an update the component is switched
// off instead of raising an error.
void TzdStateComponent::CheckInactive() {
  if (scState != zdsStopped && scState != zdsStarted) return;
  if (IsDesigning() || IsUpdating()) {
    SetActive(false);
  } else {
    RaiseError(u"This component must be inactive when performing this operation.");
  }
}

// Goes down just as far as Stopped, so the initialized part is kept.
void TzdStateComponent::CheckInactiveOrStopped() {
  if (scState != zdsStarted) return;
  if (IsDesigning() || IsUpdating()) {
    SetState(zdsStopped);
  } else {
    RaiseError(u"This component must be inactive or stopped when performing this operation.");
  }
}

void TzdStateComponent::CheckStarted() {
  if (scState != zdsStarted && (IsDesigning() || IsUpdating())) SetActive(true);
  // Tested again because SetActive can return quietly without having reached Started.
  if (scState != zdsStarted) RaiseError(u"This component must be started when performing this operation.");
}

// Loading settings only records the wish to be active; this carries it out. A saved "inactive"
// does not deactivate, and if activation throws, the saved value remains for another attempt.
void TzdStateComponent::SwitchToSavedActive() {
  if (scSavedActive != 0) SetActive(true);
  scSavedActive = 0;
}

// --- description, statistics and settings ----------------------------------------------------------

TzdInterfaceRef<IzdComponentInfo31000> TzdStateComponent::CreateComponentInfo() {
  return zdCreateInterfaced<IzdComponentInfo31000, TzdStateComponentInfo>(this);
}

void TzdStateComponent::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdLoggableComponent::FillExceptionData(aContainer, aFlag);
  zdFillStateComponentExceptionData(aContainer, scState, scStateTransition);
}

void TzdStateComponent::GetStatsCaptions(TzdStringList& aList) {
  // The condition and position must match GetStatsValues, since captions and values are paired by
  // their order.
  if (HasUptimeStat()) aList.Add(u"Uptime");
  TzdLoggableComponent::GetStatsCaptions(aList);
}

void TzdStateComponent::GetStatsValues(TzdStringList& aList) {
  // A component that is not started adds an empty string rather than nothing, which keeps later
  // values under their captions.
  if (HasUptimeStat()) aList.Add(scStartTime != 0 ? zdFormatUptime(zdNow() - scStartTime) : std::u16string());
  TzdLoggableComponent::GetStatsValues(aList);
}

void TzdStateComponent::GetConfigSettings(TzdBaseSettings& aSettings) {
  TzdLoggableComponent::GetConfigSettings(aSettings);
  aSettings.AddNewSetting(u"Active", TzdVariant::UString(u"false"), zdstBoolean, u"Active");
  aSettings.AddNewSetting(u"EventLogEnabled", TzdVariant::UString(u"false"), zdstBoolean, u"EventLogEnabled");
}

void TzdStateComponent::LoadConfig(TzdBaseComponentConfiguration* aConfig) {
  TzdLoggableComponent::LoadConfig(aConfig);
  if (aConfig == nullptr) return;
  SetEventLogEnabled(aConfig->GetValue(u"EventLogEnabled", TzdVariant::Boolean(GetEventLogEnabled())).AsBoolean());
  // The current saved value serves as the default, so a configuration without this entry changes
  // nothing. The state itself is not touched here.
  scSavedActive = aConfig->GetValue(u"Active", TzdVariant::Boolean(scSavedActive != 0)).AsBoolean() ? 1 : 0;
}

void TzdStateComponent::SaveConfig(TzdBaseComponentConfiguration* aConfig) {
  TzdLoggableComponent::SaveConfig(aConfig);
  if (aConfig == nullptr) return;
  aConfig->SetValue(u"EventLogEnabled", TzdVariant::Boolean(GetEventLogEnabled()));
  aConfig->SetValue(u"Active", TzdVariant::Boolean(GetActive()));
}

void TzdStateComponent::SaveSettingsToStream(TzdWriter& aWriter) {
  TzdLoggableComponent::SaveSettingsToStream(aWriter);
  // A format number precedes the two booleans. LoadSettingsFromStream must read the same items in
  // the same order, after the base class has read its own.
  aWriter.WriteInteger(int32_t{1});
  aWriter.WriteBoolean(GetEventLogEnabled());
  aWriter.WriteBoolean(GetActive());
}

void TzdStateComponent::LoadSettingsFromStream(TzdReader& aReader) {
  TzdLoggableComponent::LoadSettingsFromStream(aReader);
  // Any other format number is refused before the booleans are read, so a different layout is not
  // misread as settings.
  if (aReader.ReadInteger() != 1) throw EzdComponentException(this, 15498);
  SetEventLogEnabled(aReader.ReadBoolean());
  scSavedActive = aReader.ReadBoolean() ? 1 : 0;
}
