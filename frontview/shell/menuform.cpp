/*
 * Shows the mode icons in a cover flow and turns the chosen one into a signal. Turning and
 * selecting are separate: the step slots only move the flow, and nothing is emitted until
 * select_action reads the focus index. That index is the one state shared by setup, preselection
 * and selection.
 */
#include "menuform.h"
#include "ui_menuform.h"

#include "debug.h"
#include "pictureflow.h"

#include <QImage>

namespace {
// Slides are numbered in the order they are added, so this order has to match MENUIDX.
const char *const kIcons[] = {
    ":/menuicon/image/usb_icon.png", ":/menuicon/image/aoe_icon.png", ":/menuicon/image/IR_icon.png",
    ":/menuicon/image/Net_BGM.png",  ":/menuicon/image/setup_icon.png",
};
} // namespace

MenuForm::MenuForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::MenuForm)
{
    // Creates wgFlow, so it has to come before any use of the view.
    ui->setupUi(this);
    PictureFlow *view = ui->wgFlow;
    view->resize(320, 240);
    view->setSlideSize(QSize(100, 100));
    for (const char *path : kIcons) {
        const QImage icon(QString::fromLatin1(path));
        if (icon.isNull()) {
            DPRINTF(DBG_WARN, "menu icon %s not loaded, left out", path);
            continue;
        }
        view->addSlide(icon);
    }
    view->setReflectionEffect(PictureFlow::FaintReflection);
    view->setCenterIndex(MENU_USB);
    view->focusIndex = MENU_USB;
    view->setBackgroundColor(Qt::black);
}

MenuForm::~MenuForm()
{
    delete ui;
}

PictureFlow *MenuForm::flow() const
{
    return ui->wgFlow;
}

void MenuForm::setCurrentIdx(MENUIDX index)
{
    // Centre and focus are set as a pair, because select_action goes by the focus and not by the
    // centred slide.
    ui->wgFlow->setCenterIndex(index);
    ui->wgFlow->focusIndex = index;
}

void MenuForm::next_action()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->wgFlow->showNext();
}

void MenuForm::prev_action()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    ui->wgFlow->showPrevious();
}

void MenuForm::select_action()
{
    DPRINTF(DBG_DUMP, "%s", Q_FUNC_INFO);
    const int i = ui->wgFlow->GetFocusIndex();
    // A burst of steps can carry the focus past either end; it then means
    // the end entry.
    if (i <= MENU_USB)
        emit sgUSBMode();
    else if (i == MENU_AOE)
        emit sgAOEMode();
    else if (i == MENU_IR)
        emit sgIRMode();
    else if (i == MENU_NETBGM)
        emit sgNetBGMMode();
    else
        emit sgSetupMode();
}
