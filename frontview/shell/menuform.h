#ifndef MENUFORM_H
#define MENUFORM_H

#include <QWidget>

namespace Ui {
class MenuForm;
}
class PictureFlow;

// Slide index of each mode in the menu.
enum MENUIDX { MENU_USB = 0, MENU_AOE = 1, MENU_IR = 2, MENU_NETBGM = 3, MENU_SETUP = 4 };

// The mode menu: a cover flow of the five modes, turned by the encoder. It
// only reports the pick; the main window switches the screen.
class MenuForm : public QWidget
{
    Q_OBJECT

public:
    explicit MenuForm(QWidget *parent = nullptr);
    ~MenuForm() override;

    void setCurrentIdx(MENUIDX index);
    PictureFlow *flow() const;

public slots:
    void next_action();
    void prev_action();
    void select_action();

signals:
    void sgUSBMode();
    void sgAOEMode();
    void sgIRMode();
    void sgNetBGMMode();
    void sgSetupMode();

private:
    Ui::MenuForm *ui;
};

#endif // MENUFORM_H
