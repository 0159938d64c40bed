/*
 * Builds the program's about dialog: a page control with two tabs, the first showing a picture
 * painted in code with the version label laid over it, the second a header panel, description,
 * version, a clickable link and a close button. The global AboutForm points at the dialog from its
 * construction until its destruction. The dialog's fixed size comes from
 * TPageControl::SizeForPages, so both pages get exactly the picture's area. A left click on the
 * link label reaches eventFilter, which opens the home page through the shell, and showing the
 * dialog centres it first.
 */
#include "settings/AboutBox.h"

#include "Pictures.h"

#include "ui/Shell.h"
#include "ui/Widgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QTabWidget>
#include <QVBoxLayout>

// Set by the constructor and cleared only by the instance it still points at, so destroying an
// older dialog cannot null the pointer to a newer one.
TAboutForm* AboutForm = nullptr;

namespace {

// Size of the painted picture; both pages are sized to exactly this, so the first tab holds the
// picture with no margin left over.
constexpr int kPictureWidth = 470;
constexpr int kPictureHeight = 340;

QFont Tahoma(int PointSize, bool Bold = false) {
    QFont Font(QStringLiteral("Tahoma"));
    Font.setPointSize(PointSize);
    Font.setBold(Bold);
    return Font;
}

// A two-pixel sunken horizontal rule, given an object name like the other widgets.
QFrame* Line(QWidget* Parent, const char* Name) {
    auto* Bevel = new QFrame(Parent);
    Bevel->setObjectName(QString::fromLatin1(Name));
    Bevel->setFrameShape(QFrame::HLine);
    Bevel->setFrameShadow(QFrame::Sunken);
    Bevel->setFixedHeight(2);
    return Bevel;
}

// The tabs' picture: a white "i" on a blue disc.
QIcon TabPicture() {
    // A 16 by 16 transparent pixmap; the disc starts at 0.5 with diameter 15 so its antialiased
    // edge stays inside, and the dot at y 3 over the stem from y 6.5 to 13 form the "i".
    QPixmap Picture(16, 16);
    Picture.fill(Qt::transparent);
    QPainter P(&Picture);
    P.setRenderHint(QPainter::Antialiasing);
    P.setPen(Qt::NoPen);
    P.setBrush(QColor(6, 98, 152));
    P.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    P.setBrush(Qt::white);
    P.drawEllipse(QRectF(7, 3, 2.2, 2.2));
    P.drawRect(QRectF(7, 6.5, 2.2, 6.5));
    return QIcon(Picture);
}

// A page control that tells the size it needs around pages of a given size; the room the tabs
// and the frame take depends on the style.
class TPageControl : public QTabWidget {
public:
    using QTabWidget::QTabWidget;

    // The result is the page size plus what the tabs and frame take: after the resize, the style's
    // contents rectangle is subtracted from the widget size. Example: widget 570x440 with contents
    // 566x415 leaves 4x25, so a 470x340 page gives 474x365.
    QSize SizeForPages(QSize Page) {
        // The resize comes first because the style computes the contents rectangle from the
        // current geometry; too small a size could squeeze the tab bar and skew the difference.
        resize(Page + QSize(100, 100)); // any size that holds the tabs
        QStyleOptionTabWidgetFrame Option;
        initStyleOption(&Option);
        const QRect Contents =
            style()->subElementRect(QStyle::SE_TabWidgetTabContents, &Option, this);
        return Page + size() - Contents.size();
    }
};

} // namespace

// Paints in layers, each shape covering the ones drawn before it: gradient sky, rings, platform
// with legs and load, indicator on its post, then the name with its green underline.
QPixmap ProgramPicture() {
    QPixmap Picture(kPictureWidth, kPictureHeight);
    QPainter P(&Picture);
    P.setRenderHint(QPainter::Antialiasing);

    QLinearGradient Sky(0, 0, 0, kPictureHeight);
    Sky.setColorAt(0.0, QColor(14, 36, 84));
    Sky.setColorAt(1.0, QColor(6, 98, 152));
    P.fillRect(Picture.rect(), Sky);

    // Faint rings behind the scale.
    P.setBrush(Qt::NoBrush);
    // Radii 60, 100, up to 300 give seven rings around 340,190; the larger ones run past the
    // picture's edge and are clipped, and alpha 18 keeps them faint.
    for (int R = 60; R <= 300; R += 40) {
        P.setPen(QPen(QColor(255, 255, 255, 18), 2));
        P.drawEllipse(QPointF(340, 190), R, R);
    }

    // A weighing platform with its load and an indicator on a post.
    P.setPen(Qt::NoPen);
    // The platform spans y 232 to 246, its legs hang from 246 to 264 under both ends, and the load
    // sits on it from 176 to 232 with a darker 10-pixel strip on top.
    P.setBrush(QColor(200, 214, 230));
    P.drawRect(QRectF(230, 232, 200, 14));
    P.setBrush(QColor(120, 140, 165));
    P.drawRect(QRectF(244, 246, 12, 18));
    P.drawRect(QRectF(404, 246, 12, 18));
    P.setBrush(QColor(255, 200, 40));
    P.drawRect(QRectF(270, 176, 120, 56));
    P.setBrush(QColor(230, 170, 20));
    P.drawRect(QRectF(270, 176, 120, 10));
    P.setBrush(QColor(120, 140, 165));
    P.drawRect(QRectF(146, 150, 8, 114));
    QPainterPath Indicator;
    Indicator.addRoundedRect(QRectF(100, 112, 100, 46), 6, 6);
    P.setBrush(QColor(40, 48, 60));
    P.drawPath(Indicator);
    P.setBrush(QColor(12, 30, 16));
    P.drawRect(QRectF(108, 120, 84, 30));
    P.setPen(QColor(1, 215, 33));
    QFont Digits(QStringLiteral("Monospace"));
    Digits.setStyleHint(QFont::TypeWriter);
    Digits.setPixelSize(20);
    Digits.setBold(true);
    P.setFont(Digits);
    // The readout is centred in the same rectangle as the dark display, 108,120 at 84x30, so it
    // stays inside the screen.
    P.drawText(QRectF(108, 120, 84, 30), Qt::AlignCenter, QStringLiteral("12,340"));

    // The name.
    QFont Name(QStringLiteral("Tahoma"));
    Name.setPixelSize(44);
    Name.setBold(true);
    P.setFont(Name);
    P.setPen(Qt::white);
    // The name's box ends at y 96, so the underline at y 98 sits just below it; the version label
    // is later placed at y 104 beneath both.
    P.drawText(QRectF(24, 40, 300, 56), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Tarvex"));
    P.setPen(QPen(QColor(1, 215, 33), 3));
    P.drawLine(QPointF(26, 98), QPointF(196, 98));
    return Picture;
}

TAboutForm::TAboutForm(QWidget* AOwner)
    : QDialog(AOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    // Set first, so the global points at this dialog for its whole life; FormDestroy clears it
    // again.
    AboutForm = this;
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("Сервер Tarvex компоненты для 1С  "));
    setFont(Tahoma(8));

    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    // Kept with its own type so SizeForPages can be called once both tabs exist.
    auto* Pages = new TPageControl(this);
    PC_Main = Pages;
    PC_Main->setObjectName(QStringLiteral("PC_Main"));
    Layout->addWidget(PC_Main);

    // First tab: the picture with the version on it.
    TS_Logo = new QWidget();
    TS_Logo->setObjectName(QStringLiteral("TS_Logo"));
    Image = new QLabel(TS_Logo);
    Image->setObjectName(QStringLiteral("Image"));
    Image->setPixmap(ProgramPicture());
    // The tab has no layout: the picture is placed at 0,0 by hand so the version label can sit on
    // top of it.
    Image->setGeometry(0, 0, kPictureWidth, kPictureHeight);
    Label_Version_03 = new QLabel(QStringLiteral("версия 3.5.0.21"), TS_Logo);
    Label_Version_03->setObjectName(QStringLiteral("Label_Version_03"));
    // A translucent background lets the picture show through; with no layout to size it,
    // adjustSize fits the label to its text after the move.
    Label_Version_03->setAttribute(Qt::WA_TranslucentBackground);
    ui::SetTextColour(*Label_Version_03, Qt::white);
    Label_Version_03->move(28, 104);
    Label_Version_03->adjustSize();
    PC_Main->addTab(TS_Logo, TabPicture(), QStringLiteral("О программе"));

    // Second tab: header, description, version, link, close button.
    TS_Info = new QWidget();
    TS_Info->setObjectName(QStringLiteral("TS_Info"));
    auto* Info = new QVBoxLayout(TS_Info);
    Info->setContentsMargins(0, 0, 0, 0);
    Info->setSpacing(0);

    Panel = new QFrame(TS_Info);
    Panel->setObjectName(QStringLiteral("Panel"));
    Panel->setFixedHeight(57);
    settings_ui::SetBackground(*Panel, QColor(6, 98, 152));
    auto* Header = new QVBoxLayout(Panel);
    Header->setContentsMargins(12, 6, 12, 6);
    Header->setSpacing(0);
    Label_Info = new QLabel(QStringLiteral("ПРОГРАММНЫЙ КОМПЛЕКС"), Panel);
    Label_Info->setObjectName(QStringLiteral("Label_Info"));
    Label_Info->setFont(Tahoma(9));
    Label_Info2 = new QLabel(QStringLiteral("Tarvex"), Panel);
    Label_Info2->setObjectName(QStringLiteral("Label_Info2"));
    Label_Info2->setFont(Tahoma(14, true));
    // Both header labels get white text on the blue panel and join the header in this order.
    for (QLabel* Label : {Label_Info, Label_Info2}) {
        ui::SetTextColour(*Label, Qt::white);
        Header->addWidget(Label);
    }
    Info->addWidget(Panel);
    Bevel_Down = Line(TS_Info, "Bevel_Down");
    Info->addWidget(Bevel_Down);

    auto* Body = new QVBoxLayout();
    Body->setContentsMargins(16, 16, 16, 16);
    Body->setSpacing(10);
    Label_Description_02 = new QLabel(QStringLiteral("Сервер Tarvex компоненты для 1С  "), TS_Info);
    Label_Description_02->setObjectName(QStringLiteral("Label_Description_02"));
    Label_Description_02->setFont(Tahoma(8, true));
    Label_Version_02 = new QLabel(QStringLiteral("Версия 3.5.0.21"), TS_Info);
    Label_Version_02->setObjectName(QStringLiteral("Label_Version_02"));
    Label_Link = new QLabel(QString::fromLatin1(kHomePage), TS_Info);
    Label_Link->setObjectName(QStringLiteral("Label_Link"));
    QFont Underlined = Tahoma(8);
    Underlined.setUnderline(true);
    Label_Link->setFont(Underlined);
    ui::SetTextColour(*Label_Link, QColor(95, 91, 249));
    Label_Link->setCursor(Qt::PointingHandCursor);
    // A QLabel gives no click signal, so mouse releases on the link are caught by this dialog's
    // eventFilter.
    Label_Link->installEventFilter(this);
    for (QLabel* Label : {Label_Description_02, Label_Version_02, Label_Link})
        Body->addWidget(Label, 0, Qt::AlignLeft);
    Body->addStretch(1);
    // Stretch factor 1 gives the body all spare height, which keeps Panel_Down at the bottom of
    // the page.
    Info->addLayout(Body, 1);

    Panel_Down = new QFrame(TS_Info);
    Panel_Down->setObjectName(QStringLiteral("Panel_Down"));
    Panel_Down->setFixedHeight(44);
    auto* Bottom = new QVBoxLayout(Panel_Down);
    Bottom->setContentsMargins(0, 0, 0, 0);
    Bottom->setSpacing(0);
    Bevel_Bottom = Line(Panel_Down, "Bevel_Bottom");
    Bottom->addWidget(Bevel_Bottom);
    auto* Buttons = new QHBoxLayout();
    Buttons->setContentsMargins(8, 0, 8, 0);
    Buttons->addStretch(1);
    btnClose = new QPushButton(QStringLiteral("Закрыть"), Panel_Down);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setFixedSize(75, 25);
    Buttons->addWidget(btnClose);
    Bottom->addLayout(Buttons, 1);
    Info->addWidget(Panel_Down);
    PC_Main->addTab(TS_Info, TabPicture(), QStringLiteral("Информация"));

    PC_Main->setCurrentIndex(0);
    // Sized to its content: pages of exactly the picture's size.
    PC_Main->setFixedSize(Pages->SizeForPages(QSize(kPictureWidth, kPictureHeight)));
    // The outer layout has zero margins, so the dialog is exactly the page control's size.
    setFixedSize(PC_Main->size());
    connect(btnClose, &QPushButton::clicked, this, &TAboutForm::btnCloseClick);
}

TAboutForm::~TAboutForm() {
    // Clears the global only when it still points at this dialog.
    FormDestroy();
}

void TAboutForm::FormDestroy() {
    if (AboutForm == this)
        AboutForm = nullptr;
}

void TAboutForm::btnCloseClick() {
    done(2);
}

void TAboutForm::Label_LinkClick() {
    ui::ShellOpen(QString::fromLatin1(kHomePage));
}

// Centres only on the change from hidden to shown and before the base class shows the window, so
// it appears already in place; hiding, or showing an already visible dialog, leaves the position
// alone.
void TAboutForm::setVisible(bool Visible) {
    if (Visible && !isVisible())
        settings_ui::CentreOnScreen(*this);
    QDialog::setVisible(Visible);
}

bool TAboutForm::eventFilter(QObject* Watched, QEvent* Event) {
    // Opens the link only on a left-button release still inside the label, so a press dragged off
    // the label opens nothing; the event is then consumed, and every other event goes to the base
    // class.
    if (Watched == Label_Link && Event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton &&
        Label_Link->rect().contains(static_cast<QMouseEvent*>(Event)->position().toPoint())) {
        Label_LinkClick();
        return true;
    }
    return QDialog::eventFilter(Watched, Event);
}
