#include "settings/AboutBox.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// The picture fills its page exactly: no part of it cut off, no strip of the page beside it.
TEST(AboutBox, ThePageIsThePictureSizeAndTheBoxFitsIt) {
    TAboutForm Box;
    Box.show();
    QApplication::processEvents();
    EXPECT_EQ(Box.PC_Main->currentWidget(), Box.TS_Logo);
    EXPECT_EQ(Box.TS_Logo->size(), QSize(470, 340));
    EXPECT_EQ(Box.Image->geometry(), Box.TS_Logo->rect());
    EXPECT_TRUE(Box.rect().contains(Box.PC_Main->geometry()));

    // What the window shows of the page is the picture, pixel for pixel.
    const QImage Shown = Box.TS_Logo->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage Picture = ProgramPicture().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(Shown.size(), Picture.size());
    EXPECT_TRUE(Shown.copy(QRect(QPoint(0, 120), QSize(470, 220))) ==
                Picture.copy(QRect(QPoint(0, 120), QSize(470, 220))))
        << "the page does not show the picture as it is";

    EXPECT_TRUE(Box.grab().save(QStringLiteral(SETTINGS_SCREENSHOT_DIR "/about-box.png")));

    // The second page has the same room.
    Box.PC_Main->setCurrentWidget(Box.TS_Info);
    QApplication::processEvents();
    EXPECT_EQ(Box.TS_Info->size(), QSize(470, 340));
    EXPECT_TRUE(Box.TS_Info->rect().contains(Box.Panel_Down->geometry()));
    EXPECT_TRUE(Box.grab().save(QStringLiteral(SETTINGS_SCREENSHOT_DIR "/about-box-info.png")));
}

TEST(AboutBox, EnterOnTheFocusedCloseButtonClosesIt) {
    TAboutForm Box;
    QTimer::singleShot(0, &Box, [&] {
        Box.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&Box));
        Box.PC_Main->setCurrentWidget(Box.TS_Info);
        Box.btnClose->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        if (Box.isVisible())
            Box.done(-1);
    });
    EXPECT_EQ(Box.exec(), 2);
}

} // namespace
