// The progress callbacks handed to the two retrievals: the file's progress in
// the browser's title, the time-out prompts, and cancellation.
#include <cstring>

#include "browser.h"
#include "fsp.h"

namespace {

// While a cancel or a close is pending, a time-out is the cancelled wait
// itself: give up without asking.
bool GivingUp(const BROWSER_STATE& browser) { return browser.bCancel || IsClosing(browser); }

bool AskRetry(const BROWSER_STATE& browser, const char* szText) {
    if (GivingUp(browser)) return false;
    const int nAnswer = MessageBox(nullptr, szText, szAppName, MB_RETRYCANCEL | MB_ICONSTOP);
    // A cancel or close that came while the box was up wins over its answer.
    return nAnswer == IDRETRY && !GivingUp(browser);
}

// Appends qwValue in decimal, right-aligned in at least nWidth characters.
char* PutNumber(char* lpOut, uint64_t qwValue, int nWidth) {
    char cDigits[20];
    int nDigits = 0;
    do {
        cDigits[nDigits++] = static_cast<char>('0' + qwValue % 10);
        qwValue /= 10;
    } while (qwValue);
    for (int nPad = nWidth - nDigits; nPad > 0; --nPad) *lpOut++ = ' ';
    while (nDigits) *lpOut++ = cDigits[--nDigits];
    return lpOut;
}

// The progress title "'%s' %3d%% (%ldK) %d/%d", the name shortened
// so that the numbers always show. A transfer sets it for every block, so it
// is put together by hand rather than through a printf-style formatter.
void SetProgressTitle(const BROWSER_STATE& browser, const char* szFile, uint64_t qwPercent, uint32_t dwKilo) {
    char szText[TEXT_MAX];
    char szShort[TEXT_MAX];
    char szTail[64];  // " %3llu%% (%luK) %u/%u": at most 48 characters
    char* lpTail = szTail;
    *lpTail++ = ' ';
    lpTail = PutNumber(lpTail, qwPercent, 3);
    *lpTail++ = '%';
    *lpTail++ = ' ';
    *lpTail++ = '(';
    lpTail = PutNumber(lpTail, dwKilo, 0);
    *lpTail++ = 'K';
    *lpTail++ = ')';
    *lpTail++ = ' ';
    lpTail = PutNumber(lpTail, browser.wFileNum, 0);
    *lpTail++ = '/';
    lpTail = PutNumber(lpTail, browser.wMaxFiles, 0);
    const std::size_t nTail = static_cast<std::size_t>(lpTail - szTail);
    const std::size_t nRoom = sizeof szText - 1 - nTail - 2;  // the two quotes
    char szShown[kShownMax];
    const char* szName = ShownText(szFile, szShown, sizeof szShown);
    std::size_t nName = std::strlen(szName);
    if (nName > nRoom) {
        szName = ShortenMiddle(szName, nRoom, szShort, sizeof szShort);
        nName = std::strlen(szName);
    }
    char* lpOut = szText;
    *lpOut++ = '\'';
    std::memcpy(lpOut, szName, nName);
    lpOut += nName;
    *lpOut++ = '\'';
    std::memcpy(lpOut, szTail, nTail);
    lpOut[nTail] = '\0';
    SetWindowText(browser.hWndDownload, szText);
}

}  // namespace

int16_t MyGetFileNotify(BROWSER_STATE& browser, uint16_t wNotify, const char* szFile, uint32_t dwPos, uint32_t dwSize) {
    switch (wNotify) {
        case NOTIFY_INIT:
            if (IsClosing(browser)) return 0;
            browser.bCancel = 0;
            SetProgressTitle(browser, szFile, 0, 0);
            TransferFileStart(browser.transfer, browser.hWndDownload);
            return 1;
        case NOTIFY_UPDATE:
            // The empty first block of an empty file changes nothing.
            if (dwPos != 0) {
                const uint64_t qwPercent = dwSize ? uint64_t{dwPos} * 100 / dwSize : 0;
                SetProgressTitle(browser, szFile, qwPercent, dwPos / 1024);
            }
            TransferProgress(browser.transfer, browser.hWndDownload, dwPos, dwSize);
            return GivingUp(browser) ? 0 : 1;
        case NOTIFY_WAITING:
            if (!GivingUp(browser)) TransferWaiting(browser.transfer, browser.hWndDownload);
            return 1;
        case NOTIFY_ERROR:
            TransferFileDone(browser.transfer);
            if (!IsClosing(browser)) SetWindowText(browser.hWndDownload, "An error has occured");
            return 1;
        case NOTIFY_DONE: TransferFileDone(browser.transfer); return 1;
        case NOTIFY_TIMEOUT: {
            char szText[TEXT_MAX];
            char szShort[TEXT_MAX], szShown[kShownMax];
            static const char kBefore[] = "A timeout has occured whilst receiving '";
            ShortenMiddle(ShownText(szFile, szShown, sizeof szShown), sizeof szText - 1 - (sizeof kBefore - 1) - 1,
                          szShort, sizeof szShort);
            BoundedFormat(szText, sizeof szText, "%s%s'", kBefore, szShort);
            return AskRetry(browser, szText) ? 1 : 0;
        }
        default: return 1;
    }
}

int16_t MyGetDirNotify(BROWSER_STATE& browser, uint16_t wNotify) {
    switch (wNotify) {
        case NOTIFY_INIT: return IsClosing(browser) ? 0 : 1;
        case NOTIFY_UPDATE: return GivingUp(browser) ? 0 : 1;
        case NOTIFY_TIMEOUT: return AskRetry(browser, "A timeout has occured whilst receiving the directory") ? 1 : 0;
        default: return 1;
    }
}

GD_NOTIFY_PROC DirNotifyOf(BROWSER_STATE& browser) {
    return [&browser](uint16_t wNotify) { return MyGetDirNotify(browser, wNotify); };
}

GF_NOTIFY_PROC FileNotifyOf(BROWSER_STATE& browser) {
    return [&browser](uint16_t wNotify, const char* szFile, uint32_t dwPos, uint32_t dwSize) {
        return MyGetFileNotify(browser, wNotify, szFile, dwPos, dwSize);
    };
}
