// Message boxes, the file-save dialog, their test hook, icons, cursors and
// painting.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStringDecoder>

#include <unistd.h>

#include <cstring>
#include <deque>
#include <map>
#include <optional>

#include "dlgprivate.h"
#include "dlgqt.h"
#include "dlgtest.h"
#include "printdebug.h"

using namespace dlgi;

// ---------------------------------------------------------------------------
// Display of byte texts

QString DlgDisplayText(const char* bytes, std::size_t len) {
    if (!bytes || len == 0) return {};
    QByteArrayView v(bytes, static_cast<qsizetype>(len));
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = dec(v);
    if (!dec.hasError()) return s;
    return QString::fromLatin1(v);
}

QString DlgDisplayText(const char* bytes) { return DlgDisplayText(bytes, bytes ? std::strlen(bytes) : 0); }

namespace {

std::string Bytes(const QString& s) {
    QByteArray b = QFile::encodeName(s);
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// ---------------------------------------------------------------------------
// Test hook state

struct BoxExpect {
    std::string text;
    int answer;
    std::function<void()> whileShown;
};
struct FileExpect {
    std::optional<std::string> path;
    std::function<void()> whileShown;
};

struct Script {
    bool on = false;
    std::deque<BoxExpect> boxes;
    std::deque<FileExpect> files;
    std::vector<dlgtest::BoxRecord> boxLog;
    std::vector<dlgtest::FileDialogRecord> fileLog;
    std::vector<std::string> unexpected;
    std::function<void(const std::string&)> onFailure;
};
Script& S() {
    static Script s;
    return s;
}

int CancelAnswer(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OK: return IDOK;
        case MB_YESNO: return IDNO;
        default: return IDCANCEL;
    }
}

bool AnswerFits(UINT type, int answer) {
    switch (type & MB_TYPEMASK) {
        case MB_OK: return answer == IDOK;
        case MB_OKCANCEL: return answer == IDOK || answer == IDCANCEL;
        case MB_RETRYCANCEL: return answer == IDRETRY || answer == IDCANCEL;
        case MB_YESNO: return answer == IDYES || answer == IDNO;
        default: return false;
    }
}

void Unexpected(const std::string& what) {
    S().unexpected.push_back(what);
    if (S().onFailure) S().onFailure(what);
}

// Runs a scripted action "inside" a box or dialog: the owner is disabled as
// it would be while the real one shows.
void RunWhileShown(HWND owner, const std::function<void()>& fn, bool blockAllWithoutOwner) {
    if (!fn) return;
    std::vector<HWND> blocked;
    if (owner)
        blocked.push_back(owner);
    else if (blockAllWithoutOwner)
        blocked = dlgtest::OpenDialogs();
    std::vector<HWND> reenable;
    for (HWND b : blocked)
        if (Window* w = Live(b); w && SetDialogEnabled(w, false)) reenable.push_back(b);
    fn();
    for (HWND b : reenable)
        if (Window* w = Live(b)) SetDialogEnabled(w, true);
}

}  // namespace

namespace dlgi {

BoxAnswer ScriptedBox(HWND owner, const char* text, const char* caption, UINT type) {
    Script& s = S();
    if (!s.on) return {false, 0};
    dlgtest::BoxRecord rec{owner, text ? text : "", caption ? caption : "", type, 0, false};
    for (auto it = s.boxes.begin(); it != s.boxes.end(); ++it) {
        if (it->text != rec.text) continue;
        BoxExpect e = std::move(*it);
        s.boxes.erase(it);
        rec.expected = true;
        if (!AnswerFits(type, e.answer)) {
            Unexpected("message box \"" + rec.text + "\" has no button for the scripted answer " +
                       std::to_string(e.answer));
            e.answer = CancelAnswer(type);
        }
        rec.answer = e.answer;
        RunWhileShown(owner, e.whileShown, true);
        s.boxLog.push_back(rec);
        return {true, rec.answer};
    }
    rec.answer = CancelAnswer(type);
    s.boxLog.push_back(rec);
    Unexpected("unexpected message box \"" + rec.text + "\" (caption \"" + rec.caption + "\")");
    return {true, rec.answer};
}

FileAnswer ScriptedSaveFile(const OPENFILENAME* ofn, const std::string& folder) {
    Script& s = S();
    if (!s.on) return {false, false, {}};
    dlgtest::FileDialogRecord rec{};
    rec.owner = ofn->hwndOwner;
    rec.title = ofn->lpstrTitle ? ofn->lpstrTitle : "";
    rec.offeredName = ofn->lpstrFile ? std::string(ofn->lpstrFile, BoundedLength(ofn->lpstrFile, ofn->nMaxFile)) : "";
    rec.folder = folder;
    rec.flags = ofn->Flags;
    for (const char* p = ofn->lpstrFilter; p && *p;) {
        std::string name = p;
        p += name.size() + 1;
        std::string pattern = p;
        p += pattern.size() + 1;
        rec.filterNames.push_back(name);
        rec.filterPatterns.push_back(pattern);
    }
    if (s.files.empty()) {
        rec.expected = false;
        s.fileLog.push_back(rec);
        Unexpected("unexpected file-save dialog \"" + rec.title + "\" offering \"" + rec.offeredName + "\"");
        return {true, false, {}};
    }
    FileExpect e = std::move(s.files.front());
    s.files.pop_front();
    rec.expected = true;
    RunWhileShown(ofn->hwndOwner, e.whileShown, false);
    std::string path;
    if (e.path) {
        path = *e.path;
        if (path.find('/') == std::string::npos) path = folder + "/" + path;
    }
    rec.answer = e.path ? std::optional<std::string>(path) : std::nullopt;
    s.fileLog.push_back(rec);
    return {true, e.path.has_value(), path};
}

}  // namespace dlgi

namespace dlgtest {

void BeginScript() {
    Script& s = S();
    s.on = true;
    s.boxes.clear();
    s.files.clear();
    s.boxLog.clear();
    s.fileLog.clear();
    s.unexpected.clear();
}

void EndScript() {
    S().on = false;
    S().boxes.clear();
    S().files.clear();
}

bool Scripted() { return S().on; }

void ExpectMessageBox(const std::string& text, int answer, std::function<void()> whileShown) {
    S().boxes.push_back(BoxExpect{text, answer, std::move(whileShown)});
}

void ExpectSaveFile(std::optional<std::string> path, std::function<void()> whileShown) {
    S().files.push_back(FileExpect{std::move(path), std::move(whileShown)});
}

std::vector<std::string> PendingExpectations() {
    std::vector<std::string> v;
    for (const auto& b : S().boxes) v.push_back("message box \"" + b.text + "\"");
    for (const auto& f : S().files) v.push_back("file-save dialog answering " + (f.path ? "\"" + *f.path + "\"" : std::string("cancel")));
    return v;
}

const std::vector<BoxRecord>& Boxes() { return S().boxLog; }
const std::vector<FileDialogRecord>& FileDialogs() { return S().fileLog; }
const std::vector<std::string>& Unexpected() { return S().unexpected; }

void SetFailureHandler(std::function<void(const std::string&)> handler) { S().onFailure = std::move(handler); }

}  // namespace dlgtest

// ---------------------------------------------------------------------------
// Message boxes

namespace {

QWidget* OwnerWidget(HWND h) {
    Window* w = Live(h);
    if (w && !w->isDialog) w = w->dialog;
    return w ? w->widget.data() : nullptr;
}

}  // namespace

int MessageBox(HWND hOwner, LPCSTR text, LPCSTR caption, UINT type) {
    if (!EnsureInit()) return 0;
    if (Window* o = Live(hOwner); o && !o->isDialog) hOwner = o->dialog->handle;
    if (!Live(hOwner)) hOwner = nullptr;
    BoxAnswer scripted = ScriptedBox(hOwner, text, caption, type);
    if (scripted.scripted) return scripted.answer;

    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (type & MB_ICONMASK) {
        case MB_ICONSTOP: icon = QMessageBox::Critical; break;
        case MB_ICONQUESTION: icon = QMessageBox::Question; break;
        case MB_ICONEXCLAMATION: icon = QMessageBox::Warning; break;
        case MB_ICONINFORMATION: icon = QMessageBox::Information; break;
        default: break;
    }
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton escape = QMessageBox::Ok;
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL: buttons = QMessageBox::Ok | QMessageBox::Cancel; escape = QMessageBox::Cancel; break;
        case MB_RETRYCANCEL: buttons = QMessageBox::Retry | QMessageBox::Cancel; escape = QMessageBox::Cancel; break;
        case MB_YESNO: buttons = QMessageBox::Yes | QMessageBox::No; escape = QMessageBox::No; break;
        default: break;
    }
    QWidget* ownerWidget = OwnerWidget(hOwner);
    auto* box = new QMessageBox(icon, DlgDisplayText(caption), DlgDisplayText(text), buttons, ownerWidget);
    box->setTextFormat(Qt::PlainText);
    box->setEscapeButton(escape);
    // The first button is the default one, as on the old platform.
    if (QAbstractButton* first = box->buttons().isEmpty() ? nullptr : box->button(
            (type & MB_TYPEMASK) == MB_RETRYCANCEL ? QMessageBox::Retry
            : (type & MB_TYPEMASK) == MB_YESNO    ? QMessageBox::Yes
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
        for (HWND d : dlgtest::OpenDialogs()) blocked.push_back(d);
    }
    std::vector<HWND> reenable;
    for (HWND b : blocked)
        if (Window* w = Live(b); w && SetDialogEnabled(w, false)) reenable.push_back(b);

    bool done = false;
    QObject::connect(box, &QMessageBox::finished, box, [&done] {
        done = true;
        WakeWaiters();
    });
    box->show();
    box->activateWindow();
    ModalLoop(nullptr, [&done] { return done; });
    QAbstractButton* clicked = done ? box->clickedButton() : nullptr;
    int result = CancelAnswer(type);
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
        if (f.patterns.isEmpty()) f.patterns << QStringLiteral("*");
        v.push_back(f);
        if (!*p) break;
    }
    return v;
}

bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<std::string> AskSaveFile(OPENFILENAME* ofn, const std::string& folder, const std::string& offered) {
    FileAnswer scripted = ScriptedSaveFile(ofn, folder);
    if (scripted.scripted) return scripted.ok ? std::optional<std::string>(scripted.path) : std::nullopt;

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
    if ((owner = Live(ofn->hwndOwner)) && ownerWasEnabled) SetDialogEnabled(owner, true);
    if ((owner = Live(ofn->hwndOwner))) ActivateDialog(owner);
    if (dlg.result() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
    return Bytes(dlg.selectedFiles().first());
}

}  // namespace

BOOL GetSaveFileName(OPENFILENAME* ofn) {
    if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0 || !EnsureInit()) return FALSE;
    std::string offered(ofn->lpstrFile, BoundedLength(ofn->lpstrFile, ofn->nMaxFile));
    std::string folder;
    if (ofn->lpstrInitialDir && *ofn->lpstrInitialDir) {
        folder = ofn->lpstrInitialDir;
    } else {
        char cwd[4096];
        folder = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
    }
    if (offered.find('/') != std::string::npos) {
        folder = FolderOf(offered);
        offered = offered.substr(offered.rfind('/') + 1);
    }
    for (;;) {
        std::optional<std::string> chosen = AskSaveFile(ofn, folder, offered);
        if (!chosen) return FALSE;
        std::string path = *chosen;
        if ((ofn->Flags & OFN_OVERWRITEPROMPT) && FileExists(path)) {
            std::string q = path + " already exists.\nDo you want to replace it?";
            if (MessageBox(ofn->hwndOwner, q.c_str(), ofn->lpstrTitle ? ofn->lpstrTitle : "Save As",
                           MB_YESNO | MB_ICONEXCLAMATION) != IDYES) {
                // Back to the dialog, in the folder of the refused file.
                folder = FolderOf(path);
                offered = path.substr(path.rfind('/') + 1);
                continue;
            }
        }
        if (path.size() + 1 > ofn->nMaxFile) {
            _PRINTDEBUG("GetSaveFileName: The path chosen does not fit\n");
            return FALSE;
        }
        BoundedCopy(ofn->lpstrFile, ofn->nMaxFile, path.c_str());
        std::size_t slash = path.rfind('/');
        std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
        std::size_t dot = path.rfind('.');
        ofn->nFileOffset = static_cast<WORD>(std::min<std::size_t>(nameAt, 0xFFFF));
        ofn->nFileExtension =
            static_cast<WORD>(std::min<std::size_t>(dot != std::string::npos && dot > nameAt ? dot + 1 : path.size(), 0xFFFF));
        if (ofn->lpstrFileTitle && ofn->nMaxFileTitle)
            BoundedCopy(ofn->lpstrFileTitle, ofn->nMaxFileTitle, path.c_str() + nameAt);
        if (!(ofn->Flags & OFN_NOCHANGEDIR)) {
            std::string dir = FolderOf(path);
            if (::chdir(dir.c_str()) != 0) _PRINTDEBUG("GetSaveFileName: Cannot change to '%s'\n", dir.c_str());
        }
        return TRUE;
    }
}

// ---------------------------------------------------------------------------
// Icons, cursors, painting

namespace {

std::vector<std::pair<std::string, QIcon>>& Icons() {
    static std::vector<std::pair<std::string, QIcon>> v;
    return v;
}

HCURSOR g_cursor = nullptr;  // nullptr and IDC_ARROW: the normal one

struct PaintContext {
    QPainter painter;
    HWND hwnd;
};

}  // namespace

struct HDC__ {
    PaintContext* ctx;
};

void DlgRegisterIcon(const char* name, const QIcon& icon) {
    if (!name) return;
    for (auto& [n, i] : Icons())
        if (lstrcmpi(n.c_str(), name) == 0) {
            i = icon;
            return;
        }
    Icons().emplace_back(name, icon);
}

void DlgSetWindowIcon(const char* name) {
    for (auto& [n, i] : Icons())
        if (name && lstrcmpi(n.c_str(), name) == 0) QApplication::setWindowIcon(i);
}

HICON LoadIcon(HINSTANCE, LPCSTR name) {
    auto& v = Icons();
    for (std::size_t i = 0; i < v.size(); ++i)
        if (name && lstrcmpi(v[i].first.c_str(), name) == 0) return reinterpret_cast<HICON>(i + 1);
    return nullptr;
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON hIcon) {
    auto index = reinterpret_cast<std::size_t>(hIcon);
    if (!hdc || !hdc->ctx || index == 0 || index > Icons().size()) return FALSE;
    const QIcon& icon = Icons()[index - 1].second;
    hdc->ctx->painter.drawPixmap(x, y, icon.pixmap(32, 32));
    return TRUE;
}

BOOL DestroyIcon(HICON hIcon) {
    auto index = reinterpret_cast<std::size_t>(hIcon);
    return index != 0 && index <= Icons().size();
}

HCURSOR LoadCursor(HINSTANCE hInst, int cursorId) {
    if (hInst) return nullptr;  // the program has no cursors of its own
    if (cursorId == IDC_ARROW || cursorId == IDC_WAIT) return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(cursorId));
    return nullptr;
}

HCURSOR SetCursor(HCURSOR hCursor) {
    HCURSOR old = g_cursor ? g_cursor : LoadCursor(nullptr, IDC_ARROW);
    const HCURSOR wait = LoadCursor(nullptr, IDC_WAIT);
    bool wasWait = g_cursor == wait;
    bool isWait = hCursor == wait;
    if (qApp && isWait && !wasWait) QApplication::setOverrideCursor(Qt::WaitCursor);
    if (qApp && wasWait && !isWait) QApplication::restoreOverrideCursor();
    g_cursor = hCursor;
    return old;
}

HDC BeginPaint(HWND hWnd, PAINTSTRUCT* ps) {
    if (ps) *ps = PAINTSTRUCT{};
    PaintTarget* t = g_paintTarget;
    if (!t || t->hwnd != hWnd || !t->widget) return nullptr;
    auto* ctx = new PaintContext;
    ctx->hwnd = hWnd;
    ctx->painter.begin(t->widget);
    auto* dc = new HDC__{ctx};
    if (ps) {
        ps->hdc = dc;
        ps->rcPaint = RECT{0, 0, t->widget->width(), t->widget->height()};
    }
    return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* ps) {
    if (!ps || !ps->hdc) return TRUE;
    HDC dc = ps->hdc;
    if (dc->ctx) {
        dc->ctx->painter.end();
        delete dc->ctx;
    }
    delete dc;
    return TRUE;
}

void InvalidateWindow(HWND hWnd) {
    if (Window* w = Live(hWnd)) w->widget->update();
}
