// LIKE patterns and the LIKE and MATCH predicates, over trees built by
// hand: string literals for constants, a row stand-in for values that
// change from row to row.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/zdllException.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "tests/engine/sql/core/zdsqlCoreTestSupport.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

// Checks LIKE, MATCH and CONTAINS, from the compiled pattern up to the reports a planner reads.
// The first tests drive TzdSqlLikePattern directly; later ones build predicate trees under a
// statement, with TRowValue for a value that changes between evaluations and TMatchRows for the
// rows of a subquery. SqlLikeRelationTest binds a column of a real table, so that a pattern can be
// reported as a relation to it. SqlContainsTest runs search conditions against sorted keys and
// checks that CONTAINS can be evaluated just within its own search. The fixtures keep the
// predicates they build in Nodes and free them before the block or root they hang under.
std::string Text(const std::u16string& aText) { return zdUtf16ToUtf8(aText); }

// ---------------------------------------------------------------------------
// Patterns

struct TLikeCase {
  std::u16string Value;
  std::u16string Pattern;
  // Empty when there is no ESCAPE clause.
  std::u16string Escape;
  bool IgnoreCase;
  bool Want;
};

TEST(SqlLikePattern, Matches) {
  // The % signs cut a pattern into a lead, floating parts and a trail. a%b%c%d has the lead a, the
  // floating parts b and c and the trail d. The floating parts are searched one after the other,
  // so a-c-b-d fails: behind the b there is no c left before the trail.
  const TLikeCase cases[] = {
      {u"abc", u"a%", u"", false, true},
      {u"abc", u"%c", u"", false, true},
      {u"abc", u"a_c", u"", false, true},
      {u"abc", u"ab", u"", false, false},  // no wildcard: the lengths must agree
      {u"abc", u"abc%", u"", false, true},
      {u"ab", u"%ab%b", u"", false, false},  // the floating part lies before the trail
      {u"aba", u"ab%ba", u"", false, false},  // lead and trail may not overlap
      {u"", u"", u"", false, true},
      {u"x", u"", u"", false, false},
      {u"", u"%", u"", false, true},
      {u"", u"%%", u"", false, false},  // an empty floating part needs a text
      {u"x", u"%%", u"", false, true},
      {u"xxabcxx", u"%a_c%", u"", false, true},
      {u"xxabxcx", u"%a_c%", u"", false, false},
      {u"a-b-c-d", u"a%b%c%d", u"", false, true},
      {u"a-c-b-d", u"a%b%c%d", u"", false, false},
      // Escapes, read left to right.
      {u"a%b", u"a\\%b", u"\\", false, true},
      {u"axb", u"a\\%b", u"\\", false, false},
      {u"a_b", u"a\\_b", u"\\", false, true},
      {u"a\\xyz", u"a\\\\%", u"\\", false, true},
      {u"ab", u"a\\\\%", u"\\", false, false},
      {u"\\%", u"\\\\\\%", u"\\", false, true},  // a backslash and a literal %
      {u"\\\\x", u"\\\\\\%", u"\\", false, false},
      {u"ab\\", u"ab\\", u"\\", false, true},  // an escape character at the end is ordinary
      {u"a%", u"a\\%%", u"\\", false, true},
      {u"ax", u"a\\%%", u"\\", false, false},
      // IGNORE CASE folds pattern, escape character and text alike.
      {u"ABC", u"abc", u"", false, false},
      {u"ABC", u"abc", u"", true, true},
      {u"\u00df", u"_", u"", true, true},  // one unit stays one unit
      {u"\u03b1\u03b2\u03b3\u03b4", u"%\u0392\u0393%", u"", true, true},
      {u"\u03b1\u03b2\u03b3\u03b4", u"%\u0392\u0394%", u"", true, false},
      {u"a%b", u"ax%b", u"x", true, true},
      {u"aXb", u"ax%b", u"x", true, false},
      {u"\U00010428z", u"\U00010400%", u"", true, true},
  };
  for (const TLikeCase& c : cases) {
    // Escape and letter case are fixed when the pattern is made, so each case needs an object of
    // its own.
    TzdSqlLikePattern pattern(c.Pattern, nullptr, c.Escape, c.IgnoreCase);
    EXPECT_EQ(c.Want, pattern.Find(TzdVariant::UString(c.Value), nullptr))
        << "'" << Text(c.Value) << "' LIKE '" << Text(c.Pattern) << "' ESCAPE '" << Text(c.Escape) << "'"
        << (c.IgnoreCase ? " IGNORE CASE" : "");
  }
}

TEST(SqlLikePattern, PartsAndPrefix) {
  TzdSqlLikePattern split(u"a%b%c", nullptr, u"", false);
  EXPECT_EQ(u"a", split.GetLeadPattern());
  EXPECT_EQ(u"c", split.GetTrailPattern());
  ASSERT_EQ(1u, split.GetFloatPatterns().size());
  EXPECT_EQ(u"b", split.GetFloatPatterns()[0].Pattern);
  // A full mask has no %, so the text must fit from its first to its last character; here % signs
  // leave room between the parts.
  EXPECT_FALSE(split.GetFullMask());

  TzdSqlLikePattern escaped(u"a\\%%", nullptr, u"\\", false);
  // The escaped % counts as an ordinary character once parsed, so lead and prefix are both the two
  // characters a%.
  EXPECT_EQ(u"a%", escaped.GetLeadPattern());
  EXPECT_EQ(u"a%", escaped.GetPrefix());

  struct {
    const char16_t* Pattern;
    const char16_t* Prefix;
    bool FullMask;
  } prefixes[] = {{u"ab%", u"ab", false}, {u"ab_d%", u"ab", false}, {u"ab", u"ab", true}, {u"%ab", u"", false},
                  {u"_b%", u"", false}};
  for (auto& p : prefixes) {
    TzdSqlLikePattern pattern(p.Pattern, nullptr, u"", false);
    // The prefix ends at the first wildcard of either kind: ab_d% gives just ab, although an
    // underscore does not split the pattern into parts. With a wildcard in front the prefix is
    // empty.
    EXPECT_EQ(p.Prefix, pattern.GetPrefix()) << Text(p.Pattern);
    EXPECT_EQ(p.FullMask, pattern.GetFullMask()) << Text(p.Pattern);
  }
}

TEST(SqlLikePattern, Values) {
  TzdSqlLikePattern pattern(u"ab%", nullptr, u"", false);
  // A wide string counts up to its first U+0000.
  EXPECT_FALSE(pattern.Find(TzdVariant::OleStr(std::u16string(u"a\0bc", 4)), nullptr));
  EXPECT_TRUE(pattern.Find(TzdVariant::AnsiString("abc"), nullptr));
  TzdSqlLikePattern digits(u"1_", nullptr, u"", false);
  // Numbers are matched by their text, here '12' against 1_.
  EXPECT_TRUE(digits.Find(TzdVariant::Integer(12), nullptr));
  try {
    // Raw bytes are not read as text, even though these two spell the start of the pattern.
    pattern.Find(TzdVariant::ByteArray({'a', 'b'}), nullptr);
    FAIL() << "no exception";
  } catch (const EzdInternalSQLException& e) {
    EXPECT_NE(std::string::npos, Text(e.Message()).find("Type mismatch"));
  }
  // "%" matches whatever the value is.
  EXPECT_TRUE(TzdSqlLikePattern(u"%", nullptr, u"", false).Find(TzdVariant::ByteArray({1}), nullptr));
}

TEST(SqlLikePattern, UpperCaseIsTheEngineMappingAndIdempotent) {
  const std::u16string text = u"abc \u00df\u00e9 \u03b1\u03c2 \u0131i \U00010428 \uff41";
  const std::u16string upper = zdSqlLocaleUpperCase(text, nullptr);
  EXPECT_EQ(zdWideLCMapString(text, 1033, kzdLcmapUpperCase), upper);
  // An underscore stands for one unit, so folding must not change the length: a sharp s turned
  // into SS would no longer fit a single _.
  EXPECT_EQ(text.size(), upper.size());
  // Folding a second time must change nothing, so a text folded twice still equals one folded
  // once.
  EXPECT_EQ(upper, zdSqlLocaleUpperCase(upper, nullptr));
}

// ---------------------------------------------------------------------------
// The predicates

// A value that changes from row to row (never static): Value is read at
// each evaluation; Decimals non-zero marks a padded character type.
class TRowValue : public TzdSqlSimpleFunc {
 public:
  ZD_DECLARE_CLASS(TRowValue, TzdSqlSimpleFunc)
  using TzdSqlSimpleFunc::TzdSqlSimpleFunc;
  TzdVariant Value;
  TzdFieldType Type = zdtWideString;
  int32_t Decimals = 0;
  // Serves as the node's identity too, since Equals compares it.
  std::u16string Name = u"ROWVALUE";
  void GetValue(TzdSqlContext*, TzdVariant& aResult) override { aResult = Value; }
  TzdFieldType GetType(TzdSqlContext*) override { return Type; }
  int32_t GetDecimals(TzdSqlContext*) override { return Decimals; }
  std::u16string ToString() override { return Name; }
  // Like a column: any text type fits, the value holds within a row only.
  void MatchType(TzdSqlContext*, TzdFieldType aExpectedType) override {
    // Counted so that a test can show the type is matched once and not at each evaluation.
    ++MatchTypeCalls;
    if (!zdIsTextType(aExpectedType)) RaiseTypeMismatch(u"");
  }
  // The value is fixed within a row but open from row to row, which keeps a pattern read from here
  // from passing as a constant.
  bool IsDeterministic(TzdSqlContext*, bool aWithinRow) override { return aWithinRow; }
  int MatchTypeCalls = 0;
  // The call count is left out, so a copy starts again at 0.
  void Assign(TzdSqlNode* aSource) override {
    auto* s = static_cast<TRowValue*>(aSource);
    Value = s->Value;
    Type = s->Type;
    Decimals = s->Decimals;
    Name = s->Name;
  }
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override {
    TzdSqlNodePtr copy(zdCreate<TRowValue>(aParent));
    copy->Assign(this);
    return copy;
  }
  // Goes by the name alone, so a copy stays equal when the row value changes.
  bool Equals(TzdSqlNode* aNode) override {
    auto* o = dynamic_cast<TRowValue*>(aNode);
    return o != nullptr && o->Name == Name;
  }
};

// A subquery stand-in for MATCH: the values of its rows.
class TMatchRows : public TzdSqlNode, public IzdSqlMatchSource {
 public:
  ZD_DECLARE_CLASS(TMatchRows, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;
  std::vector<TzdVariant> Rows;
  int32_t Columns = 1;
  // MATCH compares a single value, so a source with more than one column is refused.
  void MatchSourceType(TzdSqlContext*, TzdFieldType) override {
    if (Columns != 1) throw EzdInternalSQLException(u"Single-column sub-query expected");
  }
  bool MatchSourceValue(TzdSqlContext*, const TzdVariant& aValue, TzdSqlMatchOption, bool aUnique) override {
    // A NULL value matches whatever the rows are, even with UNIQUE; MatchUnique relies on this.
    if (aValue.IsNull()) return true;
    int32_t count = 0;
    for (const TzdVariant& row : Rows) count += row == aValue ? 1 : 0;
    // With UNIQUE exactly one row must be equal: two rows of 7 fail for the value 7, but pass
    // without UNIQUE.
    return aUnique ? count == 1 : count > 0;
  }
  std::u16string ToString() override { return u"SELECT X FROM T"; }
};

class SqlLikePredicateTest : public zdtest::SqlCoreFixture {
 protected:
  void SetUp() override {
    SqlCoreFixture::SetUp();
    Block.reset(zdCreate<TzdSqlBlock>(nullptr));
    Statement = zdtest::NewStatement(Block.get(), u"S");
    Block->AddStatement(Statement);
  }
  void TearDown() override {
    Nodes.clear();
    Block.reset();
    SqlCoreFixture::TearDown();
  }


 public:
  static TzdSqlFac* AddFactor(TzdSqlSimpleExpression* aExpr, TzdSqlFac* aFactor) {
    // Each call opens a term of its own, so a second factor would be added to the first, not
    // multiplied with it.
    TzdSqlTerm* term = aExpr->AddTerm(zdCreate<TzdSqlTerm>(aExpr));
    // The callers create the factor under the expression, before its term exists; its parent has
    // to be changed to the term that takes it.
    aFactor->SetParent(term);
    return term->AddFactor(aFactor);
  }
  // A string literal as a value expression under aParent.
  static TzdSqlSimpleExpression* Str(TzdSqlNode* aParent, const std::u16string& aText) {
    auto* expr = zdCreate<TzdSqlSimpleExpression>(aParent);
    auto* factor = static_cast<TzdSqlFacLit*>(AddFactor(expr, zdCreate<TzdSqlFacLit>(expr)));
    auto* literal = zdCreate<TzdSQLStringLiteral>(factor);
    std::u16string source;
    // The literal expects its source form, in which a quote is written twice: it's becomes it''s.
    for (char16_t c : aText) source += c == u'\'' ? u"''" : std::u16string(1, c);
    literal->SetValueStr(source);
    factor->SetLiteral(literal);
    return expr;
  }
  static TzdSqlSimpleExpression* Null(TzdSqlNode* aParent) {
    auto* expr = zdCreate<TzdSqlSimpleExpression>(aParent);
    auto* factor = static_cast<TzdSqlFacLit*>(AddFactor(expr, zdCreate<TzdSqlFacLit>(expr)));
    factor->SetLiteral(zdCreate<TzdSqlNullLiteral>(factor));
    return expr;
  }
  // A row value under aParent; aRow receives the stand-in.
  static TzdSqlSimpleExpression* Row(TzdSqlNode* aParent, TRowValue*& aRow) {
    auto* expr = zdCreate<TzdSqlSimpleExpression>(aParent);
    auto* factor = static_cast<TzdSqlFacFunc*>(AddFactor(expr, zdCreate<TzdSqlFacFunc>(expr)));
    // Belongs to the factor it is set on, so the pointer handed out is good for as long as the
    // predicate lives.
    aRow = zdCreate<TRowValue>(factor);
    factor->SetScalarFunc(aRow);
    return expr;
  }
  // Takes a function that builds the operand, not a finished operand, because the operand needs
  // the predicate as its parent and that is created in here.
  TzdSqlCPLike* Like(TzdSqlSimpleExpression* (*aValue)(TzdSqlNode*), const std::u16string& aPattern,
                     bool aNegated = false) {
    auto* like = zdCreate<TzdSqlCPLike>(Statement);
    Nodes.emplace_back(like);
    like->SetSimpleExp(aValue(like));
    like->SetPatternExp(Str(like, aPattern));
    like->SetNegated(aNegated);
    return like;
  }
  TzdSqlCPLike* RowLike(TRowValue*& aRow, const std::u16string& aPattern, bool aNegated = false) {
    auto* like = zdCreate<TzdSqlCPLike>(Statement);
    Nodes.emplace_back(like);
    like->SetSimpleExp(Row(like, aRow));
    like->SetPatternExp(Str(like, aPattern));
    like->SetNegated(aNegated);
    return like;
  }
  static TzdVariant Eval(TzdSqlExprNode* aNode) {
    TzdVariant v;
    aNode->GetValue(nullptr, v);
    return v;
  }

  TzdSqlOwned<TzdSqlBlock> Block;
  TzdSqlRootNode* Statement = nullptr;
  std::vector<TzdSqlNodePtr> Nodes;
};

TEST_F(SqlLikePredicateTest, NullsGiveNull) {
  for (bool negated : {false, true}) {
    TRowValue* row = nullptr;
    TzdSqlCPLike* like = RowLike(row, u"a%", negated);
    row->Value = TzdVariant::Null();
    // Negation must not turn the unknown into true: NULL NOT LIKE 'a%' is NULL as well.
    EXPECT_TRUE(Eval(like).IsNull()) << negated;
    row->Value = TzdVariant::UString(u"abc");
    EXPECT_EQ(TzdVariant::Boolean(!negated), Eval(like));
  }
  // A NULL pattern is the empty one, a NULL escape no escape.
  TRowValue* row = nullptr;
  TzdSqlCPLike* like = RowLike(row, u"");
  // Replaces the empty string literal that RowLike has set.
  like->SetPatternExp(Null(like));
  like->SetEscapeExp(Null(like));
  row->Value = TzdVariant::UString(u"");
  // The empty pattern fits the empty text and nothing longer, so '' gives true here and 'a' gives
  // false below.
  EXPECT_EQ(TzdVariant::Boolean(true), Eval(like));
  row->Value = TzdVariant::UString(u"a");
  EXPECT_EQ(TzdVariant::Boolean(false), Eval(like));
}

TEST_F(SqlLikePredicateTest, PaddedValuesAreTrimmed) {
  TRowValue* row = nullptr;
  TzdSqlCPLike* like = RowLike(row, u"abc");
  // The type together with non-zero decimals marks the value as padded. 'abc  ' is then cut to
  // 'abc'; with its blanks it would be too long for a pattern without a wildcard.
  row->Type = zdtChar;
  row->Decimals = 5;
  row->Value = TzdVariant::UString(u"abc  ");
  EXPECT_EQ(TzdVariant::Boolean(true), Eval(like));
  TRowValue* blanks = nullptr;
  // If the two blanks were trimmed away, the empty text left over could not fill the two
  // underscores.
  TzdSqlCPLike* blank = RowLike(blanks, u"__");
  blanks->Type = zdtChar;
  blanks->Decimals = 2;
  blanks->Value = TzdVariant::UString(u"  ");
  EXPECT_EQ(TzdVariant::Boolean(true), Eval(blank));  // blanks only: as they are
  // Without padding the blanks count.
  TRowValue* plain = nullptr;
  TzdSqlCPLike* unpadded = RowLike(plain, u"abc");
  // Decimals stay 0 here, so nothing is trimmed and five characters meet a pattern of three.
  plain->Value = TzdVariant::UString(u"abc  ");
  EXPECT_EQ(TzdVariant::Boolean(false), Eval(unpadded));
}

TEST_F(SqlLikePredicateTest, PatternsCompiledOnceOrWhenChanged) {
  TRowValue* row = nullptr;
  TzdSqlCPLike* like = RowLike(row, u"a%");
  row->Value = TzdVariant::UString(u"ab");
  Eval(like);
  // The pattern is compiled by the first evaluation, so it has to be fetched after that.
  const TzdSqlLikePattern* compiled = like->GetLikePattern();
  ASSERT_NE(nullptr, compiled);
  row->Value = TzdVariant::UString(u"ba");
  EXPECT_EQ(TzdVariant::Boolean(false), Eval(like));
  // The same object after a new row value shows that a constant pattern is not compiled again.
  EXPECT_EQ(compiled, like->GetLikePattern());

  // A pattern from the row: compiled again only when its text changes.
  TRowValue* value = nullptr;
  TRowValue* pattern = nullptr;
  TzdSqlCPLike* dynamic = RowLike(value, u"");
  // The pattern now comes from a row value in place of the literal set by RowLike.
  dynamic->SetPatternExp(Row(dynamic, pattern));
  value->Value = TzdVariant::UString(u"abc");
  pattern->Value = TzdVariant::UString(u"a%");
  EXPECT_EQ(TzdVariant::Boolean(true), Eval(dynamic));
  const TzdSqlLikePattern* first = dynamic->GetLikePattern();
  value->Value = TzdVariant::UString(u"xbc");
  EXPECT_EQ(TzdVariant::Boolean(false), Eval(dynamic));
  // Only the value has changed, not the pattern's text, so the compiled object stays.
  EXPECT_EQ(first, dynamic->GetLikePattern());
  // From here on first may point to a freed object, and a new one could even get the same address.
  // The test therefore goes by the result: xbc fits %c but not a%.
  pattern->Value = TzdVariant::UString(u"%c");
  EXPECT_EQ(TzdVariant::Boolean(true), Eval(dynamic));
  // The pattern was matched to the value's type through its factor, once.
  EXPECT_EQ(1, pattern->MatchTypeCalls);
  // Letter case is ignored by folding the pattern itself, so %c is searched as %C.
  EXPECT_EQ(u"%C", TzdSqlLikePattern(u"%c", nullptr, u"", true).GetSearchPattern());
}

TEST_F(SqlLikePredicateTest, TypeCheck) {
  TRowValue* row = nullptr;
  TzdSqlCPLike* like = RowLike(row, u"1%");
  // The type is set after the tree was built, which works because the predicate asks for it when
  // it is evaluated.
  row->Type = zdtInt32;
  row->Value = TzdVariant::Integer(12);
  std::u16string message;
  // TzdSqlLikePattern itself would match the number 12 by its text. The predicate is stricter and
  // refuses the operand by its type before it comes to that.
  EXPECT_NE(0u, zdtest::SqlRaised([&] { Eval(like); }, &message));
  EXPECT_NE(std::string::npos, Text(message).find("The LIKE operator cannot be applied to columns of type"))
      << Text(message);
  TRowValue* blob = nullptr;
  TzdSqlCPLike* onBlob = RowLike(blob, u"a%");
  blob->Type = zdtBlob;
  blob->Value = TzdVariant::ByteArray({'a'});
  EXPECT_NE(0u, zdtest::SqlRaised([&] { Eval(onBlob); }, &message));
  EXPECT_NE(std::string::npos, Text(message).find("Type mismatch")) << Text(message);
  TRowValue* memo = nullptr;
  TzdSqlCPLike* onMemo = RowLike(memo, u"a%");
  // A memo holds text and is accepted, unlike the plain blob above.
  memo->Type = zdtBlobMemo;
  memo->Value = TzdVariant::UString(u"abc");
  EXPECT_EQ(TzdVariant::Boolean(true), Eval(onMemo));
}

TEST_F(SqlLikePredicateTest, CopiesTextAndStream) {
  TzdSqlCPLike* like = Like(&Null, u"a\\%%", true);
  like->SetEscapeExp(Str(like, u"\\"));
  like->SetIgnoreCase(true);
  // The text keeps the pattern as it was written, escapes and letter case included, not the folded
  // form used for the search.
  EXPECT_EQ(u"NULL NOT LIKE 'a\\%%' ESCAPE '\\' IGNORE CASE", like->ToString());
  TzdSqlNodePtr copy = like->Clone(Statement);
  EXPECT_TRUE(like->Equals(copy.get()));
  EXPECT_EQ(like->ToString(), copy->ToString());
  // IGNORE CASE has to count in Equals, and a change to the copy must leave the original as it is.
  static_cast<TzdSqlCPLike*>(copy.get())->SetIgnoreCase(false);
  EXPECT_FALSE(like->Equals(copy.get()));

  TzdMemoryStream stream;
  TzdSqlPSMWriter writer(stream);
  writer.WriteNode(like);
  stream.SetPosition(0);
  TzdSqlPSMReader reader(stream);
  TzdSqlNodePtr read = reader.ReadNode(Statement);
  EXPECT_TRUE(like->Equals(read.get()));
  EXPECT_EQ(like->ToString(), read->ToString());
}

TEST_F(SqlLikePredicateTest, UpperBecomesIgnoreCase) {
  auto* like = zdCreate<TzdSqlCPLike>(Statement);
  Nodes.emplace_back(like);
  auto* expr = zdCreate<TzdSqlSimpleExpression>(like);
  auto* factor = static_cast<TzdSqlFacColumn*>(AddFactor(expr, zdCreate<TzdSqlFacColumn>(expr)));
  // A function call by name is a field reference with arguments, which is why UPPER sits in a
  // column factor.
  auto* upper = zdCreate<TzdSqlFieldRef>(factor);
  upper->SetFieldNameStr(u"upper");
  TRowValue* row = nullptr;
  upper->AddArg(Row(upper, row));
  row->Value = TzdVariant::UString(u"Abc");
  factor->SetFieldRef(upper);
  like->SetSimpleExp(expr);
  like->SetPatternExp(Str(like, u"ab%"));
  // UPPER(x) LIKE p becomes x LIKE p IGNORE CASE: the call is dropped and its argument takes its
  // place. A second pass finds no UPPER left and reports no change.
  EXPECT_TRUE(like->Simplify());
  EXPECT_TRUE(like->GetIgnoreCase());
  EXPECT_FALSE(like->Simplify());
  EXPECT_EQ(u"ROWVALUE LIKE 'ab%' IGNORE CASE", like->ToString());
  EXPECT_EQ(TzdVariant::Boolean(true), Eval(like));
}

// By these cases a scan is avoided when two or more plain characters stand directly before the
// first %. A pattern without a %, a single character before the wildcard (a_%) or a leading %
// calls for a scan.
TEST_F(SqlLikePredicateTest, RequiresTableScan) {
  struct {
    const char16_t* Pattern;
    bool Want;
  } cases[] = {{u"ab%", false}, {u"ab", true}, {u"a", true}, {u"a_%", true}, {u"%ab", true}, {u"abc%d", false}};
  for (auto& c : cases) EXPECT_EQ(c.Want, Like(&Null, c.Pattern)->RequiresTableScan()) << Text(c.Pattern);
  TzdSqlCPLike* escaped = Like(&Null, u"ab%");
  // With an ESCAPE clause the same ab% calls for a scan, even though it escapes nothing.
  escaped->SetEscapeExp(Str(escaped, u"\\"));
  EXPECT_TRUE(escaped->RequiresTableScan());
  TRowValue* row = nullptr;
  TzdSqlCPLike* fromRow = Like(&Null, u"");
  fromRow->SetPatternExp(Row(fromRow, row));
  // The current value would qualify, but a pattern that comes from a row is not known before the
  // rows are read.
  row->Value = TzdVariant::UString(u"ab%");
  EXPECT_TRUE(fromRow->RequiresTableScan());
  // A deterministic function of constants is evaluated: SUBSTRING('_ab%'
  // FROM 2) is 'ab%'.
  TzdSqlCPLike* fromFunction = Like(&Null, u"");
  auto* expr = zdCreate<TzdSqlSimpleExpression>(fromFunction);
  auto* factor = static_cast<TzdSqlFacFunc*>(AddFactor(expr, zdCreate<TzdSqlFacFunc>(expr)));
  auto* sub = zdCreate<TzdSqlsfSubString>(factor);
  factor->SetScalarFunc(sub);
  // Text and start are both literals, so the call can be evaluated without a row. Positions count
  // from 1, and 2 skips the underscore.
  sub->SetArg1(Str(sub, u"_ab%"));
  auto* from = zdCreate<TzdSqlSimpleExpression>(sub);
  auto* fromLit = static_cast<TzdSqlFacLit*>(AddFactor(from, zdCreate<TzdSqlFacLit>(from)));
  auto* two = zdCreate<TzdSqlIntegerLiteral>(fromLit);
  two->SetValue(2);
  fromLit->SetLiteral(two);
  sub->SetArg2(from);
  fromFunction->SetPatternExp(expr);
  EXPECT_FALSE(fromFunction->RequiresTableScan());
}

TEST_F(SqlLikePredicateTest, MatchUnique) {
  auto make = [&](bool aUnique, std::vector<TzdVariant> aRows) {
    auto* match = zdCreate<TzdSqlCPMatch>(Statement);
    Nodes.emplace_back(match);
    TRowValue* row = nullptr;
    match->SetSimpleExp(Row(match, row));
    row->Type = zdtInt32;
    row->Value = TzdVariant::Integer(7);
    auto* rows = zdCreate<TMatchRows>(match);
    rows->Rows = std::move(aRows);
    match->SetSubQuery(rows);
    match->SetUnique(aUnique);
    // The row value is returned along with the predicate so that a case can change it later, as is
    // done with two.
    return std::make_pair(match, row);
  };
  auto [one, oneRow] = make(true, {TzdVariant::Integer(7), TzdVariant::Integer(8)});
  EXPECT_EQ(TzdVariant::Boolean(true), Eval(one));
  auto [two, twoRow] = make(true, {TzdVariant::Integer(7), TzdVariant::Integer(7)});
  EXPECT_EQ(TzdVariant::Boolean(false), Eval(two));
  auto [plain, plainRow] = make(false, {TzdVariant::Integer(7), TzdVariant::Integer(7)});
  EXPECT_EQ(TzdVariant::Boolean(true), Eval(plain));
  // NULL turns the false of two into true, because the equal rows are no longer counted.
  twoRow->Value = TzdVariant::Null();
  EXPECT_EQ(TzdVariant::Boolean(true), Eval(two));
  // The option is checked through the text alone, since TMatchRows does not use it.
  one->SetOption(moPartial);
  EXPECT_EQ(u"ROWVALUE MATCH UNIQUE PARTIAL (SELECT X FROM T)", one->ToString());
}

}  // namespace

// ---------------------------------------------------------------------------
// Relation reports for the planner

class SqlLikeRelationTest : public zdtest::TableProxyFixture {
 protected:
  void SetUp() override {
    TableProxyFixture::SetUp();
    if (HasFailure()) return;
    // The text column the patterns are related to; the tests reach it by its index, 0.
    Build(u"T", {{u"Name", zdtWideString, 20, 0}});
    Table = OpenTable(u"T");
    Root.reset(zdCreate<TzdSqlRootNode>(nullptr));
  }
  void TearDown() override {
    Nodes.clear();
    Root.reset();
    TableProxyFixture::TearDown();
  }
  // Name [NOT] LIKE aPattern with the column bound to the table.
  TzdSqlCPLike* Like(const std::u16string& aPattern, bool aNegated = false) {
    auto* like = zdCreate<TzdSqlCPLike>(Root.get());
    Nodes.emplace_back(like);
    auto* expr = zdCreate<TzdSqlSimpleExpression>(like);
    TzdSqlTerm* term = expr->AddTerm(zdCreate<TzdSqlTerm>(expr));
    auto* factor = static_cast<TzdSqlFacColumn*>(term->AddFactor(zdCreate<TzdSqlFacColumn>(term)));
    auto* ref = zdCreate<TzdSqlFieldRef>(factor);
    ref->SetFieldNameStr(u"Name");
    // The field is set directly, so no statement is needed to resolve the name.
    ref->SetField(Table->FieldC(0));
    factor->SetFieldRef(ref);
    like->SetSimpleExp(expr);
    // Str is static and builds under the parent it is given, so it works here without the other
    // fixture.
    like->SetPatternExp(SqlLikePredicateTest::Str(like, aPattern));
    like->SetNegated(aNegated);
    return like;
  }

  TzdSqlTableProxy* Table = nullptr;
  TzdSqlOwned<TzdSqlRootNode> Root;
  std::vector<TzdSqlNodePtr> Nodes;
};

TEST_F(SqlLikeRelationTest, PrefixReports) {
  // A reported relation can be wider than the pattern: ab_ is reported as begins with ab, which
  // abcd fulfils as well, so a row found this way still has to pass the LIKE. A pattern without a
  // wildcard becomes a plain equality, or an inequality when negated.
  struct {
    const char16_t* Pattern;
    bool Negated;
    bool IgnoreCase;
    bool Related;
    TzdSqlRelOp Operator;
    const char16_t* Argument;
  } cases[] = {
      {u"ab%", false, false, true, roBeginsWith, u"'ab'"},
      {u"ab%", true, false, true, roDoesNotBeginWith, u"'ab'"},
      {u"ab_d%", false, false, true, roBeginsWith, u"'ab'"},
      {u"ab", false, false, true, roEQ, u"'ab'"},
      {u"ab", true, false, true, roNE, u"'ab'"},
      {u"ab_", false, false, true, roBeginsWith, u"'ab'"},
      {u"it's%", false, false, true, roBeginsWith, u"'it''s'"},
      {u"ab%", false, true, true, roBeginsWith, u"'AB'"},
      {u"%ab", false, false, false, roNone, u""},
      {u"_b%", false, false, false, roNone, u""},
  };
  for (auto& c : cases) {
    TzdSqlCPLike* like = Like(c.Pattern, c.Negated);
    like->SetIgnoreCase(c.IgnoreCase);
    TzdSqlFieldProxy* field = nullptr;
    TzdSqlRelOp op = roNone;
    TzdSqlNode* argument = nullptr;
    // isNull starts as the opposite of what is expected, so a call that leaves it alone fails the
    // check.
    bool sameCase = false, isNull = true;
    const bool related = like->IsRelationTo(nullptr, Table, field, op, argument, sameCase, isNull, true);
    ASSERT_EQ(c.Related, related) << Text(c.Pattern);
    EXPECT_FALSE(isNull);
    // Without a relation there is no operator or argument to look at.
    if (!related) continue;
    EXPECT_EQ(Table->FieldC(0), field);
    EXPECT_EQ(c.Operator, op) << Text(c.Pattern);
    ASSERT_NE(nullptr, argument);
    EXPECT_EQ(c.Argument, argument->ToString()) << Text(c.Pattern);
    TzdVariant value;
    static_cast<TzdSqlSimpleExpression*>(argument)->GetValue(nullptr, value);
    // The value is quoted again and compared with the same text, so the argument's printed form
    // and its value cannot differ: it's gives 'it''s' both ways.
    EXPECT_EQ(c.Argument, zdSqlQuoteStr(value.AsText())) << Text(c.Pattern);
    // With IGNORE CASE the prefix comes folded, as AB, and sameCase is false to say that letter
    // case must not count when it is compared.
    EXPECT_EQ(!c.IgnoreCase, sameCase) << Text(c.Pattern);
  }
  // Only a column of the table asked about.
  TzdSqlFieldProxy* field = nullptr;
  TzdSqlRelOp op = roNone;
  TzdSqlNode* argument = nullptr;
  bool sameCase = false, isNull = false;
  // The field belongs to Table, so asking about a null table finds no relation although the
  // pattern has a prefix.
  EXPECT_FALSE(Like(u"ab%")->IsRelationTo(nullptr, nullptr, field, op, argument, sameCase, isNull, true));
}

// ---------------------------------------------------------------------------
// CONTAINS

namespace {

class SqlContainsTest : public SqlLikePredicateTest {
 protected:
  // CONTAINS(idx, ...) from terms of (word, negated, starts with).
  struct TFactor {
    const char16_t* Word;
    bool Negated = false;
    bool StartsWith = false;
  };
  // The outer list holds terms joined by OR, each inner list factors joined by AND, so {{alpha,
  // beta}, {gamma}} reads as alpha AND beta OR gamma.
  TzdSqlCPContains* Contains(const std::vector<std::vector<TFactor>>& aTerms) {
    auto* contains = zdCreate<TzdSqlCPContains>(Statement);
    Nodes.emplace_back(contains);
    contains->SetIndexNameStr(u"idx");
    for (const auto& factors : aTerms) {
      TzdSqlFullTextSearchTerm* term = contains->AddTerm(zdCreate<TzdSqlFullTextSearchTerm>(contains));
      for (const TFactor& f : factors) {
        TzdSqlFullTextSearchFactor* factor = term->AddFactor(zdCreate<TzdSqlFullTextSearchFactor>(term));
        factor->SetExpr(Str(factor, f.Word));
        factor->SetNegated(f.Negated);
        factor->SetStartsWith(f.StartsWith);
      }
    }
    return contains;
  }
  static bool Finds(TzdSqlCPContains* aSearch, std::vector<std::u16string> aKeys) {
    // The keys are passed in sorted order. Sorting and the comparison function below must agree,
    // and both go by code units.
    std::sort(aKeys.begin(), aKeys.end());
    return zdSqlContainsMatchesTokens(aSearch, nullptr, aKeys,
                                      [](std::u16string_view a, std::u16string_view b) { return a.compare(b); });
  }
  static TzdSqlNodePtr RoundTrip(TzdSqlNode* aNode, TzdSqlNode* aOwner, bool aAsVersion1 = false) {
    TzdMemoryStream stream;
    TzdSqlPSMWriter writer(stream);
    writer.WriteNode(aNode);
    if (aAsVersion1) {
      // A lone factor: marker, version, class name, then its fields; the
      // older form ends before the prefix flag.
      std::vector<uint8_t> bytes(static_cast<size_t>(stream.GetSize()));
      stream.SetPosition(0);
      stream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
      // Byte 1 is the version, and the prefix flag is the last byte. Removing that byte is right
      // for a lone factor only; in a longer stream the last byte would belong to another node.
      bytes[1] = 1;
      bytes.pop_back();
      // The stream is emptied first because the older form is one byte shorter, and overwriting
      // alone would leave the last byte of the newer one behind.
      stream.SetSize(0);
      stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    stream.SetPosition(0);
    TzdSqlPSMReader reader(stream);
    return reader.ReadNode(aOwner);
  }
};

TEST_F(SqlContainsTest, SearchConditionPerRecord) {
  // 'alpha' AND 'beta' OR 'gamma'
  TzdSqlCPContains* search = Contains({{{u"alpha"}, {u"beta"}}, {{u"gamma"}}});
  EXPECT_TRUE(Finds(search, {u"alpha", u"beta", u"delta"}));
  // The first term lacks beta and the second lacks gamma, so neither alternative holds.
  EXPECT_FALSE(Finds(search, {u"alpha", u"delta"}));
  EXPECT_TRUE(Finds(search, {u"gamma"}));
  EXPECT_TRUE(Finds(search, {u"alpha", u"beta", u"gamma"}));
  EXPECT_FALSE(Finds(search, {}));
  // NOT 'alpha': every record without it.
  TzdSqlCPContains* without = Contains({{{u"alpha", true}}});
  EXPECT_FALSE(Finds(without, {u"alpha", u"beta"}));
  // A word is compared with whole keys: alphabet is not alpha, so the record counts as one without
  // it.
  EXPECT_TRUE(Finds(without, {u"alphabet", u"beta"}));
  EXPECT_TRUE(Finds(without, {}));
  // STARTS WITH 'alp': a key that begins with it.
  TzdSqlCPContains* prefix = Contains({{{u"alp", false, true}}});
  EXPECT_TRUE(Finds(prefix, {u"alphabet", u"zulu"}));
  EXPECT_TRUE(Finds(prefix, {u"alp"}));
  // In sorted order al lies just before the place of alp and alq just after it, so both neighbours
  // have to be told apart from a real prefix match.
  EXPECT_FALSE(Finds(prefix, {u"al", u"alq", u"beta"}));
  // Without the prefix flag alp has to be a whole key.
  EXPECT_FALSE(Finds(Contains({{{u"alp"}}}), {u"alphabet"}));
  // A term without factors finds nothing.
  EXPECT_FALSE(Finds(Contains({{}}), {u"alpha"}));
}

TEST_F(SqlContainsTest, OnlyDuringItsOwnSearch) {
  TzdSqlCPContains* outer = Contains({{{u"alpha"}}});
  TzdSqlCPContains* inner = Contains({{{u"beta"}}});
  std::u16string message;
  // Outside a search the predicate has no answer to give and raises an error instead of returning
  // false.
  EXPECT_NE(0u, zdtest::SqlRaised([&] { Eval(outer); }, &message));
  EXPECT_NE(std::string::npos, Text(message).find("CONTAINS cannot be called in this context")) << Text(message);
  {
    // Makes outer the current search for the life of this object; evaluating outer then gives
    // true.
    TzdSqlContainsSearchScope scope(outer);
    EXPECT_EQ(TzdVariant::Boolean(true), Eval(outer));
    // The permission is tied to one predicate, so inner still raises while the search of outer
    // runs.
    EXPECT_NE(0u, zdtest::SqlRaised([&] { Eval(inner); }));
    try {
      // Replaces outer as the current search until the block is left. The exception below leaves
      // it early, so it is the destructor that has to bring outer back.
      TzdSqlContainsSearchScope nested(inner);
      EXPECT_EQ(TzdVariant::Boolean(true), Eval(inner));
      throw EzdInternalSQLException(u"failed search");
    } catch (const EzdInternalSQLException&) {
    }
    EXPECT_EQ(outer, TzdSqlCPContains::GetCurrentSearch());
    EXPECT_EQ(TzdVariant::Boolean(true), Eval(outer));
  }
  // With the last scope gone no search is current, and CONTAINS would raise an error again.
  EXPECT_EQ(nullptr, TzdSqlCPContains::GetCurrentSearch());
  EXPECT_EQ(outer, outer->GetContainsPrimary());
  EXPECT_FALSE(outer->IsValidFilterStatement());
}

TEST_F(SqlContainsTest, CopiesKeepStartsWith) {
  TzdSqlCPContains* search = Contains({{{u"alpha"}, {u"beta", true}}, {{u"alp", false, true}}});
  EXPECT_EQ(u" CONTAINS(idx, 'alpha' AND NOT 'beta' OR STARTS WITH 'alp')", search->ToString());
  TzdSqlNodePtr copy = search->Clone(Statement);
  EXPECT_TRUE(search->Equals(copy.get()));
  EXPECT_EQ(search->ToString(), copy->ToString());
  // Term 1, factor 0 is the one with STARTS WITH. If Equals or Clone missed that flag, the checks
  // around this line would not both hold.
  static_cast<TzdSqlCPContains*>(copy.get())->GetTerm(1)->GetFactor(0)->SetStartsWith(false);
  EXPECT_FALSE(search->Equals(copy.get()));
  TzdSqlNodePtr read = RoundTrip(search, Statement);
  EXPECT_TRUE(search->Equals(read.get()));
  // An index name compares regardless of letter case.
  static_cast<TzdSqlCPContains*>(read.get())->SetIndexNameStr(u"IDX");
  EXPECT_TRUE(search->Equals(read.get()));

  TzdSqlFullTextSearchFactor* factor = search->GetTerm(1)->GetFactor(0);
  // Both flags are now set on the source. The older form still carries the negation but ends
  // before the prefix flag, so the node read back must be negated and have StartsWith false.
  factor->SetNegated(true);
  TzdSqlNodePtr older = RoundTrip(factor, search->GetTerm(1), true);
  auto* v1 = static_cast<TzdSqlFullTextSearchFactor*>(older.get());
  EXPECT_TRUE(v1->GetNegated());
  EXPECT_FALSE(v1->GetStartsWith());
  // The prefix flag is gone from the text as well, so the older form reads as a search for the
  // whole word.
  EXPECT_EQ(u" NOT 'alp'", v1->ToString());
}

}  // namespace
