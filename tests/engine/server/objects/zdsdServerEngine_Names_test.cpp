/*
 * Checks how names of aliases, objects and tables are judged, by running fixed names through free
 * functions and comparing the answers. The checking functions return 0 for a good name and an
 * error code otherwise, while the functions that tell table kinds apart return a plain yes or no.
 */
#include "engine/server/objects/zdsdServerEngine_Names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NameChecksTest, AliasAndObjectNamesAnswerTheirOwnCodes) {
  struct TCase {
    std::u16string Name;
    // Changes the code for an empty name only: " Datas" with the flag set still gets the ordinary
    // 10067 and 10068.
    bool EmptyFlag;
    int32_t Alias;
    int32_t Object;
  };
  const TCase cases[] = {
      {u"Datas", false, 0, 0},
      {u"$System", false, 0, 0},  // reserved names are allowed
      {u"", false, 10067, 10068},
      {u"", true, 10014, 8712},   // empty: unknown database / not found
      {u" Datas", true, 10067, 10068},
      {u"Da:tas", false, 10067, 10068},
      {std::u16string(129, u'a'), false, 10067, 10068},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(zdCheckAliasName(c.Name, c.EmptyFlag), c.Alias) << c.Name.size();
    EXPECT_EQ(zdCheckObjectName(c.Name, c.EmptyFlag), c.Object) << c.Name.size();
  }
}

TEST(NameChecksTest, TableNamesOfChildPathsAndTemporaryTables) {
  // The parts "." and ".." are accepted between the table and the child.
  EXPECT_EQ(zdCheckTableName(u"T:.:..:C", false, false), 0);
  EXPECT_EQ(zdCheckTableName(u"T:C D:E", false, false), 0) << "inner blanks are fine";
  EXPECT_EQ(zdCheckTableName(u"T: C", false, false), 10039) << "a blank at a child part's edge";
  EXPECT_EQ(zdCheckTableName(u"", true, false), 10024);

  struct TCase {
    const char16_t* Name;
    bool Temp;
    bool DoubleHash;
    bool NonFile;
  };
  // Marks without a name after them belong to no kind, and no name belongs to two: "###t" counts
  // as non-file and not as double hash.
  const TCase cases[] = {
      {u"#t", true, false, false},     {u"#", false, false, false},     {u"##t", false, true, false},
      {u"##", false, false, false},    {u"###t", false, false, true},   {u"####", false, false, false},
      {u"<t>", false, false, true},    {u"<>", false, false, false},    {u"t", false, false, false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(zdIsTempTableName(c.Name), c.Temp) << std::u16string(c.Name).size();
    EXPECT_EQ(zdIsDoubleHashTableName(c.Name), c.DoubleHash) << std::u16string(c.Name).size();
    EXPECT_EQ(zdIsNonFileTableName(c.Name), c.NonFile) << std::u16string(c.Name).size();
  }
}

}  // namespace
