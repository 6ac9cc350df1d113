/*
 * Checks where an auto-increment counter starts, how it moves, where it ends and how it behaves in
 * transactions and after the file is opened again. A test gives the table a descriptor, creates
 * the engine in a committed transaction and moves the counter with Next and Set, which commit a
 * transaction of their own, while Stored reads outside any transaction. What is stored is the last
 * value handed out, so a new counter holds the initial value minus the step, modulo 2^32.
 */
#include "engine/storage/tablefile/zdseAutoIncEngineSimple.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/engine/dictionary/zdsdTableTestSupport.h"
#include "tests/engine/storage/zdseHeaderAccessTestSupport.h"

namespace {

using zdtest::RaisedCode;
using zdtest::TTransPtr;

class AutoIncTest : public zdtest::HeaderFixture {
 protected:
  using TEnginePtr = std::unique_ptr<TzdBaseAutoIncEngine, TzdFreeDeleter>;

  void SetUp() override {
    HeaderFixture::SetUp();
    zdStartupUnit(zdseAutoIncEngineSimpleUnit);
    file = NewFile(u"/db/t.zd1");
    files = {Access(file)};
  }
  void TearDown() override {
    // The engine was built on block accesses of the fixture's files, so it has to go before the
    // fixture takes those down.
    engine.reset();
    HeaderFixture::TearDown();
    zdShutdownUnit(zdseAutoIncEngineSimpleUnit);
  }

  // The engine of a new table, made in a committed transaction.
  void NewTable(uint32_t aInitial, uint32_t aStep) {
    // The cast holds because the descriptor is made from the very class passed in. Initial value
    // and step are set through this class.
    auto* descriptor = static_cast<TzdAdvAutoIncDescriptor*>(
        table.Table->AddAutoIncDescriptor(&TzdAdvAutoIncDescriptor::ClassInfo()));
    descriptor->SetInitialValue(aInitial);
    descriptor->SetStep(aStep);
    // A new table needs a transaction here, because creating the engine also stores its counter in
    // the file. An opened table gets by with a null one.
    TTransPtr t = Begin();
    engine.reset(TzdBaseAutoIncEngine::CreateEngine(table.Table, files, t.get()));
    t->Commit();
  }
  uint32_t Next() {
    TTransPtr t = Begin();
    const uint32_t value = engine->NextAutoIncValue(t.get());
    t->Commit();
    return value;
  }
  void Set(uint32_t aValue) {
    TTransPtr t = Begin();
    engine->SetAutoIncValue(t.get(), aValue);
    t->Commit();
  }
  // A null transaction reads the committed value, which the transaction test uses as the view of
  // an outsider.
  uint32_t Stored() { return engine->ReadAutoIncValue(nullptr); }

  zd_test::TTable table;
  TzdBaseFile* file = nullptr;
  // Hides the fixture's member of the same name: here it is the list of block accesses that
  // CreateEngine takes, not the owner of the files.
  TzdBlockAccessList files;
  TEnginePtr engine;
};

TEST_F(AutoIncTest, ValuesStartAtTheInitialValueAndMoveByTheStep) {
  struct TCase {
    uint32_t Initial;
    uint32_t Step;
    uint32_t Stored;
    std::vector<uint32_t> Values;
  };
  // With initial 1 and step 10 the counter is stored as 1 - 10 = 4294967287 modulo 2^32, and the
  // first Next wraps round to 1. In the last case 4294967290 + 10 would pass 4294967295, so one
  // value is all there is.
  const TCase cases[] = {
      {1, 1, 0, {1, 2, 3}},
      {100, 10, 90, {100, 110, 120}},
      {1, 10, 4294967287u, {1, 11, 21}},
      {4294967290u, 10, 4294967280u, {4294967290u}},
  };
  int made = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Initial);
    // A table of its own for each.
    file = NewFile(u"/db/t" + std::u16string(1, char16_t(u'a' + made++)) + u".zd1");
    files = {Access(file)};
    NewTable(c.Initial, c.Step);
    EXPECT_EQ(Stored(), c.Stored);
    for (uint32_t value : c.Values) EXPECT_EQ(Next(), value);
    EXPECT_EQ(Stored(), c.Values.back());
  }
  // The last table's counter cannot go on.
  EXPECT_EQ(RaisedCode([&] { Next(); }), 9731u);
}

TEST_F(AutoIncTest, AnExhaustedCounterRaisesAndKeepsItsValue) {
  NewTable(1, 1);
  Set(4294967295u);
  TTransPtr t = Begin();
  try {
    engine->NextAutoIncValue(t.get());
    ADD_FAILURE() << "no exception";
  } catch (const EzdseAutoIncEngineException& e) {
    EXPECT_EQ(e.GetErrorCode(), 9731u);
    EXPECT_EQ(e.GetErrorString(), u"Maximum AutoInc value has been reached");
  }
  // Read in the same transaction as the failed call, so a counter that was changed before the
  // exception would show here.
  EXPECT_EQ(engine->ReadAutoIncValue(t.get()), 4294967295u);
  t->Rollback();
  Set(4294967294u);
  EXPECT_EQ(Next(), 4294967295u) << "the top value itself is handed out";
}

// A step that divides 2^32 with an initial value below it reaches
// initial - step (mod 2^32), which marks the unused counter: the range ends
// before it, and no value comes twice.
TEST_F(AutoIncTest, NoValueIsHandedOutTwice) {
  struct TCase {
    uint32_t Initial;
    uint32_t Step;
    uint32_t SetTo;  // 0: from the new table
    std::vector<uint32_t> Values;
  };
  // For 5 by 8 the mark is 5 - 8 = 4294967293: from 4294967277 the counter gives 4294967285 and
  // stops, since the next step would land on the mark. For 1 by 2147483648 the mark is 2147483649,
  // which the second step would reach, so 1 is the only value. For 1 by 10 the mark 4294967287 is
  // stepped over, and 4294967291 + 10 overflows.
  const TCase cases[] = {
      {1, 2147483648u, 0, {1}},
      {5, 8, 4294967277u, {4294967285u}},
      {1, 2, 4294967291u, {4294967293u}},
      {3, 4, 4294967287u, {4294967291u}},
      {1, 10, 4294967271u, {4294967281u, 4294967291u}},  // 10 divides no power of 2: up to the top
  };
  int made = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Initial << " by " << c.Step);
    file = NewFile(u"/db/u" + std::u16string(1, char16_t(u'a' + made++)) + u".zd1");
    files = {Access(file)};
    NewTable(c.Initial, c.Step);
    if (c.SetTo != 0) Set(c.SetTo);
    for (uint32_t value : c.Values) EXPECT_EQ(Next(), value);
    const uint32_t last = Stored();
    EXPECT_EQ(RaisedCode([&] { Next(); }), 9731u);
    EXPECT_EQ(Stored(), last) << "nothing stored";
  }
}

TEST_F(AutoIncTest, SetReadAndTransactions) {
  NewTable(1, 5);
  Set(500);
  EXPECT_EQ(Stored(), 500u);
  EXPECT_EQ(Next(), 505u);

  // The counter takes part in transactions.
  TTransPtr t = Begin();
  EXPECT_EQ(engine->NextAutoIncValue(t.get()), 510u);
  EXPECT_EQ(engine->ReadAutoIncValue(t.get()), 510u);
  EXPECT_EQ(Stored(), 505u) << "others see the committed value";
  t->Rollback();
  // The rollback gave 510 back, so it is handed out again: a rolled back insert leaves no gap.
  EXPECT_EQ(Next(), 510u);

  // An opened table finds its section.
  engine.reset();
  ASSERT_EQ(Reopen(file), 0);
  files = {Access(file)};
  engine.reset(TzdBaseAutoIncEngine::CreateEngine(table.Table, files, nullptr));
  EXPECT_EQ(Stored(), 510u);
  EXPECT_EQ(Next(), 515u);
}

TEST_F(AutoIncTest, TheKindFindsItsEngineByName) {
  EXPECT_EQ(TzdBaseAutoIncEngine::CreateEngine(table.Table, files, nullptr), nullptr) << "no descriptor, no engine";
  EXPECT_NO_THROW(TzdBaseSubEngine::CheckValidAll(&table.Dictionary));
  TzdBaseAutoIncDescriptor* descriptor = table.Table->AddAutoIncDescriptor();
  descriptor->SetAutoIncEngine(u"GG8GNHMGVOF");
  EXPECT_NO_THROW(TzdBaseSubEngine::CheckValidAll(&table.Dictionary));
  TTransPtr t = Begin();
  engine.reset(TzdBaseAutoIncEngine::CreateEngine(table.Table, files, t.get()));
  t->Commit();
  EXPECT_EQ(std::u16string(engine->ClassName()), u"TzdSimpleAutoIncEngine");
  EXPECT_EQ(engine->GetID(), descriptor->GetID());
  EXPECT_EQ(engine->GetTableVersion(), 30000);
  EXPECT_EQ(Next(), 1u) << "a plain descriptor counts from 1 by 1";

  // Setting an unknown name is accepted by the descriptor, and the error comes with the check of
  // the dictionary.
  descriptor->SetAutoIncEngine(u"Sequence");
  try {
    TzdBaseSubEngine::CheckValidAll(&table.Dictionary);
    ADD_FAILURE() << "no exception";
  } catch (const EzdBaseAutoIncEngineException& e) {
    EXPECT_EQ(e.GetErrorCode(), 15503u);
    EXPECT_EQ(e.GetErrorString(), u"Unknown autoinc engine: \"Sequence\"");
  }
}

}  // namespace
