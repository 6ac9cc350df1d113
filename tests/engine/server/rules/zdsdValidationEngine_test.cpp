/*
 * Puts rules on the fields and on the whole record of a small table, has a validation handler made
 * for the server or the client side, and checks the error code and text that a record raises. The
 * rules are set up before the handler, because it is made from the descriptors; when no rule
 * applies to the side, there is no handler at all. SQL checks go through a statement class
 * registered globally, for which the tests put in one that evaluates a single "greater than"
 * comparison. Without a registered class such a check fails only when it runs.
 */
#include "engine/server/rules/zdsdValidationEngine.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/server/zdsrSqlEngineBase.h"
#include "tests/engine/dictionary/zdsdTableTestSupport.h"
#include "tests/engine/server/zdsdServerEngineTestSupport.h"

namespace {

using namespace zdtest;
using THandlerPtr = std::unique_ptr<TzdValidationsHandler, TzdFreeDeleter>;

// A CHECK statement for "<left> > <right>", each side a column or an
// integer; "raise" raises while it is evaluated.
class TTestCheck : public TzdBaseSqlCheckStatement {
 public:
  ZD_CLASS_NAME(TTestCheck)
  using TzdBaseSqlCheckStatement::TzdBaseSqlCheckStatement;

 protected:
  // Splits the text at the sign and compares both sides as integers. "Qty>0" with Qty = -1 gives
  // -1 > 0, so the check fails. A NULL on either side makes the condition false as well, so a NULL
  // never satisfies a check here.
  bool Evaluate() override {
    const std::u16string& text = GetSqlText();
    // The code thrown here does not reach the caller: the tests expect the 9751 of a failed check.
    if (text == u"raise") throw EzdBaseException(9986);
    const size_t gt = text.find(u'>');
    const TzdVariant left = Operand(text.substr(0, gt)), right = Operand(text.substr(gt + 1));
    return !left.IsNull() && !right.IsNull() && left.AsInt64() > right.AsInt64();
  }

 private:
  // A side that parses as a number is a constant, so in "2>Qty" only the right side is looked up
  // as a column.
  TzdVariant Operand(const std::u16string& aText) {
    int64_t number = 0;
    if (zdTryStrToInt(aText, 64, number)) return TzdVariant::Int64(number);
    return ColumnValue(ResolveColumn(aText));
  }
};

// The factory that TCheckScope registers. It makes a new statement for the rule's text, with the
// field that the rule belongs to, or null for a record-level rule.
TzdBaseSqlCheckStatement* MakeCheck(TzdFieldsDescriptor* aFields, TzdFieldDescriptor* aField,
                                    TzdAbstractCursor* aCursor, const std::u16string& aSqlText) {
  return zdCreate<TTestCheck>(aFields, aField, aCursor, aSqlText);
}

// The test's CHECK statements for the scope.
class TCheckScope {
 public:
  // The registration is global. The destructor takes it back even when an assertion leaves the
  // test early, so the next test starts without an SQL engine.
  TCheckScope() { zdSetSqlCheckStatementClass(&MakeCheck); }
  ~TCheckScope() { zdSetSqlCheckStatementClass(nullptr); }
};

// Req is a required field, so a server handler exists even before a test adds a rule of its own.
class ValidationTest : public ::testing::Test {
 protected:
  ValidationTest() {
    Qty = Table.AddField(u"Qty", zdtInt32);
    Code = Table.AddField(u"Code", zdtShortString, 8);
    Req = Table.AddField(u"Req", zdtInt32, 0, true);
  }
  // The cast holds because the list is asked to create exactly the class T.
  template <class T>
  T* Rule(TzdFieldDescriptor* aField, const std::u16string& aName) {
    return static_cast<T*>(aField->EnsureValidations()->AddValidation(aName, &T::ClassInfo()));
  }
  // Hangs the rule on the record's fields as a whole. Its messages begin with "Fields validation"
  // and name no field, unlike those of a rule on one field.
  TzdSqlCheckValidationDescriptor* TableCheck(const std::u16string& aName, const std::u16string& aCondition) {
    auto* rule = static_cast<TzdSqlCheckValidationDescriptor*>(
        Table.Fields().EnsureValidations()->AddValidation(aName, &TzdSqlCheckValidationDescriptor::ClassInfo()));
    rule->SetConstraint(aCondition);
    return rule;
  }
  // A record with Req = 1 and the other fields as given (nullopt: NULL).
  std::vector<uint8_t> Record(std::optional<int32_t> aQty, std::optional<std::u16string> aCode = std::nullopt) {
    std::vector<uint8_t> r(static_cast<size_t>(Table.Fields().GetRecordLength()));
    Table.Fields().InitRecord(r.data());
    // Req gets a value so that the required check stays quiet in tests about other rules.
    Table.Fields().fsdSetFieldByIndexAsVariant(r.data(), Req->GetNumber(), TzdVariant::Integer(1));
    if (aQty) Table.Fields().fsdSetFieldByIndexAsVariant(r.data(), Qty->GetNumber(), TzdVariant::Integer(*aQty));
    if (aCode) Table.Fields().fsdSetFieldByIndexAsVariant(r.data(), Code->GetNumber(), TzdVariant::UString(*aCode));
    return r;
  }
  // The result is null when the table has no rule for the side, so tests that expect a handler
  // check it before use.
  THandlerPtr Handler(TzdApplyAt aSide = aaServer) {
    return THandlerPtr(TzdValidationsHandler::CreateFor(&Table.Fields(), aSide, nullptr));
  }
  // What validating (aOld nil on insert) raises.
  TRaised Validate(TzdValidationsHandler& aHandler, const std::vector<uint8_t>* aOld,
                   const std::vector<uint8_t>& aNew) {
    return Raised([&] { aHandler.ValidateRecord(aOld != nullptr ? aOld->data() : nullptr, aNew.data()); });
  }

  zd_test::TTable Table;
  TzdFieldDescriptor* Qty = nullptr;
  TzdFieldDescriptor* Code = nullptr;
  TzdFieldDescriptor* Req = nullptr;
};

// Range limits Qty to 1 through 10 and Cap limits Code to at most "M". The cases sit on the bounds
// and one step outside them: 0 raises 9730 for the minimum, 11 and "N" raise 9731 for the maximum.
// An empty Code passes because Cap has no minimum.
TEST_F(ValidationTest, MinMaxBoundsAreInclusiveAndNullPasses) {
  auto* range = Rule<TzdMinMaxValidationDescriptor>(Qty, u"Range");
  range->SetMinAsVariant(TzdVariant::Integer(1));
  range->SetMaxAsVariant(TzdVariant::Integer(10));
  range->AddKeyField();
  auto* cap = Rule<TzdMinMaxValidationDescriptor>(Code, u"Cap");
  cap->SetMaxAsVariant(TzdVariant::UString(u"M"));
  cap->AddKeyField();
  THandlerPtr handler = Handler();
  ASSERT_NE(handler, nullptr);
  struct TCase {
    std::optional<int32_t> Qty;
    std::optional<std::u16string> Code;
    uint32_t Expected;
  };
  const TCase cases[] = {
      {1, u"A", 0}, {10, u"M", 0}, {std::nullopt, std::nullopt, 0}, {0, u"A", 9730}, {11, u"A", 9731},
      {5, u"N", 9731}, {5, u"", 0},
  };
  for (const TCase& c : cases) {
    // The -999 only labels the NULL case in the trace; the record itself gets a NULL.
    SCOPED_TRACE(c.Qty.value_or(-999));
    const TRaised raised = Validate(*handler, nullptr, Record(c.Qty, c.Code));
    EXPECT_EQ(raised.Code, c.Expected);
  }
  // Code is left NULL and passes Cap, so the text can only come from Range.
  const TRaised low = Validate(*handler, nullptr, Record(0));
  EXPECT_TRUE(low.Says(u"Field validation \"Range\" for field \"Qty\" failed: Minimum validity check failed."))
      << zdUtf16ToUtf8(low.Text);
  EXPECT_THROW(handler->ValidateRecord(nullptr, Record(11).data()), EzdMinMaxValidationEngineException);
}

// The rule protects a value once it is there. With no old record or an old NULL, any new value
// passes; after "abc", both "abd" and NULL are refused with 10502.
TEST_F(ValidationTest, NoChangeAllowsNullToAValueOnly) {
  Rule<TzdNoChangeValidationDescriptor>(Code, u"Fixed")->AddKeyField();
  THandlerPtr handler = Handler();
  const std::vector<uint8_t> none = Record(1), abc = Record(1, u"abc"), abd = Record(1, u"abd");
  struct TCase {
    const char* What;
    const std::vector<uint8_t>* Old;
    const std::vector<uint8_t>* New;
    uint32_t Code;
  };
  const TCase cases[] = {
      {"insert", nullptr, &abc, 0},          {"NULL to a value", &none, &abc, 0}, {"unchanged", &abc, &abc, 0},
      {"a value to NULL", &abc, &none, 10502}, {"changed", &abc, &abd, 10502},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TRaised raised = Validate(*handler, c.Old, *c.New);
    EXPECT_EQ(raised.Code, c.Code);
    if (c.Code != 0) {
      EXPECT_TRUE(raised.Says(u"failed: Trying to modify read-only field.")) << zdUtf16ToUtf8(raised.Text);
    }
  }
}

// No test rule is added here. The "$required" in the message stands for the field's own required
// flag.
TEST_F(ValidationTest, ARequiredFieldIsCheckedOnTheServerOnly) {
  std::vector<uint8_t> r = Record(1);
  Table.Fields().SetRecordFieldNull(Req->GetNumber(), r.data(), true);
  THandlerPtr handler = Handler();
  ASSERT_NE(handler, nullptr);
  const TRaised raised = Validate(*handler, nullptr, r);
  EXPECT_EQ(raised.Code, 9732u);
  EXPECT_TRUE(raised.Says(u"Field validation \"$required\" for field \"Req\" failed: Field value required."))
      << zdUtf16ToUtf8(raised.Text);
  EXPECT_THROW(handler->ValidateField(nullptr, r.data(), Req->GetNumber()), EzdNotNullValidationEngineException);
  // Checking Qty alone must not look at the empty Req; an exception here would fail the test.
  handler->ValidateField(nullptr, r.data(), Qty->GetNumber());
  EXPECT_EQ(Handler(aaClient), nullptr) << "nothing to check on the client";
}

// Two rules belong to the record, Positive and Plain, and two to a field, Grows and Broken. Each
// call below is chosen so that a known rule among them decides the result.
TEST_F(ValidationTest, SqlChecksThroughTheSqlEnginesStatements) {
  TableCheck(u"Positive", u"Qty>0")->SetErrorMessage(u"Qty must be positive");
  TableCheck(u"Plain", u"2>Qty");
  auto* grows = Rule<TzdSqlCheckValidationDescriptor>(Qty, u"Grows");
  // In a field's rule, "new" and "old" mean that field's value in the new and in the old record.
  grows->SetConstraint(u"new>old");
  auto* broken = Rule<TzdSqlCheckValidationDescriptor>(Code, u"Broken");
  broken->SetConstraint(u"raise");

  // Without an SQL engine the table opens, and a CHECK fails when it runs.
  {
    THandlerPtr handler = Handler();
    const TRaised raised = Validate(*handler, nullptr, Record(1));
    EXPECT_EQ(raised.Code, 12289u);
    EXPECT_TRUE(raised.Says(u"Evaluation of CHECK constraint requires an SQL engine"));
  }
  TCheckScope scope;
  // A second handler is made after the registration. It is declared after the scope and so is
  // freed before the registration ends.
  THandlerPtr handler = Handler();
  // Positive needs Qty > 0 and Plain needs 2 > Qty. So 1 passes both, 2 fails only Plain, and -1
  // fails only Positive.
  const std::vector<uint8_t> one = Record(1), two = Record(2), minus = Record(-1);
  // Broken would fail for this record too, so the expected text also shows that the record level
  // is reported before the field Code.
  const TRaised custom = Validate(*handler, nullptr, minus);
  EXPECT_EQ(custom.Code, 9751u);
  EXPECT_TRUE(custom.Says(u"Fields validation \"Positive\" failed: Qty must be positive")) << zdUtf16ToUtf8(custom.Text);
  EXPECT_THROW(handler->ValidateRecord(nullptr, minus.data()), EzdSqlCheckValidationEngineException);

  // The record level alone, then one field's rules with old and new values.
  EXPECT_EQ(Raised([&] { handler->ValidateField(nullptr, one.data(), -1); }).Code, 0u);
  // Only Grows runs: 2 > 1 holds. Plain would refuse the 2, so naming a field leaves the
  // record-level rules out.
  EXPECT_EQ(Raised([&] { handler->ValidateField(one.data(), two.data(), Qty->GetNumber()); }).Code, 0u);
  // The same records the other way round give 1 > 2, which fails.
  const TRaised shrinks = Raised([&] { handler->ValidateField(two.data(), one.data(), Qty->GetNumber()); });
  EXPECT_EQ(shrinks.Code, 9751u);
  EXPECT_TRUE(shrinks.Says(u"Field validation \"Grows\" for field \"Qty\" failed: Expression validity check failed."))
      << zdUtf16ToUtf8(shrinks.Text);
  // An exception while a condition is evaluated is a failed check.
  EXPECT_EQ(Raised([&] { handler->ValidateField(nullptr, one.data(), Code->GetNumber()); }).Code, 9751u);
  // The default text when the rule has no message of its own.
  const TRaised plain = Raised([&] { handler->ValidateField(nullptr, two.data(), -1); });
  // Plain compares 2 > 2, which is false, while Positive passes.
  EXPECT_EQ(plain.Code, 9751u);
  EXPECT_TRUE(plain.Says(u"Fields validation \"Plain\" failed: Expression validity check failed."))
      << zdUtf16ToUtf8(plain.Text);
}

// Calls the column lookup directly, without running a check. Names match in either case. "new" and
// "old" have their special meaning only in a statement bound to a field; in a record's statement
// "new" is an ordinary name and not found.
TEST_F(ValidationTest, TheCheckStatementResolvesColumns) {
  TTestCheck onField(&Table.Fields(), Qty, nullptr, u"");
  TTestCheck onRecord(&Table.Fields(), nullptr, nullptr, u"");
  EXPECT_EQ(onField.ResolveColumn(u"new"), TzdBaseSqlCheckStatement::kNewField);
  EXPECT_EQ(onField.ResolveColumn(u"OLD"), TzdBaseSqlCheckStatement::kOldField);
  EXPECT_EQ(onRecord.ResolveColumn(u"new"), -1) << "no field of that name";
  EXPECT_EQ(onRecord.ResolveColumn(u"code"), Code->GetNumber());
  // A column of the old record is its field number plus kOldRecord, so one integer tells both the
  // field and the record.
  EXPECT_EQ(onRecord.ResolveColumn(u"old$Code"), Code->GetNumber() + TzdBaseSqlCheckStatement::kOldRecord);
  EXPECT_LT(onRecord.ResolveColumn(u"Nope"), 0);
  // Values exist only while a check runs.
  EXPECT_TRUE(onRecord.ColumnValue(Code->GetNumber()).IsNull());
}

TEST_F(ValidationTest, RulesForAnotherSideAreLeftOut) {
  EXPECT_NE(Handler(aaServer), nullptr) << "the required field";
  // With the flag gone, the server has nothing left to check and the handler disappears.
  Req->SetRequired(false);
  EXPECT_EQ(Handler(aaServer), nullptr) << "a table without rules";
  auto* range = Rule<TzdMinMaxValidationDescriptor>(Qty, u"Range");
  range->SetMaxAsVariant(TzdVariant::Integer(3));
  range->AddKeyField();
  // The rule now applies on the client alone: the server still gets no handler, and the client
  // refuses 4 against the maximum of 3.
  range->SetApplyAt(zdApplyAtSet(aaClient));
  EXPECT_EQ(Handler(aaServer), nullptr);
  THandlerPtr client = Handler(aaClient);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(Validate(*client, nullptr, Record(4)).Code, 9731u);
}

}  // namespace
