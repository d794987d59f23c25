// The program's name, the caption of every message box. Nothing else of the
// interface is program-wide: the browser's state is a BROWSER_STATE that
// WinMain holds, and the instance is asked of the window at hand.
#include "keldar.h"

const char szAppName[] = "Keldar";
