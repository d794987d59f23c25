// Display of the byte texts that controls keep.
#include <QByteArrayView>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <vector>

#include "dlgqt.h"
#include "textutil.h"

QString DlgDisplayText(const char* lpText, std::size_t cbText) {
    if (!lpText || cbText == 0) return {};
    QByteArrayView v(lpText, static_cast<qsizetype>(cbText));
    // Plain ASCII, as most names and every progress title are, reads the same
    // either way and takes the quick conversion.
    if (std::none_of(lpText, lpText + cbText, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return QString::fromLatin1(v);
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = dec(v);
    if (!dec.hasError()) return s;
    return QString::fromLatin1(v);
}

QString DlgDisplayText(const char* szText) { return DlgDisplayText(szText, szText ? std::strlen(szText) : 0); }

QString DlgDisplayLine(const char* lpText, std::size_t cbText) {
    if (!lpText || cbText == 0) return {};
    if (std::all_of(lpText, lpText + cbText, [](char c) { return c >= 0x20 && c < 0x7F; }))
        return QString::fromLatin1(QByteArrayView(lpText, static_cast<qsizetype>(cbText)));
    // Four bytes at most for each one: "\x1b" for a control byte.
    std::vector<char> shown(4 * cbText + 1);
    const std::size_t len = EscapeText(shown.data(), shown.size(), lpText, cbText, EscapeRead::kLatin1);
    return DlgDisplayText(shown.data(), len);
}
