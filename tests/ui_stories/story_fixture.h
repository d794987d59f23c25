// What every story of a user's session needs: the real program (WinMain and
// its message loop) offscreen, driven through its widgets, against
// keldar-fspserve running as a separate process on a folder of its own.
// Each story runs in a temporary current folder, where downloads land, whose
// parent holds nothing else, and with a temporary XDG_CONFIG_HOME holding the
// story's own KELDAR.INI. Network waits run on virtual time (the interface's
// blocking hook inside), so time-outs and silences cost no real waiting.
// Every title the program's windows show is recorded. The base fixture's
// in-process server is never started; its configuration folder is the one
// that holds the story's KELDAR.INI.
#pragma once

#include <gtest/gtest.h>

#include <QObject>

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "debug_capture.h"
#include "dlgplatform.h"
#include "hostdlg_ids.h"
#include "portsearch_ids.h"
#include "sandbox.h"
#include "server_process.h"
#include "ui_fixture.h"
#include "virtual_time_hook.h"

namespace story {

namespace fs = std::filesystem;

// Real time allowed for a reply before virtual time moves on by the wait.
inline constexpr uint32_t kGraceMs = 100;

struct Site {
    std::string name;
    std::string hostIP;
    std::string port;
};

class StoryTest : public uitest::UiFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // ---- the served folder ----------------------------------------------------
    void Serve(const std::string& rel, const std::string& contents, std::optional<std::time_t> mtime = {});
    void ServeDir(const std::string& rel);
    std::string Served(const std::string& rel) const;

    // ---- the server process -----------------------------------------------------
    // Starts keldar-fspserve on the served folder with a fixed seed and no key
    // hold, plus `extra` options. Fails the test when it does not start.
    void StartServer(const std::vector<std::string>& extra = {});
    ServerProcess& Fspserve() { return server_; }
    uint16_t Port() const { return server_.Port(); }
    // A control line the server must confirm.
    void Control(const std::string& line);

    // ---- the host list ------------------------------------------------------------
    // KELDAR.INI naming the sites in this order, each with its own section.
    void WriteHostList(const std::vector<Site>& sites);

    // ---- the current folder ---------------------------------------------------------
    const fs::path& Work() const { return work_; }
    const fs::path& WorkParent() const { return base_.Path(); }
    std::string Local(const std::string& name) const;
    bool LocalExists(const std::string& name) const;
    std::uintmax_t LocalSize(const std::string& name) const;  // 0 when missing
    std::vector<std::string> LocalNames() const;              // sorted

    // ---- the program ------------------------------------------------------------------
    // Starts Keldar as its executable does (WinMain with its message loop) and
    // plays `story` once the browser is up and nothing else runs: at the top
    // of the message loop, so every command the story starts nests inside it
    // as a user's would. A story that ends with Keldar still open fails, and
    // the browser is closed. Returns WinMain's exit code.
    int RunKeldar(const std::function<void(HWND hBrowser)>& story);

    // Titles that window h has shown, in order, since the test began.
    std::vector<std::string> Titles(HWND h) const;
    std::size_t TitleCount(HWND h) const { return Titles(h).size(); }

    NetVirtualTimeHook& VirtualTime() { return *vt_; }

    // Runs what is queued (as the message loop does, with the browser's
    // keyboard handling), then waits until the browser shows `title`, its
    // controls are enabled and no modal dialog or network wait runs.
    bool WaitBrowserIdle(HWND h, const std::string& title = "FSP Directory", int timeoutMs = 15000);

    DebugCapture debug_;

private:
    testsupport::Sandbox base_{"story"};
    const fs::path work_ = base_ / "work";
    testsupport::Sandbox served_{"served"};
    std::optional<testsupport::CurrentFolder> inWork_;
    ServerProcess server_;
    NetVirtualTimeHook* vt_ = nullptr;
    std::unique_ptr<QObject> recorder_;
};

// ---- the widgets ----------------------------------------------------------------------
// Reading controls: the shared interface test helpers.
using uitest::ItemEnabled;
using uitest::ItemText;
using uitest::ListItems;
using uitest::WindowText;
// Mouse input as the window system delivers it (spontaneous events), so a
// click also moves the keyboard focus as a user's click does.
void Click(HWND hDlg, int id, Qt::KeyboardModifiers mods = Qt::NoModifier);
void ClickRow(HWND hDlg, int listId, int row, Qt::KeyboardModifiers mods = Qt::NoModifier);
void DoubleClickRow(HWND hDlg, int listId, int row);
// The same on the list item with exactly this text; fails the test without one.
void ClickItem(HWND hDlg, int listId, const std::string& text, Qt::KeyboardModifiers mods = Qt::NoModifier);
void DoubleClickItem(HWND hDlg, int listId, const std::string& text);
// Types into an edit as a user does: selects what it holds, then the keys.
// Keys go through the message loop's dialog keyboard handling (pumped here).
void TypeInto(HWND hDlg, int id, const std::string& text);
// A key on a control, as the user presses it with the control focused.
void PressKey(HWND hDlg, int id, int key, Qt::KeyboardModifiers mods = Qt::NoModifier);
using uitest::ComboItems;
std::string ComboSelection(HWND hDlg, int id);
int SelectedCount(HWND hDlg, int listId);
std::string CaretItem(HWND hDlg, int listId);  // the single-selection list's selected item
bool Checked(HWND hDlg, int id);
// The open dialog made first, which is the browser while Keldar runs.
HWND FindBrowser();

// ---- texts and data ----------------------------------------------------------------------
// Lists of titles, names and items, as the stories write them.
using V = std::vector<std::string>;
// The download progress title as the user sees it.
std::string ProgressTitle(const std::string& local, uint64_t pos, uint64_t size, unsigned num, unsigned of);
// Whether `wanted` occurs in `all` in this order (other items may come between).
// On false, *missing names the first item not found.
bool InOrder(const std::vector<std::string>& all, const std::vector<std::string>& wanted, std::string* missing);
std::string Joined(const std::vector<std::string>& v);
using uitest::PatternBytes;
// The ctime text without its line feed, as the File Details line shows it.
std::string CtimeText(std::time_t t);

}  // namespace story
