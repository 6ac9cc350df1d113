/*
 * Starts and stops a small graph of four units and checks the order of their steps, then takes the
 * engine's own base units through a start and a stop. The start and stop functions append "+X" or
 * "-X" to gSteps, so a test can read the order back as one list. Two flags make C's start or B's
 * stop throw after logging, which puts the failing step in the list too. The fixture resets this
 * shared state before each of its tests.
 */
#include "engine/base/zdllUnits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/zdllException.h"
#include "engine/base/zdllThread.h"

namespace {

std::vector<std::string> gSteps;
bool gFailStartC = false;
bool gFailStopB = false;

void StartA() { gSteps.push_back("+A"); }
void StopA() { gSteps.push_back("-A"); }
void StartB() { gSteps.push_back("+B"); }
void StopB() {
  gSteps.push_back("-B");
  if (gFailStopB) throw EzdBaseException(9986);
}
void StartC() {
  gSteps.push_back("+C");
  if (gFailStartC) throw EzdBaseException(9986);
}
void StopC() { gSteps.push_back("-C"); }
void StartD() { gSteps.push_back("+D"); }
void StopD() { gSteps.push_back("-D"); }

// C uses A and B, B uses A, D uses C.
extern const TzdUnit kUnitA;
extern const TzdUnit kUnitB;
extern const TzdUnit kUnitC;
// These arrays take the addresses of units defined further down, so the extern declarations must
// come first.
constexpr const TzdUnit* kUsesB[] = {&kUnitA};
constexpr const TzdUnit* kUsesC[] = {&kUnitA, &kUnitB};
constexpr const TzdUnit* kUsesD[] = {&kUnitC};
constinit const TzdUnit kUnitA{u"A", &StartA, &StopA, {}};
constinit const TzdUnit kUnitB{u"B", &StartB, &StopB, kUsesB};
constinit const TzdUnit kUnitC{u"C", &StartC, &StopC, kUsesC};
constinit const TzdUnit kUnitD{u"D", &StartD, &StopD, kUsesD};

class UnitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gSteps.clear();
    gFailStartC = false;
    gFailStopB = false;
  }
};

TEST_F(UnitsTest, AUnitStartsWhatItUsesOnDemandAndStopsItAfterwards) {
  zdStartupUnit(kUnitD);
  EXPECT_EQ(gSteps, (std::vector<std::string>{"+A", "+B", "+C", "+D"}));
  // One count comes from C and one from B, since both use A.
  EXPECT_EQ(zdUnitStartCount(kUnitA), 2);
  zdStartupUnit(kUnitB);  // already running: counted only
  EXPECT_EQ(gSteps.size(), 4u);
  zdShutdownUnit(kUnitD);
  // B still runs here: stopping C released one of its counts, but the direct start above holds the
  // other, and B in turn holds A.
  EXPECT_EQ(gSteps, (std::vector<std::string>{"+A", "+B", "+C", "+D", "-D", "-C"}));
  zdShutdownUnit(kUnitB);
  EXPECT_EQ(gSteps.back(), "-A");
  EXPECT_EQ(zdUnitStartCount(kUnitA), 0);
  zdShutdownUnit(kUnitB);  // not started: nothing
  EXPECT_EQ(gSteps.size(), 8u);
}

TEST_F(UnitsTest, AListStartsInOrderAndStopsInReverse) {
  constexpr const TzdUnit* list[] = {&kUnitA, &kUnitB, &kUnitC, &kUnitD};
  zdStartupUnits(list);
  zdShutdownUnits(list);
  EXPECT_EQ(gSteps, (std::vector<std::string>{"+A", "+B", "+C", "+D", "-D", "-C", "-B", "-A"}));
}

TEST_F(UnitsTest, AFailingStartUpStopsWhatWasStartedForIt) {
  constexpr const TzdUnit* list[] = {&kUnitA, &kUnitD};
  gFailStartC = true;
  EXPECT_THROW(zdStartupUnits(list), EzdBaseException);
  // C fails after A and B were started for it, so D never starts. A also holds a count from the
  // list, so its stop comes last.
  EXPECT_EQ(gSteps, (std::vector<std::string>{"+A", "+B", "+C", "-B", "-A"}));
  for (const TzdUnit* unit : {&kUnitA, &kUnitB, &kUnitC, &kUnitD}) EXPECT_EQ(zdUnitStartCount(*unit), 0);
}

TEST_F(UnitsTest, AFailingShutDownStillStopsTheRest) {
  constexpr const TzdUnit* list[] = {&kUnitA, &kUnitB, &kUnitC};
  zdStartupUnits(list);
  gFailStopB = true;
  gSteps.clear();
  // B's exception leaves the call, yet A, which comes after B in the reverse order, is stopped
  // first.
  EXPECT_THROW(zdShutdownUnits(list), EzdBaseException);
  EXPECT_EQ(gSteps, (std::vector<std::string>{"-C", "-B", "-A"}));
  EXPECT_EQ(zdUnitStartCount(kUnitA), 0);
}

TEST(BaseUnitsTest, EveryUnitFollowsTheUnitsItUses) {
  const auto units = zdllBaseUnits();
  for (size_t i = 0; i < units.size(); ++i) {
    for (const TzdUnit* used : units[i]->Uses) {
      auto at = std::find(units.begin(), units.end(), used);
      ASSERT_NE(at, units.end());
      // Strictly less, so a unit that used itself would fail too.
      EXPECT_LT(static_cast<size_t>(at - units.begin()), i);
    }
  }
}

TEST(BaseUnitsTest, TheFoundationStartsAndStops) {
  zdStartupUnits(zdllBaseUnits());
  EXPECT_TRUE(zdIsMainThread());
  for (const TzdUnit* unit : zdllBaseUnits()) EXPECT_GE(zdUnitStartCount(*unit), 1);
  zdSetMessage(10024, u"left over");
  zdShutdownUnits(zdllBaseUnits());
  for (const TzdUnit* unit : zdllBaseUnits()) EXPECT_EQ(zdUnitStartCount(*unit), 0);
  // Starts at 1 so that the 0 below proves a write.
  uint32_t code = 1;
  std::u16string text;
  EzdBaseException::GetLastConvertedException(code, text);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(text, u"");
}

}  // namespace
