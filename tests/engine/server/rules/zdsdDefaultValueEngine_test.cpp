/*
 * Exercises the handler that writes default values into raw record buffers on insert and modify. A
 * test adds fields to the shared table and attaches default descriptors to them. It then asks the
 * handler factory for an engine object bound to that field set, one side (server or client) and an
 * optional cursor. The fields have to be complete before a record is made, because the buffer is
 * sized from the field set at that moment. The handler then works on the buffer in place, and the
 * tests read the fields back as variants.
 */
#include "engine/server/rules/zdsdDefaultValueEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/zdllComponent.h"
#include "tests/engine/dictionary/zdsdTableTestSupport.h"
#include "tests/engine/server/zdsdServerEngineTestSupport.h"

namespace {

using namespace zdtest;
using THandlerPtr = std::unique_ptr<TzdDefaultValueHandler, TzdFreeDeleter>;

// A default-value kind no engine is registered for.
class TzdOddDefaultValueDescriptor : public TzdBaseDefaultValueDescriptor {
 public:
  // The class name matters: the lookup swaps the Descriptor ending for Engine, which gives the
  // name expected in the error message below.
  ZD_DECLARE_CLASS(TzdOddDefaultValueDescriptor, TzdBaseDefaultValueDescriptor)
  using TzdBaseDefaultValueDescriptor::TzdBaseDefaultValueDescriptor;
};

class DefaultValueTest : public EngineFixture {
 protected:
  TzdFieldDescriptor* Add(const std::u16string& aName, TzdFieldType aType, int32_t aUnits = 0) {
    return Table.AddField(aName, aType, aUnits);
  }
  // Creates the descriptor through the class info of T, so the downcast of the returned base
  // pointer holds. Unless told otherwise, a default applies on insert only and leaves values that
  // are already there.
  template <class T>
  T* Default(TzdFieldDescriptor* aField, bool aInsert = true, bool aModify = false, bool aOverwrite = false) {
    auto* d = static_cast<T*>(aField->AddDefaultValue(&T::ClassInfo()));
    d->SetApplyOnInsert(aInsert);
    d->SetApplyOnModify(aModify);
    d->SetOverwriteNonNull(aOverwrite);
    return d;
  }
  TzdConstDefaultValueDescriptor* Constant(TzdFieldDescriptor* aField, int32_t aValue, bool aInsert, bool aModify,
                                           bool aOverwrite) {
    auto* d = Default<TzdConstDefaultValueDescriptor>(aField, aInsert, aModify, aOverwrite);
    d->SetAsVariant(TzdVariant::Integer(aValue));
    return d;
  }
  // The vector starts as zero bytes. InitRecord brings it to the empty state in which the tests
  // expect unset fields to read as NULL.
  std::vector<uint8_t> NewRecord() {
    std::vector<uint8_t> r(static_cast<size_t>(Table.Fields().GetRecordLength()));
    Table.Fields().InitRecord(r.data());
    return r;
  }
  TzdVariant Get(const std::vector<uint8_t>& aRecord, const TzdFieldDescriptor* aField) {
    return Table.Fields().fsdGetFieldByIndexAsVariant(aRecord.data(), aField->GetNumber());
  }
  void Set(std::vector<uint8_t>& aRecord, const TzdFieldDescriptor* aField, const TzdVariant& aValue) {
    Table.Fields().fsdSetFieldByIndexAsVariant(aRecord.data(), aField->GetNumber(), aValue);
  }
  // Returns null when no field has a default for the given side, so callers that need a handler
  // check for it or know that a default exists.
  THandlerPtr Handler(TzdApplyAt aSide = aaServer, TzdAbstractCursor* aCursor = nullptr) {
    return THandlerPtr(TzdDefaultValueHandler::CreateFor(&Table.Fields(), aSide, aCursor));
  }

  zd_test::TTable Table;
};

TEST_F(DefaultValueTest, NullOnlyAndOverwritingDefaultsOnInsertAndModify) {
  TzdFieldDescriptor* insertNull = Add(u"InsertNull", zdtInt32);
  TzdFieldDescriptor* always = Add(u"Always", zdtInt32);
  TzdFieldDescriptor* modifyNull = Add(u"ModifyNull", zdtInt32);
  TzdFieldDescriptor* none = Add(u"None", zdtInt32);
  // The three flags are insert, modify and overwrite, in that order.
  Constant(insertNull, 7, true, false, false);
  Constant(always, 8, true, true, true);
  Constant(modifyNull, 9, false, true, false);
  THandlerPtr handler = Handler();
  ASSERT_NE(handler, nullptr);

  struct TCase {
    const char* What;
    bool Insert;
    int32_t Given;  // -1: NULL, for the first three fields
    int32_t InsertNull, Always, ModifyNull;  // -1: NULL
  };
  // In "insert over values" the three fields start at 1. InsertNull applies but may not overwrite,
  // so it stays 1. Always overwrites and becomes 8. ModifyNull does not apply on insert and stays
  // 1.
  const TCase cases[] = {
      {"insert over NULLs", true, -1, 7, 8, -1},
      {"insert over values", true, 1, 1, 8, 1},
      {"modify over NULLs", false, -1, -1, 8, 9},
      {"modify over values", false, 1, 1, 8, 1},
  };
  // Folds NULL into -1, which works because no case stores a real -1.
  auto value = [&](const std::vector<uint8_t>& r, TzdFieldDescriptor* f) {
    const TzdVariant v = Get(r, f);
    return v.IsNull() ? -1 : static_cast<int32_t>(v.AsInt64());
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<uint8_t> r = NewRecord();
    if (c.Given >= 0) {
      // The field without a default is left out, so it must still be NULL after every case.
      for (TzdFieldDescriptor* f : {insertNull, always, modifyNull}) Set(r, f, TzdVariant::Integer(c.Given));
    }
    if (c.Insert) {
      handler->SetDefaultValuesInsert(r.data());
    } else {
      handler->SetDefaultValuesModify(r.data());
    }
    EXPECT_EQ(value(r, insertNull), c.InsertNull);
    EXPECT_EQ(value(r, always), c.Always);
    EXPECT_EQ(value(r, modifyNull), c.ModifyNull);
    EXPECT_EQ(value(r, none), -1);
  }

  // One field's default whatever its flags; none for a field without one.
  std::vector<uint8_t> r = NewRecord();
  // The value 1 would survive a modify, as this default does not overwrite. The direct call still
  // replaces it with 9.
  Set(r, modifyNull, TzdVariant::Integer(1));
  EXPECT_TRUE(handler->SetDefaultValue(r.data(), modifyNull->GetNumber()));
  EXPECT_EQ(value(r, modifyNull), 9);
  EXPECT_FALSE(handler->SetDefaultValue(r.data(), none->GetNumber()));
  // No field has the number 99. The call reports false instead of raising.
  EXPECT_FALSE(handler->SetDefaultValue(r.data(), 99));
}

TEST_F(DefaultValueTest, AHandlerIsMadeOnlyForASideWithDefaults) {
  EXPECT_EQ(Handler(), nullptr) << "no default at all";
  TzdFieldDescriptor* f = Add(u"F", zdtInt32);
  // With the client as its only side, this default gives a server handler nothing to do, so the
  // factory returns null there.
  Constant(f, 1, true, false, false)->SetApplyAt(zdApplyAtSet(aaClient));
  EXPECT_EQ(Handler(aaServer), nullptr);
  EXPECT_NE(Handler(aaClient), nullptr);

  // The unknown kind is reported while the handler is being made, before any record is touched.
  Default<TzdOddDefaultValueDescriptor>(Add(u"G", zdtInt32));
  const TRaised raised = Raised([&] { Handler(); });
  EXPECT_EQ(raised.Code, 15503u);
  EXPECT_TRUE(raised.Says(u"Unknown DefaultValue engine: \"TzdOddDefaultValueEngine\""));
}

TEST_F(DefaultValueTest, TheCurrentUserIsCutToTheField) {
  TzdFieldDescriptor* user = Add(u"User", zdtShortString, 3);
  TzdFieldDescriptor* wide = Add(u"Wide", zdtWideString, 20);
  Default<TzdCurrentUserDefaultValueDescriptor>(user);
  Default<TzdCurrentUserDefaultValueDescriptor>(wide);
  TzdAbstractSession* session = nullptr;
  ASSERT_EQ(Engine->SessionOpen(session, u"administrator", u"", u"", 0), 0u);
  TzdAbstractDatabase* database = nullptr;
  ASSERT_EQ(session->DatabaseOpen(database, u"Path", u"#memory", nullptr, omReadWrite, smShared, 0), 0u);
  TzdAbstractCursor* cursor = nullptr;
  ASSERT_EQ(database->CursorOpen(cursor, u"T", u"", omReadWrite, smShared, 0, false), 0u);

  // The cursor is the handler's way to the session and its user name. The field of 3 units then
  // takes "adm" and the one of 20 takes all 13 characters.
  THandlerPtr handler = Handler(aaServer, cursor);
  std::vector<uint8_t> r = NewRecord();
  handler->SetDefaultValuesInsert(r.data());
  EXPECT_EQ(Get(r, user).AsText(), u"adm");
  EXPECT_EQ(Get(r, wide).AsText(), u"administrator");
  // The handler was made with a cursor of this session, so it goes before the session does.
  handler.reset();
  zdFree(session);

  // Without a cursor there is no user: an empty name.
  r = NewRecord();
  Handler()->SetDefaultValuesInsert(r.data());
  EXPECT_EQ(Get(r, user).AsText(), u"");
}

TEST_F(DefaultValueTest, TheClockGuidAndEmptyDefaults) {
  TzdFieldDescriptor* day = Add(u"Day", zdtDate);
  TzdFieldDescriptor* clock = Add(u"Clock", zdtTime);
  TzdFieldDescriptor* stamp = Add(u"Stamp", zdtDateTime);
  TzdFieldDescriptor* number = Add(u"Number", zdtInt32);
  TzdFieldDescriptor* guid = Add(u"Guid", zdtGuid);
  TzdFieldDescriptor* empty = Add(u"Empty", zdtShortString, 5);
  for (TzdFieldDescriptor* f : {day, clock, stamp, number}) Default<TzdCurrentDateTimeDefaultValueDescriptor>(f);
  Default<TzdAutoGuidDefaultValueDescriptor>(guid);
  Default<TzdEmptyDefaultValueDescriptor>(empty);
  THandlerPtr handler = Handler();

  // The two readings bracket the call. Values are in days, so 1.0 / 86400 allows one second of
  // rounding on either side.
  const double before = zdNow();
  std::vector<uint8_t> r = NewRecord();
  handler->SetDefaultValuesInsert(r.data());
  const double after = zdNow();
  const double at = Get(r, stamp).AsDouble();
  EXPECT_GE(at, before - 1.0 / 86400);
  EXPECT_LE(at, after + 1.0 / 86400);
  // The date field holds whole days, the part of the stamp before the decimal point. The time
  // field holds the fraction after it.
  EXPECT_EQ(Get(r, day).AsDouble(), std::floor(at));
  EXPECT_NEAR(Get(r, clock).AsDouble(), at - std::floor(at), 1.0 / 86400);
  // An integer field keeps its bytes but is no longer NULL.
  EXPECT_EQ(Get(r, number).AsInt64(), 0);
  EXPECT_EQ(Get(r, empty).AsText(), u"");
  // The text alone might not tell an empty value from NULL, so the null state is checked as well.
  EXPECT_FALSE(Table.Fields().IsRecordFieldNull(empty->GetNumber(), r.data()));

  // Version-4 GUIDs, new each time.
  const uint8_t* g = r.data() + guid->GetOffset();
  // The version sits in the high half of byte 7 because the third GUID group is stored low byte
  // first. The top two bits of byte 8 are the variant, binary 10.
  EXPECT_EQ(g[7] & 0xF0, 0x40);
  EXPECT_EQ(g[8] & 0xC0, 0x80);
  std::vector<uint8_t> again = NewRecord();
  handler->SetDefaultValuesInsert(again.data());
  EXPECT_NE(std::memcmp(g, again.data() + guid->GetOffset(), 16), 0);
}

}  // namespace
