// The icon "Interact", drawn rather than loaded: the same picture as the
// installed data/keldar.svg.
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "dlgqt.h"
#include "keldar.h"
#include "resources.h"

namespace {

QPixmap Draw(int nSize) {
    QPixmap pixmap(nSize, nSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(nSize / 64.0, nSize / 64.0);
    const QColor blue(0x1d, 0x4f, 0x91), yellow(0xff, 0xd2, 0x3f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(blue);
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 6, 6);
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(8, 10, 21, 34));
    painter.drawRect(QRectF(35, 10, 21, 34));
    painter.setPen(QPen(blue, 2));
    const QLineF lines[] = {{11, 16, 26, 16}, {11, 22, 24, 22}, {11, 28, 26, 28},
                            {38, 16, 53, 16}, {38, 22, 51, 22}, {38, 28, 53, 28}};
    for (const QLineF& l : lines) painter.drawLine(l);
    QPainterPath arrow;
    arrow.moveTo(32, 40);
    arrow.lineTo(32, 52);
    arrow.moveTo(25, 46);
    arrow.lineTo(32, 53);
    arrow.lineTo(39, 46);
    painter.setPen(QPen(yellow, 4, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(arrow);
    return pixmap;
}

}  // namespace

QIcon MakeInteractIcon() {
    QIcon icon;
    for (int nSize : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(Draw(nSize));
    return icon;
}

void RegisterInteractIcon() {
    DlgRegisterIcon(szIconName, MakeInteractIcon());
    DlgSetWindowIcon(szIconName);
}
