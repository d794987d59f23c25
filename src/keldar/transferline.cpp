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

static_assert(TRANSFER_SAMPLES == kSamples, "the record holds the samples of one window and one from before it");

// Sets the line, unless it already reads szText: a repaint is not free, and
// the window's input waits on what the last one cost.
void Show(TRANSFER_LINE& line, HWND hWnd, const char* szText, uint64_t qwNow) {
    line.qwShownMs = qwNow;
    char szShown[TEXT_MAX];
    if (GetDlgItemText(hWnd, IDC_TRANSFER, szShown, sizeof szShown) == std::strlen(szText) &&
        std::strcmp(szShown, szText) == 0)
        return;
    SetDlgItemText(hWnd, IDC_TRANSFER, szText);
}

const TRANSFER_SAMPLE& SampleAt(const TRANSFER_LINE& line, std::size_t i) {
    return line.samples[(line.nFirst + i) % kSamples];
}

void AddSample(TRANSFER_LINE& line, uint64_t qwNow, uint64_t qwPos) {
    if (line.nCount > 0 && qwNow - SampleAt(line, line.nCount - 1).qwMs < kSampleEveryMs) return;
    if (line.nCount == kSamples) {
        line.nFirst = (line.nFirst + 1) % kSamples;
        --line.nCount;
    }
    line.samples[(line.nFirst + line.nCount) % kSamples] = TRANSFER_SAMPLE{qwNow, qwPos};
    ++line.nCount;
    // Keep one sample from before the window, so that the rate spans all of
    // it (and a silence just past shows in it).
    while (line.nCount >= 2 && SampleAt(line, 1).qwMs + kRateWindowMs <= qwNow) {
        line.nFirst = (line.nFirst + 1) % kSamples;
        --line.nCount;
    }
}

void ShowRate(TRANSFER_LINE& line, HWND hWnd, uint64_t qwNow, uint32_t dwSize) {
    if (line.nCount == 0) return;
    const TRANSFER_SAMPLE& first = SampleAt(line, 0);
    if (qwNow <= first.qwMs || line.dwPos < first.qwPos) return;  // no time has passed to measure
    const uint64_t qwRate = (line.dwPos - first.qwPos) * kMsPerSecond / (qwNow - first.qwMs);
    // A file that has grown past its listed size has an unknown rest.
    const int64_t nLeft = dwSize >= line.dwPos ? int64_t{dwSize} - int64_t{line.dwPos} : -1;
    char szText[TEXT_MAX];
    FormatRateLine(szText, sizeof szText, qwRate, nLeft);
    Show(line, hWnd, szText, qwNow);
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

void TransferCommandStart(TRANSFER_LINE& line, HWND hWnd) {
    line = TRANSFER_LINE{};
    Show(line, hWnd, "", NET_NowMs());
}

void TransferFileFrom(TRANSFER_LINE& line, uint32_t dwFrom) { line.dwFrom = dwFrom; }

void TransferFileStart(TRANSFER_LINE& line, HWND hWnd) {
    const uint64_t qwNow = NET_NowMs();
    line.bFile = true;
    line.bAny = true;
    line.bSilent = false;
    line.dwPos = line.dwFrom;
    line.qwStartMs = line.qwProgressMs = line.qwLastMs = qwNow;
    line.nFirst = line.nCount = 0;
    AddSample(line, qwNow, line.dwFrom);
    Show(line, hWnd, "", qwNow);
}

void TransferProgress(TRANSFER_LINE& line, HWND hWnd, uint32_t dwPos, uint32_t dwSize) {
    if (!line.bFile) return;
    const uint64_t qwNow = NET_NowMs();
    line.dwPos = dwPos >= line.dwFrom ? dwPos : line.dwFrom;
    line.qwProgressMs = line.qwLastMs = qwNow;
    AddSample(line, qwNow, line.dwPos);
    // The end of a silence shows at once.
    if (line.bSilent || qwNow - line.qwShownMs >= kRefreshEveryMs) {
        line.bSilent = false;
        ShowRate(line, hWnd, qwNow, dwSize);
    }
}

void TransferWaiting(TRANSFER_LINE& line, HWND hWnd) {
    if (!line.bFile) return;
    const uint64_t qwNow = NET_NowMs();
    line.qwLastMs = qwNow;
    const uint64_t qwSilent = qwNow - line.qwProgressMs;
    if (qwSilent <= kOverdueMs) return;
    char szText[TEXT_MAX];
    FormatSilenceLine(szText, sizeof szText, qwSilent);
    line.bSilent = true;
    Show(line, hWnd, szText, qwNow);
}

void TransferFileEnd(TRANSFER_LINE& line) {
    if (!line.bFile) return;
    line.bFile = false;
    line.qwBytes += line.dwPos - line.dwFrom;
    line.qwMs += line.qwLastMs - line.qwStartMs;
    line.dwFrom = 0;
}

void TransferFileDone(TRANSFER_LINE& line) {
    if (!line.bFile) return;
    line.qwLastMs = NET_NowMs();
    TransferFileEnd(line);
}

void TransferCommandEnd(TRANSFER_LINE& line, HWND hWnd) {
    TransferFileEnd(line);
    char szText[TEXT_MAX] = "";
    if (line.bAny) FormatSummaryLine(szText, sizeof szText, line.qwBytes, line.qwMs);
    Show(line, hWnd, szText, NET_NowMs());
}

void TransferLineClear(TRANSFER_LINE& line, HWND hWnd) {
    line = TRANSFER_LINE{};
    Show(line, hWnd, "", NET_NowMs());
}
