// The box interceptor of the dialog platform. An installed interceptor sees
// every message box and every file-save dialog just before it would show, and
// may answer it instead: then nothing shows. The program installs none; the
// testing library (testing/dlgtest.h) scripts boxes through it.
#pragma once

#include <optional>
#include <string>

#include "dlgplatform.h"

// How a file-save dialog was answered: a path, or cancelled.
struct DlgSaveAnswer {
    bool ok;           // false: cancelled
    std::string path;  // the file chosen, when ok
};

class DlgBoxInterceptor {
public:
    virtual ~DlgBoxInterceptor() = default;
    // A message box about to show; owner is the dialog it belongs to
    // (nullptr for none). Returns the box's answer (IDOK, IDNO, ...), or
    // nullopt to let it show.
    virtual std::optional<int> OnMessageBox(HWND owner, const char* text, const char* caption, UINT type) = 0;
    // The file-save dialog about to show, opened in folder. Returns its
    // answer, or nullopt to let it show.
    virtual std::optional<DlgSaveAnswer> OnSaveFile(const OPENFILENAME* ofn, const std::string& folder) = 0;
};

// Installs an interceptor (nullptr: none) and returns the previous one.
DlgBoxInterceptor* DlgSetBoxInterceptor(DlgBoxInterceptor* interceptor);
