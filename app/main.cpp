// The program's entry: everything happens in zdcgLanceProgramme, so that
// tests run the same start-up.
#include "app/forms/EnvoiBase.h"
#include "app/forms/zdcgProgramme.h"

int main(int argc, char** argv) {
  const int statut = zdcgLanceProgramme(argc, argv);
  // After an update, the new version starts once this one has let go of
  // the single-instance guard.
  zdcgRelanceSiDemandee();
  return statut;
}
