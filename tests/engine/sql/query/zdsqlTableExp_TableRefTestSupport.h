// What the tests of table references and of the list nodes of a query
// share: the engine's units over an in-memory database (TableProxyFixture),
// a context, queries parsed from SQL text, stream copies and error texts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/base/zdllStreams.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/cursors/zdsrSortEngine.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/core/zdSQLParse_Prepare.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/sql/query/zdsqlTableExp.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace zdtest {

class QueryUnitFixture : public TableProxyFixture {
 protected:
  void SetUp() override {
    TableProxyFixture::SetUp();
    if (HasFailure()) return;
    zdStartupUnits(zdServerUnits());
    zdStartupUnits(zdsdMappingUnits());
    zdStartupUnit(zdsrSortEngineUnit);
    zdStartupUnits(zdSqlUnits());
    Context.reset(zdCreate<TzdSqlContext>(Proxy.get(), 0.0, nullptr));
  }
  void TearDown() override {
    Context.reset();
    for (auto it = Tables.rbegin(); it != Tables.rend(); ++it) zdFree(*it);
    Tables.clear();
    zdShutdownUnits(zdSqlUnits());
    zdShutdownUnit(zdsrSortEngineUnit);
    zdShutdownUnits(zdsdMappingUnits());
    zdShutdownUnits(zdServerUnits());
    TableProxyFixture::TearDown();
  }

  TzdSqlOwned<TzdSqlContext> Context;
};

// One plain query parsed from SQL text, with its text and tokens.
struct Parsed {
  explicit Parsed(const std::u16string& aText)
      : Prepared(zdSqlPrepareText(aText, TzdSqlPrepareSite::Statement)) {}
  TzdSqlSELECT* Select() const { return zdSqlConditionQuery(Prepared); }
  TzdSqlTableRefList* From() const { return Select()->GetTableRefList(); }
  TzdSqlTableRef* Ref(int32_t aIndex) const { return From()->GetTableRef(aIndex); }

  TzdSqlPreparedText Prepared;
};

// The join of a query's first FROM item, nil when it is none.
inline TzdSqlJoinTableExp* FirstJoin(TzdSqlSELECT* aSelect) {
  TzdSqlTableExp* expression = aSelect->GetTableRefList()->GetTableRef(0)->GetTableExp();
  return expression != nullptr ? expression->GetJoinTableExp() : nullptr;
}

// aNode written to a node stream and read back under aParent.
inline TzdSqlNodePtr StreamedCopy(TzdSqlNode* aNode, TzdSqlNode* aParent) {
  TzdMemoryStream stream;
  TzdSqlPSMWriter writer(stream);
  writer.WriteNode(aNode);
  stream.SetPosition(0);
  TzdSqlPSMReader reader(stream);
  return reader.ReadNode(aParent);
}

// The error text aAction raises, empty when it raises nothing.
template <class F>
std::string ErrorOf(F&& aAction) {
  try {
    aAction();
  } catch (const EzdBaseException& e) {
    return zdUtf16ToUtf8(e.GetErrorString());
  }
  return {};
}

}  // namespace zdtest
