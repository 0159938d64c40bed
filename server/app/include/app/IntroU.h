// The splash status window: a borderless picture in the middle of the screen that says what the
// server is doing while it starts and while it shuts down.
#pragma once

#include <QWidget>

class QLabel;

class TIntroForm : public QWidget {
    Q_OBJECT
public:
    TIntroForm();
    // Empties IntroForm.
    ~TIntroForm() override;

    QLabel* Image;
    QLabel* InfoLabel;
    QLabel* Label_Copyrights;
    QLabel* Image_Logo;
    QLabel* Label_Description_02;
    QLabel* Label_Rights_02;

protected:
    void showEvent(QShowEvent* Event) override;
    // The window offers no close command: only the program closes it.
    void closeEvent(QCloseEvent* Event) override;

private:
    void FormShow();
    void LoadProgramInfo(const QString& FileName);
};

// The splash while it exists, else null.
extern TIntroForm* IntroForm;

// Creates and shows the splash when there is none, sets its status text, and lets the
// application handle its pending events so the window is painted before the caller goes on.
void ShowIntroStatus(const QString& Text);
// Closes the splash if there is one and empties IntroForm; the window is destroyed when the
// event loop next runs.
void HideIntroStatus();
