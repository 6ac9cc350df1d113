// The bytes a second start sends to the running instance: its command line.
// Layout (little-endian): a 32-bit payload length, then the payload made of
// a 32-bit argument count and, per argument, a 32-bit length and that many
// UTF-8 bytes. The payload is capped (kTrameMax) and every length is checked
// against what is left before anything is copied: the peer is another
// process and its bytes are not trusted. No Qt, so the fuzz target can take
// this unit alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr std::size_t kTrameMax = 64 * 1024;
inline constexpr std::size_t kTrameEntete = 4;

// The whole frame (header included); nullopt when it would exceed kTrameMax.
std::optional<std::string> zdcgCodeTrame(const std::vector<std::string>& aArguments);

// The payload length announced by a header of kTrameEntete bytes, or nullopt
// when it is above kTrameMax.
std::optional<std::size_t> zdcgLongueurTrame(const unsigned char* aEntete);

// The arguments of a payload (header removed); nullopt when it is malformed
// (a length past the end, bytes left over).
std::optional<std::vector<std::string>> zdcgDecodeCharge(const unsigned char* aData, std::size_t aTaille);
