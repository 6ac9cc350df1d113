// The small list nodes of a query (USING, GROUP BY, ORDER BY, aggregates,
// the ORDER BY scope) and the query unit's services: built from SQL text,
// then copied, compared, printed and streamed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary_Locale.h"
#include "engine/sql/core/zdSQLParse_Prepare.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/sql/expressions/zdsqlCondExp_Aggregates.h"
#include "engine/sql/query/zdsqlTableExp.h"
#include "tests/engine/sql/query/zdsqlTableExp_TableRefTestSupport.h"

namespace {

using namespace zdtest;

// These tests check list nodes mostly as pure syntax: SQL text is parsed, the nodes are fetched
// through Select(), and their text, equality, copies and name lookups are compared with fixed
// expectations. No query is executed here. Raw node pointers are used while the Parsed object they
// came from is in scope, whereas clones and streamed copies are held by their own TzdSqlNodePtr.
// The last tests call the unit's free functions and the node class registry directly, with no
// parsed text.
class QueryListsTest : public QueryUnitFixture {};


TEST_F(QueryListsTest, OrderItemsPrintTheirOptions) {
  struct TCase {
    const char16_t* Order;
    const char16_t* Text;
  };
  // The printed form follows its own option order, not the written one: "LOCALE 1033 DESC" comes
  // back as "DESC LOCALE 1033". COLLATE and NULLS FIRST leave no trace in the text, and a column
  // position gets a leading space that a column name does not.
  const TCase cases[] = {
      {u"2 DESC NULLS LAST", u" 2 DESC NULLS LAST"},
      {u"t.a", u"t.a"},
      {u"a IGNORE CASE NULLS ONLY", u"a IGNORE CASE NULLS ONLY"},
      {u"a LOCALE 1033 DESC NO NULLS", u"a DESC LOCALE 1033 NO NULLS"},
      {u"a COLLATE 'x' IGNORE WIDTH", u"a IGNORE WIDTH"},
      {u"a NULLS FIRST", u"a"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(zdUtf16ToUtf8(c.Order));
    Parsed query(u"SELECT a FROM t ORDER BY " + std::u16string(c.Order));
    // Asserted because the next line dereferences item 0.
    ASSERT_EQ(query.Select()->GetOrderList()->GetCount(), 1);
    EXPECT_EQ(zdUtf16ToUtf8(query.Select()->GetOrderList()->GetOrderItem(0)->ToString()), zdUtf16ToUtf8(c.Text));
  }
}

TEST_F(QueryListsTest, EveryListRoundTripsThroughCopyAndStream) {
  // The text mixes a quoted name with a space, qualified and bare columns, a position, COLLATE,
  // LOCALE and several ignore flags, so that a field skipped by Clone or by the stream shows up as
  // a difference.
  Parsed query(
      u"SELECT * FROM t JOIN u USING (id, \"my key\") GROUP BY t.a COLLATE 'x' IGNORE SYMBOLS, b LOCALE 1031 "
      u"ORDER BY t.a IGNORE CASE DESC NULLS LAST, 2, c LOCALE 1033 IGNORE KANA TYPE NULLS ONLY");
  TzdSqlSELECT* select = query.Select();
  auto* join = FirstJoin(select);
  ASSERT_NE(join, nullptr);
  std::vector<TzdSqlNode*> nodes = {join->GetUsingList(), select->GetGroupColumnList(), select->GetOrderList()};
  for (TzdSqlNode* node : nodes) {
    SCOPED_TRACE(zdUtf16ToUtf8(node->ToString()));
    TzdSqlNodePtr copy = node->Clone(select);
    EXPECT_EQ(copy->GetClassInfo().GetClassName(), node->GetClassInfo().GetClassName());
    EXPECT_TRUE(copy->Equals(node));
    EXPECT_EQ(copy->ToString(), node->ToString());
    // The stream is checked apart from Clone because a field can survive one path and be lost in
    // the other.
    TzdSqlNodePtr loaded = StreamedCopy(node, select);
    EXPECT_TRUE(loaded->Equals(node));
    EXPECT_EQ(loaded->ToString(), node->ToString());
  }
  // The loop relies on Equals and ToString, and an order item's text leaves COLLATE out. The
  // collation name, a compare flag and the locale are therefore read back one by one from a
  // freshly loaded list.
  auto* group = select->GetGroupColumnList();
  TzdSqlNodePtr loaded = StreamedCopy(group, select);
  auto* column = static_cast<TzdSqlGroupColumnList*>(loaded.get())->GetGroupColumn(0);
  EXPECT_EQ(column->GetCollationNameStr(), group->GetGroupColumn(0)->GetCollationNameStr());
  EXPECT_TRUE(column->GetCompareFlags()->GetIgnoreSymbols());
  EXPECT_EQ(static_cast<TzdSqlGroupColumnList*>(loaded.get())->GetGroupColumn(1)->GetLocaleInt(), 1031);
}

TEST_F(QueryListsTest, ItemsDifferInWhatEqualsCompares) {
  // Each compared pair differs in a single respect. Items 0 and 4, for instance, are both
  // descending on the same column, and just the qualifier "t" sets them apart.
  Parsed query(u"SELECT a FROM t ORDER BY a DESC, a, b, 1, t.A DESC");
  TzdSqlOrderList* list = query.Select()->GetOrderList();
  EXPECT_FALSE(list->GetOrderItem(0)->Equals(list->GetOrderItem(1)));  // direction
  EXPECT_FALSE(list->GetOrderItem(1)->Equals(list->GetOrderItem(2)));  // column
  EXPECT_FALSE(list->GetOrderItem(1)->Equals(list->GetOrderItem(3)));  // position
  EXPECT_FALSE(list->GetOrderItem(0)->Equals(list->GetOrderItem(4)));  // qualifier
  Parsed other(u"SELECT a FROM t ORDER BY t.a DESC");
  // "t.a" equals "t.A" although the two items come from different queries, so names compare
  // without regard to case.
  EXPECT_TRUE(other.Select()->GetOrderList()->GetOrderItem(0)->Equals(list->GetOrderItem(4)));
  Parsed using1(u"SELECT * FROM t JOIN u USING (Id)");
  Parsed using2(u"SELECT * FROM t JOIN u USING (ID)");
  EXPECT_TRUE(FirstJoin(using1.Select())->GetUsingList()->Equals(FirstJoin(using2.Select())->GetUsingList()));
}

TEST_F(QueryListsTest, CollationResolvesWhenFirstAskedAndCopiesKeepIt) {
  // Taking the name from zdLocaleName guarantees a collation that resolves back to 1033.
  const std::u16string good = zdLocaleName(1033);
  Parsed query(u"SELECT a FROM t GROUP BY a COLLATE 'no such locale' ORDER BY a COLLATE 'no such locale', b COLLATE '" +
               good + u"'");
  TzdSqlOrderItem* bad = query.Select()->GetOrderList()->GetOrderItem(0);
  TzdSqlOrderItem* known = query.Select()->GetOrderList()->GetOrderItem(1);
  // GetLocaleInt reads the stored number without resolving the name, so even an unknown collation
  // gives 0 here and raises nothing.
  EXPECT_EQ(bad->GetLocaleInt(), 0);
  // The copies must be taken before the first GetLocale call; later ones would not show that a
  // still unresolved name is carried over.
  TzdSqlNodePtr badCopy = bad->Clone(query.Select());
  TzdSqlNodePtr knownCopy = known->Clone(query.Select());
  EXPECT_EQ(ErrorOf([&] { bad->GetLocale(); }), "Unknown collation:no such locale");
  EXPECT_EQ(ErrorOf([&] { static_cast<TzdSqlOrderItem*>(badCopy.get())->GetLocale(); }),
            "Unknown collation:no such locale");
  EXPECT_EQ(static_cast<TzdSqlOrderItem*>(knownCopy.get())->GetLocale(), 1033);
  // Resolving the copy has left the source at 0. The source changes to 1033 once its own GetLocale
  // is called, and keeps that value.
  EXPECT_EQ(known->GetLocaleInt(), 0);
  EXPECT_EQ(known->GetLocale(), 1033);
  EXPECT_EQ(known->GetLocaleInt(), 1033);
  TzdSqlGroupColumn* group = query.Select()->GetGroupColumnList()->GetGroupColumn(0);
  TzdSqlNodePtr groupCopy = group->Clone(query.Select());
  EXPECT_EQ(ErrorOf([&] { static_cast<TzdSqlGroupColumn*>(groupCopy.get())->GetLocale(); }),
            "Unknown collation:no such locale");
}

TEST_F(QueryListsTest, GroupAndUsingListsAnswerNameQuestions) {
  Parsed query(u"SELECT * FROM t JOIN u USING (Id) GROUP BY t.a, B");
  TzdSqlGroupColumnList* group = query.Select()->GetGroupColumnList();
  EXPECT_TRUE(group->Contains(nullptr, u"b"));
  EXPECT_FALSE(group->Contains(nullptr, u"c"));
  EXPECT_TRUE(group->ReferencesColumn(u"T", u"A"));
  // Column "a" was written as t.a, so a question about table u does not match it. "B" has no
  // qualifier and matches whatever table is named.
  EXPECT_FALSE(group->ReferencesColumn(u"u", u"a"));
  EXPECT_TRUE(group->ReferencesColumn(u"u", u"b"));  // unqualified
  EXPECT_EQ(group->GetGroupColumn(0)->QualifiedName(nullptr), u"t.a");
  EXPECT_EQ(group->GetGroupColumn(1)->QualifiedName(nullptr), u"B");
  // A list without columns answers yes to "*" and no to a real name.
  TzdSqlGroupColumnList empty(query.Select());
  EXPECT_TRUE(empty.Contains(nullptr, u"*"));
  EXPECT_FALSE(empty.Contains(nullptr, u"a"));
  TzdSqlUsingList* usingList = FirstJoin(query.Select())->GetUsingList();
  EXPECT_TRUE(usingList->ReferencesFieldName(u"ID"));
  // USING columns carry no qualifier, so the table name passed in has no effect on the answer.
  EXPECT_TRUE(usingList->ReferencesColumn(u"anything", u"id"));
  EXPECT_FALSE(usingList->ReferencesFieldName(u"a"));
}

TEST_F(QueryListsTest, OrderColumnsQuoteAndReportQualification) {
  Parsed query(u"SELECT * FROM t ORDER BY t.\"my col\", \"select\", x.b, c, 2");
  TzdSqlOrderList* list = query.Select()->GetOrderList();
  EXPECT_EQ(list->GetOrderItem(0)->GetColumn()->QualifiedName(), u"t.\"my col\"");
  EXPECT_EQ(list->GetOrderItem(1)->GetColumn()->QualifiedName(), u"\"select\"");
  EXPECT_EQ(list->GetOrderItem(2)->GetColumn()->QualifiedName(), u"x.b");
  // The list collects across the calls below. Item 0 adds "my col" because its qualifier matches
  // T; x.b counts as qualified but belongs to another table and adds nothing, and the bare c
  // returns false. One name is left.
  TzdStringList names;
  EXPECT_TRUE(list->GetOrderItem(0)->AllColumnReferencesQualified(u"T", names));
  EXPECT_TRUE(list->GetOrderItem(2)->AllColumnReferencesQualified(u"T", names));
  EXPECT_FALSE(list->GetOrderItem(3)->AllColumnReferencesQualified(u"T", names));
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names.Get(0), u"my col");
  // One unqualified item is enough to make the whole list answer false. This call comes after the
  // count check because it is handed the same names list.
  EXPECT_FALSE(list->AllColumnReferencesQualified(u"t", names));
  EXPECT_TRUE(list->RefersTo2(u"x", u"B"));
  EXPECT_TRUE(list->RefersTo2(u"y", u"c"));  // unqualified
  EXPECT_FALSE(list->RefersTo2(u"y", u"b"));
}

TEST_F(QueryListsTest, CountsOverTheFirstGroupColumnNeedNoRecords) {
  struct TCase {
    const char16_t* Text;
    bool Need;
  };
  // Records can be skipped when each aggregate is COUNT(*) or a COUNT of the plain first group
  // column, whatever its case or qualifier. A later group column, an expression such as a + 1, or
  // another function forces reading, even beside a COUNT(*).
  const TCase cases[] = {
      {u"SELECT COUNT(*), COUNT(a) FROM t GROUP BY a, b", false},
      {u"SELECT COUNT(*), COUNT(A) FROM t GROUP BY t.a", false},
      {u"SELECT COUNT(b) FROM t GROUP BY a, b", true},
      {u"SELECT COUNT(a + 1) FROM t GROUP BY a", true},
      {u"SELECT SUM(a) FROM t GROUP BY a", true},
      {u"SELECT COUNT(*), MAX(a) FROM t GROUP BY a", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(zdUtf16ToUtf8(c.Text));
    Parsed query(c.Text);
    TzdSqlAggregateList aggregates(query.Select());
    // The aggregates stay part of the selection list's tree. If this list owned them as well, they
    // would be freed twice.
    aggregates.SetOwnsItems(false);
    query.Select()->GetSelectionList()->Traverse(
        [&](TzdSqlNode* aNode, void*) {
          if (dynamic_cast<TzdSqlAggregate*>(aNode) != nullptr) aggregates.Add(aNode);
        },
        nullptr, false);
    // An empty list would make the check below meaningless.
    ASSERT_GT(aggregates.GetCount(), 0);
    EXPECT_EQ(aggregates.NeedToReadRecords(nullptr), c.Need);
  }
}

TEST_F(QueryListsTest, OrderByScopeFindsNamesWithoutCase) {
  TzdSqlOrderByScope scope;
  // Positions follow the order of adding, from 0: b, A, t.c. A dotted name is stored and found as
  // one string.
  for (const char16_t* name : {u"b", u"A", u"t.c"}) scope.AddColumn(name);
  EXPECT_EQ(scope.FindColumn(u"a", true), 1);
  EXPECT_EQ(scope.FindColumn(u"B", false), 0);
  EXPECT_EQ(scope.FindColumn(u"T.C", true), 2);
  EXPECT_EQ(scope.FindColumn(u"d", false), -1);
  // The second argument decides what a miss does: true raises the error, false returns -1.
  EXPECT_EQ(ErrorOf([&] { scope.FindColumn(u"d", true); }), "Unknown column in ORDER BY clause:d");
  scope.Clear();
  EXPECT_EQ(scope.FindColumn(u"a", false), -1);
  // Numbering starts again at 0 after Clear.
  scope.AddColumn(u"x");
  EXPECT_EQ(scope.FindColumn(u"x", true), 0);
}

// ---------------------------------------------------------------------------
// Services

TEST_F(QueryListsTest, NamesSplitUpperCasedAndParenthesized) {
  std::u16string part1, part2;
  // The split is at the first separator, so later dots stay in the second part. Upper-casing also
  // covers letters outside ASCII.
  zdSqlSplitUpper(u'.', u"db.tabLe.f\u00e9", part1, part2);
  EXPECT_EQ(part1, u"DB");
  EXPECT_EQ(part2, u"TABLE.F\u00c9");
  // Without a separator the whole text goes to the second part, and the first is emptied rather
  // than left at "DB".
  zdSqlSplitUpper(u'.', u"field", part1, part2);
  EXPECT_EQ(part1, u"");
  EXPECT_EQ(part2, u"FIELD");
  EXPECT_EQ(zdSqlParenthesized(u"x"), u" (x)");
  EXPECT_EQ(zdSqlParenthesized(u""), u"");
}

TEST_F(QueryListsTest, LocalesAgreeWhenOneIsMissingOrBothAreEqual) {
  auto make = [](uint32_t aLocale) {
    std::unique_ptr<TzdLocaleDescriptor, TzdFreeDeleter> locale(zdCreate<TzdLocaleDescriptor>(nullptr));
    locale->SetLocale(aLocale);
    return locale;
  };
  auto english = make(1033), english2 = make(1033), german = make(1031), none = make(0);
  // Starts at a value the first call must replace, which proves that the output is written.
  TzdLocaleDescriptor* common = german.get();
  EXPECT_TRUE(zdSqlCommonLocale(english.get(), nullptr, common));
  EXPECT_EQ(common, english.get());
  EXPECT_TRUE(zdSqlCommonLocale(nullptr, german.get(), common));
  EXPECT_EQ(common, german.get());
  // Equality is by locale number, not by object; the first argument is the one handed back.
  EXPECT_TRUE(zdSqlCommonLocale(english.get(), english2.get(), common));
  EXPECT_EQ(common, english.get());
  // A conflict returns false and also clears the output, so the earlier English result does not
  // linger.
  EXPECT_FALSE(zdSqlCommonLocale(english.get(), german.get(), common));
  EXPECT_EQ(common, nullptr);
  // A descriptor with locale 0 counts as no locale at all: the call succeeds, but the common
  // locale is null.
  EXPECT_TRUE(zdSqlCommonLocale(nullptr, none.get(), common));
  EXPECT_EQ(common, nullptr);
  EXPECT_TRUE(zdSqlCommonLocale(nullptr, nullptr, common));
  EXPECT_EQ(common, nullptr);
  EXPECT_FALSE(zdSqlLocalesCompatible(german.get(), english.get()));
  EXPECT_TRUE(zdSqlLocalesCompatible(german.get(), nullptr));
}

TEST_F(QueryListsTest, TheUnitsClassesAreRegisteredOnce) {
  // The all-lowercase last name shows that the lookup ignores case.
  for (const char16_t* name : {u"TzdSqlGroupColumn", u"TzdSqlOrderItem", u"TzdSqlTableRef", u"TzdSqlTableRefList",
                               u"TzdSqlUsingList", u"tzdsqlorderlist"}) {
    EXPECT_NE(TzdSqlNode::ClassInfo().FindNodeClass(name), nullptr) << zdUtf16ToUtf8(name);
  }
  EXPECT_EQ(TzdSqlNode::ClassInfo().FindNodeClass(u"TzdSqlAggregateList"), nullptr);
  // The class is already in the registry at this point, so registering it again must raise instead
  // of adding a duplicate.
  EXPECT_EQ(ErrorOf([] { TzdSqlTableRef::ClassInfo().RegisterNodeClass(); }), "Class already registered");
}

}  // namespace
