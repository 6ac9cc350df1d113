/*
 * Exercises the descriptors that say how a table stores records, BLOBs and auto-increment values,
 * with the heaps and compression beneath them. Most cases start from a fixture table with three
 * files, then move files, complete missing heaps or carry bodies through a stream. Bodies come
 * from Save for a chosen peer version, or are written by hand after a common prefix to obtain
 * versions and values that the setters would refuse. CheckValid matters to the order of calls,
 * since it creates the missing heaps that later steps rely on.
 */
#include "engine/dictionary/zdsdDataDictionary_Storage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "zdsdDictionaryTestSupport.h"
#include "zdsdTableTestSupport.h"

namespace {

using zd_test::Bytes;
using zd_test::ErrorCodeOf;
using zd_test::ErrorTextOf;
using zd_test::Load;
using zd_test::Save;
using zd_test::TTable;

// A table with three files and its record, BLOB and auto-increment storage.
struct TStorageTable : TTable {
  // The table already has its base file, so the two added here make 0, 1 and 2 the valid file
  // numbers.
  TStorageTable() {
    Files().AddFile(u"BLB", zdbs8k, u"");
    Files().AddFile(u"AUX", zdbs8k, u"");
    Table->AddRecordDescriptor(&TzdHeapRecordDescriptor::ClassInfo());
    Table->AddBlobDescriptor(&TzdHeapBlobDescriptor::ClassInfo());
    Table->AddAutoIncDescriptor(&TzdAdvAutoIncDescriptor::ClassInfo());
  }
  // These accessors cast without a check and dereference the result. That holds as long as the
  // table keeps the descriptors of exactly the classes added in the constructor.
  TzdHeapRecordDescriptor& Record() { return static_cast<TzdHeapRecordDescriptor&>(*Table->GetRecordDescriptor()); }
  TzdHeapBlobDescriptor& Blob() { return static_cast<TzdHeapBlobDescriptor&>(*Table->GetBlobDescriptor()); }
  TzdAdvAutoIncDescriptor& AutoInc() { return static_cast<TzdAdvAutoIncDescriptor&>(*Table->GetAutoIncDescriptor()); }
};

TEST(StorageDescriptorTest, CreatedWithDefaults) {
  TStorageTable t;
  EXPECT_EQ(t.Record().GetRecordEngine(), u"gg8gNhmgvof");
  EXPECT_EQ(t.Record().GetHeaderSection(), "Record");
  EXPECT_EQ(t.Record().GetFileNumber(), 0);
  // A new record descriptor has no heap yet; CheckValid supplies it later.
  EXPECT_EQ(t.Record().GetHeapDescriptor(), nullptr);
  EXPECT_EQ(t.Record().GetRecordCompressionDescriptor(), nullptr);
  EXPECT_EQ(t.Record().AddRecordCompressionDescriptor()->GetRecordCompressionEngine(), u"Smart");
  EXPECT_EQ(t.AutoInc().GetInitialValue(), 1u);
  EXPECT_EQ(t.AutoInc().GetStep(), 1u);
  // A block-heap class is no heap class.
  EXPECT_THROW(t.Record().AddHeapDescriptor(&TzdBaseBlockHeapDescriptor::ClassInfo()), EzdInvalidCast);
}

TEST(StorageDescriptorTest, FileUsersFollowTheFiles) {
  TStorageTable t;
  // Each user in turn on the file to remove, the others on the base file.
  auto place = [&](int32_t aRecord, int32_t aBlob, int32_t aAutoInc) {
    t.Record().SetFileNumber(aRecord);
    t.Blob().SetFileNumber(aBlob);
    t.AutoInc().SetFileNumber(aAutoInc);
  };
  struct Case {
    std::function<void()> Place;
    int32_t File;
    std::u16string Text;
  };
  const Case cases[] = {
      {[&] { place(0, 1, 0); }, 1, u"Cannot remove file 1 because it is still referenced by a blob engine"},
      {[&] { place(1, 0, 0); }, 1, u"Cannot remove file 1 because it is still referenced by a record engine"},
      {[&] { place(0, 0, 2); }, 2, u"Cannot remove file 2 because it is still referenced by an autoinc engine"},
  };
  for (const Case& c : cases) {
    // Exactly one user sits on the file to be removed, so the message can name only that one.
    c.Place();
    EXPECT_EQ(ErrorCodeOf([&] { t.Files().RemoveFile(c.File); }), 15502u);
    EXPECT_EQ(ErrorTextOf([&] { t.Files().RemoveFile(c.File); }), c.Text);
    // Both refused removals must leave the list of files as it was.
    EXPECT_EQ(t.Files().GetFileCount(), 3);
  }

  // Insertions and moves carry the numbers along; removing an unused file
  // before them moves them down.
  t.Record().SetFileNumber(2);
  t.Blob().SetFileNumber(0);
  t.AutoInc().SetFileNumber(2);
  // The new file takes number 1, so number 2 becomes 3, while the BLOB storage on file 0 lies
  // before it and stays.
  t.Files().InsertFileAt(1, u"NEW", zdbs4k, u"");
  EXPECT_EQ(t.Record().GetFileNumber(), 3);
  EXPECT_EQ(t.Blob().GetFileNumber(), 0);
  // File 3 goes to position 1, and both users follow it. The order is now base, AUX, NEW, BLB.
  t.Files().MoveFile(3, 1);
  EXPECT_EQ(t.Record().GetFileNumber(), 1);
  EXPECT_EQ(t.AutoInc().GetFileNumber(), 1);
  // Removes NEW and then BLB, which has moved down to 2. Both lie behind file 1, so the users'
  // number does not change.
  t.Files().RemoveFile(2);
  t.Files().RemoveFile(2);
  EXPECT_EQ(t.Record().GetFileNumber(), 1);
  EXPECT_EQ(t.Files().GetFileCount(), 2);
  // The insertion pushes the users from 1 to 2 and the removal of the same file brings them back
  // to 1.
  t.Files().InsertFileAt(1, u"X", zdbs4k, u"");
  t.Files().RemoveFile(1);
  EXPECT_EQ(t.Record().GetFileNumber(), 1);

  // The hook alone, for the base file: an insertion at 0 moves file 0 to 1;
  // removing file 0 below file 2 makes it 1.
  TzdBaseRecordDescriptor alone(nullptr, "Record");
  // The last two arguments are the old and the new number, with -1 for none: (-1, 0) is an
  // insertion at 0 and (0, -1) a removal of file 0.
  alone.FileChangeNotification(false, -1, 0);
  EXPECT_EQ(alone.GetFileNumber(), 1);
  alone.SetFileNumber(2);
  alone.FileChangeNotification(false, 0, -1);
  EXPECT_EQ(alone.GetFileNumber(), 1);
}

TEST(StorageDescriptorTest, FileNumbersAreChecked) {
  TStorageTable t;
  // Inside the table the setter checks against the existing files 0 to 2. A refused number leaves
  // the old one in place.
  EXPECT_EQ(ErrorTextOf([&] { t.Record().SetFileNumber(5); }), u"Invalid file number: 5");
  EXPECT_EQ(ErrorCodeOf([&] { t.Blob().SetFileNumber(-1); }), 9999u);
  EXPECT_EQ(t.Record().GetFileNumber(), 0);
  // Outside a dictionary any number is taken; CheckValid then tells.
  TzdBaseBlobDescriptor alone(nullptr, "Blob");
  alone.SetFileNumber(5);
  EXPECT_EQ(alone.GetFileNumber(), 5);
  // Without a dictionary there are no files to compare with, so 5 passes here too.
  alone.CheckValid(false);
  TzdItemPtr<TzdBaseBlobDescriptor> blob(zdCreate<TzdBaseBlobDescriptor>(t.Table, std::string("Blob")));
  // The setter would refuse 5 inside the table, so the number arrives through a body saved from
  // the free-standing descriptor. Loading does not check it; CheckValid does.
  Load(*blob, Save(alone, kzdEngineVersion));
  EXPECT_EQ(blob->GetFileNumber(), 5);
  EXPECT_EQ(ErrorTextOf([&] { blob->CheckValid(false); }), u"Invalid file number: 5");
}

TEST(StorageDescriptorTest, CheckValidCompletesTheHeaps) {
  TStorageTable t;
  // Adds the missing heap and, below it, the missing block heap, the latter with its default
  // engine.
  t.Record().CheckValid(false);
  ASSERT_NE(t.Record().GetHeapDescriptor(), nullptr);
  ASSERT_NE(t.Record().GetHeapDescriptor()->GetBlockHeapDescriptor(), nullptr);
  EXPECT_EQ(t.Record().GetHeapDescriptor()->GetBlockHeapDescriptor()->GetBlockHeapEngine(), u"gg8gNhmgvof");
  t.Blob().CheckValid(true);
  ASSERT_NE(t.Blob().GetHeapDescriptor(), nullptr);

  // Leaves the heap incomplete. CheckValid would have to add a block heap, and that is a change a
  // read-only dictionary refuses with 15500.
  t.Blob().GetHeapDescriptor()->RemoveBlockHeapDescriptor();
  t.Dictionary.MakeReadOnly();
  EXPECT_EQ(ErrorCodeOf([&] { t.Blob().CheckValid(false); }), 15500u);
  t.Record().CheckValid(false);  // complete: nothing to add
  t.Dictionary.ForceOffReadOnly();
}

TEST(StorageDescriptorTest, BodiesForPeers) {
  TStorageTable t;
  t.Record().SetRecordEngine(u"Variable");
  t.Record().SetFileNumber(1);
  t.Record().AddRecordCompressionDescriptor()->SetRecordCompressionEngine(u"Null");
  t.Blob().SetBlobEngine(u"zd1xSimple");
  t.AutoInc().SetInitialValue(1000);
  // The largest step has all 32 bits set, so the round trip shows that it does not come back
  // negative or cut short.
  t.AutoInc().SetStep(0xFFFFFFFFu);
  // Creates the heaps before saving, so that the bodies and the comparisons below include these
  // children.
  t.Record().CheckValid(false);
  t.Blob().CheckValid(false);

  // A second descriptor under the same table; it does not replace the one that t.Record() returns.
  TzdHeapRecordDescriptor record(t.Table, "Record");
  Load(record, Save(t.Record(), kzdEngineVersion));
  EXPECT_TRUE(record.IsEqual(&t.Record()));
  EXPECT_EQ(record.GetRecordCompressionDescriptor()->GetRecordCompressionEngine(), u"Null");
  TzdHeapBlobDescriptor blob(t.Table, "Blob");
  Load(blob, Save(t.Blob(), kzdEngineVersion));
  EXPECT_TRUE(blob.IsEqual(&t.Blob()));
  TzdAdvAutoIncDescriptor autoInc(t.Table, "AutoInc");
  Load(autoInc, Save(t.AutoInc(), kzdEngineVersion));
  EXPECT_TRUE(autoInc.IsEqual(&t.AutoInc()));
  EXPECT_EQ(autoInc.GetStep(), 0xFFFFFFFFu);

  // Engine names compare without case; numbers, bounds and children count.
  record.SetRecordEngine(u"VARIABLE");
  EXPECT_TRUE(record.IsEqual(&t.Record()));
  record.RemoveRecordCompressionDescriptor();
  EXPECT_FALSE(record.IsEqual(&t.Record()));
  autoInc.SetStep(2);
  EXPECT_FALSE(autoInc.IsEqual(&t.AutoInc()));
  EXPECT_FALSE(TzdBaseRecordDescriptor(nullptr, "Record").IsEqual(&t.Record()));

  // An old peer gets version 1 bodies: no file number, no compression; the
  // reader then supplies a default heap.
  t.Record().RemoveHeapDescriptor();
  TzdHeapRecordDescriptor oldRecord(t.Table, "Record");
  // The source has just lost its heap, so the heap found below must come from the reader. The file
  // number 1 is not in the old body and falls back to 0.
  Load(oldRecord, Save(t.Record(), 19999));
  EXPECT_EQ(oldRecord.GetRecordEngine(), u"Variable");
  EXPECT_EQ(oldRecord.GetFileNumber(), 0);
  ASSERT_NE(oldRecord.GetHeapDescriptor(), nullptr);
  EXPECT_EQ(oldRecord.GetRecordCompressionDescriptor(), nullptr);
  // The current form can say that there is no heap. Loading it therefore removes the heap that
  // record had and keeps file number 1, in contrast to the old form above.
  Load(record, Save(t.Record(), kzdEngineVersion));
  EXPECT_EQ(record.GetHeapDescriptor(), nullptr);
  EXPECT_EQ(record.GetFileNumber(), 1);
}

// The item prefix of a new body.
void Prefix(TzdWriter& aWriter) {
  // These five writes must be exactly what the reader takes before a descriptor's own data, or the
  // version after them would be read from the wrong place.
  aWriter.WriteInteger(3);
  aWriter.WriteListBegin();
  aWriter.WriteListEnd();
  aWriter.WriteInteger(0);
  aWriter.WriteString(u"");
}

TEST(StorageDescriptorTest, VersionOneAutoIncrementStoredTheValueBefore) {
  TzdAdvAutoIncDescriptor autoInc(nullptr, "AutoInc");
  // The base class part, with its own version 1, precedes aVersion, which belongs to the derived
  // class and decides how aFirst is understood.
  auto body = [](int32_t aVersion, int32_t aFirst, int32_t aStep) {
    return Bytes([&](TzdWriter& w) {
      Prefix(w);
      w.WriteInteger(1);
      w.WriteString(u"gg8gNhmgvof");
      w.WriteInteger(0);
      w.WriteInteger(aVersion);
      w.WriteInteger(aFirst);
      w.WriteInteger(aStep);
    });
  };
  // Version 1 holds the value before the first one, so the reader adds the step: 10 + 5 = 15.
  // Version 2 holds the first value itself and yields 10.
  Load(autoInc, body(1, 10, 5));
  EXPECT_EQ(autoInc.GetInitialValue(), 15u);
  EXPECT_EQ(autoInc.GetStep(), 5u);
  Load(autoInc, body(2, 10, 5));
  EXPECT_EQ(autoInc.GetInitialValue(), 10u);
  // Values outside 1 .. 2^32 - 1.
  EXPECT_EQ(ErrorCodeOf([&] { Load(autoInc, body(2, 0, 5)); }), 15498u);
  EXPECT_EQ(ErrorCodeOf([&] { Load(autoInc, body(2, 7, 0)); }), 15498u);
  // In version 1 the step is added first: -1 + 1 is 0 when taken as signed and 2^32 when taken as
  // unsigned, and both lie outside the range.
  EXPECT_EQ(ErrorCodeOf([&] { Load(autoInc, body(1, -1, 1)); }), 15498u);
  // The setter reports a zero step with its own exception type, while a zero in a stream gives
  // 15498.
  EXPECT_THROW(autoInc.SetStep(0), EzdRangeError);
}

TEST(StorageDescriptorTest, StoredVersionsOutOfRangeAreRefused) {
  struct Case {
    const char* Name;
    std::function<TzdDictionaryItem*()> Make;
    // What the body holds before the version in question.
    std::function<void(TzdWriter&)> Before;
  };
  // A derived class reads its base part first. That part gets a valid version here, so the refusal
  // must come from the derived class's own version.
  auto engineV2 = [](TzdWriter& w) {
    w.WriteInteger(2);
    w.WriteString(u"gg8gNhmgvof");
    w.WriteInteger(0);
  };
  const Case cases[] = {
      {"block heap", [] { return zdCreate<TzdBaseBlockHeapDescriptor>(nullptr); }, nullptr},
      {"heap", [] { return zdCreate<TzdBaseHeapDescriptor>(nullptr); }, nullptr},
      {"compression", [] { return zdCreate<TzdBaseRecordCompressionDescriptor>(nullptr); }, nullptr},
      {"stream", [] { return zdCreate<TzdBaseStreamDescriptor>(nullptr, std::string("Stream")); }, nullptr},
      {"record", [] { return zdCreate<TzdBaseRecordDescriptor>(nullptr, std::string("Record")); }, nullptr},
      {"blob", [] { return zdCreate<TzdBaseBlobDescriptor>(nullptr, std::string("Blob")); }, nullptr},
      {"autoinc", [] { return zdCreate<TzdBaseAutoIncDescriptor>(nullptr, std::string("AutoInc")); }, nullptr},
      {"heap record", [] { return zdCreate<TzdHeapRecordDescriptor>(nullptr, std::string("Record")); }, engineV2},
      {"heap blob", [] { return zdCreate<TzdHeapBlobDescriptor>(nullptr, std::string("Blob")); }, engineV2},
      {"adv autoinc", [] { return zdCreate<TzdAdvAutoIncDescriptor>(nullptr, std::string("AutoInc")); },
       [](TzdWriter& w) {
         w.WriteInteger(1);
         w.WriteString(u"gg8gNhmgvof");
         w.WriteInteger(0);
       }},
  };
  for (const Case& c : cases) {
    TzdItemPtr<TzdDictionaryItem> item(c.Make());
    // 0 lies below the first version, 4 and 7 above the highest one accepted.
    for (int32_t version : {0, 4, 7}) {
      const std::vector<uint8_t> body = Bytes([&](TzdWriter& w) {
        Prefix(w);
        // A case built with nullptr holds an empty std::function, and calling that would throw
        // std::bad_function_call.
        if (c.Before) c.Before(w);
        w.WriteInteger(version);
        // More data follows the version so that a reader which wrongly accepted it would not fail
        // merely because the stream had ended.
        w.WriteString(u"gg8gNhmgvof");
        w.WriteInteger(0);
        w.WriteInteger(0);
      });
      EXPECT_EQ(ErrorCodeOf([&] { Load(*item, body); }), 15498u) << c.Name << " version " << version;
    }
  }
}

TEST(StorageDescriptorTest, UnknownChildClassesAreRefused) {
  TzdHeapRecordDescriptor record(nullptr, "Record");
  // The record part is valid, and the flag true announces a heap, so the reader gets as far as
  // looking up the class name.
  auto body = [](const char16_t* aHeapClass) {
    return Bytes([&](TzdWriter& w) {
      Prefix(w);
      w.WriteInteger(2);
      w.WriteString(u"Static");
      w.WriteInteger(0);
      w.WriteInteger(3);
      w.WriteBoolean(true);
      w.WriteString(aHeapClass);
    });
  };
  // Both names belong to existing classes that are not heap classes. Being known is not enough;
  // the class must fit the place it is read into.
  EXPECT_EQ(ErrorTextOf([&] { Load(record, body(u"TzdHeapBlobDescriptor")); }),
            u"HeapDescriptor class is not supported: TzdHeapBlobDescriptor");
  EXPECT_EQ(ErrorCodeOf([&] { Load(record, body(u"TzdBaseBlockHeapDescriptor")); }), 15499u);
}

TEST(StorageDescriptorTest, ChangesOfAReadOnlyDictionaryAreRefused) {
  TStorageTable t;
  // The heap and its block heap must exist before the dictionary becomes read-only, because the
  // code below dereferences both and they could not be added afterwards.
  t.Record().CheckValid(false);
  TzdItemPtr<TzdBaseStreamDescriptor> stream(zdCreate<TzdBaseStreamDescriptor>(&t.Dictionary, std::string("Stream")));
  t.Dictionary.MakeReadOnly();
  TzdBaseHeapDescriptor& heap = *t.Record().GetHeapDescriptor();
  const std::vector<std::function<void()>> changes = {
      [&] { t.Record().SetFileNumber(0); },
      [&] { t.Record().SetRecordEngine(u"Variable"); },
      [&] { t.Record().AddRecordCompressionDescriptor(); },
      [&] { t.Record().RemoveHeapDescriptor(); },
      [&] { t.Blob().SetBlobEngine(u"zd1xSimple"); },
      [&] { t.AutoInc().SetStep(3); },
      [&] { t.AutoInc().SetInitialValue(3); },
      [&] { heap.SetHeapEngine(u"x"); },
      [&] { heap.GetBlockHeapDescriptor()->SetBlockHeapEngine(u"x"); },
      [&] { heap.AddBlockHeapDescriptor(); },
      [&] { stream->SetStreamEngine(u"x"); },
  };
  // The refusal does not depend on a real difference: SetFileNumber(0) is refused although the
  // number is already 0.
  for (const auto& change : changes) EXPECT_EQ(ErrorCodeOf(change), 15500u);
  EXPECT_EQ(heap.GetBlockHeapDescriptor()->GetBlockHeapEngine(), u"gg8gNhmgvof");
  t.Dictionary.ForceOffReadOnly();
}

}  // namespace
