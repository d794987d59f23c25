// Message boxes and the file-save dialog, each offered to the installed box
// interceptor before it shows.
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <unistd.h>

#include <optional>

#include "dlgintercept.h"
#include "dlgprivate.h"
#include "dlgqt.h"
#include "printdebug.h"

using namespace dlgi;

namespace {

// Carries message box and save dialog calls over to Qt dialogs, each shown and then waited for in
// ModalLoop until its finished signal sets a flag. The interceptor is asked first, and when it
// answers no widget is made. Windows are disabled while a dialog is up and looked up again by
// handle after the wait, since they may be gone by then. GetSaveFileName repeats AskSaveFile until
// a path is accepted or the user gives up; its question about replacing a file is itself a
// MessageBox, so the interceptor gets that too.
DlgBoxInterceptor* g_interceptor = nullptr;

// Encodes a name the way Qt encodes file names, so that the result can go straight to access and
// chdir.
std::string Bytes(const QString& s) {
    QByteArray b = QFile::encodeName(s);
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

}  // namespace

// The answer of a box that ends with no button clicked. A yes/no box has no Cancel button, so
// there it is IDNO; an OK box can only say IDOK.
int dlgi::CancelAnswer(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OK: return IDOK;
        case MB_YESNO: return IDNO;
        default: return IDCANCEL;
    }
}

// Returns the previous interceptor so that the caller can put it back; nullptr turns interception
// off. The object is not owned here and must outlive its installation.
DlgBoxInterceptor* DlgSetBoxInterceptor(DlgBoxInterceptor* interceptor) {
    DlgBoxInterceptor* old = g_interceptor;
    g_interceptor = interceptor;
    return old;
}

// ---------------------------------------------------------------------------
// Message boxes

namespace {

// A control stands for the dialog it belongs to. A dead handle gives nullptr, which leaves the box
// without a parent.
QWidget* OwnerWidget(HWND h) {
    Window* w = Live(h);
    if (w && !w->isDialog) w = w->dialog;
    return w ? w->widget.data() : nullptr;
}

}  // namespace

int MessageBox(HWND hOwner, LPCSTR lpszText, LPCSTR lpszCaption, UINT uType) {
    if (!EnsureInit()) return 0;
    // From here on hOwner is a live dialog or null. A control is replaced by its dialog and a dead
    // handle counts as no owner, so the interceptor sees the same owner that the box would use.
    if (Window* o = Live(hOwner); o && !o->isDialog) hOwner = o->dialog->handle;
    if (!Live(hOwner)) hOwner = nullptr;
    if (g_interceptor)
        if (std::optional<int> answer = g_interceptor->OnMessageBox(hOwner, lpszText, lpszCaption, uType))
            return *answer;

    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (uType & MB_ICONMASK) {
        case MB_ICONSTOP: icon = QMessageBox::Critical; break;
        case MB_ICONQUESTION: icon = QMessageBox::Question; break;
        case MB_ICONEXCLAMATION: icon = QMessageBox::Warning; break;
        case MB_ICONINFORMATION: icon = QMessageBox::Information; break;
        default: break;
    }
    // These defaults serve MB_OK and every type without a case below: a single OK button, which is
    // also what Escape gives.
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton escape = QMessageBox::Ok;
    switch (uType & MB_TYPEMASK) {
        case MB_OKCANCEL:
            buttons = QMessageBox::Ok | QMessageBox::Cancel;
            escape = QMessageBox::Cancel;
            break;
        case MB_RETRYCANCEL:
            buttons = QMessageBox::Retry | QMessageBox::Cancel;
            escape = QMessageBox::Cancel;
            break;
        case MB_YESNO:
            buttons = QMessageBox::Yes | QMessageBox::No;
            escape = QMessageBox::No;
            break;
        default: break;
    }
    QWidget* ownerWidget = OwnerWidget(hOwner);
    auto* box = new QMessageBox(icon, DlgDisplayText(lpszCaption), DlgDisplayText(lpszText), buttons, ownerWidget);
    // Left to itself, Qt guesses the format, and a text that happens to look like markup would be
    // rendered instead of shown as written.
    box->setTextFormat(Qt::PlainText);
    // Escape then gives the same result as CancelAnswer: for MB_YESNO it presses No, so both lead
    // to IDNO.
    box->setEscapeButton(escape);
    // The first button is the default one, as on the old platform.
    if (QAbstractButton* first = box->buttons().isEmpty()
                                     ? nullptr
                                     : box->button((uType & MB_TYPEMASK) == MB_RETRYCANCEL ? QMessageBox::Retry
                                                   : (uType & MB_TYPEMASK) == MB_YESNO     ? QMessageBox::Yes
                                                                                           : QMessageBox::Ok))
        box->setDefaultButton(static_cast<QPushButton*>(first));
    box->setWindowIcon(QApplication::windowIcon());
    // With an owner only the owner is blocked; without one, every window of
    // the program, so that no command can arrive beneath the box.
    box->setWindowModality(ownerWidget ? Qt::WindowModal : Qt::ApplicationModal);
    // The windows this box blocks: its owner, or every dialog of the program.
    std::vector<HWND> blocked;
    if (hOwner) {
        blocked.push_back(hOwner);
    } else {
        for (HWND d : OpenDialogs()) blocked.push_back(d);
    }
    // Only windows for which SetDialogEnabled returned true are enabled again later; the others
    // stay as they were. Handles are kept rather than pointers because a dialog can be destroyed
    // while the loop runs.
    std::vector<HWND> reenable;
    for (HWND b : blocked)
        if (Window* w = Live(b); w && SetDialogEnabled(w, false)) reenable.push_back(b);

    bool done = false;
    // The lambda writes to a local of this call. WakeWaiters follows the flag, so that the loop
    // finds it set when it tests its condition again.
    QObject::connect(box, &QMessageBox::finished, box, [&done] {
        done = true;
        WakeWaiters();
    });
    box->show();
    box->activateWindow();
    ModalLoop(nullptr, [&done] { return done; });
    // The loop may come back without the box having finished. Then no button counts as clicked and
    // the cancel answer stands.
    QAbstractButton* clicked = done ? box->clickedButton() : nullptr;
    int result = CancelAnswer(uType);
    if (clicked) {
        switch (box->standardButton(clicked)) {
            case QMessageBox::Ok: result = IDOK; break;
            case QMessageBox::Cancel: result = IDCANCEL; break;
            case QMessageBox::Retry: result = IDRETRY; break;
            case QMessageBox::Yes: result = IDYES; break;
            case QMessageBox::No: result = IDNO; break;
            default: break;
        }
    }
    // The windows are enabled before the box is hidden and the owner activated, so that the owner
    // can take input as soon as it comes to the front.
    for (HWND b : reenable)
        if (Window* w = Live(b)) SetDialogEnabled(w, true);
    box->hide();
    box->deleteLater();
    if (Window* owner = Live(hOwner)) ActivateDialog(owner);
    return result;
}

// ---------------------------------------------------------------------------
// File-save dialog

namespace {

struct Filter {
    QString name;
    QStringList patterns;
};

// Reads pairs of NUL-terminated strings, a name and then its patterns, up to an empty name.
// "Text", "*.txt;*.doc", "" gives one filter named Text with two patterns. A null list gives no
// filters; a name must always be followed by its pattern string, even an empty one.
std::vector<Filter> ParseFilters(const char* list) {
    std::vector<Filter> v;
    for (const char* p = list; p && *p;) {
        std::string name = p;
        p += name.size() + 1;
        std::string pattern = p;
        p += pattern.size() + 1;
        Filter f;
        f.name = DlgDisplayText(name.c_str());
        for (const QString& one : DlgDisplayText(pattern.c_str()).split(';', Qt::SkipEmptyParts)) {
            QString t = one.trimmed();
            // "*.*" stood for every file; here a name need not have a dot.
            f.patterns << (t == QStringLiteral("*.*") ? QStringLiteral("*") : t);
        }
        // A filter with no pattern would match nothing, so it shows every file.
        if (f.patterns.isEmpty()) f.patterns << QStringLiteral("*");
        v.push_back(f);
        if (!*p) break;
    }
    return v;
}

// Tests existence only, not whether the file can be written; a folder of that name counts too.
bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// "/tmp/a.txt" gives "/tmp", "/a.txt" gives "/" and "a.txt" gives ".", so the result is never
// empty.
std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Gives the chosen path, or nullopt when the user cancels. An interceptor's path is returned as it
// is, and the checks in GetSaveFileName then apply to it as well.
std::optional<std::string> AskSaveFile(OPENFILENAME* ofn, const std::string& folder, const std::string& offered) {
    if (g_interceptor)
        if (std::optional<DlgSaveAnswer> answer = g_interceptor->OnSaveFile(ofn, folder))
            return answer->ok ? std::optional<std::string>(answer->path) : std::nullopt;

    QFileDialog dlg(OwnerWidget(ofn->hwndOwner), DlgDisplayText(ofn->lpstrTitle ? ofn->lpstrTitle : "Save As"),
                    DlgDisplayText(folder.c_str()));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setOption(QFileDialog::DontConfirmOverwrite);  // confirmed below, as a box of our own
    dlg.setOption(QFileDialog::HideNameFilterDetails);
    QStringList names;
    for (const Filter& f : ParseFilters(ofn->lpstrFilter)) {
        // The name is shown as given; the patterns follow it in brackets,
        // which the dialog hides.
        names << f.name + QStringLiteral(" (") + f.patterns.join(' ') + QStringLiteral(")");
    }
    if (names.isEmpty()) names << QStringLiteral("* (*)");
    dlg.setNameFilters(names);
    // nFilterIndex counts from 1, and 0 also picks the first filter. With two filters, 3 becomes
    // index 2, which is out of range, and the dialog keeps its own choice.
    DWORD index = ofn->nFilterIndex ? ofn->nFilterIndex - 1 : 0;
    if (index < static_cast<DWORD>(names.size())) dlg.selectNameFilter(names[static_cast<int>(index)]);
    if (!offered.empty()) dlg.selectFile(DlgDisplayText(offered.c_str()));
    dlg.setWindowModality(Qt::WindowModal);
    Window* owner = Live(ofn->hwndOwner);
    bool ownerWasEnabled = owner ? SetDialogEnabled(owner, false) : false;
    bool done = false;
    QObject::connect(&dlg, &QDialog::finished, &dlg, [&done] {
        done = true;
        WakeWaiters();
    });
    dlg.show();
    ModalLoop(nullptr, [&done] { return done; });
    // The owner is looked up afresh for each step, as it may have been destroyed during the loop
    // or by the step before.
    if ((owner = Live(ofn->hwndOwner)) && ownerWasEnabled) SetDialogEnabled(owner, true);
    if ((owner = Live(ofn->hwndOwner))) ActivateDialog(owner);
    if (dlg.result() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
    return Bytes(dlg.selectedFiles().first());
}

}  // namespace

BOOL DlgAskReplace(HWND hOwner, const char* szPath, const char* szTitle) {
    // The line break is the question's own; the name shows on one line.
    const std::string path = szPath ? szPath : "";
    // Room for four characters per byte of the path and the closing NUL: a path of 10 bytes gets
    // 41.
    std::vector<char> shown(4 * path.size() + 1);
    EscapeText(shown.data(), shown.size(), path.data(), path.size(), EscapeRead::kLatin1);
    const std::string q = std::string(shown.data()) + " already exists.\nDo you want to replace it?";
    // Anything but Yes counts as a refusal, including Escape and the 0 that MessageBox returns
    // when it cannot start.
    return MessageBox(hOwner, q.c_str(), szTitle, MB_YESNO | MB_ICONEXCLAMATION) == IDYES;
}

// On FALSE the caller's buffers and offsets are left untouched; they are written only once a path
// has passed all the checks.
BOOL GetSaveFileName(OPENFILENAME* lpofn) {
    if (!lpofn || !lpofn->lpstrFile || lpofn->nMaxFile == 0 || !EnsureInit()) return FALSE;
    std::string offered(lpofn->lpstrFile, BoundedLength(lpofn->lpstrFile, lpofn->nMaxFile));
    std::string folder;
    if (lpofn->lpstrInitialDir && *lpofn->lpstrInitialDir) {
        folder = lpofn->lpstrInitialDir;
    } else {
        char cwd[4096];
        folder = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
    }
    // A folder in the offered name outranks lpstrInitialDir: "/tmp/a.txt" opens in "/tmp" and
    // offers "a.txt".
    if (offered.find('/') != std::string::npos) {
        folder = FolderOf(offered);
        offered = offered.substr(offered.rfind('/') + 1);
    }
    for (;;) {
        std::optional<std::string> chosen = AskSaveFile(lpofn, folder, offered);
        if (!chosen) return FALSE;
        std::string path = *chosen;
        if ((lpofn->Flags & OFN_OVERWRITEPROMPT) && FileExists(path)) {
            if (!DlgAskReplace(lpofn->hwndOwner, path.c_str(), lpofn->lpstrTitle ? lpofn->lpstrTitle : "Save As")) {
                // Back to the dialog, in the folder of the refused file.
                folder = FolderOf(path);
                offered = path.substr(path.rfind('/') + 1);
                continue;
            }
        }
        // The NUL needs room too: with nMaxFile 260, a path of 259 bytes fits and one of 260 does
        // not. It is refused rather than cut, since a cut path would name another file.
        if (path.size() + 1 > lpofn->nMaxFile) {
            _PRINTDEBUG("GetSaveFileName: The path chosen does not fit\n");
            return FALSE;
        }
        BoundedCopy(lpofn->lpstrFile, lpofn->nMaxFile, path.c_str());
        std::size_t slash = path.rfind('/');
        std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
        std::size_t dot = path.rfind('.');
        lpofn->nFileOffset = static_cast<WORD>(std::min<std::size_t>(nameAt, 0xFFFF));
        // For "/tmp/a.txt" the name starts at 5 and the extension at 7. A dot in a folder name, or
        // one that starts the file name as in ".profile", begins no extension; the offset then
        // points at the closing NUL. Both offsets stop at 0xFFFF, the most a WORD holds.
        lpofn->nFileExtension = static_cast<WORD>(
            std::min<std::size_t>(dot != std::string::npos && dot > nameAt ? dot + 1 : path.size(), 0xFFFF));
        if (lpofn->lpstrFileTitle && lpofn->nMaxFileTitle)
            BoundedCopy(lpofn->lpstrFileTitle, lpofn->nMaxFileTitle, path.c_str() + nameAt);
        // The working directory belongs to the whole process, so relative paths resolve
        // differently afterwards. A failed change is only logged, and the chosen path still
        // counts.
        if (!(lpofn->Flags & OFN_NOCHANGEDIR)) {
            std::string dir = FolderOf(path);
            if (::chdir(dir.c_str()) != 0) _PRINTDEBUG("GetSaveFileName: Cannot change to '%s'\n", dir.c_str());
        }
        return TRUE;
    }
}
