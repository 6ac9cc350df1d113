// What the tests of conditions and predicates share: stand-in literals, a
// counting predicate and a stand-in SELECT (the query units are later
// work), and builders for condition trees under a test statement.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/base/zdllException.h"
#include "engine/base/zdllRuntime.h"
#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "tests/engine/sql/core/zdsqlCoreTestSupport.h"

namespace zdtest {

// Converts to UTF-8 so that messages can be compared and printed as std::string.
inline std::string ErrorText(const EzdBaseException& e) { return zdUtf16ToUtf8(e.Message()); }

// A literal with a value, a type, decimals and a locale of its choosing;
// streamed with its value as an Int64 (NULL as a flag).
class TCondTestLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TCondTestLiteral, TzdSqlLiteral)
  using TzdSqlLiteral::TzdSqlLiteral;
  TzdVariant Value;
  // Nothing keeps Type in step with Value: a NULL value may well claim zdtBoolean. That lets a
  // test pair any value with any declared type.
  TzdFieldType Type = zdtInt32;
  int32_t Decimals = 0;
  // Borrowed, not owned: Assign copies the pointer only, so the descriptor must outlive the
  // literal and its clones.
  TzdLocaleDescriptor* Locale = nullptr;
  // Serves as the printed text and is also the only field that Equals compares.
  std::u16string Source;

  TzdVariant GetValue(TzdSqlContext*) override { return Value; }
  TzdFieldType GetType(TzdSqlContext*) override { return Type; }
  int32_t GetDecimals(TzdSqlContext*) override { return Decimals; }
  TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext*) override { return Locale; }
  // Accepts every type, so a type check passed down to a literal does not fail there.
  void MatchType(TzdSqlContext*, TzdFieldType) override {}
  std::u16string ToString() override { return u" " + Source; }
  // The class check must come first, because the static_cast after it does no check of its own.
  void Assign(TzdSqlNode* aSource) override {
    CheckSameClass(aSource);
    auto* s = static_cast<TCondTestLiteral*>(aSource);
    Value = s->Value;
    Type = s->Type;
    Decimals = s->Decimals;
    Locale = s->Locale;
    Source = s->Source;
  }
  // The copy gets its contents from Assign alone, so a field added to this class is lost in clones
  // unless Assign copies it too.
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override {
    TzdSqlNodePtr copy(ClassInfo().Create(aParent));
    copy->Assign(this);
    return copy;
  }
  // Literals with the same Source are equal even if their values or types differ. A null node or
  // one of another class makes the cast give null and is unequal.
  bool Equals(TzdSqlNode* aNode) override {
    auto* o = dynamic_cast<TCondTestLiteral*>(aNode);
    return o != nullptr && o->Source == Source;
  }
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) override { aCallback(this, aUserData); }
  // A NULL still writes a 0 in the value's place, so the layout is the same for each literal.
  // Decimals and Locale are not written.
  void SaveToStream(TzdSqlPSMWriter& aStream) override {
    aStream.WriteBool(Value.IsNull());
    aStream.WriteInt64(Value.IsNull() ? 0 : Value.AsInt64());
    aStream.WriteInt(Type);
    aStream.WriteLString(Source);
  }
  // Reads in exactly the order SaveToStream writes. The value comes back as an Int64 even when it
  // was saved from an Integer, while Source, and with it Equals, survives the trip.
  void LoadFromStream(TzdSqlPSMReader& aStream) override {
    bool null = aStream.ReadBool();
    int64_t v = aStream.ReadInt64();
    Value = null ? TzdVariant::Null() : TzdVariant::Int64(v);
    Type = static_cast<TzdFieldType>(aStream.ReadInt());
    Source = aStream.ReadLString();
  }
};

// The NULL literal as the predicates recognise it.
class TCondTestNull : public TzdSqlNullLiteral {
 public:
  // The base class is what sets this node apart from a TCondTestLiteral whose value happens to be
  // NULL.
  ZD_DECLARE_CLASS(TCondTestNull, TzdSqlNullLiteral)
  using TzdSqlNullLiteral::TzdSqlNullLiteral;
  TzdVariant GetValue(TzdSqlContext*) override { return TzdVariant::Null(); }
  TzdFieldType GetType(TzdSqlContext*) override { return zdtInt32; }
  void MatchType(TzdSqlContext*, TzdFieldType) override {}
  std::u16string ToString() override { return u" NULL"; }
};

// A predicate with a value of its choosing that counts its evaluations.
class TCountingCP : public TzdSqlCP {
 public:
  ZD_DECLARE_CLASS(TCountingCP, TzdSqlCP)
  using TzdSqlCP::TzdSqlCP;
  TzdVariant Value;
  // Rises with each GetValue, so a test can tell whether a predicate was evaluated at all or
  // skipped.
  int Calls = 0;
  TzdSqlTableProxy* Table = nullptr;
  void GetValue(TzdSqlContext*, TzdVariant& aResult) override {
    ++Calls;
    aResult = Value;
  }
  // The null check keeps a predicate without a table from claiming to depend on a null aTable.
  bool DependsOn(TzdSqlContext*, TzdSqlTableProxy* aTable) override { return Table != nullptr && aTable == Table; }
  bool IsValidFilterStatement() override { return true; }
  std::u16string ToString() override { return u" P"; }
};

// A SELECT over a fixed list of first-column values.
class TCondTestSelect : public TzdSqlColumnListOwner, public IzdSqlSubQuery {
 public:
  ZD_DECLARE_CLASS(TCondTestSelect, TzdSqlColumnListOwner)
  explicit TCondTestSelect(TzdSqlNode* aParent) : TzdSqlColumnListOwner(aParent) {}
  bool IsSqlSelect() const override { return true; }

  std::vector<TzdVariant> Rows;
  bool Dependent = false;
  int32_t Columns = 1;
  // 1: binding raises an engine exception; 2: it runs out of memory.
  int BindFailure = 0;
  int Binds = 0;
  int Unbinds = 0;
  std::u16string Text = u"SELECT a FROM t";

  void Bind(bool, TzdSqlContext*) override {
    // Counted before the failures below, so an attempt that throws shows up in Binds as well.
    ++Binds;
    if (BindFailure == 1) throw EzdInternalSQLException(u"Unknown column x");
    if (BindFailure == 2) throw EzdOutOfMemory(u"Out of memory");
  }
  void Unbind() override { ++Unbinds; }
  bool Simplify() override { return false; }
  bool RefersTo(const std::u16string&) override { return false; }
  bool RefersTo2(const std::u16string&, const std::u16string&) override { return false; }

  bool CheckNonEmpty(TzdSqlContext*) override { return !Rows.empty(); }
  // Compares each pair of rows once and treats a result of 1 as equal: rows 1, 2, 1 fail at the
  // first and third. With no row or a single one there is no pair, and the answer is true.
  bool CheckNoDups(TzdSqlContext*) override {
    for (size_t i = 0; i < Rows.size(); ++i)
      for (size_t j = i + 1; j < Rows.size(); ++j)
        if (zdSqlCompareVariants(Rows[i], Rows[j], 0, 0) == 1) return false;
    return true;
  }
  bool CheckForValue(TzdSqlContext*, const TzdVariant& aValue, bool) override {
    for (auto& row : Rows)
      if (zdSqlEvalRelOp(roEQ, aValue, row, nullptr, nullptr, false, false, true)) return true;
    return false;
  }
  // A NULL aValue leaves aResult as the caller set it. Otherwise the first row that is NULL or
  // fails the comparison settles the result: 5 > ALL gives true over 3 and 4, false over 3 and 9,
  // and true over no rows.
  void CheckAllValues(TzdSqlContext*, TzdSqlRelOp aRelOp, const TzdVariant& aValue, TzdVariant& aResult) override {
    if (aValue.IsNull()) return;
    for (auto& row : Rows) {
      if (row.IsNull()) {
        aResult = TzdVariant::Null();
        return;
      }
      if (!zdSqlEvalRelOp(aRelOp, aValue, row, nullptr, nullptr, false, false, true)) {
        aResult = TzdVariant::Boolean(false);
        return;
      }
    }
    aResult = TzdVariant::Boolean(true);
  }
  void CheckAnyValue(TzdSqlContext*, TzdSqlRelOp aRelOp, const TzdVariant& aValue, TzdVariant& aResult) override {
    for (auto& row : Rows)
      if (!row.IsNull() && zdSqlEvalRelOp(aRelOp, aValue, row, nullptr, nullptr, false, false, true)) {
        aResult = TzdVariant::Boolean(true);
        return;
      }
    // The empty check has to come first, since back() on an empty vector is undefined.
    aResult = !Rows.empty() && Rows.back().IsNull() ? TzdVariant::Null() : TzdVariant::Boolean(false);
  }
  void MatchType(TzdSqlContext*, TzdFieldType, bool) override {}
  bool DependsOn(TzdSqlContext*, TzdSqlTableProxy*) override { return Dependent; }
  bool IsDependent() override { return Dependent; }
  TzdSqlCondExp* GetWhere() override { return nullptr; }
  int32_t GetResultColumnCount(TzdSqlContext*) override { return Columns; }
  TzdFieldType GetResultFieldType(TzdSqlContext*) override { return zdtInt32; }
  bool AllColumnReferencesQualified(const std::u16string&, TzdStringList&) override { return true; }

  // Columns, BindFailure and the two counters are not copied, so a clone starts with one column,
  // no failure and both counts at 0.
  void Assign(TzdSqlNode* aSource) override {
    CheckSameClass(aSource);
    auto* s = static_cast<TCondTestSelect*>(aSource);
    Rows = s->Rows;
    Dependent = s->Dependent;
    Text = s->Text;
  }
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override {
    TzdSqlNodePtr copy(ClassInfo().Create(aParent));
    copy->Assign(this);
    return copy;
  }
  bool Equals(TzdSqlNode* aNode) override {
    auto* o = dynamic_cast<TCondTestSelect*>(aNode);
    return o != nullptr && o->Text == Text;
  }
  std::u16string ToString() override { return u" " + Text; }
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) override { aCallback(this, aUserData); }
  // Only the text is streamed. A freshly loaded node has no rows, yet equals the saved one because
  // Equals compares Text alone.
  void SaveToStream(TzdSqlPSMWriter& aStream) override { aStream.WriteLString(Text); }
  void LoadFromStream(TzdSqlPSMReader& aStream) override { Text = aStream.ReadLString(); }
};

using TExprMaker = std::function<TzdSqlSimpleExpression*(TzdSqlNode*)>;
using TPredMaker = std::function<TzdSqlCP*(TzdSqlNode*)>;

// Every call opens a new term, so two calls on one expression give two terms of one factor each,
// not two factors in one term. The factor arrives with the expression as parent and is moved under
// its term before it is added.
inline TzdSqlFac* AddFactor(TzdSqlSimpleExpression* aExpr, TzdSqlFac* aFactor) {
  TzdSqlTerm* term = aExpr->AddTerm(zdCreate<TzdSqlTerm>(aExpr));
  aFactor->SetParent(term);
  return term->AddFactor(aFactor);
}

// A value expression of one literal.
inline TExprMaker Lit(TzdVariant aValue, TzdFieldType aType, std::u16string aSource, int32_t aDecimals = 0,
                      TzdLocaleDescriptor* aLocale = nullptr) {
  // The arguments are captured by copy, so the maker can be kept and run later, and each run
  // builds a separate tree. For the locale only the pointer is copied.
  return [=](TzdSqlNode* aParent) {
    auto* e = zdCreate<TzdSqlSimpleExpression>(aParent);
    auto* f = static_cast<TzdSqlFacLit*>(AddFactor(e, zdCreate<TzdSqlFacLit>(e)));
    auto* literal = zdCreate<TCondTestLiteral>(f);
    literal->Value = aValue;
    literal->Type = aType;
    literal->Decimals = aDecimals;
    literal->Locale = aLocale;
    literal->Source = aSource;
    f->SetLiteral(literal);
    return e;
  };
}

inline TExprMaker Int(int32_t aValue) { return Lit(TzdVariant::Integer(aValue), zdtInt32, zdIntToStr(aValue)); }
inline TExprMaker NullInt() { return Lit(TzdVariant::Null(), zdtInt32, u"NULL"); }
// The text is "B" whatever the value, so literals for true and false compare as equal.
inline TExprMaker Bool(TzdVariant aValue) { return Lit(aValue, zdtBoolean, u"B"); }

// The NULL literal itself.
inline TExprMaker NullLiteral() {
  return [](TzdSqlNode* aParent) {
    auto* e = zdCreate<TzdSqlSimpleExpression>(aParent);
    auto* f = static_cast<TzdSqlFacLit*>(AddFactor(e, zdCreate<TzdSqlFacLit>(e)));
    f->SetLiteral(zdCreate<TCondTestNull>(f));
    return e;
  };
}

// A column reference table.name, bound to aField when one is given.
inline TExprMaker Column(std::u16string aTable, std::u16string aName, TzdSqlFieldProxy* aField = nullptr) {
  return [=](TzdSqlNode* aParent) {
    auto* e = zdCreate<TzdSqlSimpleExpression>(aParent);
    auto* f = static_cast<TzdSqlFacColumn*>(AddFactor(e, zdCreate<TzdSqlFacColumn>(e)));
    auto* ref = zdCreate<TzdSqlFieldRef>(f);
    ref->SetTableNameStr(aTable);
    ref->SetFieldNameStr(aName);
    // Without a field the reference carries just its names and stays unbound.
    if (aField != nullptr) ref->SetField(aField);
    f->SetFieldRef(ref);
    return e;
  };
}

// Works only on an expression shaped like those of Column: the cast of the first factor of the
// first term is not checked.
inline TzdSqlFieldRef* RefOf(TzdSqlSimpleExpression* aExpr) {
  return static_cast<TzdSqlFacColumn*>(aExpr->GetTerm(0)->GetFactor(0))->GetFieldRef();
}

// left op right (right may be empty for a bare expression).
inline TPredMaker Cmp(TExprMaker aLeft, TzdSqlRelOp aOp = roNone, TExprMaker aRight = {}) {
  return [=](TzdSqlNode* aParent) {
    auto* p = zdCreate<TzdSqlCPSimple>(aParent);
    p->SetSimpleExp1(aLeft(p));
    p->SetRelOp(aOp);
    // An empty std::function tests false, and calling it would throw, so a bare expression leaves
    // the second operand unset and the operator at roNone.
    if (aRight) p->SetSimpleExp2(aRight(p));
    return p;
  };
}

// A predicate of fixed value that counts its evaluations.
inline TPredMaker Counting(TzdVariant aValue, TCountingCP** aOut = nullptr) {
  return [=](TzdSqlNode* aParent) {
    auto* p = zdCreate<TCountingCP>(aParent);
    p->Value = aValue;
    // Filled when the maker runs, not when Counting is called, so aOut must still exist then. The
    // pointer is borrowed and is valid only as long as the tree is.
    if (aOut != nullptr) *aOut = p;
    return p;
  };
}

// A condition: terms (OR) of factors (AND); each factor a predicate and its
// NOT.
struct TFactorSpec {
  TPredMaker Pred;
  bool Not = false;
};
// The outer list joins with OR, the inner lists with AND: {{a, b}, {c}} builds (a AND b) OR c. The
// caller receives a bare pointer and has to pass it to an owner, such as Keep or SetCondExp.
inline TzdSqlCondExp* Condition(TzdSqlNode* aParent, const std::vector<std::vector<TFactorSpec>>& aTerms) {
  auto* exp = zdCreate<TzdSqlCondExp>(aParent);
  for (auto& termSpec : aTerms) {
    TzdSqlCondTerm* term = exp->AddCondTerm(zdCreate<TzdSqlCondTerm>(exp));
    for (auto& spec : termSpec) {
      TzdSqlCondFactor* factor = term->AddCondFactor(zdCreate<TzdSqlCondFactor>(term));
      factor->SetUnaryNot(spec.Not);
      // The factor must exist before its predicate, because Pred creates the predicate with the
      // factor as parent.
      factor->SetCondPrimary(spec.Pred(factor));
    }
  }
  return exp;
}

// A parenthesised condition used as a value.
inline TExprMaker Parenthesised(std::vector<std::vector<TFactorSpec>> aTerms) {
  // The specs are copied into the maker and turned into a condition under the new factor each time
  // it runs.
  return [=](TzdSqlNode* aParent) {
    auto* e = zdCreate<TzdSqlSimpleExpression>(aParent);
    auto* f = static_cast<TzdSqlFacCond*>(AddFactor(e, zdCreate<TzdSqlFacCond>(e)));
    f->SetCondExp(Condition(f, aTerms));
    return e;
  };
}

// The SQL units started, the stand-ins registered and a statement to hang
// trees under.
class CondTestBase {
 protected:
  void StartCond() {
    zdStartupUnits(zdSqlUnits());
    for (auto* c : Classes()) RegisterSqlNodeClass(*c);
    Statement.reset(NewStatement(nullptr, u"S"));
  }
  void StopCond() {
    // The conditions go before the statement, since Cond creates them with the statement as their
    // parent.
    Trees.clear();
    Statement.reset();
    for (auto* c : Classes()) UnregisterSqlNodeClass(*c);
    zdShutdownUnits(zdSqlUnits());
  }
  // One list serves both registration and its removal, so the two cannot drift apart when a class
  // is added.
  static std::vector<const TzdSqlNodeClassInfo*> Classes() {
    return {&TSqlTestStatement::ClassInfo(), &TCondTestLiteral::ClassInfo(), &TCondTestNull::ClassInfo(),
            &TCondTestSelect::ClassInfo()};
  }
  // A condition kept until the test ends.
  TzdSqlCondExp* Keep(TzdSqlCondExp* aExp) {
    // Trees takes ownership; the returned pointer is for use only and becomes invalid when
    // StopCond clears the list.
    Trees.emplace_back(aExp);
    return aExp;
  }
  TzdSqlCondExp* Cond(const std::vector<std::vector<TFactorSpec>>& aTerms) {
    return Keep(Condition(Statement.get(), aTerms));
  }
  // The one predicate of a condition of one factor.
  template <class T = TzdSqlCP>
  static T* Pred(TzdSqlCondExp* aExp) {
    // Takes the first factor of the first term without checking the type, so T has to be the class
    // the maker really built.
    return static_cast<T*>(aExp->GetCondTerm(0)->GetCondFactor(0)->GetCondPrimary());
  }
  static TzdVariant Value(TzdSqlExprNode* aNode) {
    // Evaluates with a null context, and a node that leaves its result untouched shows up here as
    // a default variant.
    TzdVariant v;
    aNode->GetValue(nullptr, v);
    return v;
  }

  TzdSqlOwned<TSqlTestStatement> Statement;
  // Declared after Statement so that it is destroyed first, the same order StopCond follows.
  std::vector<TzdSqlOwned<TzdSqlCondExp>> Trees;
};

}  // namespace zdtest
