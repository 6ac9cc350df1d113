/*
 * Pins down the storage engine's basic block layout and error state. One test writes a block head
 * through the setters and compares it with literal bytes, then checks the size tables; the other
 * covers clearing a lock failure reason and raising the fatal error.
 */
#include "engine/storage/zdsrTypes.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(StorageTypes, SignaturesBlockHeaderAndBlockSizes) {
  // The first character goes into the lowest byte ('Z' is 0x5A), so a little-endian store puts the
  // text on disk in reading order.
  EXPECT_EQ(zdSignature("ZD!2"), 0x3221445Au);
  EXPECT_EQ(zdSignatureText(zdSignature("ZDIH")), u"ZDIH");
  uint8_t block[16] = {};
  zdSetBlockSignature(block, zdSignature("FBMH"));
  zdSetBlockThisBlock(block, 0x01020304);
  zdSetBlockLSN(block, -2);
  const uint8_t expected[16] = {'F', 'B', 'M', 'H', 4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(block, expected, 16), 0) << "little-endian, byte-exact";
  EXPECT_EQ(zdBlockLSN(block), -2);
  EXPECT_EQ(zdBlockThisBlock(block), 0x01020304u);
  const uint32_t bytes[] = {4096, 8192, 16384, 32768, 65536, 4194304};
  const uint32_t pages[] = {1, 2, 4, 8, 16, 1024};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(zdBlockBytes(TzdBlockSizeAll(i)), bytes[i]);
    EXPECT_EQ(zdBlockPages(TzdBlockSizeAll(i)), pages[i]);
    EXPECT_EQ(zdIsFileBlockSize(uint32_t(i)), i < 5) << "4 MB is never a file's block size";
  }
}

TEST(StorageTypes, LockFailureReasonAndTheFatalErrorState) {
  TzdLockFailureReason reason;
  reason.SetValue(u"LockError.Type", u"Write");
  reason.SetSameSession(true);
  reason.Clear();
  EXPECT_EQ(reason.Count(), 0);
  EXPECT_FALSE(reason.GetSameSession());

  EXPECT_FALSE(zdGetFatalError());
  zdSetFatalError(true);
  EXPECT_TRUE(zdGetFatalError());
  zdSetFatalError(false);
  try {
    // The flag is already false here, so the exception must not depend on it.
    zdRaiseFatalError();
  } catch (const EzdServerException& e) {
    EXPECT_EQ(e.GetErrorCode(), 15443u);
  }
}
