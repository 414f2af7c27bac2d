/*
 * Drives a MenuForm through its public actions and checks which slide it heads for and which
 * signal a selection raises. Each data row starts on one slide, feeds in a burst of steps with no
 * event loop turn between them, then compares focus, target and picked signal. A separate test
 * checks the form as first built.
 */
#include "debug.h"
#include "menuform.h"
#include "pictureflow.h"

#include <QtTest>

class tst_MenuForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void focusRules_data();
    void focusRules();
    void opensWithEveryIcon();
};

void tst_MenuForm::initTestCase()
{
    debugLevel = DBG_ERROR;
}

void tst_MenuForm::focusRules_data()
{
    QTest::addColumn<int>("centre");
    QTest::addColumn<QString>("steps"); // R = encoder right, L = encoder left, all in one burst
    QTest::addColumn<int>("focus");
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("picked");

    QTest::newRow("at rest, nothing") << 2 << "" << 2 << 2 << "sgIRMode";
    QTest::newRow("at rest, one right") << 1 << "R" << 2 << 2 << "sgIRMode";
    QTest::newRow("burst of two from 0 retargets") << 0 << "RR" << 2 << 2 << "sgIRMode";
    // Starting at 1, three steps would reach 4, but the target stops at 3, two ahead of the slide
    // the burst began on.
    QTest::newRow("burst of three stops two ahead") << 1 << "RRR" << 3 << 3 << "sgNetBGMMode";
    // Focus and target part here: focus runs to 5, one past the last index, while the target stays
    // at 4. The selection must follow the target.
    QTest::newRow("burst past the last slide") << 3 << "RR" << 5 << 4 << "sgSetupMode";
    QTest::newRow("right on the last slide") << 4 << "R" << 4 << 4 << "sgSetupMode";
    QTest::newRow("left on the first slide") << 0 << "L" << 0 << 0 << "sgUSBMode";
    QTest::newRow("burst before the first slide") << 1 << "LL" << -1 << 0 << "sgUSBMode";
    QTest::newRow("burst of three left") << 3 << "LLL" << 1 << 1 << "sgAOEMode";
    QTest::newRow("forward, then back") << 2 << "RL" << 2 << 2 << "sgIRMode";
    QTest::newRow("backward, then forward") << 2 << "LR" << 2 << 2 << "sgIRMode";
}

void tst_MenuForm::focusRules()
{
    QFETCH(int, centre);
    QFETCH(QString, steps);
    QFETCH(int, focus);
    QFETCH(int, target);
    QFETCH(QString, picked);

    MenuForm menu;
    menu.setCurrentIdx(MENUIDX(centre));
    for (QChar step : steps) {
        if (step == QLatin1Char('R'))
            menu.next_action();
        else
            menu.prev_action();
    }
    QCOMPARE(menu.flow()->GetFocusIndex(), focus);
    QCOMPARE(menu.flow()->animationTarget(), target);

    const char *const signalNames[] = {"sgUSBMode", "sgAOEMode", "sgIRMode", "sgNetBGMMode", "sgSetupMode"};
    // The spies must exist before the selection, or its signal goes unrecorded. The leading "2" is
    // the code the SIGNAL() macro puts before a signature, which lets the names be joined at run
    // time.
    QList<QSignalSpy *> spies;
    for (const char *name : signalNames)
        spies << new QSignalSpy(&menu, QByteArray("2") + name + "()");
    menu.select_action();
    QStringList raised;
    for (int i = 0; i < spies.size(); ++i)
        for (int n = 0; n < spies.at(i)->count(); ++n)
            raised << QLatin1String(signalNames[i]);
    // Freed before the comparison, because a failing QCOMPARE returns from the function at once.
    qDeleteAll(spies);
    QCOMPARE(raised, QStringList{picked});
}

void tst_MenuForm::opensWithEveryIcon()
{
    MenuForm menu;
    QCOMPARE(menu.objectName(), QStringLiteral("MenuForm"));
    PictureFlow *flow = menu.flow();
    QCOMPARE(flow->objectName(), QStringLiteral("wgFlow"));
    QCOMPARE(flow->slideCount(), 5);
    QCOMPARE(flow->slideSize(), QSize(100, 100));
    QCOMPARE(flow->reflectionEffect(), PictureFlow::FaintReflection);
    QCOMPARE(flow->backgroundColor(), QColor(Qt::black));
    QCOMPARE(flow->centerIndex(), 0);
    QCOMPARE(flow->GetFocusIndex(), 0);
    QCOMPARE(flow->slide(MENU_SETUP), QImage(QStringLiteral(":/menuicon/image/setup_icon.png")));
}

QTEST_MAIN(tst_MenuForm)
#include "tst_menuform.moc"
