// The built-in scalar functions and the process-wide resolver hub.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/zdllStrings.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/expressions/zdsqlFunctions.h"
#include "tests/engine/sql/expressions/zdsqlFuncTestSupport.h"

namespace {

// The function a name denotes, its reference given back at once: the
// resolver's entry keeps a built-in alive.
TzdSqlAbstractFunc* Look(const std::u16string& aName) {
  // The lookup hands back a counted reference, which the next line gives up, so callers compare or
  // use the pointer without releasing it. An unknown or disabled name yields null, and that null
  // goes through Release as well.
  TzdSqlAbstractFunc* func = zdSqlLookupFunction(nullptr, aName, nullptr);
  TzdSqlAbstractFunc::Release(func);
  return func;
}

using zdtest::SqlFuncFixture;

// One argument of a call. The type stands beside the value because a NULL value says nothing about
// the type it was declared with.
struct TArg {
  TzdVariant Value;
  TzdFieldType Type;
};

// Runs the built-ins directly, without an expression tree around them: a name is looked up in the
// hub, its arguments go into a typed list, and the function writes its result from that list and
// the context. The functions unit is started and shut down around each test, which matters because
// some tests disable built-ins or delete PI while later ones look them up again.
class SqlBuiltinTest : public SqlFuncFixture {
 protected:
  void SetUp() override {
    SqlFuncFixture::SetUp();
    zdStartupUnit(zdsqlFunctionsUnit);
    // The fixed time makes the date functions predictable: day 45000 with the fraction 0.75, which
    // is 18:00.
    Context.reset(zdCreate<TzdSqlContext>(nullptr, 45000.75, nullptr));
  }
  void TearDown() override {
    // Goes in reverse order of SetUp: the context is freed while the functions unit is still up.
    Context.reset();
    zdShutdownUnit(zdsqlFunctionsUnit);
    SqlFuncFixture::TearDown();
  }
  TzdSqlAbstractFunc* Find(const std::u16string& aName) {
    TzdSqlAbstractFunc* func = Look(aName);
    // An ASSERT macro can't be used in a method that returns a value, so a missing name is
    // recorded as a failure and the null is passed on to the caller.
    EXPECT_NE(nullptr, func) << zdUtf16ToUtf8(aName);
    return func;
  }
  // Evaluates a built-in on literal arguments. The number of arguments has to match the declared
  // count, since the function reads them from the list by position.
  TzdVariant Call(const std::u16string& aName, std::vector<TArg> aArgs = {}) {
    TzdSqlAbstractFunc* func = Find(aName);
    EXPECT_EQ(func->GetArgCount(), static_cast<int32_t>(aArgs.size()));
    TzdTypedVariantListRef list = zdCreateTypedVariantList(static_cast<int32_t>(aArgs.size()));
    // Each argument goes in without a locale and with size 0. Tests that depend on a locale have
    // to fill a list of their own, as LocaleCaseMapping does.
    for (size_t i = 0; i < aArgs.size(); ++i)
      list->SetValue(static_cast<int32_t>(i), aArgs[i].Value, nullptr, aArgs[i].Type, 0);
    TzdVariant result;
    func->GetValue(list.Get(), nullptr, result, Context.get());
    return result;
  }
  std::string CallError(const std::u16string& aName, std::vector<TArg> aArgs = {}) {
    // Moving the arguments out is fine here because ErrorOf runs the body once. A call that raises
    // nothing gives "no exception", so it fails a comparison with any expected message.
    return ErrorOf([&] { Call(aName, std::move(aArgs)); });
  }
  static TArg I(int64_t v) { return {TzdVariant::Int64(v), zdtInt64}; }
  static TArg D(double v) { return {TzdVariant::Double(v), zdtDouble}; }
  static TArg S(const char16_t* v) { return {TzdVariant::UString(v), zdtWideString}; }
  static TArg N(TzdFieldType aType = zdtInt32) { return {TzdVariant::Null(), aType}; }

  std::unique_ptr<TzdSqlContext, TzdFreeDeleter> Context;
};

TEST_F(SqlBuiltinTest, RegistryHoldsTheNamesInAnyCase) {
  const char16_t* names[] = {
      u"ABS", u"ATAN", u"ATAN2", u"ATN2", u"CEILING", u"CHR", u"CURRENT_DATE", u"CURRENT_TIME", u"@@FETCH_STATUS",
      u"LOCALTIME", u"CURRENT_TIMESTAMP", u"LOCALTIMESTAMP", u"CURRENT_USER", u"COS", u"DELETING", u"EQUIVALENT",
      u"ERROR_MESSAGE", u"ERROR_CODE", u"EXP", u"FLOOR", u"IDENTITY", u"LASTAUTOINC", u"INSERTING", u"LN", u"LOWER",
      u"MOD", u"NCHR", u"NEWGUID", u"ODD", u"ORD", u"PI", u"POWER", u"RAND", u"BROUND", u"ROUND", u"ROWSAFFECTED",
      u"ROWSREAD", u"SESSION_USER", u"SIN", u"SQRT", u"TOSTRING", u"TOSTRINGLEN", u"UPPER", u"UPDATING", u"USER",
      u"OPTION"};
  for (const char16_t* name : names) Find(name);
  // Equals the length of the list above, so a built-in added to the registry fails here until its
  // name joins the list. EnabledMapAndDeletion expects the same number.
  EXPECT_EQ(46, ServerWideFunctionResolver()->GetInternalFunctions()->GetFunctionCount());
  // Every name has an object of its own, shared classes included.
  EXPECT_NE(Find(u"ATAN2"), Find(u"ATN2"));
  // Compares addresses: both spellings must lead to the same object, not just to functions that
  // behave alike.
  EXPECT_EQ(Find(u"UPPER"), Look(u"upper"));
  EXPECT_EQ(nullptr, Look(u"NOSUCHFUNCTION"));
  // Releasing a built-in leaves it usable.
  TzdSqlAbstractFunc::Release(zdSqlLookupFunction(nullptr, u"PI", nullptr));
  EXPECT_EQ(TzdVariant::Double(3.1415926535897932385), Call(u"PI"));
  EXPECT_EQ(rttAsArg1x, Find(u"LOWER")->GetReturnTypeType());
  EXPECT_EQ(zdtNullString, Find(u"TOSTRING")->GetReturnType2());
  EXPECT_EQ(8192, Find(u"TOSTRING")->GetReturnSize());
}

TEST_F(SqlBuiltinTest, NumbersAndTheirChecks) {
  EXPECT_EQ(TzdVariant::Int64(5), Call(u"ABS", {I(-5)}));
  EXPECT_EQ(TzdVariant::Double(2.5), Call(u"ABS", {D(-2.5)}));
  EXPECT_TRUE(Call(u"ABS", {N()}).IsNull());
  EXPECT_EQ("The ABS function only accepts numeric argument values", CallError(u"ABS", {S(u"x")}));
  // The result types differ as well as the direction of rounding: CEILING turns 2.1 into the
  // integer 3, while FLOOR turns 2.9 into the double 2.0.
  EXPECT_EQ(TzdVariant::Integer(3), Call(u"CEILING", {D(2.1)}));
  EXPECT_EQ(TzdVariant::Double(2.0), Call(u"FLOOR", {D(2.9)}));
  EXPECT_EQ("The CEILING function only accepts argument values in the INTEGER range",
            CallError(u"CEILING", {I(3000000000)}));
  // NaN compares false with both ends of a range, so a check that asks "too small or too large"
  // would let it through. It has to be refused like a number out of range.
  EXPECT_EQ("The FLOOR function only accepts argument values in the INTEGER range", CallError(u"FLOOR", {D(NAN)}));
  // ROUND takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3, and the result stays a
  // double.
  EXPECT_EQ(TzdVariant::Double(3), Call(u"ROUND", {D(2.5)}));
  EXPECT_EQ(TzdVariant::Double(-3), Call(u"ROUND", {D(-2.5)}));
  // BROUND takes halves to the even neighbour, 2.5 to 2 and 3.5 to 4, and answers a 64-bit
  // integer.
  EXPECT_EQ(TzdVariant::Int64(2), Call(u"BROUND", {D(2.5)}));
  EXPECT_EQ(TzdVariant::Int64(4), Call(u"BROUND", {D(3.5)}));
  EXPECT_EQ("The SQRT function only accepts argument values greater or equal to zero", CallError(u"SQRT", {D(-1)}));
  // The messages carry the names ARCTAN and ARCTAN2, not the names ATAN and ATN2 used in the call.
  EXPECT_EQ("The ARCTAN function only accepts numeric argument values", CallError(u"ATAN", {S(u"x")}));
  EXPECT_EQ("The ARCTAN2 function only accepts numeric argument values", CallError(u"ATN2", {S(u"x"), D(1)}));
  EXPECT_EQ(TzdVariant::Int64(1), Call(u"MOD", {I(7), I(3)}));
  // The remainder takes the sign of the dividend: -7 is -2 * 3 - 1, hence -1 and not 2.
  EXPECT_EQ(TzdVariant::Int64(-1), Call(u"MOD", {I(-7), I(3)}));
  EXPECT_TRUE(Call(u"MOD", {I(7), N()}).IsNull());
  EXPECT_TRUE(Call(u"ODD", {I(7)}).AsBoolean());
  EXPECT_NEAR(0.78539816339744831, Call(u"ATAN2", {D(1), D(1)}).AsDouble(), 1e-15);
}

// Covers arguments for which the plain C++ operation is undefined: negating the lowest integer,
// dividing by zero, and converting a double that doesn't fit the integer type. A find result of 0
// means that the message begins with the given text.
TEST_F(SqlBuiltinTest, UndefinedStepsRaiseInstead) {
  const int64_t lowest = INT64_MIN;
  // The lowest value is -2^63, and its absolute value 2^63 is one more than the largest 64-bit
  // integer.
  EXPECT_EQ(0u, CallError(u"ABS", {I(lowest)}).find("Arithmetic overflow."));
  // The remainder is 0, but the quotient 2^63 doesn't fit, which makes the C++ % operator
  // undefined for this pair. The function has to answer without performing that division.
  EXPECT_EQ(TzdVariant::Int64(0), Call(u"MOD", {I(lowest), I(-1)}));
  EXPECT_EQ("Division by 0.\rOperand source: 0", CallError(u"MOD", {I(7), I(0)}));
  EXPECT_EQ(0u, CallError(u"MOD", {D(INFINITY), I(3)}).find("Arithmetic overflow."));
  EXPECT_EQ(0u, CallError(u"ODD", {D(NAN)}).find("Arithmetic overflow."));
  EXPECT_EQ(0u, CallError(u"BROUND", {D(1e300)}).find("Arithmetic overflow."));
  // 1e10 would fit a 64-bit integer but lies beyond the 32-bit range, so CHR has a tighter limit
  // than BROUND above, which is tested with 1e300.
  EXPECT_EQ(0u, CallError(u"CHR", {D(1e10)}).find("Arithmetic overflow."));
}

TEST_F(SqlBuiltinTest, CharactersAndText) {
  EXPECT_EQ("The CHR function does not accept 0 as an argument.", CallError(u"CHR", {I(0)}));
  EXPECT_EQ(TzdVariant::UString(u"A"), Call(u"CHR", {I(65)}));
  // 65536 + 65 leaves 65 modulo 65536, so CHR wraps round to "A", where NCHR below raises an error
  // for 65536.
  EXPECT_EQ(TzdVariant::UString(u"A"), Call(u"CHR", {I(65536 + 65)}));
  EXPECT_EQ("The NCHR function only accepts argument values in the WORD range", CallError(u"NCHR", {I(65536)}));
  // The expected text is one character long and that character is zero. It is built by count
  // because a literal would be read as ending at the zero.
  EXPECT_EQ(TzdVariant::UString(std::u16string(1, u'\0')), Call(u"NCHR", {I(0)}));
  EXPECT_EQ("Error in argument to ORD standard function. A string with length 1 expected", CallError(u"ORD", {S(u"AB")}));
  EXPECT_EQ("Error in argument to ORD standard function. String type expected", CallError(u"ORD", {I(65)}));
  EXPECT_EQ(TzdVariant::Word(65), Call(u"ORD", {S(u"A")}));
  // Without a locale only ASCII letters change case.
  EXPECT_EQ(TzdVariant::UString(u"ABC\u00e9"), Call(u"UPPER", {S(u"abC\u00e9")}));
  EXPECT_EQ(TzdVariant::UString(u"abc\u00c9"), Call(u"LOWER", {S(u"AbC\u00c9")}));
  // NULL becomes a visible text here, whereas ABS and MOD pass a NULL on as their result.
  EXPECT_EQ(TzdVariant::UString(u"<null>"), Call(u"TOSTRING", {N()}));
  EXPECT_EQ(TzdVariant::UString(u"[00AF]"), Call(u"TOSTRING", {{TzdVariant::ByteArray({0x00, 0xAF}), zdtBlob}}));
  EXPECT_EQ(TzdVariant::UString(u"[]"), Call(u"TOSTRING", {{TzdVariant::ByteArray({}), zdtBlob}}));
  // Day 0 of this date format is 1899-12-30, so 1.75 is the following day plus three quarters of a
  // day, 18:00.
  EXPECT_EQ(TzdVariant::UString(u"1899-12-31 18:00:00.000"),
            Call(u"TOSTRING", {{TzdVariant::Date(1.75), zdtDateTime}}));
  // The second argument is an upper limit: "12345" is cut to three characters, while "12" below is
  // neither cut nor padded.
  EXPECT_EQ(TzdVariant::UString(u"123"), Call(u"TOSTRINGLEN", {I(12345), I(3)}));
  EXPECT_EQ(TzdVariant::UString(u"12"), Call(u"TOSTRINGLEN", {I(12), I(3)}));
  // Unlike SQL equality, two NULLs count as equivalent, and a NULL against a value gives false
  // rather than NULL. Numbers compare by value across types, so the integer 1 matches the double
  // 1.0.
  EXPECT_TRUE(Call(u"EQUIVALENT", {N(), N()}).AsBoolean());
  EXPECT_FALSE(Call(u"EQUIVALENT", {I(1), N()}).AsBoolean());
  EXPECT_TRUE(Call(u"EQUIVALENT", {I(1), D(1.0)}).AsBoolean());
}

TEST_F(SqlBuiltinTest, LocaleCaseMapping) {
  // With a locale every letter maps by the locale's simple case mapping.
  std::unique_ptr<TzdLocaleDescriptor, TzdFreeDeleter> english(zdCreate<TzdLocaleDescriptor>(nullptr));
  english->SetLocale(1033);
  TzdTypedVariantListRef list = zdCreateTypedVariantList(1);
  // The locale travels with the argument, not with the context. The descriptor is declared before
  // the list, so it is destroyed after the list that was given its pointer.
  list->SetValue(0, TzdVariant::UString(u"abc\u00e9"), english.get(), zdtWideString, 4);
  TzdVariant result;
  Find(u"UPPER")->GetValue(list.Get(), nullptr, result, Context.get());
  EXPECT_EQ(TzdVariant::UString(u"ABC\u00c9"), result);
  list->SetValue(0, TzdVariant::UString(u"ABC\u00c9"), english.get(), zdtWideString, 4);
  Find(u"LOWER")->GetValue(list.Get(), nullptr, result, Context.get());
  EXPECT_EQ(TzdVariant::UString(u"abc\u00e9"), result);
}

TEST_F(SqlBuiltinTest, GuidsRandomAndTheContext) {
  std::u16string a = Call(u"NEWGUID").AsText(), b = Call(u"NEWGUID").AsText();
  EXPECT_NE(a, b);
  // The form of a random GUID in upper case and braces: the third group starts with the version
  // digit 4, and the fourth with 8, 9, A or B for the variant.
  std::regex form("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  EXPECT_TRUE(std::regex_match(zdUtf16ToUtf8(a), form)) << zdUtf16ToUtf8(a);
  for (int i = 0; i < 100; ++i) {
    double r = Call(u"RAND").AsDouble();
    EXPECT_TRUE(r >= 0 && r < 1) << r;
  }
  EXPECT_EQ(TzdVariant::Date(45000.75), Call(u"CURRENT_TIMESTAMP"));
  EXPECT_EQ(Call(u"CURRENT_TIMESTAMP"), Call(u"LOCALTIMESTAMP"));
  // The context's time splits into 45000 and 0.75. Both are exact in binary, so comparing for
  // equality works.
  EXPECT_EQ(TzdVariant::Date(45000), Call(u"CURRENT_DATE"));
  EXPECT_EQ(TzdVariant::Date(0.75), Call(u"CURRENT_TIME"));
  // Has to come before the exception message is set below, since the same call then succeeds and
  // returns that message.
  EXPECT_EQ("The ERROR_MESSAGE function may only be called from within a CATCH phrase", CallError(u"ERROR_MESSAGE"));
  Context->SetExceptionMessage(u"boom");
  Context->SetExceptionErrorCode(9985);
  EXPECT_EQ(TzdVariant::UString(u"boom"), Call(u"ERROR_MESSAGE"));
  EXPECT_EQ(TzdVariant::LongWord(9985), Call(u"ERROR_CODE"));
  Context->SetTriggerAction(taUpdating);
  EXPECT_TRUE(Call(u"UPDATING").AsBoolean());
  EXPECT_FALSE(Call(u"INSERTING").AsBoolean());
  Context->SetRowsAffected(7);
  EXPECT_EQ(TzdVariant::Int64(7), Call(u"ROWSAFFECTED"));
  // The counts are 64-bit all the way: past 2^32 nothing is cut.
  Context->SetRowsAffected(int64_t(5) << 32);
  // Cut to 32 bits, this count would come back as 3 and the one above as 0, so either loss would
  // show.
  Context->SetRowsRead((int64_t(1) << 32) + 3);
  EXPECT_EQ(TzdVariant::Int64(int64_t(5) << 32), Call(u"ROWSAFFECTED"));
  EXPECT_EQ(TzdVariant::Int64((int64_t(1) << 32) + 3), Call(u"ROWSREAD"));
  EXPECT_FALSE(Find(u"ROWSAFFECTED")->IsDeterministic());
  EXPECT_TRUE(Find(u"RAND")->IsDeterministic());
  // No session: OPTION answers the empty text; secrets always do.
  EXPECT_EQ(TzdVariant::UString(u""), Call(u"OPTION", {S(u"encryptionKey")}));
  EXPECT_EQ(TzdVariant::UString(u""), Call(u"OPTION", {S(u"SystemPassword")}));
}

// Binding LOWER and TOSTRING on eight threads at once: each binder gets the
// size of its own arguments (a size kept in the shared object would race;
// run under TSan to see it).
TEST_F(SqlBuiltinTest, ConcurrentBindingKeepsSizesApart) {
  // Both functions are looked up once, before the threads start, so that the threads work on the
  // same two shared objects.
  TzdSqlAbstractFunc* lower = Find(u"LOWER");
  TzdSqlAbstractFunc* tostring = Find(u"TOSTRING");
  // Argument t: a static text of t + 1 characters in a column of size
  // 10 + t; LOWER answers the size, TOSTRING the length of the static text.
  std::vector<TzdSqlSimpleExpression*> args;
  for (int t = 0; t < 8; ++t) {
    std::u16string text(static_cast<size_t>(t + 1), u'x');
    // For t = 3 the text has 4 characters and the size is 13, so LOWER must answer 13 and TOSTRING
    // 4. The expected answers differ from thread to thread, which exposes a size that leaks from
    // one to another.
    args.push_back(Own(Lit(Statement, TzdVariant::UString(text), zdtWideString, u"x", nullptr, 10 + t)));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The loop variable is captured by value because it changes while the threads run. The other
    // locals are captured by reference and outlive the threads thanks to the joins below.
    threads.emplace_back([&, t] {
      TzdSqlNode* arg = args[static_cast<size_t>(t)];
      for (int i = 0; i < 2000; ++i) {
        if (lower->CalcReturnSize({&arg, 1}, nullptr) != 10 + t) ++wrong;
        if (tostring->CalcReturnSize({&arg, 1}, nullptr) != 1 + t) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, wrong.load());
}

// ---------------------------------------------------------------------------
// The resolver hub

TEST_F(SqlBuiltinTest, EnabledMapAndDeletion) {
  TzdInternalSqlFunctionResolver* internal = ServerWideFunctionResolver()->GetInternalFunctions();
  // Disabling hides the functions from lookups but keeps them registered: the map read below still
  // has 46 entries, each with the value 0.
  internal->DisableAll();
  EXPECT_EQ(nullptr, Look(u"ABS"));
  TzdStringList map;
  internal->GetEnabledMap(map);
  ASSERT_EQ(46, map.Count());
  for (int i = 0; i < map.Count(); ++i) EXPECT_EQ(u"0", map.GetValueFromIndex(i));
  TzdStringList only;
  only.Add(u"ABS=1");
  internal->SetEnabledMap(only);
  EXPECT_NE(nullptr, Look(u"abs"));
  // UPPER was already off, so this shows that a name absent from the map isn't switched on by it.
  EXPECT_EQ(nullptr, Look(u"UPPER"));
  internal->EnableAll();
  EXPECT_NE(nullptr, Look(u"UPPER"));
  EXPECT_EQ("Function NOPE does not exist", ErrorOf([&] { internal->DeleteFunction(nullptr, u"NOPE"); }));
  // A second registration of a name leaves the first function in place.
  TzdSqlAbstractFunc* first = Find(u"PI");
  // The lower-case spelling counts as the same name, so the new object must not replace the PI
  // found above.
  internal->GetInternalFunctionAdder()(nullptr, u"pi", zdCreate<TzdSqlBuiltinFunc>(nullptr));
  EXPECT_EQ(first, Find(u"PI"));
  internal->GetInternalFunctionDeleter()(nullptr, u"PI");
  EXPECT_EQ(nullptr, Look(u"PI"));
}

TEST_F(SqlBuiltinTest, HubsAndResolvers) {
  TzdServerWideResolverHub* hub = ServerWideFunctionResolver();
  EXPECT_EQ(u"ServerWideResolver", hub->GetSqlName());
  EXPECT_EQ(u"SQL Function Resolver", hub->GetDisplayName());
  EXPECT_EQ(u"InternalStorage", hub->GetInternalFunctions()->GetSqlName());
  EXPECT_FALSE(hub->GetInternalFunctions()->GetCanRemove());
  // A global resolver joins the process-wide hub after the built-ins, and
  // freeing it takes it out again.
  auto* extra = zdCreate<TzdMultiFunctionResolver>();
  // ABS deliberately repeats a built-in's name to show which resolver wins in the hub, and EXTRA
  // exists in this resolver alone.
  extra->AddFunction(nullptr, u"ABS", u"", u"", u"", u"", u"", zdsft_NET, zdCreate<TzdSqlBuiltinFunc>(nullptr), false);
  extra->AddFunction(nullptr, u"EXTRA", u"", u"", u"", u"", u"", zdsft_NET, zdCreate<TzdSqlBuiltinFunc>(nullptr), false);
  extra->EnableAll();
  extra->SetGlobalResolver(true);
  EXPECT_EQ(1, extra->GetHubCount());
  TzdBaseSqlFunctionResolver* storage = nullptr;
  // Asks the new resolver directly, bypassing the hub, and so gets its own ABS. The returned
  // reference is counted and is released below, after the comparison with the hub's ABS.
  TzdSqlAbstractFunc* extraAbs = extra->LookupFunction(u"ABS", nullptr, storage);
  EXPECT_NE(extraAbs, Find(u"ABS"));
  TzdSqlAbstractFunc::Release(extraAbs);
  EXPECT_EQ(extra, storage);
  EXPECT_NE(nullptr, Find(u"extra"));
  int resolvers = 0;
  hub->IterateResolvers([&](TzdBaseSqlFunctionResolver*) { ++resolvers; });
  // The two are the resolver of the built-ins and the one added here. Freeing the latter brings
  // the count back to 1.
  EXPECT_EQ(2, resolvers);
  extra->Free();
  EXPECT_EQ(1, hub->GetResolverCount());
  EXPECT_EQ(nullptr, Look(u"EXTRA"));
}

// Several threads may ask for the hub at the same moment, and each must get the same one. Each
// thread writes to its own element of the vector, so the results need no lock.
TEST(SqlResolverHub, OneHubWhateverTheThreads) {
  std::vector<TzdServerWideResolverHub*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = ServerWideFunctionResolver(); });
  for (auto& thread : threads) thread.join();
  for (TzdServerWideResolverHub* hub : seen) EXPECT_EQ(seen[0], hub);
  // A plain TEST has no TearDown, so the hub is released here, after the last use of the collected
  // pointers.
  ReleaseServerWideFunctionResolver();
}

}  // namespace

// ---------------------------------------------------------------------------
// Column and function references that name a built-in

class SqlBuiltinRefTest : public SqlBuiltinTest {
 protected:
  // A reference aName(args...) as the single factor of a value expression.
  TzdSqlSimpleExpression* Call(const std::u16string& aName, std::vector<TArg> aArgs = {}, int32_t aArgSize = 0) {
    // Unlike the method of the same name in the base class, this one evaluates nothing. It builds
    // expression, term, factor and field reference, with the arguments hanging under the
    // reference. The function is found later, when the tree is asked for its type, size or value.
    auto* e = Own(zdCreate<TzdSqlSimpleExpression>(Statement));
    TzdSqlTerm* t = e->AddTerm(zdCreate<TzdSqlTerm>(e));
    auto* f = static_cast<TzdSqlFacColumn*>(t->AddFactor(zdCreate<TzdSqlFacColumn>(t)));
    auto* ref = zdCreate<TzdSqlFieldRef>(f);
    ref->SetFieldNameStr(aName);
    f->SetFieldRef(ref);
    for (TArg& arg : aArgs) ref->AddArg(Lit(ref, arg.Value, arg.Type, u"x", nullptr, aArgSize));
    return e;
  }
  static TzdSqlFieldRef* RefOf(TzdSqlSimpleExpression* aExpr) {
    // The casts are unchecked, so this works for trees shaped like those of Call: one term whose
    // first factor is a column reference.
    return static_cast<TzdSqlFacColumn*>(aExpr->GetTerm(0)->GetFactor(0))->GetFieldRef();
  }
};

TEST_F(SqlBuiltinRefTest, ReferencesResolveToBuiltinsAndEvaluate) {
  // The result type follows the built-in's kind: declared, or that of an
  // argument (MOD: the second).
  TzdSqlSimpleExpression* mod = Call(u"mod", {I(-7), {TzdVariant::Integer(3), zdtInt32}});
  // The first argument is a 64-bit integer and the second a 32-bit one, so this type can only come
  // from the second.
  EXPECT_EQ(zdtInt32, mod->GetType(Context.get()));
  EXPECT_EQ(-1, Eval(mod, Context.get()).AsInt64());
  TzdSqlSimpleExpression* pi = Call(u"PI");
  EXPECT_EQ(zdtDouble, pi->GetType(Context.get()));
  EXPECT_DOUBLE_EQ(M_PI, Eval(pi, Context.get()).AsDouble());
  // The size a built-in computes from its arguments.
  TzdSqlSimpleExpression* upper = Call(u"UPPER", {S(u"abc")}, 7);
  // 7 is the declared size of the argument, not the length 3 of its value.
  EXPECT_EQ(7, upper->GetSize(Context.get()));
  EXPECT_EQ(u"ABC", Eval(upper, Context.get()).AsText());
  // Bound again after Unbind: the next evaluation finds the function anew.
  upper->Unbind();
  EXPECT_EQ(u"ABC", Eval(upper, Context.get()).AsText());
  EXPECT_TRUE(RefOf(pi)->IsUnqualifiedFunction());

  // The checks of a found function, and the names that are no function.
  EXPECT_NE(std::string::npos,
            ErrorOf([&] { Eval(Call(u"PI", {I(1)}), Context.get()); })
                .find("Incorrect number of arguments between declaration and use:PI"));
  // The quotes are part of the name text. They make it a plain identifier, so PI isn't tried as a
  // function and evaluation fails for want of a column.
  TzdSqlSimpleExpression* quoted = Call(u"\"PI\"");
  EXPECT_FALSE(RefOf(quoted)->IsUnqualifiedFunction());
  EXPECT_NE(std::string::npos, ErrorOf([&] { Eval(quoted, Context.get()); }).find("Unable to resolve the identifier"));
  EXPECT_FALSE(RefOf(Call(u"NOSUCHFUNCTION"))->IsUnqualifiedFunction());
}

TEST_F(SqlBuiltinRefTest, DeterminismAndIndexUseComeFromTheBuiltin) {
  EXPECT_TRUE(Call(u"PI")->IsDeterministic(Context.get(), false));
  EXPECT_FALSE(Call(u"ROWSREAD")->IsDeterministic(Context.get(), false));
  // UPPER may use an index on its argument's column; ABS may not.
  TzdSqlSimpleExpression* upper = Call(u"UPPER", {S(u"a")});
  TzdSqlSimpleExpression* abs = Call(u"ABS", {I(1)});
  // GetType is called for its side effect: it binds the reference to its function, which
  // GetFunctionRef then returns below.
  upper->GetType(Context.get());
  abs->GetType(Context.get());
  EXPECT_TRUE(RefOf(upper)->GetFunctionRef()->CanOptimizeOn());
  EXPECT_FALSE(RefOf(abs)->GetFunctionRef()->CanOptimizeOn());
}

TEST_F(SqlBuiltinRefTest, TheLookupAsksTheResolvers) {
  TzdSqlFunctionFound found = zdSqlRefLookupFunction(nullptr, u"pi", nullptr);
  // Stops the test on null, because the function is dereferenced further down.
  ASSERT_NE(nullptr, found.Function);
  // A reference owns what it was given; built-ins give way to columns.
  EXPECT_FALSE(found.Intrinsic);
  EXPECT_TRUE(found.Internal);
  found.Function->Free();
  EXPECT_EQ(nullptr, zdSqlRefLookupFunction(nullptr, u"NOSUCHFUNCTION", nullptr).Function);
  // A disabled built-in is no function for a reference either.
  TzdInternalSqlFunctionResolver* builtins = ServerWideFunctionResolver()->GetInternalFunctions();
  builtins->DisableAll();
  found = zdSqlRefLookupFunction(nullptr, u"PI", nullptr);
  // Switched on again before the result is checked, so that the outcome of the check has no
  // bearing on the registry.
  builtins->EnableAll();
  EXPECT_EQ(nullptr, found.Function);
  // Reached with a function when the expectation above has failed; the reference is then given
  // back so that the failure doesn't leak as well.
  if (found.Function != nullptr) found.Function->Free();
}
