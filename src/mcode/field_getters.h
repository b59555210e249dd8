// The five getters that hand the Mcode, or one field of it, to a caller's buffer.
//
// Each reads both texts through ReadBothMcodes (its status, -97, -96, -109, -111 or -110, is
// returned unchanged and the buffer is left untouched), then compares the capacity (UTF-16
// units, the NUL included, signed) with the getter's fixed minimum (-103, buffer untouched),
// then writes exactly the field's characters and one NUL. The read comes first, so a read
// failure is reported even when the capacity is too small as well.
//
//   getter               text   characters      minimum capacity
//   GetPcode             clear  0 to 3          5
//   GetHWMcode           clear  4 to 11         9
//   GetDecryptedSWMcode  clear  12 to 23        13
//   GetEncryptedMcode    raw    all 28          29
//   GetDecryptedMcode    clear  all 24          25
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace klv {

Status GetPcode(Platform& platform, Unit* buffer, std::int32_t capacity);
Status GetHWMcode(Platform& platform, Unit* buffer, std::int32_t capacity);
Status GetDecryptedSWMcode(Platform& platform, Unit* buffer, std::int32_t capacity);
Status GetEncryptedMcode(Platform& platform, Unit* buffer, std::int32_t capacity);
Status GetDecryptedMcode(Platform& platform, Unit* buffer, std::int32_t capacity);

}  // namespace klv
