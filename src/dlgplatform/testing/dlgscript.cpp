// The scripted-box engine: while scripted mode is on, an interceptor answers
// every message box and file-save dialog from the test's expectations and
// records them.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dlgintercept.h"
#include "dlgprivate.h"
#include "dlgtest.h"

using namespace dlgi;

namespace {

// An expected box, found by its exact text; whileShown runs before the answer is returned.
struct BoxExpect {
    std::string text;
    int answer;
    std::function<void()> whileShown;
};
struct FileExpect {
    // No value means that the user cancels.
    std::optional<std::string> path;
    std::function<void()> whileShown;
};

// Everything a test sets or reads back. BeginScript empties all of it except onFailure, so a
// failure handler lasts from one script to the next.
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

// Tells whether a box of this type has a button for the answer. A type not listed accepts none, so
// any scripted answer to it is reported.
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
    // Recorded before the handler runs, so the entry is there even if the handler throws.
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
        blocked = OpenDialogs();
    std::vector<HWND> reenable;
    for (HWND b : blocked)
        if (Window* w = Live(b); w && SetDialogEnabled(w, false)) reenable.push_back(b);
    fn();
    // Only dialogs that were enabled before come back, and each is looked up again because the
    // action may have destroyed it.
    for (HWND b : reenable)
        if (Window* w = Live(b)) SetDialogEnabled(w, true);
}

// Answers every box and dialog from the script while scripted mode is on
// (it is installed only then).
class ScriptInterceptor final : public DlgBoxInterceptor {
public:
    std::optional<int> OnMessageBox(HWND owner, const char* text, const char* caption, UINT type) override;
    std::optional<DlgSaveAnswer> OnSaveFile(const OPENFILENAME* ofn, const std::string& folder) override;
};

ScriptInterceptor g_scriptInterceptor;
// Valid while scripted mode is on; EndScript puts it back.
DlgBoxInterceptor* g_previousInterceptor = nullptr;

std::optional<int> ScriptInterceptor::OnMessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    Script& s = S();
    dlgtest::BoxRecord rec{owner, text ? text : "", caption ? caption : "", type, 0, false};
    for (auto it = s.boxes.begin(); it != s.boxes.end(); ++it) {
        // Boxes may come in any order. Two expectations with the same text are used up in the
        // order they were added.
        if (it->text != rec.text) continue;
        // Taken out of the queue before the action runs: the action may raise another box, which
        // comes back here and changes the queue, and the iterator would not survive that.
        BoxExpect e = std::move(*it);
        s.boxes.erase(it);
        rec.expected = true;
        if (!AnswerFits(type, e.answer)) {
            Unexpected("message box \"" + rec.text + "\" has no button for the scripted answer " +
                       std::to_string(e.answer));
            // The mismatch is reported, and the program still gets an answer its box could give.
            e.answer = CancelAnswer(type);
        }
        rec.answer = e.answer;
        RunWhileShown(owner, e.whileShown, true);
        // Logged after the action, so boxes raised inside it stand before this one in the log.
        s.boxLog.push_back(rec);
        return rec.answer;
    }
    // A box without an expectation is answered as cancelled instead of waiting for a user, and
    // then reported.
    rec.answer = CancelAnswer(type);
    s.boxLog.push_back(rec);
    Unexpected("unexpected message box \"" + rec.text + "\" (caption \"" + rec.caption + "\")");
    return rec.answer;
}

std::optional<DlgSaveAnswer> ScriptInterceptor::OnSaveFile(const OPENFILENAME* ofn, const std::string& folder) {
    Script& s = S();
    dlgtest::FileDialogRecord rec{};
    rec.owner = ofn->hwndOwner;
    rec.title = ofn->lpstrTitle ? ofn->lpstrTitle : "";
    // nMaxFile bounds the search for the end, since the buffer may lack a terminator.
    rec.offeredName = ofn->lpstrFile ? std::string(ofn->lpstrFile, BoundedLength(ofn->lpstrFile, ofn->nMaxFile)) : "";
    rec.folder = folder;
    rec.flags = ofn->Flags;
    // The filter is a run of terminated pairs ended by an empty name: "Text\0*.txt\0\0" yields one
    // name and one pattern.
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
        return DlgSaveAnswer{false, {}};
    }
    // File dialogs are answered strictly in the order expected. The entry leaves the queue before
    // its action, which may open another dialog.
    FileExpect e = std::move(s.files.front());
    s.files.pop_front();
    rec.expected = true;
    // Without an owner nothing is disabled here, whereas a message box without one disables all
    // open dialogs.
    RunWhileShown(ofn->hwndOwner, e.whileShown, false);
    std::string path;
    if (e.path) {
        path = *e.path;
        // A bare name lands in the dialog's folder: "a.txt" with "/tmp" gives "/tmp/a.txt". A path
        // with a slash is taken as it is.
        if (path.find('/') == std::string::npos) path = folder + "/" + path;
    }
    rec.answer = e.path ? std::optional<std::string>(path) : std::nullopt;
    s.fileLog.push_back(rec);
    return DlgSaveAnswer{e.path.has_value(), path};
}

}  // namespace

namespace dlgtest {

void BeginScript() {
    Script& s = S();
    // Saved only when scripted mode starts. A second BeginScript would otherwise save the script's
    // own interceptor as the previous one, and EndScript would leave it installed.
    if (!s.on) g_previousInterceptor = DlgSetBoxInterceptor(&g_scriptInterceptor);
    s.on = true;
    s.boxes.clear();
    s.files.clear();
    s.boxLog.clear();
    s.fileLog.clear();
    s.unexpected.clear();
}

// The logs stay readable until the next BeginScript, but unused expectations are dropped, so call
// PendingExpectations first.
void EndScript() {
    if (S().on) DlgSetBoxInterceptor(g_previousInterceptor);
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
    for (const auto& f : S().files)
        v.push_back("file-save dialog answering " + (f.path ? "\"" + *f.path + "\"" : std::string("cancel")));
    return v;
}

// This and the two below return the live lists, which later boxes extend and BeginScript empties;
// copy them to keep a state.
const std::vector<BoxRecord>& Boxes() { return S().boxLog; }
const std::vector<FileDialogRecord>& FileDialogs() { return S().fileLog; }
const std::vector<std::string>& Unexpected() { return S().unexpected; }

// The handler is called from inside the box or dialog call that failed, so what it captures must
// live as long as it is set.
void SetFailureHandler(std::function<void(const std::string&)> handler) { S().onFailure = std::move(handler); }

}  // namespace dlgtest
