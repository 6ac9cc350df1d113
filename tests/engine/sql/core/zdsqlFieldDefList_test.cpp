// Column definitions (AutoInc and string rules, names, locale ownership,
// type coercion of set operations) and index segments.
#include <gtest/gtest.h>

#include <string>

#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "tests/engine/sql/core/zdsqlCoreTestSupport.h"

namespace {

using zdtest::SqlRaised;

// Adds a column with neutral values for whatever a test does not care about. Start and step
// default to 1 so that AutoInc columns pass their check. The cast to a const pointer names the
// overload that copies a descriptor instead of taking it over.
void Add(TzdSqlFieldDefList& aList, const std::u16string& aName, TzdFieldType aType, int32_t aUnits = 0,
         int32_t aDecimals = 0, int32_t aIncStart = 1, int32_t aIncStep = 1) {
  aList.AddField(aName, u"", aType, aUnits, aDecimals, aIncStart, aIncStep, false, dtNull, TzdVariant(), false,
                 static_cast<const TzdLocaleDescriptor*>(nullptr), nullptr);
}

// The text of a runtime error raised by aBody, empty when none.
template <class F>
std::u16string RuntimeError(F&& aBody) {
  // Only EzdRuntimeError is turned into text. Any other exception passes through and fails the
  // test, so an empty result means that nothing was raised.
  try {
    aBody();
  } catch (const EzdRuntimeError& e) {
    return e.Message();
  }
  return u"";
}

TEST(SqlFieldDefList, AutoIncNeedsAStartAndAStepAboveZero) {
  // The row with both values 0 expects the start message, which fixes the order of the checks:
  // start first, then step.
  struct TCase {
    int32_t Start, Step;
    std::u16string Error;
  } const cases[] = {
      {0, 1, u"AutoInc start needs to be larger than 0"}, {0, 0, u"AutoInc start needs to be larger than 0"},
      {1, 0, u"AutoInc step needs to be larger than 0"},  {5, 0, u"AutoInc step needs to be larger than 0"},
      {-1, 1, u""},                                       {1, 1, u""},
      {3, 2, u""},
  };
  for (const TCase& c : cases) {
    // Each case needs a new list, because the column is always called N and a second one would be
    // refused as a duplicate.
    TzdSqlFieldDefList list;
    EXPECT_EQ(RuntimeError([&] { Add(list, u"N", zdtAutoInc, 0, 0, c.Start, c.Step); }), c.Error)
        << c.Start << "/" << c.Step;
    // A refused column must leave the list as it was, so the count stays 0.
    EXPECT_EQ(list.Count(), c.Error.empty() ? 1 : 0);
  }
  // Only AutoInc columns are held to it.
  TzdSqlFieldDefList list;
  // An INTEGER column with start and step 0 is accepted and keeps the 0 it was given.
  Add(list, u"I", zdtInt32, 0, 0, 0, 0);
  EXPECT_EQ(list.GetField(0)->fdIncStart, 0);
}

TEST(SqlFieldDefList, StringsOfNoUnitsGet255AndNamesAreUniqueRegardlessOfCase) {
  TzdSqlFieldDefList list;
  Add(list, u"Short", zdtShortString);
  Add(list, u"Null", zdtNullString);
  Add(list, u"Wide", zdtWideString);
  Add(list, u"Bytes", zdtByteArray);
  Add(list, u"Sized", zdtNullString, 12);
  // The three text types given no units get 255, the byte array keeps 0, and an explicit 12 is
  // left alone.
  const int32_t units[] = {255, 255, 255, 0, 12};
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(list.GetField(i)->fdUnits, units[i]) << i;

  // Clashes with "Short" although the case and the type differ. The count below shows that the
  // failed call added nothing.
  EXPECT_THROW(Add(list, u"SHORT", zdtInt32), EzdListError);
  EXPECT_EQ(list.Count(), 5);
  EXPECT_TRUE(list.FieldExists(u"wide"));
  EXPECT_FALSE(list.FieldExists(u"Absent"));

  // Inserting at 0 moves the other columns up by one, so Wide goes from index 2 to 3, where the
  // checks further down look for it.
  list.InsertField(0, u"First", u"d", zdtInt32, 0, 0, 1, 1, false, dtLiteral, TzdVariant::Integer(4), true, nullptr,
                   true, nullptr);
  EXPECT_EQ(list.GetField(0)->fdName, u"First");
  EXPECT_TRUE(list.GetField(0)->fdAggregate);
  EXPECT_TRUE(list.GetField(0)->fdInternalField);
  EXPECT_EQ(list.GetField(0)->fdDefaultValue.AsText(), u"4");
  // The list holds six columns by now, so position 8 is beyond its end. The name must not stay
  // behind after the failure, or FieldExists would report a column that is not there.
  EXPECT_THROW(list.InsertField(8, u"Late", u"", zdtInt32, 0, 0, 1, 1, false, dtNull, TzdVariant(), false, nullptr,
                                nullptr),
               EzdListError);
  EXPECT_FALSE(list.FieldExists(u"Late"));
  // The valid indexes are 0 to 5, so 6 is the first one refused.
  EXPECT_THROW(list.GetField(6), EzdListError);

  EXPECT_FALSE(list.GetField(3)->fdRequired);
  list.SetRequired(u"WIDE");
  EXPECT_TRUE(list.GetField(3)->fdRequired);
  std::u16string message;
  // SqlRaised returns 1 for an exception whose own code is 0, so a nonzero result means that
  // something was raised, not that it had a particular code.
  EXPECT_NE(SqlRaised([&] { list.SetRequired(u"Absent"); }, &message), 0u);
  EXPECT_EQ(message, u"Column not found:\"Absent\"");
}

TEST(SqlFieldDefList, LocaleDescriptorsAreTakenOverOrCopied) {
  TzdItemPtr<TzdLocaleDescriptor> mine(zdCreate<TzdLocaleDescriptor>(nullptr));
  mine->SetLocale(1033);
  mine->SetIgnoreWidth(true);
  TzdSqlFieldDefList list;
  // A descriptor passed as a pointer to const is copied. The test still owns the original, so the
  // column must hold a different object with the same settings.
  list.AddField(u"Copied", u"", zdtNullString, 10, 0, 1, 1, false, dtNull, TzdVariant(), false,
                static_cast<const TzdLocaleDescriptor*>(mine.get()), nullptr);
  TzdLocaleDescriptor* copy = list.GetField(0)->fdLocaleDesc.get();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, mine.get());
  EXPECT_EQ(copy->GetLocale(), 1033u);
  EXPECT_TRUE(copy->GetIgnoreWidth());

  // A raw pointer, because the list becomes the owner in the next call; the test must not free it.
  TzdLocaleDescriptor* given = zdCreate<TzdLocaleDescriptor>(nullptr);
  list.AddField(u"Taken", u"", zdtNullString, 10, 0, 1, 1, false, dtNull, TzdVariant(), false, given, false, nullptr);
  EXPECT_EQ(list.GetField(1)->fdLocaleDesc.get(), given);

  TzdSqlFieldDefList other;
  // Copying a whole definition copies its descriptor too. If both lists held the same object, each
  // would try to free it.
  other.AddField(*list.GetField(0));
  EXPECT_NE(other.GetField(0)->fdLocaleDesc.get(), copy);
  EXPECT_EQ(other.GetField(0)->fdLocaleDesc->GetLocale(), 1033u);
  EXPECT_EQ(other.GetField(0)->fdUnits, 10);

  // A refused definition frees what it took over (the sanitizer sees a leak).
  EXPECT_THROW(list.AddField(u"taken", u"", zdtInt32, 0, 0, 1, 1, false, dtNull, TzdVariant(), false,
                             zdCreate<TzdLocaleDescriptor>(nullptr), false, nullptr),
               EzdListError);
}

// A small union table: equal types, INTEGER with DOUBLE PRECISION, the
// two character types and the two BCD types meet; INTEGER and BOOLEAN do
// not.
TzdFieldType TestUnion(TzdFieldType a, TzdFieldType b) {
  // Equal types are settled first. The pairs after that are tested in both orders, so the result
  // does not depend on which side a type is on.
  if (a == b) return a;
  if ((a == zdtInt32 && b == zdtDouble) || (a == zdtDouble && b == zdtInt32)) return zdtDouble;
  if ((a == zdtNullString && b == zdtWideString) || (a == zdtWideString && b == zdtNullString)) return zdtWideString;
  if ((a == zdtBCD && b == zdtFmtBCD) || (a == zdtFmtBCD && b == zdtBCD)) return zdtFmtBCD;
  // zdtInterval stands for "no common type", and TestAllowed reads it that way. Cases using this
  // table therefore cannot have interval columns, as even two equal ones would count as
  // incompatible.
  return zdtInterval;
}
bool TestAllowed(TzdFieldType a, TzdFieldType b) { return TestUnion(a, b) != zdtInterval; }

class CoerceTypesTest : public ::testing::Test {
 protected:
  // The tables are set globally and outlast the fixture object. Without this reset the test that
  // expects no tables would depend on the order in which the tests run.
  void TearDown() override { zdSqlSetTypeUnionTables(nullptr); }
  void Install() {
    // Static, so that the address handed over stays valid after Install returns.
    static const TzdSqlTypeUnionTables tables{&TestAllowed, &TestUnion};
    zdSqlSetTypeUnionTables(&tables);
  }
};

TEST_F(CoerceTypesTest, WithoutTheUnionTablesItIsNotSupported) {
  TzdSqlFieldDefList left, right;
  Add(left, u"A", zdtInt32);
  Add(right, u"B", zdtInt32);
  std::u16string message;
  // Install is not called here, so even two INTEGER columns, which need no change, are refused.
  EXPECT_EQ(SqlRaised([&] { left.CoerceTypes(right); }, &message), 12289u);
  EXPECT_EQ(message, u"CoerceTypes is not supported by TzdSqlFieldDefList");
}

TEST_F(CoerceTypesTest, TypesWidenWithUnitsAndDecimals) {
  Install();
  // Each row gives the left column, the right column and what the left one becomes. For BCD (10,
  // 2) with FmtBCD (12, 1), units and decimals are widened separately: the larger units, 12, come
  // from the right and the larger decimals, 2, from the left.
  struct TCase {
    TzdFieldType LeftType;
    int32_t LeftUnits, LeftDecimals;
    TzdFieldType RightType;
    int32_t RightUnits, RightDecimals;
    TzdFieldType Type;
    int32_t Units, Decimals;
  } const cases[] = {
      {zdtInt32, 0, 0, zdtDouble, 0, 2, zdtDouble, 0, 2},
      {zdtNullString, 10, 0, zdtWideString, 40, 0, zdtWideString, 40, 0},
      {zdtWideString, 40, 3, zdtNullString, 10, 5, zdtWideString, 40, 5},  // both decimals set: the larger
      {zdtWideString, 40, 3, zdtWideString, 50, 0, zdtWideString, 50, 0},  // one is 0: 0 for text
      {zdtDouble, 0, 4, zdtDouble, 0, 0, zdtDouble, 0, 4},                  // the larger for the others
      {zdtBCD, 10, 2, zdtFmtBCD, 12, 1, zdtFmtBCD, 12, 2},
      {zdtDouble, 7, 0, zdtInt32, 9, 0, zdtDouble, 7, 0},  // units kept for other types
  };
  for (const TCase& c : cases) {
    TzdSqlFieldDefList left, right;
    Add(left, u"L", c.LeftType, c.LeftUnits, c.LeftDecimals);
    Add(right, u"R", c.RightType, c.RightUnits, c.RightDecimals);
    // The result is written into the left list, which is why only that one is checked.
    left.CoerceTypes(right);
    const TzdSqlFieldDefProxyRec* result = left.GetField(0);
    EXPECT_EQ(result->fdType, c.Type) << int(c.LeftType) << "/" << int(c.RightType);
    EXPECT_EQ(result->fdUnits, c.Units) << int(c.LeftType) << "/" << int(c.RightType);
    EXPECT_EQ(result->fdDecimals, c.Decimals) << int(c.LeftType) << "/" << int(c.RightType);
  }
}

TEST_F(CoerceTypesTest, TheFirstIncompatiblePairRaisesAfterEarlierOnesChanged) {
  Install();
  // Columns are paired by position, not by name. A with X widens to DOUBLE PRECISION, B with Y has
  // no common type and raises, and C with Z is never reached.
  TzdSqlFieldDefList left, right;
  Add(left, u"A", zdtInt32);
  Add(left, u"B", zdtInt32);
  Add(left, u"C", zdtInt32);
  Add(right, u"X", zdtDouble);
  Add(right, u"Y", zdtBoolean);
  Add(right, u"Z", zdtDouble);
  Add(right, u"Extra", zdtDouble);  // the other list may be longer
  std::u16string message;
  EXPECT_NE(SqlRaised([&] { left.CoerceTypes(right); }, &message), 0u);
  EXPECT_EQ(message, u"Union/except/intersect error: Types INTEGER and BOOLEAN are not compatible. Fields B / Y");
  // The first column keeps its new type, since nothing is rolled back. After a failure the left
  // list may be partly converted and should not be taken for the original.
  EXPECT_EQ(left.GetField(0)->fdType, zdtDouble);
  EXPECT_EQ(left.GetField(1)->fdType, zdtInt32);
  EXPECT_EQ(left.GetField(2)->fdType, zdtInt32);
}

TEST(SqlIndexFieldDef, FlagsAndTheDescriptorTypeNeeded) {
  // The arguments are field index, descending, ignore case, flag bits, locale and null behaviour.
  // The three bits set here must each turn on their own member, and the two left out must stay
  // off.
  const TzdIndexFieldDef fromFlags(3, true, false, kzdNormIgnoreKanaType | kzdNormIgnoreWidth | kzdSortStringSort,
                                   1033, nbBottom);
  EXPECT_EQ(fromFlags.ifdFieldIndex, 3);
  EXPECT_TRUE(fromFlags.ifdDescending);
  EXPECT_TRUE(fromFlags.ifdIgnoreKanaType);
  EXPECT_TRUE(fromFlags.ifdIgnoreWidth);
  EXPECT_TRUE(fromFlags.ifdUseStringSort);
  EXPECT_FALSE(fromFlags.ifdIgnoreNonSpace);
  EXPECT_FALSE(fromFlags.ifdIgnoreSymbols);
  EXPECT_EQ(fromFlags.ifdLocale, 1033u);
  EXPECT_EQ(fromFlags.ifdNullBehaviour, nbBottom);

  // Any of the listed bits, or a locale other than 0 and 2048, calls for the extended type, even
  // when case is ignored as well. Failing that, ignoring case needs the simple text type, and
  // everything else is plain.
  struct TCase {
    bool IgnoreCase;
    uint32_t Flags, Locale;
    TzdSqlKeyFieldDescriptorType Needed;
  } const cases[] = {
      {false, 0, 0, kfdtPlain},
      {true, 0, 0, kfdtSimpleText},
      {true, 0, 2048, kfdtSimpleText},
      {false, 0, 2048, kfdtPlain},
      {false, 0, 1033, kfdtExtendedText},
      {false, kzdNormIgnoreNonSpace, 0, kfdtExtendedText},
      {true, kzdNormIgnoreSymbols, 0, kfdtExtendedText},
      {false, kzdNormIgnoreKanaType, 0, kfdtExtendedText},
      {false, kzdNormIgnoreWidth, 0, kfdtExtendedText},
      {false, kzdSortStringSort, 0, kfdtExtendedText},
      {false, kzdNormIgnoreCase, 0, kfdtPlain},  // case comes from its own flag, not the bits
  };
  for (const TCase& c : cases) {
    // Field index, direction and null behaviour are held constant, so the needed type can vary
    // only with case, flags and locale.
    const TzdIndexFieldDef def(0, false, c.IgnoreCase, c.Flags, c.Locale, nbTop);
    EXPECT_EQ(def.DescriptorTypeNeeded(), c.Needed) << c.IgnoreCase << " " << c.Flags << " " << c.Locale;
  }
}

}  // namespace
