// Display of the byte texts that controls keep.
#include <QByteArrayView>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>

#include "dlgqt.h"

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
