// The application object of the server: the program's title, the main-thread call queue and the
// message boxes served by Qt, the message loop, and the end of the program on request or at the
// end of the user's session.
#pragma once

#include <QObject>

#include <string>

class TApplication : public QObject {
public:
    // Main thread, once the application object exists (a QApplication; a QCoreApplication where
    // there is no screen): title "Сервер Tarvex", the synchronous-call queue of worker threads
    // served from every event loop, message boxes shown by Qt, no end of the program when its
    // last window closes (the main window lives hidden in the tray), and the end-of-session
    // signals watched. Clears Terminated, so a test can start over.
    void Initialize();

    // Tells the application to end: the message loop ends at once, and Run does not enter it
    // when it has not started yet. ExitCode is the program's exit code.
    void Terminate(int ExitCode = 0);
    bool Terminated() const { return FTerminated; }

    // The message loop until Terminate; the exit code given there.
    int Run();

    // The end of the user's session (SIGTERM, SIGHUP, SIGINT): the program ends at once without
    // asking anything: every dialog and message box open now or later is closed unanswered and
    // the message loop ends. The main window's destructor then ends the threads.
    void EndSession();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    bool FTerminated = false;
    bool FEnding = false;
    bool FRunning = false;
    int FExitCode = 0;
};

extern TApplication Application;

// Catches SIGTERM, SIGHUP and SIGINT for the rest of the run. The handlers only note the signal
// (a byte on a pipe); Application watches the pipe from the event loop. Call once, early in main.
void InstallEndSessionSignals();

// Headless (ui::Headless) only: Line on standard error, after the message boxes printed there, for
// whoever runs the server as a service and needs to know where to look (a file, a device and the
// system's reason). With a display it prints nothing. Main thread.
void PrintServiceNote(const std::string& Line);

// Line on standard error, with a display or without one (a desktop's standard error is its
// journal as well), in one write. Main thread.
void PrintLine(const std::string& Line);
