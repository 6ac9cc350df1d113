// The transfers; see zdofTransfert.h.
#include "platform/office/transfer/zdofTransfert.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace {

// curl_global_init must run once before any handle exists, and transfers may start on several
// worker threads, so call_once makes the later callers wait until the first has finished.
void InitCurl() {
  static std::once_flag une;
  std::call_once(une, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool CommencePar(const std::string& aTexte, std::string_view aDebut) {
  if (aTexte.size() < aDebut.size()) return false;
  for (size_t i = 0; i < aDebut.size(); ++i) {
    char c = aTexte[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != aDebut[i]) return false;
  }
  return true;
}

enum class TzdofSchema { Ftp, Https };

TzdofSchema Schema(const std::string& aUrl) {
  if (CommencePar(aUrl, "https://")) return TzdofSchema::Https;
  if (CommencePar(aUrl, "ftp://") || CommencePar(aUrl, "ftps://")) return TzdofSchema::Ftp;
  throw EzdofErreur(TzdofGenreErreur::Reglage,
                    "L'adresse « " + aUrl + " » n'est pas chiffrée : seules les adresses https://, ftp:// (avec TLS) "
                    "et ftps:// sont acceptées.");
}

// Owns one curl handle and the buffer curl writes its error text into. Prepare gives curl the
// address of that buffer, so a copy would share the handle and free it twice; copying is therefore
// deleted.
struct TzdofCurl {
  CURL* c = nullptr;
  char erreur[CURL_ERROR_SIZE] = {};
  TzdofCurl() {
    InitCurl();
    c = curl_easy_init();
    if (!c) throw EzdofErreur(TzdofGenreErreur::Reseau, "Impossible de préparer la connexion.");
  }
  ~TzdofCurl() { curl_easy_cleanup(c); }
  TzdofCurl(const TzdofCurl&) = delete;
  TzdofCurl& operator=(const TzdofCurl&) = delete;
};

// What RappelProgression needs during one transfer. Annule carries the user's cancellation out of
// the C callback, so that Execute can tell it from other failures.
struct TzdofEtatProgression {
  const TzdofProgression* Rappel = nullptr;
  bool Envoi = false;
  uint64_t Total = 0;
  bool Annule = false;
};

int RappelProgression(void* aEtat, curl_off_t aTotalRecu, curl_off_t aRecu, curl_off_t aTotalEnvoye,
                      curl_off_t aEnvoye) {
  auto* etat = static_cast<TzdofEtatProgression*>(aEtat);
  if (!etat->Rappel || !*etat->Rappel) return 0;
  uint64_t fait = uint64_t(etat->Envoi ? aEnvoye : aRecu);
  // An upload knows its size from the start. A download leaves Total at 0 and takes curl's figure,
  // which stays 0 while the server has not announced a length.
  uint64_t total = etat->Total ? etat->Total : uint64_t(etat->Envoi ? aTotalEnvoye : aTotalRecu);
  if (!(*etat->Rappel)(fait, total)) {
    etat->Annule = true;
    // Any value other than 0 makes curl stop with CURLE_ABORTED_BY_CALLBACK.
    return 1;
  }
  return 0;
}

// Sets the options common to all transfers. curl keeps the addresses of aCurl.erreur and aEtat, so
// both must live until curl_easy_perform has returned.
void Prepare(TzdofCurl& aCurl, const std::string& aUrl, const TzdofTls& aTls, TzdofEtatProgression& aEtat) {
  CURL* c = aCurl.c;
  curl_easy_setopt(c, CURLOPT_URL, aUrl.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, aCurl.erreur);
  // Without this, curl may use signals for its timeouts, which is unfit for a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to name the host of the URL; VERIFYPEER alone checks only
  // its chain.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
  if (!aTls.AutoriteCertification.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, aTls.AutoriteCertification.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, aTls.DelaiConnexion);
  // A connection that stalls for a minute is given up.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  // No redirection: an answer elsewhere would leave the verified host.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,ftp,ftps");
  // Progress is off by default in curl, and RappelProgression would then not be called, which
  // would also remove the means to cancel.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, RappelProgression);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &aEtat);
}

// Runs the request and turns a failure into the error of its kind.
void Execute(TzdofCurl& aCurl, const TzdofEtatProgression& aEtat, const std::string& aUrl,
             const std::string& aDepasse = {}) {
  CURLcode code = curl_easy_perform(aCurl.c);
  long statut = 0;
  curl_easy_getinfo(aCurl.c, CURLINFO_RESPONSE_CODE, &statut);
  // FAILONERROR is not set, so an HTTP 404 ends with CURLE_OK and only the status shows the
  // failure. A successful FTP reply such as 226 passes the same test.
  if (code == CURLE_OK && statut < 400) return;
  if (code == CURLE_ABORTED_BY_CALLBACK && aEtat.Annule)
    throw EzdofErreur(TzdofGenreErreur::Annule, "Transfert annulé.");
  // Ecrit refuses bytes past its limit by returning 0, which curl reports as a write error. Only
  // callers that give aDepasse get this Format error; an upload goes on to the general one below.
  if (code == CURLE_WRITE_ERROR && !aDepasse.empty()) throw EzdofErreur(TzdofGenreErreur::Format, aDepasse);
  // 530 is FTP's "not logged in"; 401 and 403 are the HTTP refusals.
  if (code == CURLE_LOGIN_DENIED || statut == 401 || statut == 403 || statut == 530)
    throw EzdofErreur(TzdofGenreErreur::Refus,
                      "Le serveur « " + aUrl + " » a refusé le compte (identifiant ou mot de passe).");
  std::string raison = aCurl.erreur[0] ? aCurl.erreur : curl_easy_strerror(code);
  if (code == CURLE_OK || code == CURLE_HTTP_RETURNED_ERROR) raison = "réponse " + std::to_string(statut);
  if (code == CURLE_READ_ERROR) throw EzdofErreur(TzdofGenreErreur::Fichier, "Lecture du fichier impossible : " + raison);
  throw EzdofErreur(TzdofGenreErreur::Reseau, "Échec de l'échange avec « " + aUrl + " » : " + raison);
}

// The result starts and ends with "/", ready for a file name. Empty segments vanish: "/web//a/"
// and "web/a" both give "/web/a/", and "" gives "/".
std::string DossierUrl(const std::string& aDossier) {
  // Each segment encoded, the separators kept.
  std::string resultat;
  size_t debut = 0;
  while (debut <= aDossier.size()) {
    size_t fin = aDossier.find('/', debut);
    if (fin == std::string::npos) fin = aDossier.size();
    std::string segment = aDossier.substr(debut, fin - debut);
    if (!segment.empty()) {
      if (segment == "." || segment == "..")
        throw EzdofErreur(TzdofGenreErreur::Reglage, "Dossier distant refusé : « " + aDossier + " ».");
      resultat += "/" + zdofEncodeValeur(segment);
    }
    debut = fin + 1;
  }
  return resultat + "/";
}

struct TzdofEcriture {
  std::string* Texte = nullptr;
  FILE* Fichier = nullptr;
  uint64_t Fait = 0;
  uint64_t Max = 0;
};

// Curl's write callback: a return other than the size received ends the transfer. The limit is
// tested before anything is stored, so a body of exactly Max bytes passes and one byte more fails.
size_t Ecrit(char* aOctets, size_t aTaille, size_t aNombre, void* aEtat) {
  auto* etat = static_cast<TzdofEcriture*>(aEtat);
  size_t n = aTaille * aNombre;
  if (etat->Fait + n > etat->Max) return 0;
  etat->Fait += n;
  if (etat->Texte) etat->Texte->append(aOctets, n);
  if (etat->Fichier && std::fwrite(aOctets, 1, n, etat->Fichier) != n) return 0;
  return n;
}

}  // namespace

std::string zdofEncodeValeur(std::string_view aValeur) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string resultat;
  resultat.reserve(aValeur.size() * 3);
  // The bytes are taken as unsigned so that c >> 4 stays within 0 to 15: "é" in UTF-8 is C3 A9 and
  // becomes "%C3%A9". Three characters a byte is the worst case reserved above.
  for (unsigned char c : aValeur) {
    const bool libre = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (libre) {
      resultat += char(c);
    } else {
      resultat += '%';
      resultat += kHex[c >> 4];
      resultat += kHex[c & 15];
    }
  }
  return resultat;
}

std::string zdofUrlMail(const std::string& aScript, std::string_view aExpediteur, std::string_view aDestinataire,
                        std::string_view aSujet, std::string_view aMessage) {
  return aScript + "?vexpediteur=" + zdofEncodeValeur(aExpediteur) + "&vadresse=" + zdofEncodeValeur(aDestinataire) +
         "&vsujet=" + zdofEncodeValeur(aSujet) + "&vmessage=" + zdofEncodeValeur(aMessage);
}

void zdofTeleverse(const TzdofCompte& aCompte, const std::string& aFichier, const std::string& aNomDistant,
                   const TzdofProgression& aProgression) {
  std::string serveur = aCompte.Serveur;
  while (!serveur.empty() && serveur.back() == '/') serveur.pop_back();
  const TzdofSchema schema = Schema(serveur);
  // The URL is quoted in error texts, so an account may not be part of it; it travels through the
  // USERNAME and PASSWORD options below.
  if (serveur.find('@') != std::string::npos)
    throw EzdofErreur(TzdofGenreErreur::Reglage, "L'adresse du serveur ne doit pas contenir de compte.");
  const std::string url = serveur + DossierUrl(aCompte.Dossier) + zdofEncodeValeur(aNomDistant);

  std::unique_ptr<FILE, int (*)(FILE*)> fichier(std::fopen(aFichier.c_str(), "rb"), std::fclose);
  struct stat etatFichier {};
  if (!fichier || fstat(fileno(fichier.get()), &etatFichier) != 0)
    throw EzdofErreur(TzdofGenreErreur::Fichier, "Impossible de lire « " + aFichier + " ».");
  const uint64_t taille = uint64_t(etatFichier.st_size);

  TzdofCurl curl;
  TzdofEtatProgression etat{&aProgression, true, taille, false};
  Prepare(curl, url, aCompte.Tls, etat);
  CURL* c = curl.c;
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  // With no read function set, curl reads this FILE* with fread.
  curl_easy_setopt(c, CURLOPT_READDATA, fichier.get());
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(taille));
  curl_easy_setopt(c, CURLOPT_USERNAME, aCompte.Utilisateur.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, aCompte.MotDePasse.c_str());
  curl_easy_setopt(c, CURLOPT_IPRESOLVE, long(CURL_IPRESOLVE_V4));
  if (schema == TzdofSchema::Ftp) {
    // TLS on the control and the data connections, or no transfer at all.
    curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    // The control connection stays encrypted after the login too.
    curl_easy_setopt(c, CURLOPT_FTP_SSL_CCC, long(CURLFTPSSL_CCC_NONE));
    // Binary mode: a text transfer could alter line ends and damage the file.
    curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(c, CURLOPT_FTP_USE_EPSV, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 0L);
  }
  std::string reponse;
  TzdofEcriture ecriture{&reponse, nullptr, 0, 64 * 1024};
  // Without a write function curl would print the server's answer on standard output.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Ecrit);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ecriture);
  Execute(curl, etat, url);
  // The transfer is already complete here, so a false from this last call cancels nothing.
  if (aProgression) aProgression(taille, taille);
}

std::string zdofLitUrl(const std::string& aUrl, const TzdofTls& aTls, uint64_t aTailleMax, long aDelaiTotal) {
  if (Schema(aUrl) != TzdofSchema::Https)
    throw EzdofErreur(TzdofGenreErreur::Reglage, "L'adresse « " + aUrl + " » doit commencer par https://.");
  TzdofCurl curl;
  TzdofProgression aucune;
  // The empty callback makes RappelProgression return at once, so this read cannot be cancelled.
  TzdofEtatProgression etat{&aucune, false, 0, false};
  Prepare(curl, aUrl, aTls, etat);
  std::string texte;
  TzdofEcriture ecriture{&texte, nullptr, 0, aTailleMax};
  curl_easy_setopt(curl.c, CURLOPT_WRITEFUNCTION, Ecrit);
  curl_easy_setopt(curl.c, CURLOPT_WRITEDATA, &ecriture);
  // With 0 there is no limit on the whole time; the connection and stall limits of Prepare still
  // hold.
  if (aDelaiTotal > 0) curl_easy_setopt(curl.c, CURLOPT_TIMEOUT, aDelaiTotal);
  Execute(curl, etat, aUrl, "La réponse de « " + aUrl + " » est trop longue.");
  return texte;
}

void zdofTelecharge(const std::string& aUrl, const TzdofTls& aTls, const std::string& aFichier, uint64_t aTailleMax,
                    const TzdofProgression& aProgression) {
  if (Schema(aUrl) != TzdofSchema::Https)
    throw EzdofErreur(TzdofGenreErreur::Reglage, "L'adresse « " + aUrl + " » doit commencer par https://.");
  // The "x" makes fopen fail when the name already exists, so an existing file is never
  // overwritten.
  std::unique_ptr<FILE, int (*)(FILE*)> fichier(std::fopen(aFichier.c_str(), "wbx"), std::fclose);
  if (!fichier) throw EzdofErreur(TzdofGenreErreur::Fichier, "Impossible de créer « " + aFichier + " ».");
  TzdofCurl curl;
  TzdofEtatProgression etat{&aProgression, false, 0, false};
  Prepare(curl, aUrl, aTls, etat);
  TzdofEcriture ecriture{nullptr, fichier.get(), 0, aTailleMax};
  curl_easy_setopt(curl.c, CURLOPT_WRITEFUNCTION, Ecrit);
  curl_easy_setopt(curl.c, CURLOPT_WRITEDATA, &ecriture);
  Execute(curl, etat, aUrl, "Le fichier « " + aUrl + " » est plus long qu'annoncé.");
  // fflush hands the stdio buffer to the kernel and fsync then forces it to disk; in the other
  // order the last bytes could be missed. A full disk may show only here.
  if (std::fflush(fichier.get()) != 0 || fsync(fileno(fichier.get())) != 0)
    throw EzdofErreur(TzdofGenreErreur::Fichier, "Impossible d'écrire « " + aFichier + " » (disque plein ?).");
}

std::string zdofEnvoiMail(const std::string& aScript, const TzdofTls& aTls, std::string_view aExpediteur,
                          std::string_view aDestinataire, std::string_view aSujet, std::string_view aMessage) {
  // The answer is limited to 64 KiB and the whole exchange to 30 seconds.
  return zdofLitUrl(zdofUrlMail(aScript, aExpediteur, aDestinataire, aSujet, aMessage), aTls, 64 * 1024, 30);
}
