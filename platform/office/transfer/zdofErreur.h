// The one failure of the office transfers: a kind the caller can act on
// (a refused login is not a network failure) and a French text for the
// user. Texts never hold a password: URLs are given without credentials.
#pragma once

#include <stdexcept>
#include <string>

enum class TzdofGenreErreur {
  Fichier,     // reading or writing a local file
  Reseau,      // no connection, time-out, TLS failure, server error
  Refus,       // the server refused the account
  Annule,      // the user (or the program closing) cancelled
  Reglage,     // an address that would not be safe, a missing setting
  Format,      // a description that cannot be read
  Signature,   // a description not signed by the built-in key
  Empreinte,   // a downloaded file that is not the one described
};

class EzdofErreur : public std::runtime_error {
 public:
  EzdofErreur(TzdofGenreErreur aGenre, const std::string& aTexte) : std::runtime_error(aTexte), eGenre(aGenre) {}
  TzdofGenreErreur Genre() const { return eGenre; }

 private:
  TzdofGenreErreur eGenre;
};
