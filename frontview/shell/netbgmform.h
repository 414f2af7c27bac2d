#ifndef NETBGMFORM_H
#define NETBGMFORM_H

#include <QWidget>

namespace Ui {
class NetbgmForm;
}

// Background music over the network: not available yet, a static page.
class NetbgmForm : public QWidget
{
    Q_OBJECT

public:
    explicit NetbgmForm(QWidget *parent = nullptr);
    ~NetbgmForm() override;

private:
    Ui::NetbgmForm *ui;
};

#endif // NETBGMFORM_H
