// Feeds arbitrary heap block images, as read from a table file, to the
// non-fragmenting block heap: its structure checker, reads, walks and a few
// allocations, resizes and frees.
//
// Input: a byte choosing the block size (high bit: 4096, else 62 + 2 x the
// low seven bits), a byte whose low five bits are the owner's header size
// and whose high bit switches the relocation aid on, eight operation bytes,
// then the block image (cut or padded with zeros to the block size).
//
// What must hold: nothing reads or writes outside the block, and every
// failure is the heap's exception with 8962 (damaged block), 15492 or 15493
// (segment errors). A block that passes the structure checker is a valid
// heap: no operation on it raises 8962, the checker passes after every
// operation, and segments that an operation does not name keep their bytes.
// Anything else, a crash or a sanitizer report, is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "engine/storage/record/zdseBlockHeapEngineNonfragmenting.h"

namespace {

void Check(bool aCondition) {
  if (!aCondition) __builtin_trap();
}

using TSegments = std::map<uint32_t, std::vector<uint8_t>>;

TSegments Segments(const TzdNonfragmentingBlockHeap& aHeap, const std::vector<uint8_t>& aBlock) {
  TSegments segments;
  uint32_t s = 0;
  uint16_t size = 0;
  while (const uint8_t* p = aHeap.GetNextSegment(aBlock.data(), s, size)) segments[s].assign(p, p + size);
  return segments;
}

// Runs aCall; answers the heap's error code, 0 when it returned.
template <class F>
uint32_t Guarded(F aCall) {
  try {
    aCall();
  } catch (const EzdNonfragmentingBlockHeapEngineException& e) {
    const uint32_t code = e.GetErrorCode();
    Check(code == 8962 || code == 15492 || code == 15493);
    return code;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 10) return 0;
  const uint32_t blockSize = (aData[0] & 0x80) != 0 ? 4096 : 62 + 2 * (aData[0] & 0x7F);
  const uint16_t owner = aData[1] & 0x1F;
  const bool relocate = (aData[1] & 0x80) != 0;
  const uint8_t* ops = aData + 2;
  std::vector<uint8_t> block(blockSize, 0);
  std::memcpy(block.data(), aData + 10, std::min<size_t>(aSize - 10, blockSize));

  TzdNonfragmentingBlockHeap::SetRelocateOnAllocate(relocate);
  TzdNonfragmentingBlockHeap heap(blockSize, owner);
  const std::vector<uint8_t> ownerBytes(block.begin(), block.begin() + owner);
  bool valid = Guarded([&] { heap.CheckStructure(block.data()); }) == 0;

  // Reads and walks, whatever the block holds.
  Guarded([&] {
    uint32_t s = 0xFFFFFFFF;
    uint16_t size = 0;
    while (heap.GetPrevSegment(block.data(), s, size)) {
    }
  });
  Guarded([&] { heap.GetFreespace(block.data()); });

  for (int i = 0; i < 8; ++i) {
    const uint8_t op = ops[i];
    TSegments before;
    if (valid) before = Segments(heap, block);
    const uint32_t number = op & 0x0F;
    uint32_t named = 0;
    const uint32_t code = Guarded([&] {
      switch (op >> 5) {
        case 0:
        case 1: {
          uint32_t s = 0;
          const uint16_t want = static_cast<uint16_t>((op & 0x1F) * 7);
          if (uint8_t* p = heap.AllocSegment(block.data(), want, s)) {
            std::memset(p, op, want);
            named = s;
          }
          break;
        }
        case 2: {
          uint16_t size = 0;
          heap.GetSegment(block.data(), number, size);
          break;
        }
        case 3:
        case 4: {
          named = number;
          const uint16_t want = static_cast<uint16_t>((op & 0x30) * 5 + number);
          heap.ReAllocSegment(block.data(), want, number);
          break;
        }
        case 5:
          named = number;
          heap.FreeSegment(block.data(), number);
          break;
        case 6:
          heap.CompactBlock(block.data());
          break;
        default: {
          uint16_t room = 0;
          uint32_t s = 0;
          room = heap.GetFreespace(block.data());
          if (uint8_t* p = heap.AllocSegment(block.data(), room, s)) {
            Check(s != 0);
            named = s;
            if (room > 0) p[room - 1] = op;
          } else if (valid && !relocate) {
            Check(room == 0);
          }
          break;
        }
      }
    });
    Check(std::equal(ownerBytes.begin(), ownerBytes.end(), block.begin()));
    if (!valid) {
      valid = Guarded([&] { heap.CheckStructure(block.data()); }) == 0;
      continue;
    }
    Check(code != 8962);
    heap.CheckStructure(block.data());
    const TSegments after = Segments(heap, block);
    for (const auto& [s, bytes] : before) {
      if (s == named) continue;
      const auto it = after.find(s);
      Check(it != after.end() && it->second == bytes);
    }
  }
  TzdNonfragmentingBlockHeap::SetRelocateOnAllocate(false);
  return 0;
}
