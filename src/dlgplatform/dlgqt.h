// The Qt side of the dialog platform: the widgets behind handles, icons, and
// rendering a dialog to an image. For the program's set-up and for tests;
// dialog procedures do not need it.
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>
#include <QWidget>

#include "dlgplatform.h"

// The widget behind a dialog or control handle (nullptr when it is gone), and
// the handle of a widget made by this platform (nullptr for others).
QWidget* DlgWidget(HWND hWnd);
QWidget* DlgItemWidget(HWND hDlg, int nIDDlgItem);
HWND DlgHandle(const QWidget* widget);

// Registers an icon for LoadIcon. The icon named by DlgSetWindowIcon is
// carried by every window of the program (dialogs, message boxes, the
// file-save dialog).
void DlgRegisterIcon(const char* szName, const QIcon& icon);
void DlgSetWindowIcon(const char* szName);

// Renders a dialog as it stands (laid out, with its current texts and
// states) into an image.
QImage DlgRenderWindow(HWND hWnd);

// The text shown for bytes kept by the controls: UTF-8 when valid, else
// each byte as a Latin-1 character.
QString DlgDisplayText(const char* szText);
QString DlgDisplayText(const char* lpText, std::size_t cbText);
// The same text as one line that reads left to right as given: control
// characters and the marks that reorder text show as visible escapes
// ("\n", "\x1b", "\u202e"). For the items of lists, which hold names
// from outside as they came.
QString DlgDisplayLine(const char* lpText, std::size_t cbText);
