// What Keldar remembers from one run to the next: the check boxes' states and
// the last site connected to. Kept apart from the host list, which is the
// user's own and never written.
//
// One file, $XDG_STATE_HOME/keldar/state (by default
// ~/.local/state/keldar/state), of lines KEY=VALUE. Every call reads the file
// afresh and every change rewrites it whole under a temporary name, so two
// Keldars never leave a torn file and nothing is cached between calls.
#pragma once

#include <cstddef>
#include <string>

// The state file's path; empty when neither XDG_STATE_HOME nor HOME gives an
// absolute folder.
std::string STATE_FilePath();

// Copies the value of lpszKey into lpszValue (at most nValue - 1 bytes and a
// NUL). False, with lpszValue empty, when the key is not there, the file
// cannot be read or the value does not fit.
bool STATE_GetText(const char* lpszKey, char* lpszValue, size_t nValue);

// Sets lpszKey to lpszValue, keeping every other line of the file. False when
// the key or value cannot be stored (a key with '=' or a line break, a value
// with a line break) or the file cannot be written.
bool STATE_SetText(const char* lpszKey, const char* lpszValue);

// A flag stored as "1" or "0"; bDefault when it is missing or not a flag.
bool STATE_GetFlag(const char* lpszKey, bool bDefault);
bool STATE_SetFlag(const char* lpszKey, bool bValue);
