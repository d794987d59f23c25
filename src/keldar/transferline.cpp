// The Information box's Transfer line: while a file downloads, its rate over
// the last few seconds and the time left; while a reply is late, that the
// server is not answering; after a download command, what it fetched in all.
// Times are on the network's clock (NET_NowMs), the one its waits run on.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "browser.h"
#include "netlib.h"

namespace {

// The rate is taken over this much of the recent past, so that it neither
// jumps with every block nor lags behind a change for long.
constexpr uint64_t kRateWindowMs = 5000;
// Progress is sampled at most this often; the window then holds at most
// kRateWindowMs / kSampleEveryMs samples, and one from before it.
constexpr uint64_t kSampleEveryMs = 250;
constexpr std::size_t kSamples = kRateWindowMs / kSampleEveryMs + 2;
// The line changes at most this often while the rate is shown: readable,
// and no cost to a fast transfer.
constexpr uint64_t kRefreshEveryMs = 1000;
// A reply later than this (since the last block came) is worth a word.
constexpr uint64_t kOverdueMs = 2000;

constexpr uint64_t kMsPerSecond = 1000;
constexpr uint64_t kUnit = 1024;

struct SAMPLE {
    uint64_t qwMs;
    uint64_t qwPos;
};

struct TRANSFER_LINE {
    // The file being fetched.
    bool bFile = false;
    uint32_t dwFrom = 0;  // what the local file held before its transfer
    uint32_t dwPos = 0;   // where the transfer is
    uint64_t qwStartMs = 0;
    uint64_t qwProgressMs = 0;  // when the last block came (or the transfer began)
    uint64_t qwLastMs = 0;      // when the transfer last told anything
    uint64_t qwShownMs = 0;     // when the line was last set
    bool bSilent = false;       // the line says the server is not answering
    SAMPLE samples[kSamples]{};
    std::size_t nFirst = 0;
    std::size_t nCount = 0;
    // The command so far.
    bool bAny = false;  // a file's transfer has begun
    uint64_t qwBytes = 0;
    uint64_t qwMs = 0;
};
TRANSFER_LINE state;

// Sets the line, unless it already reads szText: a repaint is not free, and
// the window's input waits on what the last one cost.
void Show(HWND hWnd, const char* szText, uint64_t qwNow) {
    state.qwShownMs = qwNow;
    char szShown[TEXT_MAX];
    if (GetDlgItemText(hWnd, IDC_TRANSFER, szShown, sizeof szShown) == std::strlen(szText) &&
        std::strcmp(szShown, szText) == 0)
        return;
    SetDlgItemText(hWnd, IDC_TRANSFER, szText);
}

const SAMPLE& SampleAt(std::size_t i) { return state.samples[(state.nFirst + i) % kSamples]; }

void AddSample(uint64_t qwNow, uint64_t qwPos) {
    if (state.nCount > 0 && qwNow - SampleAt(state.nCount - 1).qwMs < kSampleEveryMs) return;
    if (state.nCount == kSamples) {
        state.nFirst = (state.nFirst + 1) % kSamples;
        --state.nCount;
    }
    state.samples[(state.nFirst + state.nCount) % kSamples] = SAMPLE{qwNow, qwPos};
    ++state.nCount;
    // Keep one sample from before the window, so that the rate spans all of
    // it (and a silence just past shows in it).
    while (state.nCount >= 2 && SampleAt(1).qwMs + kRateWindowMs <= qwNow) {
        state.nFirst = (state.nFirst + 1) % kSamples;
        --state.nCount;
    }
}

void ShowRate(HWND hWnd, uint64_t qwNow, uint32_t dwSize) {
    if (state.nCount == 0) return;
    const SAMPLE& first = SampleAt(0);
    if (qwNow <= first.qwMs || state.dwPos < first.qwPos) return;  // no time has passed to measure
    const uint64_t qwRate = (state.dwPos - first.qwPos) * kMsPerSecond / (qwNow - first.qwMs);
    // A file that has grown past its listed size has an unknown rest.
    const int64_t nLeft = dwSize >= state.dwPos ? int64_t{dwSize} - int64_t{state.dwPos} : -1;
    char szText[TEXT_MAX];
    FormatRateLine(szText, sizeof szText, qwRate, nLeft);
    Show(hWnd, szText, qwNow);
}

}  // namespace

void FormatByteCount(char* szBuf, std::size_t nCap, uint64_t qwBytes) {
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
    if (qwBytes < kUnit) {
        BoundedFormat(szBuf, nCap, "%llu B", static_cast<unsigned long long>(qwBytes));
        return;
    }
    std::size_t nUnit = 0;
    uint64_t qwDiv = kUnit;
    while (nUnit + 1 < std::size(kUnits) && qwBytes / qwDiv >= kUnit) {
        ++nUnit;
        qwDiv *= kUnit;
    }
    // Rounded to tenths below 100, to whole units above; a value that rounds
    // up to a whole next unit shows in that one.
    for (;;) {
        const uint64_t qwTenths = (qwBytes / qwDiv) * 10 + ((qwBytes % qwDiv) * 10 + qwDiv / 2) / qwDiv;
        const uint64_t qwWhole = (qwTenths + 5) / 10;
        if (qwWhole >= kUnit && nUnit + 1 < std::size(kUnits)) {
            ++nUnit;
            qwDiv *= kUnit;
            continue;
        }
        if (qwTenths < 1000)
            BoundedFormat(szBuf, nCap, "%llu.%llu %s", static_cast<unsigned long long>(qwTenths / 10),
                          static_cast<unsigned long long>(qwTenths % 10), kUnits[nUnit]);
        else
            BoundedFormat(szBuf, nCap, "%llu %s", static_cast<unsigned long long>(qwWhole), kUnits[nUnit]);
        return;
    }
}

void FormatClock(char* szBuf, std::size_t nCap, uint64_t qwSeconds) {
    const unsigned long long nHours = qwSeconds / 3600;
    const unsigned nMinutes = static_cast<unsigned>(qwSeconds / 60 % 60);
    const unsigned nSecs = static_cast<unsigned>(qwSeconds % 60);
    if (nHours)
        BoundedFormat(szBuf, nCap, "%llu:%02u:%02u", nHours, nMinutes, nSecs);
    else
        BoundedFormat(szBuf, nCap, "%u:%02u", nMinutes, nSecs);
}

void FormatRateLine(char* szBuf, std::size_t nCap, uint64_t qwBytesPerSecond, int64_t nBytesLeft) {
    char szRate[32];
    FormatByteCount(szRate, sizeof szRate, qwBytesPerSecond);
    if (qwBytesPerSecond == 0 || nBytesLeft < 0) {
        BoundedFormat(szBuf, nCap, "%s/s", szRate);
        return;
    }
    // Rounded up: "0:00 left" only once nothing is left.
    const uint64_t qwLeft = static_cast<uint64_t>(nBytesLeft);
    char szLeft[32];
    FormatClock(szLeft, sizeof szLeft, qwLeft / qwBytesPerSecond + (qwLeft % qwBytesPerSecond ? 1 : 0));
    BoundedFormat(szBuf, nCap, "%s/s, %s left", szRate, szLeft);
}

void FormatSilenceLine(char* szBuf, std::size_t nCap, uint64_t qwSilentMs) {
    BoundedFormat(szBuf, nCap, "Not answering, trying again (%llu s)",
                  static_cast<unsigned long long>(qwSilentMs / kMsPerSecond));
}

void FormatSummaryLine(char* szBuf, std::size_t nCap, uint64_t qwBytes, uint64_t qwMs) {
    char szBytes[32];
    char szTime[32];
    FormatByteCount(szBytes, sizeof szBytes, qwBytes);
    FormatClock(szTime, sizeof szTime, (qwMs + kMsPerSecond / 2) / kMsPerSecond);
    if (qwMs == 0) {
        BoundedFormat(szBuf, nCap, "%s in %s", szBytes, szTime);
        return;
    }
    char szRate[32];
    FormatByteCount(szRate, sizeof szRate, qwBytes * kMsPerSecond / qwMs);
    BoundedFormat(szBuf, nCap, "%s in %s, %s/s", szBytes, szTime, szRate);
}

void TransferCommandStart(HWND hWnd) {
    state = TRANSFER_LINE{};
    Show(hWnd, "", NET_NowMs());
}

void TransferFileFrom(uint32_t dwFrom) { state.dwFrom = dwFrom; }

void TransferFileStart(HWND hWnd) {
    const uint64_t qwNow = NET_NowMs();
    state.bFile = true;
    state.bAny = true;
    state.bSilent = false;
    state.dwPos = state.dwFrom;
    state.qwStartMs = state.qwProgressMs = state.qwLastMs = qwNow;
    state.nFirst = state.nCount = 0;
    AddSample(qwNow, state.dwFrom);
    Show(hWnd, "", qwNow);
}

void TransferProgress(HWND hWnd, uint32_t dwPos, uint32_t dwSize) {
    if (!state.bFile) return;
    const uint64_t qwNow = NET_NowMs();
    state.dwPos = dwPos >= state.dwFrom ? dwPos : state.dwFrom;
    state.qwProgressMs = state.qwLastMs = qwNow;
    AddSample(qwNow, state.dwPos);
    // The end of a silence shows at once.
    if (state.bSilent || qwNow - state.qwShownMs >= kRefreshEveryMs) {
        state.bSilent = false;
        ShowRate(hWnd, qwNow, dwSize);
    }
}

void TransferWaiting(HWND hWnd) {
    if (!state.bFile) return;
    const uint64_t qwNow = NET_NowMs();
    state.qwLastMs = qwNow;
    const uint64_t qwSilent = qwNow - state.qwProgressMs;
    if (qwSilent <= kOverdueMs) return;
    char szText[TEXT_MAX];
    FormatSilenceLine(szText, sizeof szText, qwSilent);
    state.bSilent = true;
    Show(hWnd, szText, qwNow);
}

void TransferFileEnd() {
    if (!state.bFile) return;
    state.bFile = false;
    state.qwBytes += state.dwPos - state.dwFrom;
    state.qwMs += state.qwLastMs - state.qwStartMs;
    state.dwFrom = 0;
}

void TransferFileDone() {
    if (!state.bFile) return;
    state.qwLastMs = NET_NowMs();
    TransferFileEnd();
}

void TransferCommandEnd(HWND hWnd) {
    TransferFileEnd();
    char szText[TEXT_MAX] = "";
    if (state.bAny) FormatSummaryLine(szText, sizeof szText, state.qwBytes, state.qwMs);
    Show(hWnd, szText, NET_NowMs());
}

void TransferLineClear(HWND hWnd) {
    state = TRANSFER_LINE{};
    Show(hWnd, "", NET_NowMs());
}
