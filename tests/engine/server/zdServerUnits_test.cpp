// Starts the units of the foundation, the dictionary and the server for
// every test of this program, and checks what the server's start-up
// installs.
#include "engine/server/zdServerUnits.h"

#include <gtest/gtest.h>

#include "engine/base/zdllSync.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/mappers/zdsrFieldMapperEngineAutoInc.h"
#include "engine/server/mappers/zdsrRecordMapperEngine.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/storage/zdsrTypes.h"
#include "tests/engine/server/zdsdServerEngineTestSupport.h"

namespace {

class TzdServerUnitsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    zdStartupUnits(zdllBaseUnits());
    zdStartupUnits(zdsdDictionaryUnits());
    // Referential integrity converts key values with the field converters.
    zdStartupUnits(zdsdMappingUnits());
    zdStartupUnits(zdServerUnits());
  }
  void TearDown() override {
    zdShutdownUnits(zdServerUnits());
    zdShutdownUnits(zdsdMappingUnits());
    zdShutdownUnits(zdsdDictionaryUnits());
    zdShutdownUnits(zdllBaseUnits());
  }
};

const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TzdServerUnitsEnvironment);

TEST(ServerUnitsTest, StartUpInstallsTheScanCheckAndTheScopeHooks) {
  // The storage layer's long walks end with 15461 once the deadline of the
  // session's operation has passed.
  zdtest::TFakeClock clock;
  zdSetThreadTimeout(100, true);
  EXPECT_EQ(zdtest::RaisedCode([] { zdStorageCheckTimeout(); }), 0u);
  clock.Advance(100);
  EXPECT_EQ(zdtest::RaisedCode([] { zdStorageCheckTimeout(); }), 15461u);
  zdSetThreadTimeout(0, true);
  EXPECT_EQ(zdtest::RaisedCode([] { zdStorageCheckTimeout(); }), 0u);

  // Code below the server keeps the caller's deadline through a scope.
  {
    TzdTimeoutScope scope;
    zdSetThreadTimeout(1, false);
    uint64_t deadline = 0;
    EXPECT_FALSE(zdThreadDeadline(deadline)) << "inside a scope the deadline is not armed again";
  }
  EXPECT_EQ(zdHookThreadCancelFlag(), zdThreadCancelFlag());

  // Shut down, nothing of the server is left installed.
  zdShutdownUnits(zdServerUnits());
  zdSetThreadTimeout(1, true);
  clock.Advance(100);
  EXPECT_EQ(zdtest::RaisedCode([] { zdStorageCheckTimeout(); }), 0u);
  EXPECT_EQ(zdHookThreadCancelFlag(), nullptr);
  zdSetThreadTimeout(0, true);
  zdStartupUnits(zdServerUnits());
}

TEST(ServerUnitsTest, StartUpRegistersTheMapperEngines) {
  // One engine per family, and the special engine of auto-increment fields.
  EXPECT_EQ(TzdBaseFieldMapperEngine::ClassInfo().FindEngineClass(u"TzdFieldMapperEngine"),
            &TzdFieldMapperEngine::ClassInfo());
  EXPECT_EQ(TzdBaseRecordMapperEngine::ClassInfo().FindEngineClass(u"TzdRecordMapperEngine"),
            &TzdRecordMapperEngine::ClassInfo());
  EXPECT_EQ(TzdBaseFieldMapperEngine::SpecialMapper(zdtAutoInc), &TzdFieldMapperEngineAutoInc::ClassInfo());

  zdShutdownUnits(zdServerUnits());
  EXPECT_EQ(*TzdBaseFieldMapperEngine::GetList(), nullptr);
  EXPECT_EQ(*TzdBaseRecordMapperEngine::GetList(), nullptr);
  EXPECT_FALSE(TzdBaseFieldMapperEngine::HasSpecialMapper(zdtAutoInc));
  zdStartupUnits(zdServerUnits());
  EXPECT_NE(TzdBaseFieldMapperEngine::ClassInfo().FindEngineClass(u"TzdFieldMapperEngine"), nullptr);
}

}  // namespace
