/*
 * Builds a NetbgmForm, checks its size, child widgets and label, then renders it to check the
 * shading at the bottom.
 */
#include "netbgmform.h"

#include <QLabel>
#include <QtTest>

class tst_NetbgmForm : public QObject
{
    Q_OBJECT

private slots:
    void page();
};

void tst_NetbgmForm::page()
{
    NetbgmForm form;
    QCOMPARE(form.objectName(), QStringLiteral("NetbgmForm"));
    QCOMPARE(form.size(), QSize(320, 240));

    // Sibling widgets are listed from bottom to top, so this order also proves that the background
    // lies beneath the other two.
    QStringList stack;
    for (QObject *o : form.children())
        if (o->isWidgetType())
            stack << o->objectName();
    QCOMPARE(stack, (QStringList{"lbl_background", "label", "lb_botAlpha"}));

    auto *label = form.findChild<QLabel *>(QStringLiteral("label"));
    QCOMPARE(label->text(), QStringLiteral("Not ready yet"));
    QCOMPARE(label->geometry(), QRect(70, 100, 181, 21));
    QVERIFY(!form.findChild<QLabel *>(QStringLiteral("lbl_background"))->pixmap(Qt::ReturnByValue).isNull());

    // the translucent band darkens the lower 40 pixels of the background
    const QImage shot = form.grab().toImage();
    const QImage bg(QStringLiteral(":/Tessera/image/init/background.png"));
    for (int y : {200, 220, 239}) {
        // Column 10 is left of the label, which starts at 70. A pixel already black cannot get
        // darker, so zero lightness passes.
        const QColor seen = shot.pixelColor(10, y);
        const QColor plain = bg.pixelColor(10, y);
        QVERIFY2(seen.lightness() < plain.lightness() || plain.lightness() == 0, qPrintable(QString::number(y)));
    }
    // Row 150 is above the band, so it must match exactly.
    QCOMPARE(shot.pixelColor(10, 150), bg.pixelColor(10, 150));
}

QTEST_MAIN(tst_NetbgmForm)
#include "tst_netbgmform.moc"
