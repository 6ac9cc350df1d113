// The application's per-détail query run on the application's own tables,
// as the project entry form runs it after each evaluation: allocate a
// statement, prepare the three lines "Select AVG(PD_TAUX)" / "From
// Projet_Detail" / "Where PD_CHAPITRE=:PD_CHAPITRE", set the chapitre as an
// integer, execute, read the one value, free. The column types are the
// schema's (PD_CHAPITRE an Int64 compared with an Int32 parameter, PD_TAUX
// an Int8), and the key is the schema's two-part IDX_CHAPITRE, whose second
// part is a case-insensitive text: the query must read only the chapitre's
// rows through it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Update_Base.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllVariant.h"
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/objects/zdsdServerEngine_Statement.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "engine/storage/zdsrUnits.h"
#include "platform/os/zdosFileTesting.h"

namespace {

const char16_t* const kAverage = u"Select AVG(PD_TAUX)\r\nFrom Projet_Detail\r\nWhere PD_CHAPITRE=:PD_CHAPITRE";

// PD_TAUX of one détail; nullopt: not evaluated yet (NULL).
using TTaux = std::optional<int8_t>;

class ProjetDetailAverageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdStartupEngineUnits();
  }
  static void TearDownTestSuite() {
    zdShutdownEngineUnits();
  }

  void SetUp() override {
    Disk.AddDirectory("/db");
    Scope = std::make_unique<TzdosFileSystemScope>(Disk);
    Engine = zdCreate<TzdServerEngine>(nullptr);
    Sql = zdCreate<TzdSqlEngine>(nullptr);
    Engine->SetMaxRAM(16);
    Engine->SetTempStoreSize(0);
    Engine->SetSqlEngine(Sql);
    Engine->SetActive(true);
    ASSERT_EQ(Engine->SessionOpen(Session, u"", u"", u"", 0), 0u);
    ASSERT_EQ(Session->DatabaseOpen(Database, u"Path", u"/db", nullptr, omReadWrite, smShared, 0), 0u);
    for (const TzdcgTableInfo& table : ListeTables) {
      std::unique_ptr<TzdDataDictionary, TzdFreeDeleter> dictionary(table.Builder());
      ASSERT_EQ(Database->TableBuild(false, table.Name, u"", dictionary.get(), tsPersistent, false), 0u);
    }
  }
  void TearDown() override {
    zdFree(Database);
    zdFree(Session);
    Engine->SetActive(false);
    Engine->SetSqlEngine(nullptr);
    zdFree(Sql);
    zdFree(Engine);
    Scope.reset();
  }

  // Posts the détails of chapitre aChapitre, numbered in an order that is
  // not the key's (the key's text part ignores case).
  void AddDetails(int64_t aChapitre, const std::vector<TTaux>& aTaux) {
    TzdAbstractCursor* cursor = nullptr;
    ASSERT_EQ(Database->CursorOpen(cursor, u"Projet_Detail", u"", omReadWrite, smShared, 0, false), 0u);
    std::unique_ptr<TzdAbstractCursor, TzdFreeDeleter> owned(cursor);
    const TzdFieldsDescriptor& fields = *cursor->GetDictionary()->GetFieldsDescriptor();
    std::vector<uint8_t> record(static_cast<size_t>(fields.GetRecordLength()));
    for (size_t i = 0; i < aTaux.size(); ++i) {
      fields.InitRecord(record.data());
      const std::u16string numero = (i % 2 == 0 ? u"d" : u"D") + zdUtf8ToUtf16(std::to_string(aTaux.size() - i));
      fields.fsdSetFieldByNameAsVariant(record.data(), u"PD_CHAPITRE", TzdVariant::Int64(aChapitre));
      fields.fsdSetFieldByNameAsVariant(record.data(), u"PD_NUMERO", TzdVariant::UString(numero));
      fields.fsdSetFieldByNameAsVariant(record.data(), u"PD_DESIGNATION", TzdVariant::UString(u"Détail évalué"));
      if (aTaux[i].has_value()) {
        fields.fsdSetFieldByNameAsVariant(record.data(), u"PD_TAUX", TzdVariant::ShortInt(*aTaux[i]));
      }
      ASSERT_EQ(cursor->RecordInsert(zdltNoLock, record.data()), 0u);
    }
  }

  // The chapitre's average as the form reads it (NULL reads as 0), and the
  // rows the engine says it read for it.
  struct TAnswer {
    double Value = -1;
    int32_t RecordsRead = -1;
  };
  static TAnswer Run(TzdAbstractStatement& aStatement, int32_t aChapitre) {
    TzdSqlParamList params;
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &aChapitre, 4);
    params.push_back({u"PD_CHAPITRE", zdptInput, zdtInt32, std::move(bytes)});
    TAnswer answer;
    EXPECT_EQ(aStatement.SetParams(&params, nullptr), 0u);
    TzdAbstractCursor* cursor = nullptr;
    TzdMemoryStream reply;
    const uint32_t code = aStatement.Exec(cursor, omReadOnly, &reply);
    EXPECT_EQ(code, 0u) << zdUtf16ToUtf8(zdSqlReadErrorStream(reply));
    if (cursor == nullptr) return answer;
    std::unique_ptr<TzdAbstractCursor, TzdFreeDeleter> owned(cursor);
    const TzdFieldsDescriptor& fields = *cursor->GetDictionary()->GetFieldsDescriptor();
    EXPECT_EQ(fields.GetFieldCount(), 1);
    std::vector<uint8_t> record(static_cast<size_t>(fields.GetRecordLength()));
    EXPECT_EQ(cursor->RecordGetNext(zdltNoLock, record.data()), 0u);
    const TzdVariant value = fields.fsdGetFieldByIndexAsVariant(record.data(), 0);
    answer.Value = value.IsNull() ? 0 : value.AsDouble();
    EXPECT_EQ(cursor->RecordGetNext(zdltNoLock, record.data()), 8706u) << "one row only";
    answer.RecordsRead = zdSqlReadExecReply(reply, 20000).RecordsRead;
    return answer;
  }

  // The form's cycle: a statement of its own for one chapitre.
  TAnswer Cycle(int32_t aChapitre) {
    TzdAbstractStatement* statement = nullptr;
    EXPECT_EQ(Database->StatementAlloc(statement, 0), 0u);
    if (statement == nullptr) return {};
    std::unique_ptr<TzdAbstractStatement, TzdFreeDeleter> owned(statement);
    TzdMemoryStream prepare;
    EXPECT_EQ(statement->Prepare(stQuery, kAverage, &prepare), 0u) << zdUtf16ToUtf8(zdSqlReadErrorStream(prepare));
    return Run(*statement, aChapitre);
  }

  TzdosPowerCutFileSystem Disk;
  std::unique_ptr<TzdosFileSystemScope> Scope;
  TzdServerEngine* Engine = nullptr;
  TzdSqlEngine* Sql = nullptr;
  TzdAbstractSession* Session = nullptr;
  TzdAbstractDatabase* Database = nullptr;
};

struct TChapitre {
  int64_t Chapitre;
  std::vector<TTaux> Taux;
  double Average;  // truncated toward zero; 0 without a rated détail
};

// A chapitre of rated détails, one with a détail not yet rated, one whose
// average is negative (nothing bounds a percentage below 0), one without
// détails, and one whose key needs more than 32 bits.
const std::vector<TChapitre> kChapitres = {
    {1, {1, 2}, 1},
    {2, {10, 15, std::nullopt}, 12},
    {3, {-3, -4}, -3},
    {4, {}, 0},
    {5, {100, 100, 99, 100, 100, 100, 100}, 99},
    {int64_t{1} << 33, {50}, 50},
};

TEST_F(ProjetDetailAverageTest, EachChapitreGetsTheTruncatedAverageOfItsOwnDetails) {
  for (const TChapitre& c : kChapitres) AddDetails(c.Chapitre, c.Taux);
  for (const TChapitre& c : kChapitres) {
    if (c.Chapitre > INT32_MAX) continue;  // the form sets the parameter as a 32-bit integer
    const TAnswer answer = Cycle(static_cast<int32_t>(c.Chapitre));
    EXPECT_DOUBLE_EQ(answer.Value, c.Average) << "chapitre " << c.Chapitre;
    // IDX_CHAPITRE's first part gives the range: only the chapitre's rows.
    EXPECT_EQ(answer.RecordsRead, static_cast<int32_t>(c.Taux.size())) << "chapitre " << c.Chapitre;
  }
}

TEST_F(ProjetDetailAverageTest, OneStatementPreparedOnceFollowsEachNewParameterAndNewRows) {
  AddDetails(1, {1, 2});
  AddDetails(2, {40});
  TzdAbstractStatement* statement = nullptr;
  ASSERT_EQ(Database->StatementAlloc(statement, 0), 0u);
  std::unique_ptr<TzdAbstractStatement, TzdFreeDeleter> owned(statement);
  TzdMemoryStream prepare;
  ASSERT_EQ(statement->Prepare(stQuery, kAverage, &prepare), 0u);
  EXPECT_DOUBLE_EQ(Run(*statement, 1).Value, 1);
  EXPECT_DOUBLE_EQ(Run(*statement, 2).Value, 40);
  // The user rates one more détail of chapitre 1: the next run sees it.
  AddDetails(1, {9});
  EXPECT_DOUBLE_EQ(Run(*statement, 1).Value, 4);
  EXPECT_DOUBLE_EQ(Run(*statement, 3).Value, 0);
}

}  // namespace
