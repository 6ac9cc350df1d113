// Frame of a second start's command line; see zdcgTrameCommande.h.
#include "app/forms/zdcgTrameCommande.h"

#include <cstring>

namespace {

// Turns a list of arguments into one length-prefixed frame and back. The sender calls
// zdcgCodeTrame; the receiver gets the payload size from zdcgLongueurTrame, waits for that many
// bytes, then passes them without the header to zdcgDecodeCharge.
void Ecrit32(std::string& aSortie, uint32_t aValeur) {
  for (int i = 0; i < 4; ++i) aSortie.push_back(static_cast<char>((aValeur >> (8 * i)) & 0xFF));
}

uint32_t Lit32(const unsigned char* aOctets) {
  // Widened before the shift: a byte of 0x80 or more, promoted to int, would reach the sign bit at
  // 24.
  return uint32_t(aOctets[0]) | uint32_t(aOctets[1]) << 8 | uint32_t(aOctets[2]) << 16 | uint32_t(aOctets[3]) << 24;
}

}  // namespace

std::optional<std::string> zdcgCodeTrame(const std::vector<std::string>& aArguments) {
  // Starts at 4 for the count field. For "ab" and "c" the payload is 4 + 6 + 5 = 15 bytes, the
  // frame 19.
  std::size_t charge = 4;
  for (const std::string& argument : aArguments) {
    charge += 4 + argument.size();
    if (charge > kTrameMax) return std::nullopt;
  }
  std::string trame;
  trame.reserve(kTrameEntete + charge);
  Ecrit32(trame, static_cast<uint32_t>(charge));
  Ecrit32(trame, static_cast<uint32_t>(aArguments.size()));
  for (const std::string& argument : aArguments) {
    Ecrit32(trame, static_cast<uint32_t>(argument.size()));
    trame += argument;
  }
  return trame;
}

std::optional<std::size_t> zdcgLongueurTrame(const unsigned char* aEntete) {
  uint32_t longueur = Lit32(aEntete);
  if (longueur > kTrameMax) return std::nullopt;
  return longueur;
}

std::optional<std::vector<std::string>> zdcgDecodeCharge(const unsigned char* aData, std::size_t aTaille) {
  if (aTaille < 4 || aTaille > kTrameMax) return std::nullopt;
  std::size_t reste = aTaille - 4;
  uint32_t nombre = Lit32(aData);
  // Each argument takes at least its 4-byte length: a count beyond that is a lie.
  if (nombre > reste / 4) return std::nullopt;
  const unsigned char* p = aData + 4;
  std::vector<std::string> arguments;
  // The checks above keep this reservation to at most 16383 entries.
  arguments.reserve(nombre);
  for (uint32_t i = 0; i < nombre; ++i) {
    if (reste < 4) return std::nullopt;
    uint32_t longueur = Lit32(p);
    p += 4;
    reste -= 4;
    // Compared with what is left, so neither p nor the unsigned reste can run past its end.
    if (longueur > reste) return std::nullopt;
    arguments.emplace_back(reinterpret_cast<const char*>(p), longueur);
    p += longueur;
    reste -= longueur;
  }
  if (reste != 0) return std::nullopt;
  return arguments;
}
