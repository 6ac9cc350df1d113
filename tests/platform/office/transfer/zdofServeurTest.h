// A test's own HTTPS server on 127.0.0.1 (zdofServeurTest.py): a
// certificate made for it with the openssl program, trusted through the
// transfers' certificate setting; a folder for what it receives
// ("depot/", "mails.txt") and what it serves ("www/"). Started by the
// constructor, stopped by the destructor.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// Runs a python3 child process as the HTTPS peer of a test. The constructor makes the certificate
// and folders, spawns the child with its standard output on a pipe, and blocks until the child
// prints its port on one line; Url() is built from that port. After that, parent and child
// exchange data through the folder: Ecrit can place files to serve, while Lit and Mails read what
// arrived.
extern char** environ;

class TzdofServeurTest {
 public:
  // aDossier: an empty folder of the test's own.
  TzdofServeurTest(const std::string& aDossier, const std::string& aCompte = "envoi:motdepasse")
      : sDossier(aDossier) {
    // Clients connect by IP address, so the certificate needs the IP in subjectAltName to match.
    // The -nodes option leaves the key unencrypted, so nothing asks for a passphrase.
    const std::string commande = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                                 "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                 aDossier + "/cle.pem' -out '" + aDossier + "/certificat.pem' 2>/dev/null";
    if (std::system(commande.c_str()) != 0) throw std::runtime_error("openssl req failed");
    std::system(("mkdir -p '" + aDossier + "/www' '" + aDossier + "/depot'").c_str());
    int tube[2];
    if (pipe(tube) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, which is how its port reaches
    // the parent.
    posix_spawn_file_actions_adddup2(&actions, tube[1], 1);
    posix_spawn_file_actions_addclose(&actions, tube[0]);
    std::vector<std::string> mots{ZD_PYTHON3, ZD_SERVEUR_TEST_PY, aDossier + "/certificat.pem", aDossier + "/cle.pem",
                                  aDossier, aCompte};
    std::vector<char*> argv;
    for (auto& mot : mots) argv.push_back(mot.data());
    argv.push_back(nullptr);
    int code = posix_spawn(&sPid, ZD_PYTHON3, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end, or the read loop below would never see end of file
    // if the child ended without printing a line.
    close(tube[1]);
    if (code != 0) {
      close(tube[0]);
      throw std::runtime_error("python3 could not start");
    }
    std::string ligne;
    char c = 0;
    while (read(tube[0], &c, 1) == 1 && c != '\n') ligne += c;
    close(tube[0]);
    // An empty or non-numeric line gives 0, so a child that ended early is caught by the check
    // below.
    sPort = std::atoi(ligne.c_str());
    if (sPort <= 0) throw std::runtime_error("the test server did not start");
  }
  ~TzdofServeurTest() {
    kill(sPid, SIGTERM);
    int statut = 0;
    // Waiting reaps the child, so it no longer uses the folder once the destructor returns.
    waitpid(sPid, &statut, 0);
  }
  // A copy would signal and wait for the same process twice.
  TzdofServeurTest(const TzdofServeurTest&) = delete;
  TzdofServeurTest& operator=(const TzdofServeurTest&) = delete;

  std::string Url() const { return "https://127.0.0.1:" + std::to_string(sPort); }
  std::string Certificat() const { return sDossier + "/certificat.pem"; }
  std::string Dossier() const { return sDossier; }
  // The request targets the mail script received, one a line.
  std::vector<std::string> Mails() const {
    std::ifstream fichier(sDossier + "/mails.txt");
    std::vector<std::string> lignes;
    for (std::string ligne; std::getline(fichier, ligne);) lignes.push_back(ligne);
    return lignes;
  }
  static std::string Lit(const std::string& aChemin) {
    std::ifstream fichier(aChemin, std::ios::binary);
    std::ostringstream texte;
    texte << fichier.rdbuf();
    return texte.str();
  }
  static void Ecrit(const std::string& aChemin, const std::string& aOctets) {
    std::ofstream fichier(aChemin, std::ios::binary | std::ios::trunc);
    fichier << aOctets;
  }

 private:
  std::string sDossier;
  pid_t sPid = 0;
  int sPort = 0;
};
