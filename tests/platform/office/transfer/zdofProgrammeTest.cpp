// Stands for the application in the update tests. Started with
//   --apres-mise-a-jour <mail script URL> <certificate file>
// it sends the notification of a restarted program once and ends; with
// anything else it ends at once.
#include <cstdio>
#include <cstring>

#include "platform/office/transfer/zdofMiseAJour.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[1], kzdofArgumentApresMiseAJour) != 0) return 0;
  TzdofTls tls;
  tls.AutoriteCertification = argv[3];
  try {
    zdofEnvoiMail(argv[2], tls, "programme@exemple.test", "developpeur@exemple.test", "DORIX DEZE - Mise à jour",
                  "machine/utilisateur : test");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  return 0;
}
