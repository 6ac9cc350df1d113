/*
 * Follows an exception from the place where it is converted to the place where it is rebuilt. The
 * early tests cover the tree of named values that describes objects: its text dump, its cycle and
 * exclusion rules, and its Base64 stream form. The later ones embed that stream in an exception's
 * message and run ConvertException, which returns a numeric code and leaves a pending text behind.
 * A new EzdBaseException built from the same code then picks that text up, so the order convert,
 * read the text, construct matters throughout.
 */
#include "engine/base/zdllConvertException.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <system_error>

#include "engine/base/zdllCoreComponent.h"
#include "engine/base/zdllUtils.h"

// An object with no description of its own (outside the anonymous namespace,
// so that its type name is plain).
struct TPlain {
  int Value = 0;
};

namespace {

// Marks the spot in a pending text where the message belonging to the code goes. "Cannot open "
// plus this marker and code 10024 reads "Cannot open Table does not exist." once rebuilt.
const std::u16string kOrg = kzdOrgMarker;

class ConvertExceptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zdllConvertExceptionStartup();
    // The pending text outlives the call that set it, and constructing an exception by code reads
    // it. Clearing it before and after a test keeps one test's text out of the next one's
    // exceptions.
    EzdBaseException::ClearPendingMessage();
  }
  void TearDown() override {
    EzdBaseException::ClearPendingMessage();
    zdllConvertExceptionShutdown();
  }
};

// An object that describes itself: its name and the object it points at.
class TNode : public IzdExceptionData {
 public:
  explicit TNode(std::u16string aName) : nName(std::move(aName)) {}
  virtual ~TNode() = default;
  // The flag is handed on to the next node, so a whole chain is described with the value given at
  // its root. AddObject comes back into this method for the next node; a ring of nodes therefore
  // ends only because the container notices the repeated object.
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override {
    aContainer.AddString(u"Name", nName);
    aContainer.AddBoolean(u"Flag", aFlag);
    aContainer.AddObject(u"Next", nNext, aFlag);
  }
  // Not owned: the tests link nodes that live on the stack.
  TNode* nNext = nullptr;

 private:
  std::u16string nName;
};

// A data source whose description is fixed by the test.
class TSource : public IzdExceptionData {
 public:
  // May stay unset, in which case the source adds nothing at all.
  std::function<void(IzdExceptionDataContainer&)> Fill;
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool) override {
    if (Fill) Fill(aContainer);
  }
};

// Keeps the arguments of the latest call only; Calls tells whether there was more than one.
class TLog : public IzdEventLog {
 public:
  void WriteString(const std::u16string& aMsg, uint32_t aMsgNumber, TzdLogPriority aPriority,
                   const std::u16string& aCategory, double aWhen, int32_t aWhenBias) override {
    Msg = aMsg;
    Number = aMsgNumber;
    Priority = aPriority;
    Category = aCategory;
    When = aWhen;
    WhenBias = aWhenBias;
    ++Calls;
  }
  std::u16string Msg, Category;
  uint32_t Number = 0;
  // The starting priority and the -1 in When differ from what the tests expect, so a match proves
  // that the log was really written.
  TzdLogPriority Priority = lpDebug;
  double When = -1;
  int32_t WhenBias = 0;
  int Calls = 0;
};

class TEngineComponent : public TzdCoreComponent {
 public:
  const char16_t* ClassName() const override { return u"TzdServerEngine"; }
};

// Ends the last line with CR LF too, because a dump does the same.
std::u16string Lines(std::initializer_list<const char16_t*> aLines) {
  std::u16string s;
  for (const char16_t* l : aLines) {
    s += l;
    s += u"\r\n";
  }
  return s;
}

// An index outside the container leaves by EzdRangeError from GetValue, so callers can dereference
// the result directly for the indexes they know exist.
std::shared_ptr<IzdExceptionDataValue> ValueAt(IzdExceptionDataContainer& aContainer, int32_t aIndex) {
  std::shared_ptr<IzdExceptionDataValue> v;
  aContainer.GetValue(aIndex, v);
  return v;
}

// Returns only the code. The text half of the result is left pending and has to be fetched with
// PendingText before another conversion replaces it.
uint32_t Convert(const std::exception_ptr& e, IzdEventLog* aLog = nullptr, IzdExceptionData* aSource = nullptr) {
  return ConvertException(e, aLog, aSource, 0);
}

// Reading does not use the text up: EngineExceptions calls this twice after one conversion and
// gets the same answer.
std::u16string PendingText() {
  uint32_t code = 0;
  std::u16string text;
  EzdBaseException::GetLastConvertedException(code, text);
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tree, cycles and exclusions

TEST_F(ConvertExceptionTest, DumpLinesOfContainers) {
  auto data = zdNewExceptionDataContainer(u"ExceptionData", nullptr);
  data->AddString(u"ClassName", u"TzdServerEngine");
  // AddContainer returns the new child, so the chained string lands inside Stats and is indented
  // two spaces deeper.
  data->AddContainer(u"Stats")->AddString(u"Uptime", u"0.00:01:02");
  EXPECT_EQ(data->ToString(), Lines({u"ExceptionData:", u"  ClassName: TzdServerEngine", u"  Stats:",
                                     u"    Uptime: 0.00:01:02"}));
}

TEST_F(ConvertExceptionTest, DumpOfEveryKind) {
  auto data = zdNewExceptionDataContainer(u"D", nullptr);
  // A text with a line break moves below its name, one indent deeper, instead of following the
  // colon.
  data->AddString(u"Text", u"first\r\nsecond");
  data->AddInt64(u"Int", -42);
  data->AddBoolean(u"Yes", true);
  data->AddFloat(u"Tenth", 0.1);
  data->AddFloat(u"Big", 1e20);
  data->AddVariant(u"Null", TzdVariant::Null());
  data->AddVariant(u"Empty", TzdVariant());
  // Quoting depends on the kind of string in the variant: OleStr and AnsiString are put in quotes
  // with inner quotes doubled, while UString is printed bare.
  data->AddVariant(u"Ole", TzdVariant::OleStr(u"it's"));
  data->AddVariant(u"Ansi", TzdVariant::AnsiString("a'b"));
  data->AddVariant(u"Native", TzdVariant::UString(u"it's"));
  data->AddVariant(u"Number", TzdVariant::Integer(7));
  // A variant that has no text form does not abort the dump; the conversion error takes the place
  // of its value.
  data->AddVariant(u"Bad", TzdVariant::ByteArray({1}));
  data->AddPointer(u"SelfPtr", data.get());
  EXPECT_EQ(data->ToString(),
            Lines({u"D:", u"  Text:", u"    first", u"    second", u"  Int: -42", u"  Yes: True", u"  Tenth: 0.1",
                   u"  Big: 1E20", u"  Null: NULL", u"  Empty: EMPTY", u"  Ole: 'it''s'", u"  Ansi: 'a''b'",
                   u"  Native: it's", u"  Number: 7",
                   u"  Bad: [Error: Could not convert variant of type (Array Byte) into type (UnicodeString)]"}));
  // The address is held, but neither dumped nor streamed.
  EXPECT_EQ(data->Count(), 13);
  // Twelve entries were dumped before it, so the address sits at index 12 and can still be read
  // through the container.
  EXPECT_EQ(ValueAt(*data, 12)->AsInt64(), static_cast<int64_t>(reinterpret_cast<uintptr_t>(data.get())));
}

TEST_F(ConvertExceptionTest, CyclesAreCutWithTheirStepCount) {
  TNode a(u"A"), b(u"B"), c(u"C");
  a.nNext = &b;
  b.nNext = &c;
  c.nNext = &a;
  auto root = zdNewExceptionDataContainer(u"Root", nullptr);
  // Steps are counted from the container that holds the repeated entry. The entry sits in C's
  // container, B's is one step up and A's is two, hence "2 step up".
  root->AddObject(u"A", &a, true);
  EXPECT_EQ(root->ToString(),
            Lines({u"Root:", u"  A:", u"    Name: A", u"    Flag: True", u"    Next:", u"      Name: B",
                   u"      Flag: True", u"      Next:", u"        Name: C", u"        Flag: True",
                   u"        Next: [Omitted to prevent cycle. Object already present 2 step up in history.]"}));

  // With C out of the ring the repeated entry sits in B's container, directly below A's, so the
  // count drops to 1.
  b.nNext = &a;
  auto root2 = zdNewExceptionDataContainer(u"Root", nullptr);
  root2->AddObject(u"A", &a, false);
  EXPECT_NE(root2->ToString().find(u"Next: [Omitted to prevent cycle. Object already present 1 step up in history.]"),
            std::u16string::npos);
}

TEST_F(ConvertExceptionTest, ObjectsByWhatTheyAre) {
  TzdStringList list;
  // The part before the equals sign names the line. "=2" has an empty name and "plain" has no
  // equals sign, so both fall back to their index in the list, as [1] and [2].
  list.Add(u"a=1");
  list.Add(u"=2");
  list.Add(u"plain");
  TEngineComponent component;
  TPlain plain;
  auto root = zdNewExceptionDataContainer(u"Root", nullptr);
  root->AddObject(u"List", &list, false);
  root->AddObject(u"Component", &component, false);
  root->AddObject(u"Plain", &plain, false);
  // Null objects, typed or not, leave no line in the dump.
  root->AddObject(u"None", static_cast<TNode*>(nullptr), false);
  root->AddObject(u"Nil", nullptr, false);
  EXPECT_EQ(root->ToString(), Lines({u"Root:", u"  List:", u"    a: 1", u"    [1]: 2", u"    [2]: plain",
                                     u"  Component: TzdServerEngine", u"  Plain: TPlain"}));
}

TEST_F(ConvertExceptionTest, ExcludedObjectsAreNotDescribed) {
  TNode a(u"A"), b(u"B");
  a.nNext = &b;
  // The exclusion is given to the root alone but also holds in the container opened for A. An
  // excluded object keeps its entry, with a placeholder as the value.
  auto root = zdNewExceptionDataContainer(u"Root", nullptr, {zdObjectIdentity(&b)});
  root->AddObject(u"A", &a, false);  // describes b one level down
  root->AddObject(u"B", &b, false);  // and directly
  EXPECT_EQ(root->ToString(), Lines({u"Root:", u"  A:", u"    Name: A", u"    Flag: False", u"    Next: [Excluded]",
                                     u"  B: [Excluded]"}));
}

TEST_F(ConvertExceptionTest, ConversionsOfValues) {
  auto root = zdNewExceptionDataContainer(u"Root", nullptr);
  root->AddString(u"S", u"12");
  root->AddInt64(u"I", 1);
  root->AddFloat(u"F", 2.5);
  root->AddBoolean(u"B", false);
  auto sub = root->AddContainer(u"C");
  EXPECT_EQ(ValueAt(*root, 0)->AsInt64(), 12);
  EXPECT_EQ(ValueAt(*root, 1)->AsString(), u"1");
  // A non-zero integer reads as true, and further down false reads as 0.0.
  EXPECT_TRUE(ValueAt(*root, 1)->AsBoolean());
  EXPECT_EQ(ValueAt(*root, 2)->AsString(), u"2.5");
  EXPECT_EQ(ValueAt(*root, 3)->AsFloat(), 0.0);
  // Compares shared pointers, so the value must hand out the very container that AddContainer
  // returned, not a copy.
  EXPECT_EQ(ValueAt(*root, 4)->AsContainer(), sub);
  EXPECT_EQ(ValueAt(*root, 4)->GetKind(), edkContainer);
  try {
    ValueAt(*root, 4)->AsString();
    ADD_FAILURE();
  } catch (const EzdBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), 12289u);
    // The message names AsVariant although AsString was called, and the test pins that wording.
    EXPECT_EQ(e.GetErrorString(), u"AsVariant not supported by TzdExceptionDataBaseValue");
  }
  try {
    ValueAt(*root, 0)->AsContainer();
    ADD_FAILURE();
  } catch (const EzdBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), 12289u);
    EXPECT_EQ(e.GetErrorString(), u"AsContainer not supported for TzdExceptionDataBaseValue");
  }
  // Five entries were added, so 4 is the last valid index and 5 the first one past the end.
  EXPECT_THROW(ValueAt(*root, 5), EzdRangeError);
  EXPECT_THROW(ValueAt(*root, -1), EzdRangeError);
  EXPECT_EQ(ValueAt(*root, 3)->AsVariant(), TzdVariant::Boolean(false));
}

TEST_F(ConvertExceptionTest, ChildrenOutlivingTheirContainerForgetIt) {
  TNode a(u"A");
  std::shared_ptr<IzdExceptionDataContainer> child;
  {
    // The root carries A's identity, so adding A anywhere below it would count as a cycle while
    // the root is alive. Only the child is kept beyond the block; a child that still pointed at
    // its parent would walk freed memory in the AddObject call that follows.
    auto root = zdNewExceptionDataContainer(u"Root", zdObjectIdentity(&a));
    child = root->AddContainer(u"Child");
  }
  child->AddObject(u"A", &a, false);  // no parent left to walk
  EXPECT_EQ(child->Count(), 1);
  // A container here means that A was described in full, not replaced by the cycle notice.
  EXPECT_EQ(ValueAt(*child, 0)->GetKind(), edkContainer);
}

// ---------------------------------------------------------------------------
// Stream

TEST_F(ConvertExceptionTest, StreamRoundTrip) {
  auto root = zdNewExceptionDataContainer(u"ExceptionData", nullptr);
  root->AddPointer(u"SelfPtr", root.get());
  root->AddString(u"S", u"\u00E9t\u00E9");
  // Needs more than 32 bits, so a stream that narrowed integers would be caught.
  root->AddInt64(u"Big", int64_t{1} << 40);
  root->AddBoolean(u"B", true);
  root->AddFloat(u"F", -0.1);
  root->AddVariant(u"V", TzdVariant::Currency(12345));
  auto sub = root->AddContainer(u"Sub");
  // The nested container gets an address as well, to show that addresses are dropped below the
  // root too.
  sub->AddPointer(u"SelfPtr", sub.get());
  sub->AddInt64(u"N", -3);

  std::u16string text = root->ToStreamString(41100);
  std::shared_ptr<IzdExceptionDataValue> back = zdExceptionDataFromString(text);
  ASSERT_EQ(back->GetKind(), edkContainer);
  auto c = back->AsContainer();
  EXPECT_EQ(c->GetName(), u"ExceptionData");
  EXPECT_EQ(c->Count(), 6);  // the addresses stayed behind
  EXPECT_EQ(back->ToString(), root->ToString());
  // Indexes are one lower than in the root, whose entry 0 was the address: the big integer moves
  // from 2 to 1.
  EXPECT_EQ(ValueAt(*c, 1)->AsInt64(), int64_t{1} << 40);
  // Exact comparison is intended, as the double must come back without any rounding.
  EXPECT_EQ(ValueAt(*c, 3)->AsFloat(), -0.1);
  EXPECT_EQ(ValueAt(*c, 4)->AsVariant(), TzdVariant::Currency(12345));

  // The stream begins with the ident "EDV" and the version.
  std::string bytes = zdBase64ToStr(zdUtf16ToUtf8(text));
  // Version 41100 is 0xA08C, which appears low byte first as 8C A0. The literal is split before
  // EDV because E and D are hex digits and would otherwise be read as part of the \x03 escape.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x07\x03" "EDV\x04\x8C\xA0", 8));
}

TEST_F(ConvertExceptionTest, BadStreamsFailInAnOrderlyWay) {
  auto encode = [](std::function<void(TzdWriter&)> aWrite) {
    TzdMemoryStream ms;
    {
      // The writer has a block of its own so that it is destroyed before the stream's memory is
      // read; bytes it still buffered would be missing from the text.
      TzdWriter w(ms);
      aWrite(w);
    }
    std::string bytes(static_cast<const char*>(ms.GetMemory()), static_cast<size_t>(ms.GetSize()));
    return zdAsciiToUtf16(zdStrToBase64(bytes));
  };
  auto expectCode = [](const std::u16string& aText, uint32_t aCode) {
    try {
      zdExceptionDataFromString(aText);
      // Reached only if decoding succeeds; without it, a stream that was wrongly accepted would
      // pass unnoticed.
      ADD_FAILURE() << "decoded";
    } catch (const EzdBaseException& e) {
      EXPECT_EQ(e.GetErrorCode(), aCode);
    }
  };
  // A wrong ident and an unknown kind are both reported with code 15498, whereas streams that stop
  // too early raise EzdReadError.
  expectCode(encode([](TzdWriter& w) {
               w.WriteIdent(u"XYZ");
               w.WriteInteger(1);
             }),
             15498);
  expectCode(encode([](TzdWriter& w) {
               w.WriteIdent(u"edv");
               w.WriteInteger(1);
               w.WriteInteger(6);  // no such kind
               w.WriteString(u"n");
             }),
             15498);
  // The ident is compared without letter case.
  auto lower = zdExceptionDataFromString(encode([](TzdWriter& w) {
    w.WriteIdent(u"edv");
    w.WriteInteger(1);
    w.WriteInteger(0x80 | edkBoolean);  // the kind's top bit is masked
    w.WriteString(u"b");
    w.WriteBoolean(true);
  }));
  EXPECT_TRUE(lower->AsBoolean());

  // The header and the kind are complete, but the stream ends where the name should follow.
  EXPECT_THROW(zdExceptionDataFromString(encode([](TzdWriter& w) {
                 w.WriteIdent(u"EDV");
                 w.WriteInteger(1);
                 w.WriteInteger(edkString);
               })),
               EzdReadError);
  EXPECT_THROW(zdExceptionDataFromString(encode([](TzdWriter& w) {
                 w.WriteIdent(u"EDV");
                 w.WriteInteger(1);
                 // Opens 5000 containers inside one another and closes none. The decoder has to
                 // answer with a read error rather than exhaust the call stack.
                 for (int i = 0; i < 5000; ++i) {
                   w.WriteInteger(edkContainer);
                   w.WriteString(u"");
                   w.WriteListBegin();
                 }
               })),
               EzdReadError);
  EXPECT_THROW(zdExceptionDataFromString(u"abc"), EzdRuntimeError);
}

// ---------------------------------------------------------------------------
// The exception class and its "$ExceptionData$" info

TEST_F(ConvertExceptionTest, ExceptionsDecodeTheirData) {
  auto data = zdNewExceptionDataContainer(u"ExceptionData", nullptr);
  data->AddString(u"Who", u"me");
  std::u16string text = u"Failed" + zdCustomInfoTag(u"$ExceptionData$", data->ToStreamString(41100)) +
                        zdCustomInfoTag(u"User", u"bob");
  EzdBaseException e(10024, text);
  // The constructor takes the data info out of the message and decodes it. What remains is split
  // as usual: "bob" goes to the custom infos, and the error string is left without tags.
  ASSERT_NE(e.PeekExceptionData(), nullptr);
  EXPECT_EQ(e.PeekExceptionData()->ToString(), data->ToString());
  EXPECT_EQ(e.GetCustomInfos().GetText(), u"User=bob\r\n");
  EXPECT_EQ(e.GetErrorString(), u"Failed");

  try {
    // Data that cannot be decoded makes the constructor itself throw, and the caller sees 15498
    // instead of the 10024 it passed.
    EzdBaseException bad(10024, u"x" + zdCustomInfoTag(u"$ExceptionData$", u"QUJD"));
    ADD_FAILURE() << "decoded";
  } catch (const EzdBaseException& e2) {
    EXPECT_EQ(e2.GetErrorCode(), 15498u);
  }

  EzdBaseException plain(10024);
  // The container is created on the first call and kept, so the second call returns the same one.
  auto created = plain.GetExceptionData();
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->GetName(), u"ExceptionData");
  EXPECT_EQ(plain.GetExceptionData(), created);
}

// ---------------------------------------------------------------------------
// ConvertException

TEST_F(ConvertExceptionTest, EngineExceptions) {
  // A coded exception without text of its own needs no pending text, since the code alone is
  // enough to rebuild its message.
  EXPECT_EQ(Convert(std::make_exception_ptr(EzdBaseException(10024))), 10024u);
  EXPECT_EQ(PendingText(), u"");

  // Without a code the receiver could not look the message up, so the whole message travels as
  // text under 15520.
  EzdBaseException noCode(u"Something broke");
  EXPECT_EQ(Convert(std::make_exception_ptr(noCode)), 15520u);
  EXPECT_EQ(PendingText(), noCode.Message());
  EXPECT_EQ(PendingText(), u"KavroDB: Something broke [no error code]");

  // The text is passed on with marker and tag unchanged; they are resolved only when the exception
  // is rebuilt.
  EzdBaseException extended(10024, u"Cannot open " + kOrg + zdCustomInfoTag(u"Table", u"T1"));
  EXPECT_EQ(Convert(std::make_exception_ptr(extended)), 10024u);
  EXPECT_EQ(PendingText(), u"Cannot open " + kOrg + zdCustomInfoTag(u"Table", u"T1"));
  // The receiving side rebuilds the same exception from the code.
  EzdBaseException again(10024);
  // The constructor was given nothing but the code and took the rest from the pending text,
  // filling in the marker and moving the tag into the custom infos.
  EXPECT_EQ(again.GetProcessedErrorString(), u"Cannot open Table does not exist.");
  EXPECT_EQ(again.GetCustomInfos().GetValue(u"Table"), u"T1");
}

TEST_F(ConvertExceptionTest, ForeignExceptions) {
  struct Case {
    std::exception_ptr E;
    uint32_t Code;
    std::u16string Text;
  };
  // Taken from the library at run time because the wording of an OS error differs between
  // platforms.
  const std::u16string enoent = zdUtf8ToUtf16(std::system_error(ENOENT, std::generic_category(), "open").what());
  // System errors become 11047 and carry the OS error number as a tag, and memory failures become
  // 9473 with no text. The rest fall to 15521 with class and message attached, even a thrown int,
  // which has a type name but no message.
  Case cases[] = {
      {std::make_exception_ptr(std::system_error(ENOENT, std::generic_category(), "open")), 11047,
       enoent + zdCustomInfoTag(u"OSError", u"2") + zdCustomInfoTag(u"Exception.Class", u"std::system_error") +
           zdCustomInfoTag(u"Exception.Message", enoent)},
      {std::make_exception_ptr(EzdOSError(u"Disk full", 28)), 11047,
       u"Disk full" + zdCustomInfoTag(u"OSError", u"28") + zdCustomInfoTag(u"Exception.Class", u"EzdOSError") +
           zdCustomInfoTag(u"Exception.Message", u"Disk full")},
      {std::make_exception_ptr(std::bad_alloc()), 9473, u""},
      {std::make_exception_ptr(EzdOutOfMemory(u"no memory")), 9473, u""},
      {std::make_exception_ptr(std::runtime_error("x")), 15521,
       u"Unexpected exception object raised: [std::runtime_error] x" +
           zdCustomInfoTag(u"Exception.Class", u"std::runtime_error") + zdCustomInfoTag(u"Exception.Message", u"x")},
      {std::make_exception_ptr(EzdConvertError(u"bad format")), 15521,
       u"Unexpected exception object raised: [EzdConvertError] bad format" +
           zdCustomInfoTag(u"Exception.Class", u"EzdConvertError") +
           zdCustomInfoTag(u"Exception.Message", u"bad format")},
      {std::make_exception_ptr(42), 15521,
       u"Unexpected exception object raised: [int] " + zdCustomInfoTag(u"Exception.Class", u"int") +
           zdCustomInfoTag(u"Exception.Message", u"")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Convert(c.E), c.Code);
    // The memory cases follow two that leave text behind, so their empty text also shows that a
    // conversion replaces the previous one's text.
    EXPECT_EQ(PendingText(), c.Text);
  }
  // A foreign message cannot plant markers of its own.
  Convert(std::make_exception_ptr(EzdConvertError(u"a" + zdCustomInfoTag(u"OSError", u"9"))));
  EzdBaseException received(15521);
  // The message contained a tag claiming OS error 9. Reading 0 shows that it was not parsed as a
  // tag, while the converter's own class tag still is.
  EXPECT_EQ(received.GetOSError(), 0u);
  EXPECT_EQ(received.GetCustomInfos().GetValue(u"Exception.Class"), u"EzdConvertError");
}

TEST_F(ConvertExceptionTest, DataSourceAddsItsDescription) {
  // A source that adds nothing gives the same result as no source: no data info and no pending
  // text.
  TSource empty;
  EXPECT_EQ(Convert(std::make_exception_ptr(EzdBaseException(10024)), nullptr, &empty), 10024u);
  EXPECT_EQ(PendingText(), u"");

  TSource source;
  source.Fill = [](IzdExceptionDataContainer& c) {
    c.AddString(u"ClassName", u"TzdServerEngine");
    c.AddPointer(u"SelfPtr", &c);
  };
  TLog log;
  EXPECT_EQ(Convert(std::make_exception_ptr(EzdBaseException(10024)), &log, &source), 10024u);
  std::u16string text = PendingText();
  // The exception has no text of its own, but the data needs a text to travel in. The marker at
  // its start lets the receiver still show the message of code 10024.
  EXPECT_EQ(text.substr(0, kOrg.size()), kOrg);
  EzdBaseException received(10024);
  EXPECT_EQ(received.GetProcessedErrorString(), u"Table does not exist.");
  ASSERT_NE(received.PeekExceptionData(), nullptr);
  EXPECT_EQ(received.PeekExceptionData()->ToString(), Lines({u"ExceptionData:", u"  ClassName: TzdServerEngine"}));

  EXPECT_EQ(log.Calls, 1);
  // The log gets the full message, with the code in hex and decimal ($2728 is 10024), and then the
  // dump on lines of its own.
  EXPECT_EQ(log.Msg, u"Exception Cvt: KavroDB: Table does not exist. [$2728/10024]\r\n" +
                         Lines({u"ExceptionData:", u"  ClassName: TzdServerEngine"}));
  EXPECT_EQ(log.Number, 10024u);
  EXPECT_EQ(log.Priority, lpWarn);
  EXPECT_EQ(log.Category, u"default");
  EXPECT_EQ(log.When, 0.0);
  EXPECT_EQ(log.WhenBias, 0x0FFFFFFF);

  // A source that fails half-way keeps what it added.
  TSource failing;
  failing.Fill = [](IzdExceptionDataContainer& c) {
    c.AddInt64(u"Before", 1);
    throw std::runtime_error("fill failed");
  };
  // The source's own error must not displace the exception being converted, so the code stays
  // 10024 and nothing is thrown to the caller.
  EXPECT_EQ(ConvertException(std::make_exception_ptr(EzdBaseException(10024)), nullptr, &failing, 0), 10024u);
  EzdBaseException partial(10024);
  ASSERT_NE(partial.PeekExceptionData(), nullptr);
  EXPECT_EQ(partial.PeekExceptionData()->Count(), 1);
}

TEST_F(ConvertExceptionTest, LogPriorityByCategory) {
  // Codes that share their high byte can share a priority, as 11047 (0x2B27) and 0x2B01 do. That
  // does not hold for the 0x3C group: 15461 and 15507 are informational, 15520 to 15522 are errors
  // and 15498 is a warning.
  struct Case {
    uint32_t Code;
    TzdLogPriority Priority;
  } cases[] = {
      {11047, lpFatal}, {0x2B01, lpFatal}, {8961, lpError}, {12039, lpError}, {10249, lpInfo},
      {10241, lpInfo},  {15461, lpInfo},   {15507, lpInfo}, {15520, lpError}, {15521, lpError},
      {15522, lpError}, {10024, lpWarn},   {9473, lpWarn},  {15498, lpWarn},
  };
  for (const Case& c : cases) EXPECT_EQ(zdConvertedExceptionPriority(c.Code), c.Priority) << c.Code;

  TLog log;
  Convert(std::make_exception_ptr(std::runtime_error("boom")), &log);
  EXPECT_EQ(log.Priority, lpError);
  // The log shows the bare message, without the "Unexpected exception object raised" wording that
  // goes into the pending text, and with no line break when no data follows.
  EXPECT_EQ(log.Msg, u"Exception Cvt: boom");
}

// ---------------------------------------------------------------------------
// Base class entries

TEST_F(ConvertExceptionTest, BaseClassEntries) {
  TzdStringList captions, values;
  captions.Add(u"Uptime");
  // Has no matching value on purpose: captions and values are paired by index, and a caption
  // without a value is left out of Stats.
  captions.Add(u"Sessions");
  values.Add(u"0.00:01:02");
  TzdComponentExceptionInfo info;
  info.Self = &info;
  info.ClassName = u"TzdServerEngine";
  info.Name = u"Engine1";
  info.DisplayName = u"ENGINE1";  // same as the name, letter case ignored
  info.DisplayCategory = u"Servers";
  info.StatsCaptions = &captions;
  info.StatsValues = &values;
  auto data = zdNewExceptionDataContainer(u"ExceptionData", nullptr);
  zdFillComponentExceptionData(*data, info);
  zdFillStateComponentExceptionData(*data, 3, 4);
  EXPECT_EQ(data->ToString(), Lines({u"ExceptionData:", u"  ClassName: TzdServerEngine", u"  DisplayCategory: Servers",
                                     u"  Stats:", u"    Uptime: 0.00:01:02", u"  State: Started",
                                     u"  StateTransition: Stopping"}));
  // The address comes first but is missing from the dump, so positions in the container are one
  // higher than the dumped lines suggest.
  EXPECT_EQ(ValueAt(*data, 0)->GetName(), u"SelfPtr");

  info.DisplayName = u"Main engine";
  // A fresh container is needed because the fill function appends to what is already there.
  auto named = zdNewExceptionDataContainer(u"D", nullptr);
  zdFillComponentExceptionData(*named, info);
  EXPECT_EQ(ValueAt(*named, 2)->GetName(), u"DisplayName");
  EXPECT_EQ(ValueAt(*named, 2)->AsString(), u"Main engine");

  auto persistent = zdNewExceptionDataContainer(u"P", nullptr);
  zdFillPersistentExceptionData(*persistent, &info, u"TzdFieldDescriptor");
  // 9 stands for no known state; the entries are still added, with empty text instead of an error.
  zdFillStateComponentExceptionData(*persistent, 9, 9);
  EXPECT_EQ(persistent->ToString(),
            Lines({u"P:", u"  ClassName: TzdFieldDescriptor", u"  State: ", u"  StateTransition: "}));
}
