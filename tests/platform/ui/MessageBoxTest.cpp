/*
 * Tests the Qt message box behind rtl::MessageBox and ui::MessageBox. A probe, called while the
 * box is shown, reads the box's caption, text, icon, buttons and default, and answers by pressing
 * a button. The fixture clears the probe after each test. The cases cover how flags become buttons
 * and a default, what Escape and Enter do, serving the main-thread queue while a box is open,
 * boxes asked from a worker thread, and headless mode, where the text goes to standard error and
 * the default button answers.
 */
#include "ui/MessageBox.h"

#include "rtl/Dialogs.h"
#include "rtl/Thread.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

namespace {

class MessageBoxTest : public testing::Test {
protected:
    // An empty probe removes the callback, so no later box calls a lambda that holds this test's
    // locals.
    void TearDown() override { ui::SetMessageBoxProbe({}); }
};

// Buttons are compared as sorted lists, so the order in which the box lays them out does not
// matter.
QStringList Sorted(QStringList l) {
    l.sort();
    return l;
}

TEST_F(MessageBoxTest, ShowsCaptionTextIconButtonsAndDefaultAndReturnsTheAnswer) {
    struct Case {
        unsigned Flags;
        QMessageBox::Icon Icon;
        QStringList Buttons;
        QString Default;
        QString Answer;
        int Id;
    };
    // Each case gives the flags, the icon and button captions they must produce, the expected
    // default, the button the probe clicks and the code returned for it. For example,
    // MB_YESNOCANCEL | MB_DEFBUTTON3 makes Отмена the default, but clicking Нет returns IDNO.
    const Case cases[] = {
        {rtl::MB_YESNO | rtl::MB_ICONWARNING,
         QMessageBox::Warning,
         {"Да", "Нет"},
         "Да",
         "Да",
         rtl::IDYES},
        {rtl::MB_YESNO | rtl::MB_ICONQUESTION | rtl::MB_DEFBUTTON2,
         QMessageBox::Question,
         {"Да", "Нет"},
         "Нет",
         "Нет",
         rtl::IDNO},
        {rtl::MB_OK | rtl::MB_ICONERROR, QMessageBox::Critical, {"OK"}, "OK", "OK", rtl::IDOK},
        {rtl::MB_OK | rtl::MB_ICONINFORMATION,
         QMessageBox::Information,
         {"OK"},
         "OK",
         "OK",
         rtl::IDOK},
        {rtl::MB_YESNOCANCEL | rtl::MB_DEFBUTTON3,
         QMessageBox::NoIcon,
         {"Да", "Нет", "Отмена"},
         "Отмена",
         "Нет",
         rtl::IDNO},
        // A default beyond the set falls back to its last button.
        {rtl::MB_OKCANCEL | rtl::MB_DEFBUTTON3,
         QMessageBox::NoIcon,
         {"OK", "Отмена"},
         "Отмена",
         "Отмена",
         rtl::IDCANCEL},
    };
    // Plain text kept byte for byte: quotes, line feeds, markup-like characters.
    const std::string text = "Строка \"1\"\n \n<b>не разметка</b> & прочее";
    const std::string caption = "Завершение работы TCP сервера ( Ошибка открытия TCP или СОМ )";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Flags);
        QString seenCaption, seenText, seenDefault;
        QStringList seenButtons;
        QMessageBox::Icon seenIcon{};
        bool modal = false;
        ui::SetMessageBoxProbe([&](QMessageBox& box) {
            seenCaption = box.windowTitle();
            seenText = box.text();
            seenIcon = box.icon();
            // Read inside the probe, while the box is up: modal and visible here means the box is
            // shown as a modal dialog.
            modal = box.isModal() && box.isVisible();
            for (auto* b : box.buttons())
                seenButtons << b->text();
            if (box.defaultButton())
                seenDefault = box.defaultButton()->text();
            // The click ends the box, so the MessageBox call below returns the code of the button
            // with caption Answer.
            EXPECT_TRUE(ui::ClickButton(box, c.Answer));
        });
        // Through the run-time library, as the system's code calls it.
        EXPECT_EQ(rtl::MessageBox(text, caption, c.Flags), c.Id);
        EXPECT_EQ(seenCaption.toStdString(), caption);
        EXPECT_EQ(seenText.toStdString(), text);
        EXPECT_EQ(seenIcon, c.Icon);
        EXPECT_TRUE(modal);
        EXPECT_EQ(Sorted(seenButtons), Sorted(c.Buttons));
        EXPECT_EQ(seenDefault, c.Default);
    }
}

TEST_F(MessageBoxTest, EscapeAnswersCancelOrLoneOkButNeverYesNo) {
    struct Case {
        unsigned Flags;
        bool Closes;
        int Id;
    };
    // Escape answers only where there is a Cancel button (IDCANCEL) or a lone OK (IDOK). A Yes/No
    // box ignores it, and the probe then clicks Yes to end the box, which is why that case expects
    // IDYES although No is the default.
    const Case cases[] = {
        {rtl::MB_OK, true, rtl::IDOK},
        {rtl::MB_OKCANCEL, true, rtl::IDCANCEL},
        {rtl::MB_YESNOCANCEL, true, rtl::IDCANCEL},
        {rtl::MB_YESNO | rtl::MB_DEFBUTTON2, false, rtl::IDYES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Flags);
        bool stillOpen = false;
        ui::SetMessageBoxProbe([&](QMessageBox& box) {
            QTest::keyClick(&box, Qt::Key_Escape);
            // close() is tried as well, as a window's close button would do; a Yes/No box must
            // stay open through both.
            box.close();
            stillOpen = box.isVisible();
            if (stillOpen)
                ui::ClickButton(box, ui::kYesCaption);
        });
        EXPECT_EQ(ui::MessageBox("?", "Esc", c.Flags), c.Id);
        EXPECT_EQ(stillOpen, !c.Closes);
    }
}

// Synchronizes a few times with the main thread.
class SyncingThread : public rtl::TThread {
public:
    // Joins the thread before Calls, which its Execute updates, is destroyed.
    ~SyncingThread() override { TerminateAndWait(); }
    std::atomic<int> Calls{0};

protected:
    // Calls reaches 3 only if the main thread runs all three queued lambdas.
    void Execute() override {
        for (int i = 0; i < 3; ++i)
            Synchronize([this] { ++Calls; });
    }
};

TEST_F(MessageBoxTest, MainThreadQueueIsServedWhileABoxIsOpen) {
    SyncingThread thread;
    bool finishedWhileOpen = false;
    ui::SetMessageBoxProbe([&](QMessageBox& box) {
        // Started only once the box is open, so only the box's own event loop can serve its
        // Synchronize calls.
        thread.Start();
        // Parented to the box, so the timer goes away with it.
        auto* poll = new QTimer(&box);
        auto started = std::chrono::steady_clock::now();
        QObject::connect(poll, &QTimer::timeout, &box, [&, poll, started] {
            // After 20 seconds the box is answered anyway, so a stuck thread fails the
            // expectations instead of hanging the run.
            const bool late = std::chrono::steady_clock::now() - started > std::chrono::seconds(20);
            if (!thread.Finished() && !late)
                return;
            poll->stop();
            // True only if the thread finished while the box was still shown.
            finishedWhileOpen = thread.Finished() && box.isVisible();
            ui::ClickButton(box, ui::kOkCaption);
        });
        poll->start(5);
    });
    EXPECT_EQ(ui::MessageBox("Ждём поток", "Sync", rtl::MB_OK), rtl::IDOK);
    EXPECT_TRUE(finishedWhileOpen);
    EXPECT_EQ(thread.Calls, 3);
}

// Asks a question from a worker thread.
class AskingThread : public rtl::TThread {
public:
    ~AskingThread() override { TerminateAndWait(); }
    std::atomic<int> Answer{0};

protected:
    void Execute() override {
        Answer = rtl::MessageBox("Удалить?", "Удаление",
                                 rtl::MB_YESNO | rtl::MB_ICONQUESTION | rtl::MB_DEFBUTTON2);
    }
};

TEST_F(MessageBoxTest, BoxAskedFromAWorkerThreadIsShownOnTheMainThread) {
    AskingThread thread;
    bool onMain = false;
    ui::SetMessageBoxProbe([&](QMessageBox& box) {
        // Records the thread the probe runs on, which is the thread showing the box.
        onMain = rtl::IsMainThread();
        ui::ClickButton(box, ui::kNoCaption);
    });
    thread.Start();
    // qWaitFor processes events on the main thread, which lets the worker's box be shown here
    // while the test waits.
    EXPECT_TRUE(QTest::qWaitFor([&] { return thread.Finished(); }, 20000));
    // Joins the thread before its Answer is read.
    thread.WaitFor();
    EXPECT_TRUE(onMain);
    EXPECT_EQ(thread.Answer, rtl::IDNO);
}

// Without a display nobody sees a box: its caption and text go to standard error, one line each,
// and the default button answers, also for a box asked from another thread.
TEST_F(MessageBoxTest, HeadlessBoxesPrintCaptionAndTextAndTakeTheDefaultButton) {
    struct Case {
        unsigned Flags;
        int Id;
    };
    const Case cases[] = {
        {rtl::MB_OK | rtl::MB_ICONERROR, rtl::IDOK},
        {rtl::MB_YESNO | rtl::MB_ICONWARNING, rtl::IDYES},
        {rtl::MB_YESNO | rtl::MB_DEFBUTTON2, rtl::IDNO},
        {rtl::MB_YESNOCANCEL | rtl::MB_DEFBUTTON3, rtl::IDCANCEL},
        {rtl::MB_OKCANCEL | rtl::MB_DEFBUTTON3, rtl::IDCANCEL}, // beyond the set: the last
    };
    bool shown = false;
    // Only shown is checked; clicking the default keeps the answer the same even if the probe
    // runs.
    ui::SetMessageBoxProbe([&](QMessageBox& box) {
        shown = true;
        box.defaultButton()->click();
    });
    ui::SetHeadless(true);
    const std::string caption = "Ошибка открытия СОМ-порта";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Flags);
        testing::internal::CaptureStderr();
        EXPECT_EQ(
            ui::MessageBox(QStringLiteral("Порт занят"), QString::fromStdString(caption), c.Flags),
            c.Id);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), caption + "\nПорт занят\n");
    }
    // Line breaks of the text become blanks, so each message stays two lines.
    testing::internal::CaptureStderr();
    // The \n, the blank and the \r\n pair each give one blank, making three blanks between Строка
    // 1 and Строка 3.
    EXPECT_EQ(rtl::MessageBox("Строка 1\n \r\nСтрока 3", "Вопрос", rtl::MB_YESNO), rtl::IDYES);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Вопрос\nСтрока 1   Строка 3\n");

    AskingThread thread;
    testing::internal::CaptureStderr();
    thread.Start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return thread.Finished(); }, 20000));
    thread.WaitFor();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Удаление\nУдалить?\n");
    // MB_DEFBUTTON2 makes No the default of Yes/No, so the headless answer is IDNO.
    EXPECT_EQ(thread.Answer, rtl::IDNO);

    ui::SetHeadless(false);
    // No box was shown in any headless case, from either thread.
    EXPECT_FALSE(shown);
}

TEST_F(MessageBoxTest, EnterPressesTheFocusedButtonAndTheDefaultOnlyWhenNoButtonHasIt) {
    struct Case {
        unsigned Flags;
        int Tabs; // presses of Tab before Enter
        int Id;
    };
    // Without Tab the default button has the focus; one Tab moves the focus to the other button,
    // and Enter then presses that button, not the default.
    const Case cases[] = {
        {rtl::MB_YESNO, 0, rtl::IDYES},
        {rtl::MB_YESNO, 1, rtl::IDNO},
        {rtl::MB_YESNO | rtl::MB_DEFBUTTON2, 0, rtl::IDNO},
        {rtl::MB_YESNO | rtl::MB_DEFBUTTON2, 1, rtl::IDYES},
        {rtl::MB_OKCANCEL, 1, rtl::IDCANCEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Flags << " tabs " << c.Tabs);
        ui::SetMessageBoxProbe([&](QMessageBox& box) {
            // The box is made the active window first, so the focus widget the keys go to is
            // inside it.
            box.activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&box));
            for (int i = 0; i < c.Tabs; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            // If Enter left the box open, the default is clicked so that MessageBox returns and
            // the loop goes on.
            if (box.isVisible())
                box.defaultButton()->click();
        });
        EXPECT_EQ(ui::MessageBox("Текст", "Заголовок", c.Flags), c.Id);
    }
}

} // namespace
