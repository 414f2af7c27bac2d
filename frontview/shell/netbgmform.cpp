/*
 * Builds the page from its form and frees that form afterwards.
 */
#include "netbgmform.h"
#include "ui_netbgmform.h"

NetbgmForm::NetbgmForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::NetbgmForm)
{
    ui->setupUi(this);
}

NetbgmForm::~NetbgmForm()
{
    delete ui;
}
