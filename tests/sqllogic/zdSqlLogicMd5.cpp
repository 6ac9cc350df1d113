// MD5 (RFC 1321), only to compare query results in the hashed form of the
// test-script format; nothing in the engine relies on it.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tests/sqllogic/zdSqlLogicScript.h"

namespace zdslt {

namespace {

// One constant for each of the 64 steps of Block, used in this order.
constexpr std::array<uint32_t, 64> kSines = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr std::array<uint8_t, 64> kShifts = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                             5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                             4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                             6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// aBits must lie between 1 and 31, since a shift by 32 is undefined for a 32-bit value. The shifts
// in the table run from 4 to 23.
uint32_t Rotate(uint32_t aValue, int aBits) { return (aValue << aBits) | (aValue >> (32 - aBits)); }

// Mixes one block into aState. aBlock must point to 64 readable bytes, which the padding in Md5Hex
// ensures for the last block too.
void Block(std::array<uint32_t, 4>& aState, const uint8_t* aBlock) {
  uint32_t words[16];
  for (int i = 0; i < 16; ++i) {
    // The bytes are put together low first by hand, so the result does not depend on the machine's
    // byte order: 01 02 03 04 gives 0x04030201.
    words[i] = uint32_t(aBlock[i * 4]) | uint32_t(aBlock[i * 4 + 1]) << 8 | uint32_t(aBlock[i * 4 + 2]) << 16 |
               uint32_t(aBlock[i * 4 + 3]) << 24;
  }
  uint32_t a = aState[0], b = aState[1], c = aState[2], d = aState[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each round visits all 16 words in its own order; this one begins with words 1, 6 and 11.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const uint32_t next = d;
    d = c;
    c = b;
    // f and a still hold the values from before this step, so a may be replaced only afterwards.
    b = b + Rotate(a + f + kSines[i] + words[g], kShifts[i]);
    a = next;
  }
  aState[0] += a;
  aState[1] += b;
  aState[2] += c;
  aState[3] += d;
}

}  // namespace

std::string Md5Hex(const std::string& aBytes) {
  std::array<uint32_t, 4> state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  std::string padded = aBytes;
  padded += static_cast<char>(0x80);
  while (padded.size() % 64 != 56) padded += '\0';
  // The length is that of the input without its padding. Three bytes grow to 4 with the marker and
  // to 56 with zeros, and these 8 bytes complete one block of 64. An input of 56 bytes needs two
  // blocks.
  const uint64_t bits = static_cast<uint64_t>(aBytes.size()) * 8;
  for (int i = 0; i < 8; ++i) padded += static_cast<char>((bits >> (8 * i)) & 0xFF);
  for (size_t i = 0; i < padded.size(); i += 64) Block(state, reinterpret_cast<const uint8_t*>(padded.data() + i));
  char hex[33];
  // Each call writes two digits and a terminator that the next call overwrites; the last
  // terminator takes the 33rd byte. The low byte of each state word comes first.
  for (int i = 0; i < 16; ++i) std::snprintf(hex + i * 2, 3, "%02x", (state[i / 4] >> (8 * (i % 4))) & 0xFF);
  return std::string(hex, 32);
}

}  // namespace zdslt
