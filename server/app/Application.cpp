#include "app/Application.h"

#include "rtl/Dialogs.h"
#include "ui/MessageBox.h"
#include "ui/Sync.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

TApplication Application;

namespace {

const char kTitle[] = "Сервер Tarvex";

// The self-pipe of the end-of-session signals: the handler writes, the event loop reads.
int g_signalPipe[2] = {-1, -1};
QPointer<QSocketNotifier> g_notifier;

void OnEndSessionSignal(int) {
    const int Saved = errno;
    const char Byte = 1;
    [[maybe_unused]] const ssize_t Ignored = ::write(g_signalPipe[1], &Byte, 1);
    errno = Saved;
}

// Widgets exist only under a QApplication; where there is no screen the application object is a
// plain QCoreApplication.
bool WithWidgets() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

void CloseDialog(QDialog& Dialog) {
    // Ends its modal loop unanswered; the code that opened it goes on with result 0.
    Dialog.done(0);
}

} // namespace

void InstallEndSessionSignals() {
    if (g_signalPipe[0] >= 0)
        return;
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction Action = {};
    Action.sa_handler = OnEndSessionSignal;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    for (int Signal : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(Signal, &Action, nullptr);
}

void TApplication::Initialize() {
    FTerminated = false;
    FExitCode = 0;
    if (FEnding) {
        FEnding = false;
        QCoreApplication::instance()->removeEventFilter(this);
    }
    // Only the title: an application display name would be appended to every window's title.
    rtl::SetApplicationTitle(kTitle);
    if (WithWidgets())
        QApplication::setQuitOnLastWindowClosed(false);
    ui::InstallSyncHook();
    ui::InstallMessageBoxHandler();
    if (g_signalPipe[0] >= 0 && !g_notifier) {
        QCoreApplication* App = QCoreApplication::instance();
        g_notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, App);
        QObject::connect(g_notifier, &QSocketNotifier::activated, App, [this] {
            char Bytes[16];
            while (::read(g_signalPipe[0], Bytes, sizeof Bytes) > 0) {
            }
            EndSession();
        });
    }
}

void TApplication::Terminate(int ExitCode) {
    FTerminated = true;
    FExitCode = ExitCode;
    // Ends the message loop, nested loops included. Not quit(): Qt's quit first asks every
    // window to close, and the main window's close asks its question. Before the loop has
    // started there is nothing to end (Run then does not enter it); exit() would instead leave
    // every modal loop opened afterwards ending at once.
    if (FRunning)
        QCoreApplication::exit(ExitCode);
}

int TApplication::Run() {
    if (FTerminated)
        return FExitCode;
    FRunning = true;
    const int Result = WithWidgets() ? QApplication::exec() : QCoreApplication::exec();
    FRunning = false;
    return Result;
}

void TApplication::EndSession() {
    if (!FEnding) {
        FEnding = true;
        // A box or dialog that some handler opens after this point is closed as soon as shown.
        QCoreApplication::instance()->installEventFilter(this);
    }
    Terminate();
    if (!WithWidgets())
        return;
    for (QWidget* Window : QApplication::topLevelWidgets())
        if (auto* Dialog = qobject_cast<QDialog*>(Window); Dialog && Dialog->isVisible())
            CloseDialog(*Dialog);
}

bool TApplication::eventFilter(QObject* Watched, QEvent* Event) {
    if (FEnding && Event->type() == QEvent::Show)
        if (auto* Dialog = qobject_cast<QDialog*>(Watched); Dialog && Dialog->isWindow()) {
            QPointer<QDialog> Guard(Dialog);
            QTimer::singleShot(0, Dialog, [Guard] {
                if (Guard)
                    CloseDialog(*Guard);
            });
        }
    return QObject::eventFilter(Watched, Event);
}

void PrintServiceNote(const std::string& Line) {
    if (ui::Headless())
        PrintLine(Line);
}

void PrintLine(const std::string& Line) {
    if (Line.empty())
        return;
    const std::string Text = Line + '\n';
    // One write, as each message box is, so that the lines of a log stay whole.
    std::fwrite(Text.data(), 1, Text.size(), stderr);
    std::fflush(stderr);
}
