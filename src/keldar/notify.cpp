// The progress callbacks handed to the two retrievals: the file's progress in
// the browser's title, the time-out prompts, and cancellation.
#include <cstring>

#include "browser.h"
#include "fsp.h"

namespace {

// While a cancel or a close is pending, a time-out is the cancelled wait
// itself: give up without asking.
bool GivingUp() { return g_browser.bCancel || g_browser.bClosing; }

bool AskRetry(const char* szText) {
    if (GivingUp()) return false;
    const int answer = MessageBox(nullptr, szText, szAppName, MB_RETRYCANCEL | MB_ICONSTOP);
    // A cancel or close that came while the box was up wins over its answer.
    return answer == IDRETRY && !GivingUp();
}

// The progress title "'%s' %3d%% (%ldK) %d/%d", the name shortened so that
// the numbers always show.
void SetProgressTitle(const char* szFile, uint64_t dwPercent, uint32_t dwKilo) {
    char szText[TEXT_MAX];
    static char szTail[64];
    static char szShort[TEXT_MAX];
    BoundedFormat(szTail, sizeof szTail, " %3llu%% (%luK) %u/%u", static_cast<unsigned long long>(dwPercent),
                  static_cast<unsigned long>(dwKilo), static_cast<unsigned>(g_browser.wFileNum),
                  static_cast<unsigned>(g_browser.wMaxFiles));
    const std::size_t fixed = std::strlen(szTail) + 2;  // the two quotes
    ShortenMiddle(szFile, sizeof szText - 1 - fixed, szShort, sizeof szShort);
    BoundedFormat(szText, sizeof szText, "'%s'%s", szShort, szTail);
    SetWindowText(g_browser.hWndDownload, szText);
}

}  // namespace

int16_t MyGetFileNotify(uint16_t wNotify, const char* szFile, uint32_t dwPos, uint32_t dwSize) {
    switch (wNotify) {
        case NOTIFY_INIT:
            if (g_browser.bClosing) return 0;
            g_browser.bCancel = 0;
            SetProgressTitle(szFile, 0, 0);
            return 1;
        case NOTIFY_UPDATE:
            // The empty first block of an empty file changes nothing.
            if (dwPos != 0) {
                const uint64_t percent = dwSize ? uint64_t{dwPos} * 100 / dwSize : 0;
                SetProgressTitle(szFile, percent, dwPos / 1024);
            }
            return GivingUp() ? 0 : 1;
        case NOTIFY_ERROR:
            if (!g_browser.bClosing) SetWindowText(g_browser.hWndDownload, "An error has occured");
            return 1;
        case NOTIFY_TIMEOUT: {
            char szText[TEXT_MAX];
            static char szShort[TEXT_MAX];
            static const char kBefore[] = "A timeout has occured whilst receiving '";
            ShortenMiddle(szFile, sizeof szText - 1 - (sizeof kBefore - 1) - 1, szShort, sizeof szShort);
            BoundedFormat(szText, sizeof szText, "%s%s'", kBefore, szShort);
            return AskRetry(szText) ? 1 : 0;
        }
        default:
            return 1;
    }
}

int16_t MyGetDirNotify(uint16_t wNotify) {
    switch (wNotify) {
        case NOTIFY_INIT:
            return g_browser.bClosing ? 0 : 1;
        case NOTIFY_UPDATE:
            return GivingUp() ? 0 : 1;
        case NOTIFY_TIMEOUT:
            return AskRetry("A timeout has occured whilst receiving the directory") ? 1 : 0;
        default:
            return 1;
    }
}
