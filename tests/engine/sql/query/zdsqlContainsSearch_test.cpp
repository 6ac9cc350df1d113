// CONTAINS through SQL text: a SELECT over a table with a full-text index
// reads the records the words name through that index, each once, and the
// forms a full-text search cannot serve are refused with their messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdDataDictionaryFulltext.h"
#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

class ContainsSearchTest : public zdtest::SelectFixture {
 protected:
  void SetUp() override {
    SelectFixture::SetUp();
    if (HasFailure()) return;
    // Doc: Loc (unique index ByLoc, the full-text location) and Nom, whose
    // words the full-text index FT keeps in the main index Words; ByNom is
    // an ordinary index.
    TzdDataDictionary dictionary;
    TzdFieldsDescriptor& fields = *dictionary.GetFieldsDescriptor();
    fields.AddField(u"Loc", u"", zdtWord32, 0, 0, false);
    fields.AddField(u"Nom", u"", zdtWideString, 40, 0, false);
    TzdMainIndicesDescriptor& indices = *dictionary.EnsureIndicesDescriptor();
    TzdIndexDescriptor* byLoc = indices.AddIndex(u"ByLoc", 0, idNone, u"");
    dynamic_cast<TzdCompKeyDescriptor*>(byLoc->GetKeyDescriptor())->Add(0);
    TzdIndexDescriptor* byNom = indices.AddIndex(u"ByNom", 0, idAll, u"");
    dynamic_cast<TzdCompKeyDescriptor*>(byNom->GetKeyDescriptor())->Add(1);
    const int32_t words =
        indices.AddIndex(u"Words", 0, idAll, u"", &TzdMainIndexTokenKeyDescriptor::ClassInfo())->GetNumber();
    auto* fulltext = static_cast<TzdFulltextDescriptor*>(
        dictionary.GetCustomDescsDescriptor()->AddCustom(kzdFulltextName, &TzdFulltextDescriptor::ClassInfo()));
    TzdFulltextIndexDescriptor* index = fulltext->AddFulltextIndex(u"FT", nullptr, indices.GetIndexFromName(u"ByLoc"));
    index->AddFieldTokenExtractor(1);
    index->AddTokenFilter(u"Space");
    auto* tokens = static_cast<TzdMainIndexTokenIndexDescriptor*>(
        index->AddTokenIndex(u"Main", &TzdMainIndexTokenIndexDescriptor::ClassInfo()));
    tokens->SetMainIndexNumber(words);
    ASSERT_EQ(Database->TableBuild(false, u"Doc", u"", &dictionary, tsPersistent, false), 0u);
    Fill(u"Doc", {u"Loc", u"Nom"},
         {{I(1), S(u"alpha beta")},
          {I(2), S(u"alpha")},
          {I(3), S(u"beta gamma")},
          {I(4), S(u"gamma alpha beta")},
          {I(5), S(u"delta")},
          {I(6), S(u"alphabet")}});
    ASSERT_EQ(Exec(u"CREATE TABLE Other (Loc INTEGER)"), 0u) << zdUtf16ToUtf8(Error);
  }

  // The rows of aQuery, sorted (a full-text search gives no order).
  std::vector<std::u16string> Sorted(const std::u16string& aQuery) {
    std::vector<std::u16string> rows = Rows(aQuery);
    for (std::u16string& row : rows) row = zdStripCustomInfos(row);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

using TRows = std::vector<std::u16string>;

TEST_F(ContainsSearchTest, TheIndexGivesEachRecordItsWordsNameOnce) {
  struct TCase {
    const char16_t* Search;
    TRows Rows;
  };
  const TCase cases[] = {
      {u"'alpha'", {u"1", u"2", u"4"}},
      // An OR of terms, each an AND of words: record 4 matches both terms.
      {u"'alpha' AND 'beta' OR 'gamma'", {u"1", u"3", u"4"}},
      {u"'alpha' AND NOT 'beta'", {u"2"}},
      // A first negated factor subtracts from every record of the index.
      {u"NOT 'alpha'", {u"3", u"5", u"6"}},
      {u"STARTS WITH 'alp'", {u"1", u"2", u"4", u"6"}},
      {u"'alp'", {}},
      {u"'epsilon' OR 'delta'", {u"5"}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Sorted(u"SELECT Loc FROM Doc WHERE CONTAINS(Words, " + std::u16string(c.Search) + u")"), c.Rows)
        << zdUtf16ToUtf8(c.Search);
  }
  // The rest of the WHERE condition still filters the records found.
  EXPECT_EQ(Sorted(u"SELECT Loc FROM Doc WHERE CONTAINS(Words, 'alpha') AND Loc > 1"), (TRows{u"2", u"4"}));
}

TEST_F(ContainsSearchTest, FormsTheSearchCannotServeAreRefused) {
  struct TCase {
    const char16_t* Query;
    const char16_t* Message;
  };
  const TCase cases[] = {
      {u"SELECT Loc FROM Doc WHERE CONTAINS(ByNom, 'alpha')",
       u"The index \"ByNom\" is not a full-text index. Only full-text indices can be used in a CONTAINS clause"},
      {u"SELECT d.Loc FROM Doc d, Other o WHERE CONTAINS(Words, 'alpha')",
       u"CONTAINS search on multi-table queries is not currently supported"},
      {u"SELECT Loc FROM Doc WHERE NOT CONTAINS(Words, 'alpha')",
       u"Negating the result of a CONTAINS phrases is currently not supported"},
      {u"SELECT Loc FROM Doc WHERE CONTAINS(Words, 'alpha') OR Loc = 5",
       u"Combining the result of a CONTAINS phrases using OR is currently not supported"},
      {u"SELECT Loc FROM Doc WHERE CONTAINS(Words, 'alpha') AND CONTAINS(Words, 'beta')",
       u"Multiple CONTAINS phrases in a single table expression are currently not supported"},
      // Outside its own search the predicate cannot answer.
      {u"SELECT CASE WHEN CONTAINS(Words, 'alpha') THEN 1 END FROM Doc", u"CONTAINS cannot be called in this context"},
  };
  for (const TCase& c : cases) {
    TRows rows = Rows(c.Query);
    for (std::u16string& row : rows) row = zdStripCustomInfos(row);
    ASSERT_EQ(rows.size(), 1u) << zdUtf16ToUtf8(c.Query);
    EXPECT_NE(rows[0].find(c.Message), std::u16string::npos)
        << zdUtf16ToUtf8(c.Query) << ": " << zdUtf16ToUtf8(rows[0]);
  }
}

}  // namespace
