// The executable: the application object around the program's WinMain.
#include "keldar.h"

int main(int argc, char** argv) { return DlgRunApplication(argc, argv, WinMain); }
