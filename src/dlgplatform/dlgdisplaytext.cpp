// Display of the byte texts that controls keep.
#include <QByteArrayView>
#include <QStringDecoder>

#include <cstring>

#include "dlgqt.h"

QString DlgDisplayText(const char* bytes, std::size_t len) {
    if (!bytes || len == 0) return {};
    QByteArrayView v(bytes, static_cast<qsizetype>(len));
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = dec(v);
    if (!dec.hasError()) return s;
    return QString::fromLatin1(v);
}

QString DlgDisplayText(const char* bytes) { return DlgDisplayText(bytes, bytes ? std::strlen(bytes) : 0); }
