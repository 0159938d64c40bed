#include "ui/Shell.h"

#include <QDesktopServices>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QUrl>

namespace ui {

bool ShellOpen(const QString& Url) {
    return QDesktopServices::openUrl(QUrl(Url));
}

namespace {

// A platform scale under a blue rounded square.
QPixmap DrawIcon(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(104, 140, 248));
    p.drawRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s * 0.18, s * 0.18);
    p.setBrush(Qt::white);
    // Platform, column, base.
    p.drawRect(QRectF(s * 0.15, s * 0.30, s * 0.70, s * 0.10));
    p.drawRect(QRectF(s * 0.44, s * 0.40, s * 0.12, s * 0.30));
    QPainterPath base;
    base.moveTo(s * 0.25, s * 0.85);
    base.lineTo(s * 0.75, s * 0.85);
    base.lineTo(s * 0.62, s * 0.68);
    base.lineTo(s * 0.38, s * 0.68);
    base.closeSubpath();
    p.drawPath(base);
    // The load.
    p.setBrush(QColor(255, 200, 40));
    p.drawRect(QRectF(s * 0.30, s * 0.14, s * 0.40, s * 0.16));
    return pm;
}

} // namespace

QIcon ProgramIcon() {
    // Drawn each time: a static icon would outlive the application object.
    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addPixmap(DrawIcon(size));
    return icon;
}

} // namespace ui
