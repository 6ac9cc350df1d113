// The program's entry: everything happens in zdcgLanceProgramme, so that
// tests run the same start-up.
#include "app/forms/zdcgProgramme.h"

int main(int argc, char** argv) { return zdcgLanceProgramme(argc, argv); }
