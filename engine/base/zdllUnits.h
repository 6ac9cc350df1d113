// The start-up and shut-down steps of the engine's units.
//
// Every unit with work to do when the program starts or ends exposes plain
// functions (zdllSyncStartup / zdllSyncShutdown ...). A TzdUnit names them
// together with the units it uses; the steps run through the functions
// below, never from static initialisers:
// - zdStartupUnit counts; on the first start it starts the units used
//   first, then runs the unit's own start-up, so a unit can start what it
//   needs on demand;
// - zdShutdownUnit counts down; at zero it runs the unit's shut-down and
//   then releases the units it used.
// zdStartupUnits runs a list in its order (a unit after every unit it uses)
// and zdShutdownUnits in the reverse order. The program starts the lists of
// its layers at its beginning and shuts them down at its end; each layer
// keeps its own list and names the units of the layers below as uses.
#pragma once

#include <cstdint>
#include <span>

struct TzdUnit {
  const char16_t* Name = nullptr;
  void (*Startup)() = nullptr;   // nil: nothing to do
  void (*Shutdown)() = nullptr;  // nil: nothing to do
  std::span<const TzdUnit* const> Uses;
};

// A failing start-up leaves the unit (and what it started for it) stopped
// and passes the failure on.
void zdStartupUnit(const TzdUnit& aUnit);
// Does nothing for a unit that is not started. A failing shut-down step
// passes on after the counts were settled and the used units released.
void zdShutdownUnit(const TzdUnit& aUnit);
// How often the unit is started (0: stopped).
int32_t zdUnitStartCount(const TzdUnit& aUnit);

// In order; when one fails, those started by this call are shut down again
// and the failure passes on.
void zdStartupUnits(std::span<const TzdUnit* const> aUnits);
// In reverse order; every unit is shut down even when one fails, then the
// first failure passes on.
void zdShutdownUnits(std::span<const TzdUnit* const> aUnits);

// The units of the engine foundation (engine/base). Units without steps are
// listed too, so that their place in the order is kept when they get some.
extern const TzdUnit zdllFormatUnit;
extern const TzdUnit zdllStringsUnit;
extern const TzdUnit zdllMemoryManagerUnit;
extern const TzdUnit zdllExceptionUnit;
extern const TzdUnit zdllMainThreadUnit;
extern const TzdUnit zdllHandlesUnit;
extern const TzdUnit zdllUtilsUnit;
extern const TzdUnit zdllWideStringUnit;
extern const TzdUnit zdllVariantUnit;
extern const TzdUnit zdllSyncUnit;
extern const TzdUnit zdllSyncPortalUnit;
extern const TzdUnit zdllListUnit;
extern const TzdUnit zdllStreamsUnit;
extern const TzdUnit zdllConvertExceptionUnit;
extern const TzdUnit zdllClassesUnit;
extern const TzdUnit zdllCoreComponentUnit;
extern const TzdUnit zdllThreadUnit;
extern const TzdUnit zdllSessionNotificationsUnit;
extern const TzdUnit zdllConfigSettingsUnit;
extern const TzdUnit zdllComponentUnit;

// Every unit of the foundation, in an order in which a unit follows the
// units it uses.
std::span<const TzdUnit* const> zdllBaseUnits();
