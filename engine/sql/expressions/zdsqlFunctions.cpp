// The built-in scalar functions; see zdsqlFunctions.h.
#include "engine/sql/expressions/zdsqlFunctions.h"

#include "engine/base/zdllException.h"
#include "engine/base/zdllUtils.h"
#include "platform/os/zdosRandom.h"

std::u16string zdSqlNewGuidText() {
  TzdGUID guid{};
  if (!zdosRandomBytes(&guid, sizeof(guid))) {
    throw zdOSErrorException<EzdSqlException>(0, std::u16string_view(u"NEWGUID"));
  }
  // Version 4 (random) and the variant 10.
  guid.D3 = static_cast<uint16_t>((guid.D3 & 0x0FFF) | 0x4000);
  guid.D4[0] = static_cast<uint8_t>((guid.D4[0] & 0x3F) | 0x80);
  return zdGUIDToStr(guid);
}
