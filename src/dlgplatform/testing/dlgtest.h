// Test API of the dialog platform (library dlgplatform_testing; the program
// links none of it). In scripted mode, through the box interceptor, no
// message box or file-save dialog is shown: each one takes the first
// expectation that fits, and one that nothing fits is recorded as
// unexpected, reported to the failure handler, and answered as if cancelled
// (so a test never hangs).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dlgplatform.h"

namespace dlgtest {

struct BoxRecord {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
    int answer;
    bool expected;
};

struct FileDialogRecord {
    HWND owner;
    std::string title;
    std::string offeredName;  // lpstrFile as passed in
    std::string folder;       // the folder the dialog opened in
    std::vector<std::string> filterNames;
    std::vector<std::string> filterPatterns;  // as given (before "*.*" becomes "*")
    DWORD flags;
    std::optional<std::string> answer;  // nullopt: cancelled
    bool expected;
};

// Scripted mode on (clears expectations and records) or off.
void BeginScript();
void EndScript();
bool Scripted();

// The next message box whose text is exactly `text` answers `answer`
// (IDOK, IDCANCEL, ...). `whileShown` runs first, inside the box, with the
// box's loop semantics (posted messages are dispatched around it).
void ExpectMessageBox(const std::string& text, int answer, std::function<void()> whileShown = {});
// The next file-save dialog answers `path` (a name without folder is taken
// in the folder the dialog opened in), or cancels with nullopt.
void ExpectSaveFile(std::optional<std::string> path, std::function<void()> whileShown = {});

// Expectations not used yet, as readable lines.
std::vector<std::string> PendingExpectations();
const std::vector<BoxRecord>& Boxes();
const std::vector<FileDialogRecord>& FileDialogs();
// Lines describing every box or dialog that no expectation fitted.
const std::vector<std::string>& Unexpected();

// Called with a description when an unexpected box or dialog appears (for
// example ADD_FAILURE in a GoogleTest program).
void SetFailureHandler(std::function<void(const std::string&)> handler);

// Handles pending input and repaints, then dispatches the queued messages,
// offering each to IsDialogMessage(dialog) first when dialog is given. Returns
// when the queue is empty (a pending quit stays pending).
void Pump(HWND dialog = nullptr);
// Pumps until pred() holds or timeoutMs pass; returns pred().
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 5000, HWND dialog = nullptr);
// The exit code of a pending quit message, if one is pending.
std::optional<int> PendingQuit();
// Clears a pending quit and the queue (between tests).
void ResetQueue();

// Inside network waits, the window system's input is let through on this
// clock's time, and what handling it costs is measured on it too, instead of
// the steady clock and the thread's processor time (empty: those again).
// Time-outs stay on the real clock.
void SetInputClock(std::function<std::chrono::steady_clock::time_point()> clock);

// Every dialog currently open (created and not destroyed).
std::vector<HWND> OpenDialogs();
// The innermost modal dialog running, or nullptr.
HWND ActiveModalDialog();

}  // namespace dlgtest
