/*
 * Checks how an engine exception turns an error code, an optional raw text and pending per-thread
 * text into the message a reader sees. Construction captures the code, format, arguments and
 * pending text; the first reading formats them, takes out embedded infos, and puts in the standard
 * text where a marker or an empty text asks for it. Message() then adds the prefix and the code
 * suffix. Pending text is shared state between tests on one thread, so the order of setting,
 * constructing and reading matters throughout.
 */
#include "engine/base/zdllException.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <thread>

#include "engine/base/zdllCoreComponent.h"
#include "tests/engine/base/zdllTestThread.h"

namespace {

// Held as strings so that the tests can join them to literals with +.
const std::u16string kOrg = kzdOrgMarker;
const std::u16string kOpen = kzdInfoOpen;
const std::u16string kClose = kzdInfoClose;

// Each test starts without a pending message.
class ExceptionTest : public ::testing::Test {
 protected:
  // Pending text outlives the test that set it: TextIsKeptUntilFirstRead ends with "second" still
  // waiting for code 10024, which would otherwise become the text of the next exception built with
  // that code on this thread.
  void SetUp() override { EzdBaseException::ClearPendingMessage(); }
};

class TNamedComponent : public TzdCoreComponent {
 public:
  // This name appears in the message of a component that has no name of its own.
  const char16_t* ClassName() const override { return u"TzdServerEngine"; }
};

}  // namespace

TEST(ErrorCodes, TableHoldsEveryCodeOnce) {
  ASSERT_EQ(kzdErrorCodeCount, 141u);
  std::set<uint32_t> codes;
  for (size_t i = 0; i < kzdErrorCodeCount; ++i) {
    codes.insert(kzdErrorCodeTable[i].Code);
    if (i > 0) {
      // Strictly rising codes rule out duplicates as well as disorder, so a new entry must go in
      // at its sorted place and the count above must change with it.
      EXPECT_LT(kzdErrorCodeTable[i - 1].Code, kzdErrorCodeTable[i].Code);
    }
  }
  EXPECT_EQ(codes.size(), 141u);
}

TEST(ErrorCodes, TextsAreExact) {
  struct Case {
    uint32_t Code;
    const char16_t* Text;
  } cases[] = {
      {8455, u"System has been illegally re-entered."},
      {10043, u"Invalid language Driver."},
      {10050, u"Filter handle is invalid"},
      {10051, u"Invalid Filter"},
      {12040, u"Higher table level required"},
      {10259, u"Couldn't perform the edit because another user changed the record."},
      {15414, u"A TzdServerEngine without file header access factories has been detected. Please add "
              u"\"zdseAllEngines\" to your program's USES clause, and recompile."},
      {15522, u"Message is unrecognized."},
      {0, kzdUnknownErrorText},
      {15520, kzdUnknownErrorText},
      {8704, kzdUnknownErrorText},   // valid category, unknown number
      {0x12202, kzdUnknownErrorText},  // no masking to 16 bits
  };
  // The lookup returns the fallback text for a code it does not know, rather than failing. Cut to
  // 16 bits, 0x12202 would become 0x2202, which is 8706, a different code.
  for (const Case& c : cases) EXPECT_EQ(ErrorCodeMessage(c.Code), c.Text) << c.Code;
}

TEST(ErrorCodes, Category) {
  // The category is the code divided by 256: 10249 is $2809, and $28 is 40. Likewise 8706 is
  // $2202, giving 34, and 15461 is $3C65, giving 60.
  EXPECT_EQ(zdErrorCategory(10249), 40);
  EXPECT_EQ(zdErrorCategory(8706), 34);
  EXPECT_EQ(zdErrorCategory(15461), 60);
}

TEST_F(ExceptionTest, FromCodeAlone) {
  EzdBaseException e(10249);
  EXPECT_EQ(e.GetErrorCode(), 10249u);
  EXPECT_FALSE(e.GetExtendedMsg());
  // The raw text stays empty when only a code is given; the standard text comes in at the
  // processed stage, and the full message adds the code in hexadecimal and decimal.
  EXPECT_EQ(e.GetErrorString(), u"");
  EXPECT_EQ(e.GetProcessedErrorString(), u"Lock time out.");
  EXPECT_EQ(e.Message(), u"KavroDB: Lock time out. [$2809/10249]");
  EXPECT_STREQ(e.what(), "KavroDB: Lock time out. [$2809/10249]");
}

TEST_F(ExceptionTest, PendingMessageIsConsumedOnce) {
  // The code is handed back, so a caller can set the text and pass the code on in one expression.
  EXPECT_EQ(zdSetMessage(10024, u"Table \"x\" is missing"), 10024);
  EzdBaseException first(10024);
  EXPECT_TRUE(first.GetExtendedMsg());
  EXPECT_EQ(first.GetProcessedErrorString(), u"Table \"x\" is missing");
  EzdBaseException second(10024);
  EXPECT_FALSE(second.GetExtendedMsg());
  EXPECT_EQ(second.GetProcessedErrorString(), u"Table does not exist.");

  // Another code ignores the pending text but still clears it; the code stays.
  zdSetMessage(10024, u"custom");
  // Matching is by code, but consumption is not: building an exception for 10027 discards the text
  // stored for 10024. The stored code survives, which is why the query below returns 10024 with an
  // empty text.
  EzdBaseException other(10027);
  EXPECT_EQ(other.GetProcessedErrorString(), u"Index already exists.");
  uint32_t code;
  std::u16string text;
  EzdBaseException::GetLastConvertedException(code, text);
  EXPECT_EQ(code, 10024u);
  EXPECT_EQ(text, u"");
  EXPECT_EQ(EzdBaseException(10024).GetProcessedErrorString(), u"Table does not exist.");
}

TEST_F(ExceptionTest, PendingMessageIsPerThread) {
  zdSetMessage(10024, u"main thread text");
  std::u16string seen;
  // The other thread finds no pending text and gets the standard one. Its exception also leaves
  // this thread's text in place, as the last check shows.
  TzdTestThread t([&] { seen = EzdBaseException(10024).GetProcessedErrorString(); });
  t.join();
  EXPECT_EQ(seen, u"Table does not exist.");
  EXPECT_EQ(EzdBaseException(10024).GetProcessedErrorString(), u"main thread text");
}

TEST_F(ExceptionTest, StandardTextMarker) {
  // The marker is replaced by the standard text of the exception's own code, with the surrounding
  // words kept.
  EXPECT_EQ(EzdBaseException(10024, u"Cannot open " + kOrg + u" now").GetProcessedErrorString(),
            u"Cannot open Table does not exist. now");
  EXPECT_EQ(EzdBaseException(9986, kOrg).GetProcessedErrorString(), u"Invalid parameter.");
  // A full stop is added after a standard text that lacks one.
  EXPECT_EQ(EzdBaseException(10050, kOrg + u" Filter 3").GetProcessedErrorString(),
            u"Filter handle is invalid. Filter 3");
  // Blanks at both ends are trimmed from the processed text, while the blank between the standard
  // text and the addition stays.
  EXPECT_EQ(EzdBaseException(10038, u"  " + kOrg + u" Empty string is not allowed.  ").GetProcessedErrorString(),
            u"Invalid field name. Empty string is not allowed.");
}

TEST_F(ExceptionTest, CustomInfosAreExtracted) {
  EzdBaseException e(10024, u"A" + kOpen + u"User=bob" + kClose + u"B");
  EXPECT_EQ(e.GetErrorString(), u"AB");
  // Each info is stored as a name=value line ended by CR LF, and its markers leave the text
  // together with it.
  EXPECT_EQ(e.GetCustomInfos().GetText(), u"User=bob\r\n");

  // A section without an equals sign is still cut out of the text but stores nothing.
  EzdBaseException noEquals(10024, u"A" + kOpen + u"nothing" + kClose + u"B");
  EXPECT_EQ(noEquals.GetErrorString(), u"AB");
  EXPECT_FALSE(noEquals.HasCustomInfos());

  // An empty name or an empty value is dropped in the same way, so neither section leaves an
  // entry.
  EzdBaseException emptySide(10024, kOpen + u"=x" + kClose + kOpen + u"y=" + kClose + u"C");
  EXPECT_EQ(emptySide.GetErrorString(), u"C");
  EXPECT_EQ(emptySide.GetCustomInfos().Count(), 0);

  // A repeated name overwrites the earlier value instead of adding a second line.
  EzdBaseException later(10024, kOpen + u"K=1" + kClose + kOpen + u"K=2" + kClose);
  EXPECT_EQ(later.GetCustomInfos().GetText(), u"K=2\r\n");
}

TEST_F(ExceptionTest, UnterminatedInfoTakesTheRest) {
  // Without a closing marker, everything up to the end of the text counts as the info.
  EzdBaseException e(10024, u"X" + kOpen + u"OSError=5");
  EXPECT_EQ(e.GetErrorString(), u"X");
  EXPECT_EQ(e.GetCustomInfos().GetValue(u"OSError"), u"5");
  EXPECT_EQ(e.GetOSError(), 5u);

  EzdBaseException atStart(10024, kOpen + u"OSError=5");
  EXPECT_EQ(atStart.GetErrorString(), u"");
  EXPECT_EQ(atStart.GetOSError(), 5u);
  // Taking the info out leaves an empty text, so the standard text of the code steps in.
  EXPECT_EQ(atStart.GetProcessedErrorString(), u"Table does not exist.");

  // A value that is not a number reads as 0 and does not raise.
  EzdBaseException notNumber(10024, kOpen + u"OSError=abc" + kClose);
  EXPECT_EQ(notNumber.GetOSError(), 0u);
}

// A peer's message text may carry any number: the smallest 64-bit value is
// read without negating it out of range, and a hexadecimal value too large
// for 64 bits is no number at all (it once wrapped silently).
TEST_F(ExceptionTest, OSErrorInfoAtTheEdgesOfTheIntegerRange) {
  EzdBaseException smallest(10024, kOpen + u"OSError=-9223372036854775808" + kClose);
  EXPECT_EQ(smallest.GetOSError(), 0u);  // the low 32 bits of the value
  // This value is 2 to the power of 64 plus 5, so wrapping would give 5; 0 shows that it was
  // rejected.
  EzdBaseException wrapped(10024, kOpen + u"OSError=$10000000000000005" + kClose);
  EXPECT_EQ(wrapped.GetOSError(), 0u);
  // Sixteen hexadecimal digits still fit in 64 bits, and the low 32 bits are 5.
  EzdBaseException hex(10024, kOpen + u"OSError=$FFFFFFFF00000005" + kClose);
  EXPECT_EQ(hex.GetOSError(), 5u);
  EzdBaseException tooLarge(10024, kOpen + u"OSError=99999999999999999999" + kClose);
  EXPECT_EQ(tooLarge.GetOSError(), 0u);
}

TEST_F(ExceptionTest, NoCodeAndEmptyText) {
  // With neither code nor text, the fallback text is used and the suffix says so instead of
  // showing a zero code.
  EzdBaseException e(u"");
  EXPECT_EQ(e.GetErrorCode(), 0u);
  EXPECT_EQ(e.GetProcessedErrorString(), kzdUnknownErrorText);
  EXPECT_EQ(e.Message(), u"KavroDB: " + std::u16string(kzdUnknownErrorText) + u" [no error code]");
  EXPECT_EQ(EzdBaseException(u"plain %d", {3}).Message(), u"KavroDB: plain 3 [no error code]");
}

TEST_F(ExceptionTest, TwoLineText) {
  EzdBaseException e(9986, u"first\r\nsecond\r\n\r\n");
  // Line breaks at the end are kept in the full message, so the suffix follows them.
  EXPECT_EQ(e.Message(), u"KavroDB: first\r\nsecond\r\n\r\n [$2702/9986]");
}

TEST_F(ExceptionTest, FormatArgumentsCannotPlantMarkers) {
  const std::u16string hostile = u"t" + kOpen + u"OSError=5" + kClose + kOrg;
  // Markers count only when they stand in the format itself; those arriving through an argument
  // are broken up before the text is searched for infos. The words around them stay readable, but
  // no OS error can be set this way.
  EzdBaseException e(10024, u"Table %s", {hostile});
  EXPECT_FALSE(e.HasCustomInfos());
  EXPECT_EQ(e.GetOSError(), 0u);
  EXPECT_EQ(e.GetProcessedErrorString(), u"Table t<[--!OSError=5!--]><[!Org!>");

  // Pending text gets the same treatment when its arguments are filled in.
  zdSetMessage(10024, u"%s", {kOpen + u"Action=x"});
  EzdBaseException pending(10024);
  EXPECT_FALSE(pending.HasCustomInfos());

  // Pieces that would join into a marker once the inner one is broken.
  for (const std::u16string& tricky : {u"<[--!" + kOpen + u"\u00FE", u"<[!\u00FEOrg" + kOrg + u"\u00FE!>",
                                       u"\u00FE!--" + kClose + u"]>"}) {
    // One pass that merely removed or split the inner marker could leave outer pieces that form a
    // new one, so the result is searched for all three markers.
    const std::u16string r = zdNeutralizeMarkers(tricky);
    EXPECT_EQ(r.find(kOpen), std::u16string::npos);
    EXPECT_EQ(r.find(kClose), std::u16string::npos);
    EXPECT_EQ(r.find(kOrg), std::u16string::npos);
  }
  // Text without a marker comes back unchanged, even when it holds the character used in the cases
  // above.
  EXPECT_EQ(zdNeutralizeMarkers(u"\u00FE plain"), u"\u00FE plain");
}

TEST_F(ExceptionTest, FamilyAndInterface) {
  try {
    throw EzdSortedListException(u"Find is not supported while sorting is suspended.");
  } catch (std::exception& e) {
    // The engine interface is reached from a plain std::exception reference; for a foreign
    // exception the result is null, so callers must test it before use.
    IzdException* engine = zdAsEngineException(e);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->GetErrorCode(), 0u);
    EXPECT_NE(dynamic_cast<EzdBaseListException*>(&e), nullptr);
    EXPECT_EQ(std::u16string(static_cast<EzdBaseException&>(e).ClassName()), u"EzdSortedListException");
  }
  std::runtime_error foreign("x");
  EXPECT_EQ(zdAsEngineException(foreign), nullptr);
  EXPECT_THROW(zdRaiseOnError(10024), EzdBaseException);
  // Code 0 means success and raises nothing.
  EXPECT_NO_THROW(zdRaiseOnError(0));
}

TEST_F(ExceptionTest, ComponentExceptionNamesTheComponent) {
  // A null component is accepted and named as such in the message, so raising an error about a
  // missing component cannot itself fail.
  EzdComponentException nil(nullptr, u"boom");
  EXPECT_EQ(nil.Message(), u"KavroDB: <nil pointer>: boom [no error code]");

  TNamedComponent c;
  // A component without a name is described by its class name; once it is named, as below, the
  // name alone is shown.
  EzdStateComponentException unnamed(&c, 9986);
  EXPECT_EQ(unnamed.Message(), u"KavroDB: <unnamed TzdServerEngine instance>: Invalid parameter. [$2702/9986]");

  c.SetName(u"Engine1");
  EXPECT_EQ(EzdComponentException(&c, 9986, u"bad %s", {u"value"}).Message(),
            u"KavroDB: Engine1: bad value [$2702/9986]");
}

TEST_F(ExceptionTest, ComponentExceptionLeavesPendingText) {
  zdSetMessage(10024, u"custom");
  TNamedComponent c;
  c.SetName(u"E");
  EzdComponentException first(&c, 10024);
  EXPECT_EQ(first.Message(), u"KavroDB: E: custom [$2728/10024]");
  // The second exception still finds the text because a component exception reads it without
  // clearing it, unlike the plain one further down.
  EzdComponentException second(&c, 10024);
  EXPECT_EQ(second.GetProcessedErrorString(), u"custom");
  // A plain engine exception still consumes it.
  EXPECT_EQ(EzdBaseException(10024).GetProcessedErrorString(), u"custom");
  EXPECT_EQ(EzdBaseException(10024).GetProcessedErrorString(), u"Table does not exist.");
}

// The message is built once, whichever of several threads reads it first;
// a copy builds its own (it may be a slice of another class).
TEST_F(ExceptionTest, ConcurrentReadersOfTheMessageSeeOneText) {
  // A fresh exception in each round repeats the race for the first reading, which happens once per
  // object.
  for (int round = 0; round < 50; ++round) {
    EzdBaseException e(10024, u"text %d of a message long enough for the heap", {round});
    std::string seen[4];
    std::vector<TzdTestThread> readers;
    // Even threads read the UTF-8 form and odd ones the UTF-16 form, so both paths compete for the
    // same build. The index is captured by value because the loop changes it, and each thread
    // writes its own slot.
    for (int i = 0; i < 4; ++i)
      readers.emplace_back([&e, &seen, i] { seen[i] = i % 2 == 0 ? e.what() : zdUtf16ToUtf8(e.Message()); });
    for (TzdTestThread& t : readers) t.join();
    for (const std::string& s : seen) EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(std::string(e.what()), zdUtf16ToUtf8(e.Message()));
  }
  EzdBaseException given(10024);
  // A text set explicitly replaces the built one, and the copy must carry it over rather than
  // rebuild from the code.
  given.SetMessage(u"given");
  EzdBaseException copy = given;
  EXPECT_EQ(copy.Message(), u"given");
  EXPECT_STREQ(copy.what(), "given");
}

// The text is formatted and its infos taken out on first reading, from the
// exception's own copies: what the thrower formatted from may be gone.
TEST_F(ExceptionTest, TextIsKeptUntilFirstRead) {
  auto make = [] {
    std::u16string name = u"table " + std::u16string(40, u'x');
    std::u16string format = u"bad %s at %d" + kOpen + u"User=%s" + kClose;
    EzdBaseException e(10024, format, {name, 7, std::u16string(u"bob")});
    // Overwriting the locals before returning makes a kept reference visible: the text read later
    // would show question marks.
    name.assign(name.size(), u'?');
    format.assign(format.size(), u'?');
    return e;
  };
  const EzdBaseException e = make();
  // Arguments are filled in before infos are taken out, so the User section receives its value
  // from the third argument and then vanishes from the text.
  EXPECT_EQ(e.GetErrorString(), u"bad table " + std::u16string(40, u'x') + u" at 7");
  EXPECT_EQ(const_cast<EzdBaseException&>(e).GetCustomInfos().GetText(), u"User=bob\r\n");
  EXPECT_EQ(e.Message(), u"KavroDB: bad table " + std::u16string(40, u'x') + u" at 7 [$2728/10024]");

  // The pending text is the one at construction, not at reading.
  zdSetMessage(10024, u"first");
  EzdBaseException pending(10024);
  zdSetMessage(10024, u"second");
  EXPECT_EQ(pending.GetErrorString(), u"first");
}

// A copy made before the first reading shares the raw text; one made after
// keeps what was changed on the original.
TEST_F(ExceptionTest, CopiesBeforeAndAfterReading) {
  EzdBaseException original(10024, u"v%d" + kOpen + u"OSError=%d" + kClose, {1, 5});
  EzdBaseException early = original;
  EXPECT_EQ(early.GetOSError(), 5u);
  EXPECT_EQ(original.GetErrorString(), u"v1");
  original.SetOSError(9);
  original.GetCustomInfos().SetValue(u"Action", u"read");
  EzdSyncException late(int64_t{0});
  // Assigning through the base reference copies just the base part into an object of another
  // class; the changed OS error and info must travel with that part.
  static_cast<EzdBaseException&>(late) = original;
  EXPECT_EQ(late.GetOSError(), 9u);
  EXPECT_EQ(late.GetCustomInfos().GetValue(u"Action"), u"read");
  // The early copy shares the raw text but not later changes, so it keeps the 5 from its own
  // reading.
  EXPECT_EQ(early.GetOSError(), 5u);
  EXPECT_FALSE(early.GetCustomInfos().GetValue(u"Action") == u"read");

  // Copies of an unread exception read on several threads at once.
  for (int round = 0; round < 20; ++round) {
    EzdBaseException source(10024, u"row %d" + kOpen + u"K=%s" + kClose, {round, std::u16string(u"v")});
    std::vector<EzdBaseException> copies(4, source);
    std::u16string seen[4];
    std::vector<TzdTestThread> readers;
    // Threads 1 and 3 read the source itself while 0 and 2 read separate copies, covering both a
    // shared object and shared raw text.
    for (int i = 0; i < 4; ++i) readers.emplace_back([&, i] { seen[i] = (i % 2 ? source : copies[i]).GetErrorString(); });
    for (TzdTestThread& t : readers) t.join();
    for (const std::u16string& s : seen) EXPECT_EQ(s, zdFormat(u"row %d", {round}));
  }
}

// A format that does not fit its arguments fails where the text is read,
// and again at every reading; what() never throws.
TEST_F(ExceptionTest, BadFormatFailsAtReading) {
  // The string does not fit %d, yet the constructor succeeds, so the code stays available even
  // though the text cannot be built.
  EzdBaseException e(10024, u"%d", {std::u16string(u"x")});
  EXPECT_EQ(e.GetErrorCode(), 10024u);
  EXPECT_THROW(e.GetErrorString(), EzdConvertError);
  EXPECT_THROW(e.GetErrorString(), EzdConvertError);
  EXPECT_STREQ(e.what(), "KavroDB: (message could not be built)");
}

TEST_F(ExceptionTest, OperatingSystemErrors) {
  // The helper reads errno itself, so nothing that may change it can stand between the failing
  // call and this one.
  errno = ENOENT;
  EzdServerOSException e = zdOSErrorException<EzdServerOSException>(0, u"open " + kOpen + u"K=v" + kClose);
  // Code 0 lets the helper choose 11047; an explicit code is kept, as the last case shows with
  // 9992.
  EXPECT_EQ(e.GetErrorCode(), 11047u);
  EXPECT_EQ(e.GetOSError(), static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(e.GetCustomInfos().GetValue(u"OSError"), u"2");
  // The Action info keeps the action whole, markers included, while the processed text below has
  // the marked section removed and just "open " left.
  EXPECT_EQ(e.GetCustomInfos().GetValue(u"Action"), u"open " + kOpen + u"K=v" + kClose);
  EXPECT_EQ(e.GetProcessedErrorString(), u"Operating system error in open : No such file or directory ($2/2)");

  // With errno at 0 there is no system error to describe, so the standard text is used, extended
  // by the action if one is given.
  errno = 0;
  EXPECT_EQ(zdOSErrorException<EzdBaseException>(9992, u"read").GetProcessedErrorString(),
            u"A call to an OS function failed in read");
  EXPECT_EQ(zdOSErrorException<EzdBaseException>(9992, nullptr).GetProcessedErrorString(),
            u"A call to an OS function failed.");
  // A null action leaves out the "in ..." part. The error number appears in hexadecimal and
  // decimal, here $D and 13.
  errno = EACCES;
  EzdBaseException noAction = zdOSErrorException<EzdBaseException>(9992, nullptr);
  EXPECT_EQ(noAction.GetErrorCode(), 9992u);
  EXPECT_EQ(noAction.GetProcessedErrorString(), u"Operating system error: Permission denied ($D/13)");
}
