// The transfers of the application, all over TLS with the peer verified:
// - the upload of the archive, by FTP with TLS required on both the control
//   and the data connection ("ftp://" with explicit TLS, or "ftps://"), or
//   by an HTTPS PUT ("https://"); the account goes to the server only
//   inside TLS, and a plain address is refused before anything is sent;
// - the notification: a GET of the web host's mail script whose query
//   values are all percent-encoded (only the unreserved characters of
//   RFC 3986 pass as they are), so a value holding "&vadresse=" stays one
//   value and cannot change the recipient;
// - reads and downloads over HTTPS for the web update.
// Every call is blocking and meant for a worker thread; progress comes back
// through a callback, which also cancels by returning false. Texts of
// errors never hold the password (credentials never go into a URL).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/office/transfer/zdofErreur.h"

struct TzdofTls {
  // A file of trusted certificates (PEM) in place of the system's store;
  // "" for the system's store.
  std::string AutoriteCertification;
  // Seconds allowed to connect.
  long DelaiConnexion = 20;
};

struct TzdofCompte {
  // "ftp://host[:port]", "ftps://host[:port]" or "https://host[:port]".
  std::string Serveur;
  std::string Utilisateur;
  std::string MotDePasse;
  // The remote folder ("/web/DorixRara").
  std::string Dossier;
  TzdofTls Tls;
};

// Bytes done and bytes in all (0 when unknown); false cancels.
using TzdofProgression = std::function<bool(uint64_t aFait, uint64_t aTotal)>;

// aValeur with every byte outside A-Z a-z 0-9 "-._~" as %XX (upper case).
std::string zdofEncodeValeur(std::string_view aValeur);

// The notification URL: aScript + "?vexpediteur=" ... "&vmessage=", every
// value encoded.
std::string zdofUrlMail(const std::string& aScript, std::string_view aExpediteur, std::string_view aDestinataire,
                        std::string_view aSujet, std::string_view aMessage);

// Uploads aFichier as aNomDistant into the account's folder (replacing a
// file of that name). The callback's last call reports the whole size.
// Raises EzdofErreur: Reglage for an address that is not TLS, Refus for a
// refused account, Annule, Fichier, Reseau.
void zdofTeleverse(const TzdofCompte& aCompte, const std::string& aFichier, const std::string& aNomDistant,
                   const TzdofProgression& aProgression = {});

// GETs an https URL and gives back the body (at most aTailleMax bytes, a
// longer body fails). A status of 400 or more fails.
std::string zdofLitUrl(const std::string& aUrl, const TzdofTls& aTls, uint64_t aTailleMax,
                       long aDelaiTotal = 0);

// GETs an https URL into aFichier (made anew), at most aTailleMax bytes.
void zdofTelecharge(const std::string& aUrl, const TzdofTls& aTls, const std::string& aFichier, uint64_t aTailleMax,
                    const TzdofProgression& aProgression = {});

// Sends the notification through the mail script (an https URL) and gives
// back the server's answer.
std::string zdofEnvoiMail(const std::string& aScript, const TzdofTls& aTls, std::string_view aExpediteur,
                          std::string_view aDestinataire, std::string_view aSujet, std::string_view aMessage);
