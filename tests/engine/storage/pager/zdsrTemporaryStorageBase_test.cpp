/*
 * Exercises the base of the temporary storages. The null storage refuses the four block operations
 * and reports no space, the statistics helpers turn sizes into text, and a shared slot names the
 * storage class to create. TSizedStorage replaces just the two sizes, which gives the statistics
 * something other than zero to print and the slot a second class to hold. The slot outlives a
 * test, so the test that fills it also has to empty it.
 */
#include "engine/storage/pager/zdsrTemporaryStorageBase.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// A storage that reports fixed sizes.
class TSizedStorage : public TzdNullTempStorage {
 public:
  ZD_DECLARE_CLASS(TSizedStorage, TzdNullTempStorage)
  using TzdNullTempStorage::TzdNullTempStorage;
  int64_t GetSize() override { return 8 * 4194304; }
  // 5000 / 1024 is 4.88, which tells cutting from rounding: the statistics must print 4 kbyte. The
  // total above divides evenly into 32768.
  int64_t GetInUse() override { return 5000; }
};

TEST(NullTempStorage, EveryBlockOperationIsRefusedWithItsName) {
  std::unique_ptr<TzdBaseTempStorage, TzdFreeDeleter> storage(TzdNullTempStorage::ClassInfo().Create(u"/tmp"));
  EXPECT_FALSE(storage->HasSpaceFor(zdbs4k));
  EXPECT_FALSE(storage->HasSpaceFor(zdbs4M));
  EXPECT_EQ(storage->GetSize(), 0);
  EXPECT_EQ(storage->GetInUse(), 0);
  uint8_t block[4096] = {};
  const std::pair<const char16_t*, std::function<void()>> operations[] = {
      {u"ReadBlock", [&] { storage->ReadBlock(0, zdbs4k, block); }},
      {u"PeekBlock", [&] { storage->PeekBlock(0, zdbs4k, block); }},
      {u"ReleaseBlock", [&] { storage->ReleaseBlock(0, zdbs4k); }},
      {u"WriteBlock", [&] { storage->WriteBlock(block, zdbs4k); }},
  };
  for (const auto& [name, call] : operations) {
    try {
      call();
      // Reached when the call returns normally. An exception of another type passes the handler
      // below and fails the test as well.
      ADD_FAILURE() << "not refused";
    } catch (const EzdServerException& e) {
      EXPECT_EQ(e.GetErrorCode(), 12289u);
      EXPECT_EQ(e.GetErrorString(), std::u16string(name) + u" is not supported by TzdNullTempStorage");
    }
  }
}

TEST(TempStorage, StatisticsLines) {
  TzdStringList lines;
  TzdBaseTempStorage::GetStatsCaptions(lines);
  TzdBaseTempStorage::GetStatsValuesStatic(lines);
  TSizedStorage sized;
  sized.GetStatsValues(lines);
  ASSERT_EQ(lines.Count(), 6);
  EXPECT_EQ(lines.Get(0), u"Temporary Storage Total Size");
  EXPECT_EQ(lines.Get(1), u"Temporary Storage Used Size");
  EXPECT_EQ(lines.Get(2), u"0 kbyte");
  EXPECT_EQ(lines.Get(3), u"0 kbyte");
  EXPECT_EQ(lines.Get(4), u"32768 kbyte");
  EXPECT_EQ(lines.Get(5), u"4 kbyte");
}

TEST(TempStorage, TheClassReferenceIsTakenOnlyWhenEmptyAndClearedOnlyByItsHolder) {
  ASSERT_EQ(zdGetTempStorageClass(), nullptr);
  EXPECT_TRUE(zdInstallTempStorageClass(TSizedStorage::ClassInfo()));
  EXPECT_FALSE(zdInstallTempStorageClass(TzdNullTempStorage::ClassInfo()));
  EXPECT_EQ(zdGetTempStorageClass(), &TSizedStorage::ClassInfo());
  zdUninstallTempStorageClass(TzdNullTempStorage::ClassInfo());
  EXPECT_EQ(zdGetTempStorageClass(), &TSizedStorage::ClassInfo());
  std::unique_ptr<TzdBaseTempStorage, TzdFreeDeleter> made(zdGetTempStorageClass()->Create(u"/tmp"));
  EXPECT_EQ(std::u16string(made->ClassName()), u"TSizedStorage");
  // Leaves the slot null, which the assertion at the top of this test needs when tests are
  // repeated in one process.
  zdUninstallTempStorageClass(TSizedStorage::ClassInfo());
  EXPECT_EQ(zdGetTempStorageClass(), nullptr);
}

}  // namespace
