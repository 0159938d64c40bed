/*
 * Draws the settings windows' tool-button icons at run time and offers two window helpers. Each
 * icon function paints with antialiasing onto a fresh transparent 22-pixel square from Blank and
 * wraps it in a QIcon, while the header picture is the program icon at 32 pixels. The helpers
 * centre a widget on its screen and give a widget a solid background; nothing is shared between
 * calls.
 */
#include "Pictures.h"

#include "ui/Shell.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QScreen>
#include <QWidget>

namespace settings_ui {
namespace {

// Side of every tool picture in pixels.
constexpr int kToolPicture = 22;

QPixmap Blank() {
    QPixmap Picture(kToolPicture, kToolPicture);
    // A new QPixmap's pixels are undefined, so it is cleared to transparent before anything is
    // drawn.
    Picture.fill(Qt::transparent);
    return Picture;
}

} // namespace

QPixmap HeaderPicture() {
    return ui::ProgramIcon().pixmap(32, 32);
}

QIcon AddPicture() {
    QPixmap Picture = Blank();
    QPainter P(&Picture);
    P.setRenderHint(QPainter::Antialiasing);
    P.setPen(QPen(QColor(0, 120, 0), 1));
    P.setBrush(QColor(60, 170, 60));
    // Two 4-wide bars make the plus: 9 + 4 / 2 = 11, the middle of 22, in both directions.
    P.drawRect(QRectF(9, 3, 4, 16));
    P.drawRect(QRectF(3, 9, 16, 4));
    return QIcon(Picture);
}

QIcon EditPicture() {
    QPixmap Picture = Blank();
    QPainter P(&Picture);
    P.setRenderHint(QPainter::Antialiasing);
    // A sheet with a pencil across it.
    P.setPen(QColor(90, 90, 90));
    P.setBrush(Qt::white);
    // Half-pixel coordinates put the 1-pixel outline on pixel centres, so it stays sharp under
    // antialiasing.
    P.drawRect(QRectF(3.5, 2.5, 12, 17));
    P.setPen(QPen(QColor(104, 140, 248), 1));
    // Rules the sheet at Y = 6, 9, 12 and 15, four lines.
    for (int Y = 6; Y <= 15; Y += 3)
        P.drawLine(QPointF(5.5, Y + 0.5), QPointF(13.5, Y + 0.5));
    QPainterPath Pencil;
    Pencil.moveTo(19, 7);
    Pencil.lineTo(21, 9);
    Pencil.lineTo(12, 18);
    Pencil.lineTo(9, 19);
    Pencil.lineTo(10, 16);
    Pencil.closeSubpath();
    P.setPen(QColor(120, 80, 0));
    P.setBrush(QColor(240, 190, 60));
    P.drawPath(Pencil);
    return QIcon(Picture);
}

QIcon DeletePicture() {
    QPixmap Picture = Blank();
    QPainter P(&Picture);
    P.setRenderHint(QPainter::Antialiasing);
    P.setPen(QPen(QColor(200, 30, 30), 4, Qt::SolidLine, Qt::RoundCap));
    P.drawLine(QPointF(5, 5), QPointF(17, 17));
    P.drawLine(QPointF(17, 5), QPointF(5, 17));
    return QIcon(Picture);
}

void CentreOnScreen(QWidget& Window) {
    // Falls back to the primary screen; with no screen at all the window is left where it is.
    QScreen* Screen = Window.screen() ? Window.screen() : QGuiApplication::primaryScreen();
    if (!Screen)
        return;
    // Sizing first makes width() and height() final before they are halved.
    Window.adjustSize();
    const QRect Area = Screen->availableGeometry();
    // For example, an area of 1920 x 1040 at the origin has centre (959, 519), and a 702 x 463
    // window moves to (608, 288).
    Window.move(Area.center() - QPoint(Window.width() / 2, Window.height() / 2));
}

void SetBackground(QWidget& Strip, const QColor& Colour) {
    QPalette Palette = Strip.palette();
    Palette.setColor(QPalette::Window, Colour);
    Strip.setPalette(Palette);
    // Without auto-fill the palette's Window colour is not painted behind the widget.
    Strip.setAutoFillBackground(true);
}

} // namespace settings_ui
