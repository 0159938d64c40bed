// The about box TAboutForm: the server's name and version, its picture and the home page link.
// The main window opens it modally and frees it when it closes.
#pragma once

#include <QDialog>
#include <QPixmap>

class QFrame;
class QLabel;
class QPushButton;
class QTabWidget;

// The product's home page: the caption of the link and what its click opens.
inline constexpr char kHomePage[] = "https://tarvex.example/";

// The program's picture, 470 x 340, shown by the about box and the start-up splash.
QPixmap ProgramPicture();

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    // Sets AboutForm.
    explicit TAboutForm(QWidget* AOwner = nullptr);
    // Empties AboutForm.
    ~TAboutForm() override;

    // Ends the modal loop with the result 2.
    void btnCloseClick();
    // Opens the home page in the desktop's browser; the box stays open.
    void Label_LinkClick();

    QTabWidget* PC_Main;
    QWidget* TS_Logo;
    QLabel* Image;
    QLabel* Label_Version_03;
    QWidget* TS_Info;
    QFrame* Panel;
    QLabel* Label_Info;
    QLabel* Label_Info2;
    QFrame* Bevel_Down;
    QLabel* Label_Description_02;
    QLabel* Label_Version_02;
    QLabel* Label_Link;
    QFrame* Panel_Down;
    QFrame* Bevel_Bottom;
    QPushButton* btnClose;

public slots:
    // Centred on the screen whenever it is shown.
    void setVisible(bool Visible) override;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void FormDestroy();
};

// The about box while it exists, else null.
extern TAboutForm* AboutForm;
