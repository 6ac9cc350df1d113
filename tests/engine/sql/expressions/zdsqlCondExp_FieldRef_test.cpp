// Column and field references: resolution of a name among stored and
// built-in functions, columns of a real table, external fields and locals;
// rebinding; names, text and copies; and the expression questions,
// simplification, value lists and subquery and interval operands that rest
// on them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/base/zdllException.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllStrings.h"
#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlProxies_Field.h"
#include "engine/sql/core/zdsqlProxies_Table.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/expressions/zdsqlPSM_ParmDef.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

// Checks how a reference finds what its name stands for, and how expressions are evaluated,
// copied, streamed and simplified. SqlFieldRefTest supplies the sources: TBindingStatement
// searches its table list, a look-up callback makes TStubFunc objects from the Functions map, and
// the context holds locals and external fields. A test fills these sources before it uses an
// expression, because a reference keeps what it resolved to until Unbind or until its table proxy
// is freed. SqlExprShapeTest needs no table: it builds terms and factors around TValueLiteral and
// uses a statement with a preset first value as a subquery.
std::string Text(const EzdBaseException& e) { return zdUtf16ToUtf8(e.Message()); }

// A statement that binds columns of its tables by (optional) table name and
// column name.
class TBindingStatement : public zdtest::TSqlTestStatement {
 public:
  ZD_DECLARE_CLASS(TBindingStatement, zdtest::TSqlTestStatement)
  using TSqlTestStatement::TSqlTestStatement;
  // Searched in order, so an unqualified name goes to the first table that has the column. The
  // pointers are borrowed: after a table is dropped, the list must be set anew before the next
  // binding.
  std::vector<TzdSqlTableProxy*> Tables;
  TzdVariant FirstValue;
  // A null result means the name is no column here. The reference then turns to a built-in, as for
  // NOW, or raises an error, as for NOPE.
  TzdSqlFieldProxy* BindColumn(TzdSqlContext*, bool, const std::u16string&, const std::u16string& aTableName,
                               const std::u16string& aColumnName, const std::u16string&, TzdSqlNode*,
                               TzdSqlBindingStyle, bool&, bool) override {
    for (TzdSqlTableProxy* table : Tables) {
      // An empty qualifier lets the table through. Otherwise the names are compared without regard
      // to letter case, so t.LEN finds the column in T.
      if (!aTableName.empty() && !zdSqlSameName(aTableName, table->GetName())) continue;
      if (TzdSqlFieldProxy* field = table->FieldByName(aColumnName)) return field;
    }
    return nullptr;
  }
  // A scalar subquery stand-in.
  TzdVariant EvaluateFirst(TzdSqlContext*) override { return FirstValue; }
};

// A function of the look-up: its shape, and what it saw when called.
class TStubFunc : public TzdSqlCallable {
 public:
  ZD_CLASS_NAME(TStubFunc)
  TStubFunc(int32_t aArgs, TzdFieldType aType, TzdVariant aResult, int* aLive)
      : Args(aArgs), Type(aType), Result(std::move(aResult)), Live(aLive) {
    // Counts the stubs in existence, which lets the fixture tell whether references free the
    // functions handed to them.
    ++*Live;
  }
  ~TStubFunc() override { --*Live; }
  // Checked against the arguments written in the reference: LEN declares 1, is used with none and
  // so raises an error.
  int32_t GetArgCount() override { return Args; }
  TzdFieldType GetReturnType() override { return Type; }
  // Notes the argument types, not the values, so a test can see whether the argument list was
  // typed anew after a rebind. The list must hold at least Args entries.
  TzdVariant GetValue(IzdTypedVariantList* aArgs, TzdSqlFieldRef*, TzdSqlContext*) override {
    ++Calls;
    for (int32_t i = 0; i < Args; ++i) SeenTypes.push_back(aArgs->GetType(i));
    return Result;
  }
  int32_t Args;
  TzdFieldType Type;
  TzdVariant Result;
  int* Live;
  int Calls = 0;
  // Grows by Args entries per call, so two calls of a function with one argument leave two.
  std::vector<TzdFieldType> SeenTypes;
};

// A recipe rather than a function: the look-up makes a fresh TStubFunc from it on request, which
// is what lets a function be made again after Unbind.
struct TStubShape {
  int32_t Args;
  // True for a built-in, false for a stored function; the two take different places in the order
  // of resolution.
  bool Internal;
  TzdVariant Result;
};

class SqlFieldRefTest : public zdtest::TableProxyFixture {
 protected:
  void SetUp() override {
    TableProxyFixture::SetUp();
    if (HasFailure()) return;
    Block.reset(zdCreate<TzdSqlBlock>(nullptr));
    // Kept as a plain pointer beside the block it is added to, so it must not be used once Block
    // is reset.
    Statement = zdCreate<TBindingStatement>(Block.get());
    Block->AddStatement(Statement);
    Context.reset(zdCreate<TzdSqlContext>(nullptr, 0.0, nullptr));
    // The look-up is shared by the whole program, so the former one is kept for TearDown to put
    // back. The lambda captures the fixture and must not outlive it.
    Previous = zdSqlSetRefFunctionLookup([this](TzdSqlDatabaseProxy*, const std::u16string& aName, TzdSqlFieldRef*) {
      TzdSqlFunctionFound found;
      for (auto& [name, shape] : Functions) {
        if (!zdSqlSameName(name, aName)) continue;
        // Each match makes a new object, which the reference that asked has to free.
        auto* f = zdCreate<TStubFunc>(shape.Args, zdtInt32, shape.Result, &Live);
        Made.push_back(f);
        found.Function = f;
        found.Internal = shape.Internal;
      }
      // Without a match the result stays in its default state, with no function, and the name is
      // left to the other sources.
      return found;
    });
  }
  void TearDown() override {
    // The expressions hang under the statement in Block and hold the functions, so they go first.
    // Live can be checked only after that.
    Exprs.clear();
    Block.reset();
    Context.reset();
    zdSqlSetRefFunctionLookup(std::move(Previous));
    EXPECT_EQ(0, Live) << "a function made by the look-up was not freed";
    TableProxyFixture::TearDown();
  }

  // A table T(A, LEN, PI, S) with one row (1, 2, 3, 4), bound by the
  // statement.
  void BuildTable() {
    // LEN, PI and S also name functions in ResolutionOrder. The values all differ, so a result
    // tells which source won: 3 is the column PI, 314 the function.
    Build(u"T", {{u"A", zdtInt32}, {u"LEN", zdtInt32}, {u"PI", zdtInt32}, {u"S", zdtInt32}});
    TzdSqlTableProxy* table = OpenTable(u"T");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(PostRow(table, {TzdVariant::Integer(1), TzdVariant::Integer(2), TzdVariant::Integer(3),
                              TzdVariant::Integer(4)}),
              0u);
    // Column values are read from the current row, so the table has to stand on its row before an
    // evaluation.
    ASSERT_TRUE(table->First());
    Statement->Tables = {table};
  }

  TzdSqlSimpleExpression* NewExpr(TzdSqlNode* aParent = nullptr) {
    auto* e = zdCreate<TzdSqlSimpleExpression>(aParent != nullptr ? aParent : Statement);
    // An expression with a parent is not recorded here; the caller has to hand it to that parent,
    // which then owns it.
    if (aParent == nullptr) Exprs.emplace_back(e);
    return e;
  }
  TzdSqlTerm* AddTerm(TzdSqlSimpleExpression* aExpr, TzdSqlAddOp aOp = aoPlus) {
    TzdSqlTerm* t = aExpr->AddTerm(zdCreate<TzdSqlTerm>(aExpr));
    t->SetAddOp(aOp);
    return t;
  }
  // A reference "aTable.aName" (a qualifier only when given) as a factor.
  TzdSqlFieldRef* AddRef(TzdSqlTerm* aTerm, const std::u16string& aName, const std::u16string& aTable = u"") {
    auto* f = static_cast<TzdSqlFacColumn*>(aTerm->AddFactor(zdCreate<TzdSqlFacColumn>(aTerm)));
    auto* ref = zdCreate<TzdSqlFieldRef>(f);
    ref->SetFieldNameStr(aName);
    ref->SetTableNameStr(aTable);
    f->SetFieldRef(ref);
    return ref;
  }
  // Gives a new, still unresolved expression on each call. A test that wants to use a resolved
  // reference again has to keep the pointer.
  TzdSqlSimpleExpression* RefExpr(const std::u16string& aName, const std::u16string& aTable = u"") {
    TzdSqlSimpleExpression* e = NewExpr();
    AddRef(AddTerm(e), aName, aTable);
    return e;
  }
  TzdVariant Eval(TzdSqlSimpleExpression* aExpr) {
    TzdVariant v;
    aExpr->GetValue(Context.get(), v);
    return v;
  }
  // The fallback text contains none of the messages the tests search for, so a missing error fails
  // the search.
  std::string ErrorOf(TzdSqlSimpleExpression* aExpr) {
    try {
      Eval(aExpr);
    } catch (const EzdBaseException& e) {
      return Text(e);
    }
    return "no exception";
  }

  TzdSqlOwned<TzdSqlBlock> Block;
  TBindingStatement* Statement = nullptr;
  TzdSqlOwned<TzdSqlContext> Context;
  std::vector<TzdSqlOwned<TzdSqlSimpleExpression>> Exprs;
  std::map<std::u16string, TStubShape> Functions;
  // Not owned. The size counts the functions made so far, and an entry may be read only while its
  // reference is still bound.
  std::vector<TStubFunc*> Made;
  int Live = 0;
  TzdSqlFunctionLookup Previous;
};

TEST_F(SqlFieldRefTest, ResolutionOrder) {
  ASSERT_NO_FATAL_FAILURE(BuildTable());
  // Three of these names clash with columns of T; NOW has no column and falls through to the
  // built-in.
  Functions = {{u"PI", {0, true, TzdVariant::Integer(314)}},
               {u"S", {0, false, TzdVariant::Integer(99)}},
               {u"LEN", {1, true, TzdVariant::Integer(0)}},
               {u"NOW", {0, true, TzdVariant::Integer(7)}}};
  // A column comes before a built-in of the same name, a stored function
  // before the column.
  EXPECT_EQ(TzdVariant::Integer(1), Eval(RefExpr(u"A")));
  EXPECT_EQ(TzdVariant::Integer(3), Eval(RefExpr(u"PI")));
  EXPECT_EQ(TzdVariant::Integer(99), Eval(RefExpr(u"S")));
  EXPECT_EQ(TzdVariant::Integer(7), Eval(RefExpr(u"NOW")));
  // A built-in's checks run before any column: its argument count decides,
  // unless the name is qualified or quoted.
  EXPECT_NE(std::string::npos,
            ErrorOf(RefExpr(u"LEN")).find("Incorrect number of arguments between declaration and use:LEN"));
  EXPECT_EQ(TzdVariant::Integer(2), Eval(RefExpr(u"LEN", u"t")));
  EXPECT_EQ(TzdVariant::Integer(2), Eval(RefExpr(u"\"LEN\"")));
  EXPECT_NE(std::string::npos, ErrorOf(RefExpr(u"NOPE")).find("Unable to resolve the identifier \"NOPE\""));

  // The structural questions follow the resolution.
  TzdSqlSimpleExpression* a = RefExpr(u"A", u"T");
  std::u16string table, column;
  ASSERT_TRUE(a->IsColumn(table, column));
  EXPECT_EQ(u"T", table);
  EXPECT_EQ(u"A", column);
  TzdSqlFieldProxy* field = nullptr;
  ASSERT_TRUE(a->IsField(Context.get(), field));
  EXPECT_EQ(Statement->Tables[0]->FieldByName(u"A"), field);
  EXPECT_TRUE(a->DependsOn(Context.get(), Statement->Tables[0]));
  // Within one row a column keeps its value, from row to row it may change; the answer turns with
  // the flag.
  EXPECT_TRUE(a->IsDeterministic(Context.get(), true));
  EXPECT_FALSE(a->IsDeterministic(Context.get(), false));
  EXPECT_TRUE(a->RefersTo(u"t"));
  EXPECT_TRUE(a->RefersTo2(u"T", u"a"));
  EXPECT_FALSE(a->RefersTo(u"U"));
  TzdStringList qualified;
  EXPECT_TRUE(a->AllColumnReferencesQualified(u"t", qualified));
  EXPECT_EQ(1, qualified.Count());
  // One unqualified reference is enough for false, even though A belongs to the same table.
  EXPECT_FALSE(RefExpr(u"A")->AllColumnReferencesQualified(u"t", qualified));
  EXPECT_EQ(u"T.A", a->GetTitle(true));
}

TEST_F(SqlFieldRefTest, LocalsAndExternalFields) {
  // Owns the definitions; the string list below stores plain pointers to them.
  std::vector<TzdSqlOwned<TzdSqlParmDef>> defs;
  // CHAR(5): a null-terminated string with decimals.
  defs.emplace_back(zdCreate<TzdSqlParmDef>(u"V", zdtNullString, 1, 5, u"", 0, u"", 0, pmInOut, dtNull, nullptr));
  defs.emplace_back(zdCreate<TzdSqlParmDef>(u"W", zdtNullString, 0, 5, u"", 0, u"", 0, pmInOut, dtNull, nullptr));
  TzdFastStringListIC list;
  for (auto& def : defs) list.AddObject(def->GetNameStr(), def.get());
  Context->DefineLocals(list);
  Context->SetValue(u"V", TzdVariant::OleStr(u"ab"), nullptr);
  Context->SetValue(u"W", TzdVariant::OleStr(u"ab"), nullptr);
  // V and W differ in their decimals, 1 against 0. That makes V come back filled up to its size of
  // 5, "ab" and three blanks, while W comes back as it was set.
  EXPECT_EQ(TzdVariant::UString(u"ab   "), Eval(RefExpr(u"V")));
  EXPECT_EQ(TzdVariant::OleStr(u"ab"), Eval(RefExpr(u"W")));
  // NULL is not filled up with blanks but stays NULL.
  Context->SetValue(u"V", TzdVariant::Null(), nullptr);
  // Kept in a variable because it is evaluated again below, still bound to V after the locals are
  // gone.
  TzdSqlSimpleExpression* v = RefExpr(u"V");
  EXPECT_TRUE(Eval(v).IsNull());
  std::u16string name;
  EXPECT_TRUE(v->IsLocalVariable(Context.get(), name));
  EXPECT_EQ(u"V", name);
  EXPECT_TRUE(v->RefersToContextVars(Context.get()));
  // A local the context no longer holds is an SQL error for the client.
  TzdFastStringListIC none;
  Context->DefineLocals(none);
  EXPECT_NE(std::string::npos, ErrorOf(v).find("Invalid field"));

  // The resolver answers with an index, or with a negative number for an unknown name. EXT gives
  // 3, which the getter turns into 3 * 10 = 30; other gives -1 and ends in the error below.
  Context->SetExternalColumnResolver([](const std::u16string& aName, TzdFieldType& aType, int32_t& aSize,
                                        int32_t& aDecimals, TzdLocaleDescriptor*& aLocale) {
    aType = zdtInt32;
    aSize = 0;
    aDecimals = 0;
    aLocale = nullptr;
    return zdSqlSameName(aName, u"EXT") ? 3 : -1;
  });
  Context->SetExternalColumnGetter([](int32_t aIndex) { return TzdVariant::Integer(aIndex * 10); });
  TzdSqlSimpleExpression* ext = RefExpr(u"ext");
  EXPECT_EQ(TzdVariant::Integer(30), Eval(ext));
  // Unlike a column of T, an external field is not deterministic even within one row.
  EXPECT_FALSE(ext->IsDeterministic(Context.get(), true));
  EXPECT_NE(std::string::npos, ErrorOf(RefExpr(u"other")).find("Unable to resolve the identifier"));
}

TEST_F(SqlFieldRefTest, RebindToARecreatedFunction) {
  Functions = {{u"F", {1, false, TzdVariant::Integer(5)}}};
  TzdSqlSimpleExpression* e = NewExpr();
  TzdSqlFieldRef* ref = AddRef(AddTerm(e), u"F");
  // The argument is a parameter marker, so its type comes from the parameter set on the block and
  // can change between two bindings.
  auto* arg = zdCreate<TzdSqlSimpleExpression>(ref);
  TzdSqlTerm* argTerm = arg->AddTerm(zdCreate<TzdSqlTerm>(arg));
  argTerm->AddFactor(zdCreate<TzdSqlFacParm>(argTerm));
  ref->AddArg(arg);
  // The number in the text is the index that SetParameter takes below.
  EXPECT_EQ(u" F(? /* 0 */)", e->ToString());

  Block->SetParameter(0, TzdVariant::Integer(1), zdptInput, nullptr, zdtInt32);
  EXPECT_EQ(TzdVariant::Integer(5), Eval(e));
  EXPECT_EQ(TzdVariant::Integer(5), Eval(e));
  // Two evaluations, one function: the second uses what the first one bound, while SeenTypes below
  // has an entry for each call.
  ASSERT_EQ(1u, Made.size());
  EXPECT_EQ((std::vector<TzdFieldType>{zdtInt32, zdtInt32}), Made[0]->SeenTypes);
  EXPECT_EQ(1, Live);

  // Unbind lets the function go; the new one gets an argument list typed
  // anew.
  e->Unbind();
  // The first function is freed at this point, so Made[0] must not be read from here on.
  EXPECT_EQ(0, Live);
  // The type changes along with the value. An argument list kept from the first binding would
  // still report zdtInt32.
  Block->SetParameter(0, TzdVariant::OleStr(u"x"), zdptInput, nullptr, zdtWideString);
  EXPECT_EQ(TzdVariant::Integer(5), Eval(e));
  ASSERT_EQ(2u, Made.size());
  EXPECT_EQ((std::vector<TzdFieldType>{zdtWideString}), Made[1]->SeenTypes);
  // A reference bound to a function has no field, and its expression is therefore no column
  // either.
  EXPECT_EQ(nullptr, ref->GetField(Context.get(), true));
  std::u16string table, column;
  EXPECT_FALSE(e->IsColumn(table, column));
}

TEST_F(SqlFieldRefTest, FreedTableProxyBindsAgain) {
  ASSERT_NO_FATAL_FAILURE(BuildTable());
  TzdSqlSimpleExpression* e = RefExpr(u"A");
  // Follows the shape RefExpr builds, one term with one factor. The test needs the reference
  // itself to ask for its field without an evaluation.
  TzdSqlFieldRef* ref = static_cast<TzdSqlFacColumn*>(e->GetTerm(0)->GetFactor(0))->GetFieldRef();
  EXPECT_EQ(TzdVariant::Integer(1), Eval(e));
  // Frees the field the reference is bound to. Until Tables is set again it holds a dead pointer,
  // so nothing may be resolved in between.
  Drop(Statement->Tables[0]);
  TzdSqlTableProxy* again = OpenTable(u"T");
  ASSERT_NE(again, nullptr);
  // The new proxy has a position of its own and has to be put on the row again.
  ASSERT_TRUE(again->First());
  Statement->Tables = {again};
  // The reference must notice that its old field is gone and search again; a field remembered from
  // the first Eval would point to freed memory.
  EXPECT_EQ(again->FieldByName(u"A"), ref->GetField(Context.get(), true));
  EXPECT_EQ(TzdVariant::Integer(1), Eval(e));
}

// ---------------------------------------------------------------------------
// Names, text, copies

TEST(SqlFieldRefNames, QuotingAndTitles) {
  // By these cases a plain name starts with a letter or an underscore and may go on with digits
  // and @. A leading digit, a blank or a letter outside ASCII calls for quotes; an empty name does
  // not.
  EXPECT_FALSE(zdSqlNeedsQuotes(u"x"));
  EXPECT_FALSE(zdSqlNeedsQuotes(u""));
  EXPECT_FALSE(zdSqlNeedsQuotes(u"_a1@"));
  EXPECT_TRUE(zdSqlNeedsQuotes(u"1a"));
  EXPECT_TRUE(zdSqlNeedsQuotes(u"my col"));
  EXPECT_TRUE(zdSqlNeedsQuotes(u"\u00e9t\u00e9"));

  // There is no fixture here, so the test starts the units itself. The inner block makes sure the
  // nodes are freed before the shut-down.
  zdStartupUnits(zdSqlUnits());
  {
    TzdSqlOwned<TzdSqlFieldRef> ref(zdCreate<TzdSqlFieldRef>(nullptr));
    ref->SetFieldNameStr(u"my col");
    ref->SetTableNameStr(u"t");
    // The first flag adds the table name, the second puts quotes around the names that need them,
    // which here is just the column.
    EXPECT_EQ(u"t.\"my col\"", ref->GetTitle(true, true));
    EXPECT_EQ(u"t.my col", ref->GetTitle(true, false));
    EXPECT_EQ(u"\"my col\"", ref->GetTitle(false, true));
    EXPECT_EQ(u" t.\"my col\"", ref->ToString());
    // Tells whether the name was given in quotes, not whether it needs them: this one was set
    // bare.
    EXPECT_FALSE(ref->GetQuoted());

    // t.* against t with an empty field name; table names ignore case.
    TzdSqlOwned<TzdSqlFieldRef> star(zdCreate<TzdSqlFieldRef>(nullptr));
    star->SetTableNameStr(u"T");
    star->SetWasWildcard(true);
    TzdSqlOwned<TzdSqlFieldRef> bare(zdCreate<TzdSqlFieldRef>(nullptr));
    bare->SetTableNameStr(u"t");
    // Asked from both sides, because the wildcard flag is set on one of the two only.
    EXPECT_TRUE(bare->Equals(star.get()));
    EXPECT_TRUE(star->Equals(bare.get()));
    EXPECT_EQ(u" T.*", star->ToString());
    EXPECT_FALSE(bare->Equals(ref.get()));

    TzdSqlOwned<TzdSqlFieldRef> quoted(zdCreate<TzdSqlFieldRef>(nullptr));
    quoted->SetFieldNameStr(u" \"Upper\"");
    // The blank before the opening quote does not hide it.
    EXPECT_TRUE(quoted->GetQuoted());

    // A copy is equal and streams back equal.
    TzdSqlNodePtr copy = ref->Clone(nullptr);
    EXPECT_TRUE(ref->Equals(copy.get()));
    TzdMemoryStream stream;
    TzdSqlPSMWriter writer(stream);
    writer.WriteNode(ref.get());
    // The writer leaves the position behind the node, and the reader goes on from the current
    // position.
    stream.SetPosition(0);
    TzdSqlPSMReader reader(stream);
    TzdSqlNodePtr back = reader.ReadNode(nullptr);
    EXPECT_TRUE(ref->Equals(back.get()));
    EXPECT_EQ(ref->ToString(), back->ToString());

    TzdSqlNode* argument = nullptr;
    TzdSqlOwned<TzdSqlFieldRef> upper(zdCreate<TzdSqlFieldRef>(nullptr));
    upper->SetFieldNameStr(u"upper");
    try {
      // The name matches UPPER in lower case too, but without an argument there is no operand to
      // hand out, so the call raises an error instead of answering false.
      upper->IsUpperExpr(argument);
      ADD_FAILURE() << "no exception";
    } catch (const EzdInternalSQLException& e) {
      EXPECT_NE(std::string::npos, Text(e).find("UPPER expression is empty: "));
    }
  }
  zdShutdownUnits(zdSqlUnits());
}

// ---------------------------------------------------------------------------
// Simplification, value lists, subqueries and intervals

// A literal stand-in with a value and a type; an interval adds its days.
class TValueLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TValueLiteral, TzdSqlLiteral)
  using TzdSqlLiteral::TzdSqlLiteral;
  // For an interval this is a number of days, so 1.5 stands for 36 hours.
  TzdVariant Value;
  TzdFieldType Type = zdtInt32;
  TzdVariant GetValue(TzdSqlContext*) override { return Value; }
  TzdFieldType GetType(TzdSqlContext*) override { return Type; }
  std::u16string ToString() override { return u" " + zdSqlValueToText(Value); }
  // Dates count in days too, so the interval is simply added: 36526.25 + 1.5 = 36527.75.
  double AddIntervalTo(TzdSqlContext*, double aTarget) override { return aTarget + Value.AsDouble(); }
  double SubtractIntervalFrom(TzdSqlContext*, double aTarget) override { return aTarget - Value.AsDouble(); }
  // The cast is unchecked, so the source has to be a TValueLiteral. Clone relies on this method,
  // and a new field must be copied here.
  void Assign(TzdSqlNode* aSource) override {
    Value = static_cast<TValueLiteral*>(aSource)->Value;
    Type = static_cast<TValueLiteral*>(aSource)->Type;
  }
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override {
    TzdSqlNodePtr copy(zdCreate<TValueLiteral>(aParent));
    copy->Assign(this);
    return copy;
  }
  bool Equals(TzdSqlNode* aNode) override {
    // A null pointer or a node of another class gives null here and so counts as unequal.
    auto* o = dynamic_cast<TValueLiteral*>(aNode);
    return o != nullptr && o->Value == Value;
  }
};

class SqlExprShapeTest : public zdtest::SqlCoreFixture {
 protected:
  void SetUp() override {
    SqlCoreFixture::SetUp();
    Block.reset(zdCreate<TzdSqlBlock>(nullptr));
    Statement = zdCreate<TBindingStatement>(Block.get());
    Block->AddStatement(Statement);
  }
  void TearDown() override {
    Exprs.clear();
    Block.reset();
    SqlCoreFixture::TearDown();
  }
  TzdSqlSimpleExpression* NewExpr(TzdSqlNode* aParent) {
    auto* e = zdCreate<TzdSqlSimpleExpression>(aParent);
    // An inner expression belongs to the node it is set on; recording it here as well would free
    // it twice.
    if (aParent == Statement) Exprs.emplace_back(e);
    return e;
  }
  static TzdSqlTerm* AddTerm(TzdSqlSimpleExpression* aExpr, TzdSqlAddOp aOp = aoPlus) {
    TzdSqlTerm* t = aExpr->AddTerm(zdCreate<TzdSqlTerm>(aExpr));
    t->SetAddOp(aOp);
    return t;
  }
  static TzdSqlFacLit* AddLit(TzdSqlTerm* aTerm, TzdVariant aValue, TzdFieldType aType, TzdSqlMulOp aOp = moMul) {
    auto* f = static_cast<TzdSqlFacLit*>(aTerm->AddFactor(zdCreate<TzdSqlFacLit>(aTerm)));
    f->SetMulOp(aOp);
    auto* lit = zdCreate<TValueLiteral>(f);
    lit->Value = std::move(aValue);
    lit->Type = aType;
    f->SetLiteral(lit);
    return f;
  }
  // "(value)" as a condition factor holding a bare value expression.
  TzdSqlFacCond* AddParenthesised(TzdSqlTerm* aTerm, TzdVariant aValue, TzdSqlMulOp aOp = moMul) {
    auto* f = static_cast<TzdSqlFacCond*>(aTerm->AddFactor(zdCreate<TzdSqlFacCond>(aTerm)));
    f->SetMulOp(aOp);
    // Builds the chain a parenthesis has: condition, term, factor, and a simple predicate with
    // just its first operand set. With no comparison in it the chain stands for a plain value,
    // which is what Simplify can lift out.
    auto* cond = zdCreate<TzdSqlCondExp>(f);
    f->SetCondExp(cond);
    auto* term = cond->AddCondTerm(zdCreate<TzdSqlCondTerm>(cond));
    auto* factor = term->AddCondFactor(zdCreate<TzdSqlCondFactor>(term));
    auto* simple = zdCreate<TzdSqlCPSimple>(factor);
    factor->SetCondPrimary(simple);
    TzdSqlSimpleExpression* inner = NewExpr(simple);
    AddLit(AddTerm(inner), std::move(aValue), zdtInt32);
    simple->SetSimpleExp1(inner);
    return f;
  }

  TzdSqlOwned<TzdSqlBlock> Block;
  TBindingStatement* Statement = nullptr;
  std::vector<TzdSqlOwned<TzdSqlSimpleExpression>> Exprs;
};

TEST_F(SqlExprShapeTest, ParenthesisRewrite) {
  // (5) * 2 becomes 5 * 2; -(5) becomes -5; a negated inner sign cancels.
  TzdSqlSimpleExpression* e = NewExpr(Statement);
  TzdSqlTerm* t = AddTerm(e);
  AddParenthesised(t, TzdVariant::Integer(5));
  AddLit(t, TzdVariant::Integer(2), zdtInt32);
  // The first call reports a change, the second that nothing is left to do, so Simplify can be
  // repeated until it gives false.
  EXPECT_TRUE(e->Simplify());
  EXPECT_FALSE(e->Simplify());
  // Fetched anew from the term, because the rewrite puts a literal factor in the place of the
  // condition factor.
  EXPECT_NE(nullptr, dynamic_cast<TzdSqlFacLit*>(t->GetFactor(0)));
  // A literal's text starts with a blank of its own, hence the two blanks after the star.
  EXPECT_EQ(u" 5 *  2", e->ToString());
  TzdVariant v;
  e->GetValue(nullptr, v);
  // Two 32-bit operands give a 64-bit product.
  EXPECT_EQ(TzdVariant::Int64(10), v);

  TzdSqlSimpleExpression* n = NewExpr(Statement);
  TzdSqlTerm* nt = AddTerm(n);
  AddLit(nt, TzdVariant::Integer(3), zdtInt32);
  // This is 3 / -(5). Operator and sign sit on the factor that is replaced, so both have to pass
  // to the literal that takes its place.
  AddParenthesised(nt, TzdVariant::Integer(5), moDiv)->SetUnaryMinus(true);
  EXPECT_TRUE(n->Simplify());
  EXPECT_TRUE(nt->GetFactor(1)->GetUnaryMinus());
  EXPECT_EQ(moDiv, nt->GetFactor(1)->GetMulOp());
  n->GetValue(nullptr, v);
  // Integer division cuts towards zero: 3 / -5 gives 0, where rounding down would give -1.
  EXPECT_EQ(TzdVariant::Int64(0), v);
  EXPECT_EQ(u"LIT", n->GetTerm(0)->GetFactor(1)->GetTitle(false));
  EXPECT_EQ(u"EXPR", n->GetTitle(false));
}

TEST_F(SqlExprShapeTest, ValueListContainsValue) {
  TzdSqlOwned<TzdSqlSimpleExpressionList> list(zdCreate<TzdSqlSimpleExpressionList>(Statement));
  for (TzdVariant item : {TzdVariant::OleStr(u"x "), TzdVariant::Null(), TzdVariant::OleStr(u"y")}) {
    TzdSqlSimpleExpression* e = NewExpr(list.get());
    AddLit(AddTerm(e), item, zdtWideString);
    // The list takes the expression over; NewExpr did not record it, since its parent is not the
    // statement.
    list->Add(e);
  }
  // The last argument says whether trailing blanks are ignored: 'x ' equals 'x' with true and
  // differs with false. The NULL item neither matches nor ends the search, as 'y' behind it is
  // still found.
  EXPECT_TRUE(list->ContainsValue(nullptr, TzdVariant::OleStr(u"x"), true));
  EXPECT_FALSE(list->ContainsValue(nullptr, TzdVariant::OleStr(u"x"), false));
  EXPECT_TRUE(list->ContainsValue(nullptr, TzdVariant::OleStr(u"y"), false));
  EXPECT_FALSE(list->ContainsValue(nullptr, TzdVariant::OleStr(u"z"), true));
  EXPECT_TRUE(list->HasJustStaticsAndParms(nullptr));
}

TEST_F(SqlExprShapeTest, SubqueryAndIntervalOperands) {
  // A scalar subquery gives its first value, signed.
  TzdSqlSimpleExpression* e = NewExpr(Statement);
  TzdSqlTerm* t = AddTerm(e);
  auto* sub = static_cast<TzdSqlFacSub*>(t->AddFactor(zdCreate<TzdSqlFacSub>(t)));
  auto* query = zdCreate<TBindingStatement>(sub);
  query->Text = u"SELECT 1";
  sub->SetSubQuery(query);
  // The sign belongs to the factor, not to the query: 4 becomes -4, and NULL stays NULL.
  sub->SetUnaryMinus(true);
  query->FirstValue = TzdVariant::Integer(4);
  TzdVariant v;
  e->GetValue(nullptr, v);
  EXPECT_EQ(-4, v.AsInt64());
  query->FirstValue = TzdVariant::Null();
  e->GetValue(nullptr, v);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(u"SUB", e->GetTitle(false));
  // A subquery is not taken as deterministic, even within one row.
  EXPECT_FALSE(e->IsDeterministic(nullptr, true));

  // A date plus and minus a day interval moves the date; a date plus an
  // integer is a mismatch.
  TzdSqlSimpleExpression* d = NewExpr(Statement);
  AddLit(AddTerm(d), TzdVariant::Date(36526.25), zdtDateTime);
  AddLit(AddTerm(d), TzdVariant::Double(1.5), zdtInterval);
  // The minus of the term selects SubtractIntervalFrom in place of AddIntervalTo.
  AddLit(AddTerm(d, aoMinus), TzdVariant::Double(0.25), zdtInterval);
  EXPECT_EQ(zdtDateTime, d->GetType(nullptr));
  d->GetValue(nullptr, v);
  // 36526.25 + 1.5 - 0.25 = 36527.5. A double holds these fractions exactly, so the comparison can
  // be exact.
  EXPECT_EQ(TzdVariant::Date(36527.5), v);
}

}  // namespace
