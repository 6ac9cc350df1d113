/*
 * Drives the string list through name=value edits, sorted adds with duplicates, and text splitting
 * and moving, with a fresh list per test.
 */
#include "engine/base/zdllStrings.h"

#include <gtest/gtest.h>

#include "engine/base/zdllRuntime.h"

TEST(TzdStringList, NameValueLines) {
  TzdStringList l;
  l.SetValue(u"User", u"bob");
  l.SetValue(u"Action", u"open");
  l.SetValue(u"user", u"alice");  // names compare without case by default
  EXPECT_EQ(l.Count(), 2);
  EXPECT_EQ(l.Get(0), u"user=alice");  // the line takes the name as given
  EXPECT_EQ(l.GetValue(u"ACTION"), u"open");
  // An empty value removes the line, leaving user=alice alone at index 0.
  l.SetValue(u"Action", u"");
  EXPECT_EQ(l.Count(), 1);
  EXPECT_EQ(l.GetValue(u"Missing"), u"");
  EXPECT_EQ(l.GetName(0), u"user");
  EXPECT_EQ(l.GetValueFromIndex(0), u"alice");
}

TEST(TzdStringList, SortedListAndDuplicates) {
  TzdStringList l;
  l.SetSorted(true);
  EXPECT_EQ(l.Add(u"b"), 0);
  EXPECT_EQ(l.Add(u"a"), 0);
  EXPECT_EQ(l.Add(u"c"), 2);
  EXPECT_EQ(l.Add(u"B"), 1);  // ignored duplicate answers its index
  EXPECT_EQ(l.Count(), 3);
  l.SetDuplicates(TzdDuplicates::dupError);
  EXPECT_THROW(l.Add(u"A"), EzdListError);
  // The string is new, so this throws because a sorted list refuses a caller's position.
  EXPECT_THROW(l.Insert(0, u"x"), EzdListError);
  l.SetCaseSensitive(true);
  EXPECT_EQ(l.IndexOf(u"A"), -1);
  EXPECT_EQ(l.IndexOf(u"a"), 0);
}

TEST(TzdStringList, TextAndIndexErrors) {
  TzdStringList l;
  // CRLF, LF and a lone CR each end a line; the last CR adds no empty fourth line.
  l.SetText(u"x\r\ny\nz\r");
  ASSERT_EQ(l.Count(), 3);
  EXPECT_EQ(l.GetText(), u"x\r\ny\r\nz\r\n");
  try {
    l.Get(3);
    FAIL();
  } catch (const EzdListError& e) {
    EXPECT_EQ(e.Message(), u"Index de liste hors limites (3)");
  }
  // The target index counts after removal, so x lands last.
  l.Move(0, 2);
  EXPECT_EQ(l.GetText(), u"y\r\nz\r\nx\r\n");
}
