// Program-wide state shared by the parts of the interface. The browser's own,
// the chosen server included, is a BROWSER_STATE that WinMain holds.
#include "keldar.h"

const char szAppName[] = "Keldar";

HINSTANCE hInst = nullptr;
