// The questions the node base answers for the statement classes: query
// evaluation asks them where a query stands (in a view, a routine, a loop,
// under a data change or a variable assignment) instead of casting to the
// statement classes, so each class must answer its own questions and no
// other.
#include <gtest/gtest.h>

#include "engine/sql/query/zdsqlTableExp_Select.h"
#include "engine/sql/statements/zdsqlDDL.h"
#include "engine/sql/statements/zdsqlDML.h"
#include "engine/sql/statements/zdsqlPSM.h"

namespace {

enum : unsigned {
  kView = 1u << 0,
  kRoutine = 1u << 1,
  kTrigger = 1u << 2,
  kLoop = 1u << 3,
  kDataChange = 1u << 4,
  kAssignment = 1u << 5,
  kDeclaration = 1u << 6,
  kCall = 1u << 7,
};

unsigned Answers(const TzdSqlNode& aNode) {
  return (aNode.IsViewDefinition() ? kView : 0) | (aNode.IsRoutineDefinition() ? kRoutine : 0) |
         (aNode.IsTriggerDefinition() ? kTrigger : 0) | (aNode.IsLoop() ? kLoop : 0) |
         (aNode.IsDataChange() ? kDataChange : 0) | (aNode.IsVariableAssignment() ? kAssignment : 0) |
         (aNode.IsVariableDeclaration() ? kDeclaration : 0) | (aNode.IsRoutineCall() ? kCall : 0);
}

template <class T>
unsigned AnswersOf() {
  TzdSqlOwned<T> node(zdCreate<T>(nullptr));
  return Answers(*node);
}

TEST(StatementNodeQuestionsTest, EachStatementAnswersItsOwnQuestionsAlone) {
  struct Case {
    const char* Name;
    unsigned Got;
    unsigned Expected;
  };
  const Case cases[] = {
      {"CREATE VIEW", AnswersOf<TzdSqlCREATEVIEW>(), kView},
      {"CREATE PROCEDURE", AnswersOf<TzdSqlCREATEPROC>(), kRoutine},
      {"CREATE FUNCTION", AnswersOf<TzdSqlCREATEFUNC>(), kRoutine},
      {"CREATE TRIGGER", AnswersOf<TzdSqlCREATETRIGGER>(), kRoutine | kTrigger},
      {"WHILE", AnswersOf<TzdSqlWHILE>(), kLoop},
      {"REPEAT", AnswersOf<TzdSqlREPEAT>(), kLoop},
      {"INSERT", AnswersOf<TzdSqlINSERT>(), kDataChange},
      {"UPDATE", AnswersOf<TzdSqlUPDATE>(), kDataChange},
      {"DELETE", AnswersOf<TzdSqlDELETE>(), kDataChange},
      {"SET", AnswersOf<TzdSqlSETStatement>(), kAssignment},
      {"DECLARE", AnswersOf<TzdSqlDECLAREStatement>(), kDeclaration},
      {"EXECUTE PROCEDURE", AnswersOf<TzdSqlExecStatement>(), kCall},
      // Statements that stand near those and answer none of the questions.
      {"SELECT", AnswersOf<TzdSqlSELECT>(), 0},
      {"IF", AnswersOf<TzdSqlIfStatement>(), 0},
      {"EXECUTE IMMEDIATE", AnswersOf<TzdSqlExecuteStatement>(), 0},
      {"DROP TABLE", AnswersOf<TzdSqlDROPTABLE>(), 0},
      {"SET PASSWORDS", AnswersOf<TzdSqlSetPasswords>(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Got, c.Expected) << c.Name;
}

}  // namespace
