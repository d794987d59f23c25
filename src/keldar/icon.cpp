// The icon "Interact", drawn rather than loaded: the same picture as the
// installed data/keldar.svg.
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "dlgqt.h"
#include "keldar.h"
#include "resources.h"

namespace {

QPixmap Draw(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    const QColor blue(0x1d, 0x4f, 0x91), yellow(0xff, 0xd2, 0x3f);
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 6, 6);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(8, 10, 21, 34));
    p.drawRect(QRectF(35, 10, 21, 34));
    p.setPen(QPen(blue, 2));
    const QLineF lines[] = {{11, 16, 26, 16}, {11, 22, 24, 22}, {11, 28, 26, 28},
                            {38, 16, 53, 16}, {38, 22, 51, 22}, {38, 28, 53, 28}};
    for (const QLineF& l : lines) p.drawLine(l);
    QPainterPath arrow;
    arrow.moveTo(32, 40);
    arrow.lineTo(32, 52);
    arrow.moveTo(25, 46);
    arrow.lineTo(32, 53);
    arrow.lineTo(39, 46);
    p.setPen(QPen(yellow, 4, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(arrow);
    return pm;
}

}  // namespace

QIcon MakeInteractIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(Draw(size));
    return icon;
}

void RegisterInteractIcon() {
    DlgRegisterIcon(szIconName, MakeInteractIcon());
    DlgSetWindowIcon(szIconName);
}
