// Resources of the program beyond the templates.
#pragma once

#include <QIcon>

// Draws the icon "Interact" (two panes, the tree and its files, and a
// download arrow) at the given size.
QIcon MakeInteractIcon();
// Registers "Interact" with the dialog platform and makes it every window's icon.
void RegisterInteractIcon();
