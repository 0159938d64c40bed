#include "app/IntroU.h"

#include "rtl/Dialogs.h"
#include "settings/AboutBox.h"
#include "ui/Shell.h"
#include "ui/Widgets.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include <utility>

TIntroForm* IntroForm = nullptr;

namespace {

constexpr int kWidth = 470;
constexpr int kHeight = 340;

QLabel* TransparentLabel(QWidget* Parent, const char* Name) {
    auto* Label = new QLabel(Parent);
    Label->setObjectName(QString::fromLatin1(Name));
    Label->setAttribute(Qt::WA_TranslucentBackground);
    Label->setAutoFillBackground(false);
    return Label;
}

} // namespace

TIntroForm::TIntroForm() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("IntroForm"));
    // What the desktop's task list shows for it: the program's title.
    setWindowTitle(QString::fromUtf8(rtl::ApplicationTitle()));
    setAttribute(Qt::WA_DeleteOnClose); // a closed splash releases itself
    QFont Tahoma(QStringLiteral("Tahoma"));
    setFont(Tahoma);
    setFixedSize(kWidth, kHeight);

    Image = new QLabel(this);
    Image->setObjectName(QStringLiteral("Image"));
    Image->setPixmap(ProgramPicture());
    Image->setGeometry(0, 0, kWidth, kHeight);
    Image->setCursor(Qt::WaitCursor);

    InfoLabel = TransparentLabel(this, "InfoLabel");
    QFont Status = Tahoma;
    Status.setPixelSize(11);
    Status.setBold(true);
    InfoLabel->setFont(Status);
    ui::SetTextColour(*InfoLabel, Qt::white);
    InfoLabel->setText(QStringLiteral("Загрузка программы..."));
    InfoLabel->setGeometry(10, 8, kWidth - 20, 16);

    Label_Copyrights = TransparentLabel(this, "Label_Copyrights");
    Label_Copyrights->setWordWrap(true);
    ui::SetTextColour(*Label_Copyrights, QColor(192, 192, 192));
    Label_Copyrights->setText(
        QStringLiteral("Внимание! Эта программа защищена законами об авторских правах. "
                       "Незаконное копирование или распространение этой программы или любой её "
                       "части преследуется по закону."));
    Label_Copyrights->setGeometry(10, 276, kWidth - 20, 40);

    Image_Logo = TransparentLabel(this, "Image_Logo");
    Image_Logo->setGeometry((kWidth - 32) / 2, (kHeight - 32) / 2, 32, 32);

    Label_Description_02 = TransparentLabel(this, "Label_Description_02");
    QFont Description = Tahoma;
    Description.setPixelSize(13);
    Description.setBold(true);
    Label_Description_02->setFont(Description);
    ui::SetTextColour(*Label_Description_02, QColor(1, 215, 33));
    Label_Description_02->setAlignment(Qt::AlignHCenter);
    Label_Description_02->setGeometry(10, (kHeight + 32) / 2 + 6, kWidth - 20, 18);

    Label_Rights_02 = TransparentLabel(this, "Label_Rights_02");
    ui::SetTextColour(*Label_Rights_02, Qt::white);
    Label_Rights_02->setGeometry(10, kHeight - 22, kWidth - 20, 16);

    // Centred on the screen.
    if (QScreen* Screen = QGuiApplication::primaryScreen())
        move(Screen->availableGeometry().center() - QPoint(kWidth / 2, kHeight / 2));
}

TIntroForm::~TIntroForm() {
    if (IntroForm == this)
        IntroForm = nullptr;
}

void TIntroForm::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    if (!Event->spontaneous())
        FormShow();
}

void TIntroForm::closeEvent(QCloseEvent* Event) {
    // The desktop's close command (a spontaneous event) is refused; the program's close goes on.
    if (Event->spontaneous()) {
        Event->ignore();
        return;
    }
    QWidget::closeEvent(Event);
}

void TIntroForm::FormShow() {
    Label_Description_02->clear();
    Label_Rights_02->clear();
    LoadProgramInfo(QCoreApplication::applicationFilePath());
}

void TIntroForm::LoadProgramInfo(const QString& FileName) {
    (void)FileName;
    Image_Logo->setPixmap(ui::ProgramIcon().pixmap(32, 32));
    // A Linux program file carries no version block with a description and a rights text, so
    // both labels stay empty, as they do for the server's own block on its original platform.
}

void ShowIntroStatus(const QString& Text) {
    if (!IntroForm) {
        IntroForm = new TIntroForm();
        IntroForm->show();
    }
    IntroForm->InfoLabel->setText(Text);
    QApplication::processEvents();
}

void HideIntroStatus() {
    // Forgotten at once, so that a status shown before the event loop has destroyed this one
    // opens a new splash instead of writing into a closed one.
    if (TIntroForm* Closing = std::exchange(IntroForm, nullptr))
        Closing->close();
}
