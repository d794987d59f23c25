// End-to-end fixture for the user interface: an offscreen application with
// the program's resources, the FSP client initialised, an empty configuration
// folder and a temporary current folder, the real browser dialog, and helpers
// that drive the real widgets (clicks, double-clicks, window close) and act
// inside network waits and modal dialogs. The in-process test server and its
// served folder are made when a test first uses them, so a fixture that
// brings its own server starts none.
//
// Tests that connect bind local port 1230: give them the CTest property
// RESOURCE_LOCK local_port_1230.
#pragma once

#include <gtest/gtest.h>

#include <QTimer>
#include <Qt>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser.h"
#include "dlgplatform.h"
#include "fspserve.h"
#include "sandbox.h"
#include "ui_input.h"
#include "virtual_time_hook.h"

namespace uitest {

// Creates the application object (offscreen unless QT_QPA_PLATFORM says
// otherwise), registers the program's resources, installs the interface's
// blocking hook and initialises the FSP client. Idempotent.
void EnsureApplication();

// The text of every item of a list box or a combo box, in list order.
using testsupport::ComboItems;
using testsupport::ListItems;
// Bytes that differ from block to block, so a block written twice or out of
// place shows in a comparison.
std::string PatternBytes(std::size_t n, unsigned seed);
// Index of the item whose text is exactly `text`, or -1.
int FindItem(HWND hDlg, int id, const std::string& text);
// The window text of a dialog or of one of its controls.
std::string WindowText(HWND hWnd);
std::string ItemText(HWND hDlg, int id);
bool ItemEnabled(HWND hDlg, int id);

// Input through the widgets, as a user gives it. A disabled control ignores it.
void ClickButton(HWND hDlg, int id);
void ClickItem(HWND hDlg, int listId, int index, Qt::KeyboardModifiers mods = Qt::NoModifier);
void DoubleClickItem(HWND hDlg, int listId, int index);
// Closes the window as the window manager's close button does.
void CloseWindowFrame(HWND hDlg);
// Types text into an edit (replacing what it holds).
void SetEditText(HWND hDlg, int id, const std::string& text);

// The start-up every interface test shares: the application (EnsureApplication),
// scripted message boxes with an unscripted one failing the test, an empty
// message queue and a browser state of the test's own, as a browser just
// created has it (the browser the fixture creates gets it). TearDown fails the
// test for every scripted box that was not shown, ends the script and
// releases what the state holds.
class UiBase : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    BROWSER_STATE& BrowserState() { return browser_; }

private:
    BROWSER_STATE browser_;
};

class UiFixture : public UiBase {
protected:
    void SetUp() override;
    void TearDown() override;

    // ---- server -------------------------------------------------------------
    // The in-process server on the served folder, started on first use.
    fspserve::Server& Server() const;
    // The served folder, made on first use.
    const std::filesystem::path& Root() const;
    // The current folder while the test runs (downloads with bare names land here).
    const std::filesystem::path& Downloads() const { return downloads_.Path(); }
    // XDG_CONFIG_HOME while the test runs; empty at the start (no host list).
    const std::filesystem::path& Config() const { return config_.Path(); }
    // XDG_STATE_HOME while the test runs; empty at the start (nothing remembered).
    const std::filesystem::path& State() const { return state_.Path(); }
    // Files and folders in the served folder (parents made as needed).
    void WriteFile(const std::string& rel, const std::string& contents);
    void MakeDir(const std::string& rel);
    uint64_t Requests() const { return Server().RequestCount(); }
    // Requests of the log with this command and path (as sent, without "/").
    std::size_t CountRequests(uint8_t cmd, const std::string& path) const;

    // ---- time ---------------------------------------------------------------
    // From now on network waits run on virtual time (the interface's hook
    // inside, so events are still handled). Returns the hook.
    NetVirtualTimeHook& UseVirtualTime(uint32_t graceMs = 20);
    // Calls `observe` at the start of every network wait from now on, inside
    // the blocking call (for reading titles and control states mid-fetch,
    // however fast the server answers). Observe only: act with DuringWait.
    void OnEveryWait(std::function<void()> observe);

    // ---- the browser --------------------------------------------------------
    // Creates the browser; the host dialog that it opens is answered with the
    // test server (or cancelled when `connect` is false).
    HWND CreateBrowser(bool connect = true);
    // CreateBrowser and wait until the root is shown. Fails the test if not.
    // AtFirstSite: the host dialog is answered with OK as it opens, that is
    // with the first site of the host list.
    HWND OpenBrowser();
    HWND OpenBrowserAtFirstSite();
    HWND Browser() const { return hWnd_; }

    // Answers the next host dialog with host and port (OK), or cancels it.
    void AnswerHostDialog(const std::string& host, uint16_t port);
    void AnswerHostDialogWithServer();
    void CancelHostDialog();

    // Pumps until pred holds (real time, at most timeoutMs).
    bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 10000);
    // Until the browser's title is `title` and its controls are enabled.
    bool WaitIdle(const std::string& title = "FSP Directory", int timeoutMs = 10000);

    // Runs `action` once, inside the first network wait (or name lookup)
    // during which `cond` holds. Polled from the event loop.
    void DuringWait(std::function<bool()> cond, std::function<void()> action);
    // Runs `action` once, inside the wait for the request with this command,
    // path (as sent, without "/") and position, which the in-process server
    // holds unanswered until then, however fast or slow the transfer. Then,
    // with `release`, the request is answered (else Server().ReleaseHeld()
    // does it).
    void WhenHeld(uint8_t cmd, const std::string& path, uint32_t pos, std::function<void()> action,
                  bool release = true);
    // Runs `action(hDlg)` once, when a modal dialog with this caption is the
    // innermost one running.
    void WhenModal(const std::string& caption, std::function<void(HWND)> action);
    // How many DuringWait/WhenModal actions have run.
    int ActionsRun() const { return actionsRun_; }

    bool BrowserVisible() const;
    // The browser's two lists.
    std::vector<std::string> Dirs() const;
    std::vector<std::string> Files() const;
    void OpenDirItem(const std::string& text);  // double-click in the Directories list
    void SelectDirItem(const std::string& text);
    void SelectFileItem(const std::string& text, Qt::KeyboardModifiers mods = Qt::NoModifier);

private:
    void AddPoller(std::function<bool()> fire);
    HWND WaitForRoot();

    testsupport::Sandbox config_{"config"};
    testsupport::Sandbox state_{"state"};
    testsupport::Sandbox downloads_{"downloads"};
    std::optional<testsupport::CurrentFolder> inDownloads_;
    mutable std::optional<testsupport::Sandbox> root_;
    mutable std::unique_ptr<fspserve::Server> server_;
    std::unique_ptr<NetVirtualTimeHook> vhook_;
    std::vector<std::unique_ptr<NetBlockingHook>> hooks_;
    std::vector<std::unique_ptr<ScopedBlockingHook>> scopes_;  // undone in reverse order
    std::vector<std::unique_ptr<QTimer>> pollers_;
    int actionsRun_ = 0;
    HWND hWnd_ = nullptr;
};

}  // namespace uitest
