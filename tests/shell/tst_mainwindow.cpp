/*
 * Checks the main window as a whole: which screen each packet leads to, which mode number is
 * reported, and which files are written on the way. Most tests hand packets straight to the window
 * through the fixture, so a result can be checked right after a step; the last one goes over a
 * real TCP connection. Each test and each data row gets its own window and unit root, so it starts
 * from the logo and first has to walk to the screen it needs. The network restart tests put a
 * small shell script in the place of the real one and call the setup form's ChangeDHCP() directly.
 */
#include "shellfixture.h"

#include "setupform.h"
#include "tcp_server.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTcpSocket>

namespace {
// Hex text, decoded by the fixture's step(). The last byte of the three device packets is one bit
// each: 0x01 for USB, 0x10 for AOE, 0x08 for radio.
const char kUsb[] = "0700010001";
const char kAoe[] = "0700010010";
const char kRadio[] = "0700010008";
const char kSelect[] = "0500010006";
const char kLongSelect[] = "0500010086";
const char kEsc[] = "0500010007";

// The word usb occurs once in this text, so the files for the other modes are made from it by
// replacing that word.
const QByteArray kOperModeUsb = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<config>\n"
                                "    <type>usb</type>\n"
                                "</config>\n";
} // namespace

class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void form();
    void transitions_data();
    void transitions();
    void selectOpensListWithoutPickingInIt();
    void leavingUsbResetsTime();
    void operModeFile_data();
    void operModeFile();
    void operModeUnwritable();
    void upgradeOverlay();
    void networkRestartRunsScript();
    void networkRestartOverrunIsStopped();
    void networkRestartMissingScript();
    void walkThroughOverTcp();

private:
    QString writeScript(const QByteArray &body);
    // Created in init() and deleted in cleanup(), so it is valid inside a test and null between
    // tests.
    ShellFixture *fx = nullptr;
};

void tst_MainWindow::initTestCase()
{
    debugLevel = DBG_ERROR;
}

// start() returns when the state machine is running, so the first packet of a test already finds
// it in its initial state.
void tst_MainWindow::init()
{
    fx = new ShellFixture;
    QVERIFY(fx->start());
}

void tst_MainWindow::cleanup()
{
    delete fx;
    fx = nullptr;
}

// Compares the built window with a fixed table of names, classes, positions and stacking order.
// The order matters because the screens share one area and cover each other.
void tst_MainWindow::form()
{
    MainWindow *w = fx->window.get();
    QVERIFY(w->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(w->windowTitle(), QStringLiteral("MainWindow"));

    struct Item {
        const char *name;
        const char *cls;
        QRect geometry;
    };
    const QRect page(0, 0, 320, 240);
    // bottom to top
    const Item items[] = {
        {"lb_MainKestra", "QLabel", page},        {"wg_USB", "mp3_lcd", page},
        {"wg_IR", "IRForm", page},                {"wg_AOE", "AOEForm", page},
        {"wg_Setting", "SetupForm", page},        {"wg_Menu", "MenuForm", page},
        {"wg_NetBGM", "NetbgmForm", page},        {"wg_IRList", "RadioListForm", page},
        {"lbl_background_alpha", "QLabel", page}, {"lb_sysup", "QLabel", QRect(30, 50, 246, 24)},
        {"lb_sysup_msg", "QLabel", QRect(30, 102, 260, 20)}, {"lb_sysup_bot", "QLabel", QRect(25, 150, 269, 26)},
    };
    // Qt keeps child widgets in stacking order, the lowest first, so this list can be compared
    // with the table. Children that are not widgets are skipped.
    QStringList stack;
    for (QObject *o : fx->widget("centralWidget")->children())
        if (o->isWidgetType())
            stack << o->objectName();
    QStringList expected;
    for (const Item &it : items) {
        expected << QLatin1String(it.name);
        QWidget *wdg = fx->widget(it.name);
        QVERIFY2(wdg, it.name);
        QCOMPARE(wdg->metaObject()->className(), it.cls);
        QCOMPARE(wdg->geometry(), it.geometry);
    }
    // Compares the whole list, so a widget that is added, left out or raised to another level
    // fails here.
    QCOMPARE(stack, expected);

    // only the logo shows after construction
    QCOMPARE(fx->visibleScreen(), QStringLiteral("logo"));
    // The logo is the lowest widget and has no mode of its own: it is what remains when every
    // screen above it is hidden.
    QVERIFY(!fx->widget("lb_MainKestra")->isHidden());
    QVERIFY(!fx->widget<QLabel>("lb_MainKestra")->pixmap(Qt::ReturnByValue).isNull());

    QLabel *msg = fx->widget<QLabel>("lb_sysup_msg");
    QCOMPARE(msg->font().family(), QStringLiteral("Unifont"));
    QCOMPARE(msg->font().pointSize(), 14);
    QCOMPARE(msg->font().weight(), int(QFont::Normal));
    QCOMPARE(msg->alignment(), Qt::AlignCenter);
    QCOMPARE(fx->widget("lbl_background_alpha")->styleSheet(),
             QStringLiteral("background-color: rgba(45, 45, 45, 200);"));
}

// One row is a way to a starting screen, one more packet, and the result. Mode 0 stands for both
// logo and menu, so the screen name is needed to tell them apart. The others are 1 USB, 2 AOE, 3
// radio list, 4 radio, 5 background music and 6 setup.
void tst_MainWindow::transitions_data()
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("screen");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("modeFileWritten"); // by the trigger, i.e. a screen entered anew

    // An empty way, so the trigger acts on the logo.
    const QStringList idle;
    const QStringList usb{kUsb};
    const QStringList aoe{kAoe};
    const QStringList irMain{kRadio};
    const QStringList irList{kRadio, kSelect};
    // The menu is centred directly on entry 4, which spares the encoder packets and the slide
    // between entries.
    const QStringList setup{kLongSelect, "menu=4", kSelect};
    const QStringList netBgm{kLongSelect, "menu=3", kSelect};
    const QStringList menuFromIdle{kLongSelect};
    const QStringList menuFromUsb{kUsb, kLongSelect};

    QTest::newRow("idle: usb") << idle << kUsb << "wg_USB" << 1 << true;
    QTest::newRow("idle: aoe") << idle << kAoe << "wg_AOE" << 2 << true;
    QTest::newRow("idle: radio") << idle << kRadio << "wg_IR" << 4 << true;
    QTest::newRow("idle: long select") << idle << kLongSelect << "wg_Menu" << 0 << false;
    QTest::newRow("idle: select") << idle << kSelect << "logo" << 0 << false;
    // 0x19 is 0x10 + 0x08 + 0x01, so all three device bits are set at once and AOE is the screen
    // left showing.
    QTest::newRow("idle: device 0x19 ends on aoe") << idle << "0700010019" << "wg_AOE" << 2 << true;

    // The screen is already showing, so it is not entered again and no mode file is written.
    QTest::newRow("usb: usb again") << usb << kUsb << "wg_USB" << 1 << false;
    QTest::newRow("usb: aoe") << usb << kAoe << "wg_AOE" << 2 << true;
    QTest::newRow("usb: radio") << usb << kRadio << "wg_IR" << 4 << true;
    QTest::newRow("usb: long select") << usb << kLongSelect << "wg_Menu" << 0 << false;

    QTest::newRow("aoe: usb") << aoe << kUsb << "wg_USB" << 1 << true;
    QTest::newRow("aoe: aoe again") << aoe << kAoe << "wg_AOE" << 2 << false;
    QTest::newRow("aoe: radio") << aoe << kRadio << "wg_IR" << 4 << true;
    QTest::newRow("aoe: long select") << aoe << kLongSelect << "wg_Menu" << 0 << false;

    QTest::newRow("radio: usb") << irMain << kUsb << "wg_USB" << 1 << true;
    QTest::newRow("radio: aoe") << irMain << kAoe << "wg_AOE" << 2 << true;
    QTest::newRow("radio: radio again") << irMain << kRadio << "wg_IR" << 4 << false;
    QTest::newRow("radio: long select") << irMain << kLongSelect << "wg_Menu" << 0 << false;
    // The list is a page of the radio. It has its own mode number, but opening it writes no mode
    // file.
    QTest::newRow("radio: select") << irMain << kSelect << "wg_IRList" << 3 << false;
    QTest::newRow("radio: escape") << irMain << kEsc << "wg_IR" << 4 << false;

    QTest::newRow("list: usb") << irList << kUsb << "wg_USB" << 1 << true;
    QTest::newRow("list: aoe") << irList << kAoe << "wg_AOE" << 2 << true;
    QTest::newRow("list: radio") << irList << kRadio << "wg_IR" << 4 << true;
    // Going back from the list counts as entering the radio screen anew, so the file is written
    // although the radio was on all along.
    QTest::newRow("list: escape") << irList << kEsc << "wg_IR" << 4 << true;
    QTest::newRow("list: select picks, back to main") << irList << kSelect << "wg_IR" << 4 << true;
    // Unlike the other screens, the list does not let a long select open the menu.
    QTest::newRow("list: long select ignored") << irList << kLongSelect << "wg_IRList" << 3 << false;

    QTest::newRow("setup: usb") << setup << kUsb << "wg_USB" << 1 << true;
    QTest::newRow("setup: aoe") << setup << kAoe << "wg_AOE" << 2 << true;
    QTest::newRow("setup: radio") << setup << kRadio << "wg_IR" << 4 << true;
    QTest::newRow("setup: long select") << setup << kLongSelect << "wg_Menu" << 0 << false;
    // With no choice open, escape has nothing to close and the screen stays.
    QTest::newRow("setup: escape stays") << setup << kEsc << "wg_Setting" << 6 << false;

    QTest::newRow("bgm: usb") << netBgm << kUsb << "wg_USB" << 1 << true;
    QTest::newRow("bgm: aoe") << netBgm << kAoe << "wg_AOE" << 2 << true;
    QTest::newRow("bgm: radio") << netBgm << kRadio << "wg_IR" << 4 << true;
    QTest::newRow("bgm: long select") << netBgm << kLongSelect << "wg_Menu" << 0 << false;
    QTest::newRow("bgm: select") << netBgm << kSelect << "wg_NetBGM" << 5 << false;

    // Escape leaves the menu for the place it was opened from, here the logo, which writes no mode
    // file.
    QTest::newRow("menu from logo: escape") << menuFromIdle << kEsc << "logo" << 0 << false;
    // Coming back through escape enters the USB screen anew, so its mode is written again.
    QTest::newRow("menu from usb: escape re-enters usb") << menuFromUsb << kEsc << "wg_USB" << 1 << true;
    // The list ignores the long select, as an earlier row shows, so no menu opens here and the
    // escape is the list's own way back.
    QTest::newRow("menu from list: escape to radio main")
        << QStringList{kRadio, kSelect, kLongSelect} << kEsc << "wg_IR" << 4 << true;
    QTest::newRow("menu from radio: escape re-enters radio")
        << QStringList{kRadio, kLongSelect} << kEsc << "wg_IR" << 4 << true;
    QTest::newRow("menu from setup: escape") << QStringList{kLongSelect, "menu=4", kSelect, kLongSelect} << kEsc
                                             << "wg_Setting" << 6 << false;
    QTest::newRow("menu: usb") << menuFromIdle << kUsb << "wg_USB" << 1 << true;
    QTest::newRow("menu: aoe") << menuFromIdle << kAoe << "wg_AOE" << 2 << true;
    QTest::newRow("menu: radio") << menuFromIdle << kRadio << "wg_IR" << 4 << true;
    QTest::newRow("menu: long select") << menuFromIdle << kLongSelect << "wg_Menu" << 0 << false;
    // The menu opens centred on the screen it was called from, so select without a turn leads back
    // to AOE.
    QTest::newRow("menu from aoe: select re-enters aoe") << QStringList{kAoe, kLongSelect} << kSelect << "wg_AOE"
                                                         << 2 << true;
    QTest::newRow("menu: pick radio") << QStringList{kLongSelect, "menu=2"} << kSelect << "wg_IR" << 4 << true;
    QTest::newRow("menu: pick background music") << QStringList{kLongSelect, "menu=3"} << kSelect << "wg_NetBGM"
                                                 << 5 << false;
}

void tst_MainWindow::transitions()
{
    QFETCH(QStringList, setup);
    QFETCH(QString, trigger);
    QFETCH(QString, screen);
    QFETCH(int, mode);
    QFETCH(bool, modeFileWritten);

    fx->steps(setup);
    // The way to the starting screen may already have written this file. Removing it here means
    // that, if it exists afterwards, the trigger wrote it.
    QFile::remove(fx->conf("oper_mode.xml"));
    fx->step(trigger);

    QCOMPARE(fx->visibleScreen(), screen);
    QCOMPARE(fx->window->mode(), mode);
    QCOMPARE(QFile::exists(fx->conf("oper_mode.xml")), modeFileWritten);
}

// The select that opens the list must not also pick the list's station:
// picking would rewrite radio.xml and return to the main screen.
void tst_MainWindow::selectOpensListWithoutPickingInIt()
{
    const QByteArray before = ShellFixture::readFile(fx->conf("radio.xml"));
    // The first encoder step goes to the radio main screen, before the list is open.
    fx->steps({kRadio, "0B00010001", kSelect});
    QCOMPARE(fx->visibleScreen(), QStringLiteral("wg_IRList"));
    QCOMPARE(ShellFixture::readFile(fx->conf("radio.xml")), before);

    // the encoder now moves the list and select picks the second station
    fx->steps({"0B00010001", kSelect});
    QCOMPARE(fx->visibleScreen(), QStringLiteral("wg_IR"));
    QVERIFY(ShellFixture::readFile(fx->conf("radio.xml")).contains("<name>Two</name>"));
}

void tst_MainWindow::leavingUsbResetsTime()
{
    // The space is skipped when the hex is decoded. The three payload bytes 01, 02 and 03 are
    // hours, minutes and seconds.
    fx->steps({kUsb, "0200030001 0203"});
    QLabel *time = fx->widget<QLabel>("lbTime");
    QCOMPARE(time->text(), QStringLiteral("01:02:03"));
    // Leaving the screen sets the label back, so a later visit does not start with an old time.
    fx->step(kAoe);
    QCOMPARE(time->text(), QStringLiteral("00:00:00"));
    // the play time is routed to the player only while it shows
    fx->step("0200030001 0203");
    QCOMPARE(time->text(), QStringLiteral("00:00:00"));
}

void tst_MainWindow::operModeFile_data()
{
    QTest::addColumn<QStringList>("packets");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("usb") << QStringList{kUsb} << kOperModeUsb;
    // replace() changes its object in place, so it works on a copy and the constant stays as it
    // is.
    QTest::newRow("aoe") << QStringList{kAoe} << QByteArray(kOperModeUsb).replace("usb", "aoe");
    QTest::newRow("radio") << QStringList{kRadio} << QByteArray(kOperModeUsb).replace("usb", "radio");
    // screens that write nothing leave the last value
    QTest::newRow("radio, then menu and setup")
        << QStringList{kRadio, kLongSelect, "menu=4", kSelect} << QByteArray(kOperModeUsb).replace("usb", "radio");
}

void tst_MainWindow::operModeFile()
{
    QFETCH(QStringList, packets);
    QFETCH(QByteArray, expected);
    // an older, longer file is replaced whole
    ShellFixture::writeFile(fx->conf("oper_mode.xml"), QByteArray(200, 'x'));
    fx->steps(packets);
    QCOMPARE(ShellFixture::readFile(fx->conf("oper_mode.xml")), expected);
}

void tst_MainWindow::operModeUnwritable()
{
    // A directory with the file's name makes opening it for writing fail, whatever rights the test
    // runs with.
    QVERIFY(QDir().mkpath(fx->conf("oper_mode.xml")));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("oper_mode\\.xml \\[.+\\]")));
    fx->step(kUsb);
    // The failed write is reported in the log, but the screen and the mode still change.
    QCOMPARE(fx->visibleScreen(), QStringLiteral("wg_USB"));
    QCOMPARE(fx->window->mode(), 1);
    QVERIFY(!fx->window->XmlWriteOpermode(QStringLiteral("usb")));
}

void tst_MainWindow::upgradeOverlay()
{
    const char *const overlay[] = {"lbl_background_alpha", "lb_sysup", "lb_sysup_msg", "lb_sysup_bot"};
    // Counts the visible parts, so the checks for 0 and 4 also catch an overlay that is shown or
    // hidden in part.
    auto overlayShown = [&] {
        int shown = 0;
        for (const char *name : overlay)
            shown += fx->widget(name)->isHidden() ? 0 : 1;
        return shown;
    };
    fx->step(kUsb);
    QCOMPARE(overlayShown(), 0);

    fx->step("0F00010001"); // upgrade start
    QCOMPARE(overlayShown(), 4);
    // The length is 0C 00, low byte first, which is the 12 characters of the text.
    fx->step("10000C00" + QByteArray("Writing 42 %").toHex());
    QCOMPARE(fx->widget<QLabel>("lb_sysup_msg")->text(), QStringLiteral("Writing 42 %"));

    // A device change during the upgrade still switches the screen, but underneath the overlay.
    fx->step(kAoe);
    QCOMPARE(fx->visibleScreen(), QStringLiteral("wg_AOE"));
    QCOMPARE(overlayShown(), 4);
    // the overlay lies above every screen
    const QObjectList stack = fx->widget("centralWidget")->children();
    // A higher index among the children means nearer to the viewer.
    for (const char *name : overlay)
        QVERIFY(stack.indexOf(fx->widget(name)) > stack.indexOf(fx->widget("wg_AOE")));

    fx->step("0F00010002"); // upgrade failed
    QCOMPARE(overlayShown(), 0);
    // The screen chosen during the upgrade is the one that remains once the overlay has gone.
    QCOMPARE(fx->visibleScreen(), QStringLiteral("wg_AOE"));
}

// Puts an executable script where the window looks for the network script under the unit root. It
// must be called before ChangeDHCP(); the restart test without a script leaves it out.
QString tst_MainWindow::writeScript(const QByteArray &body)
{
    const QString dir = fx->root.path() + QStringLiteral("/etc/rc.d/init.d");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/network");
    ShellFixture::writeFile(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

void tst_MainWindow::networkRestartRunsScript()
{
    // Appends its arguments, so a second run would add a second line. The path comes from
    // UNIT_ROOT, which the fixture sets and the script inherits.
    writeScript("echo \"$@\" >> \"$UNIT_ROOT/restart.log\"\n");
    fx->steps({kLongSelect, "menu=4", kSelect});
    QLabel *loading = fx->widget<QLabel>("lbLoading");
    // Shown by hand, because ChangeDHCP() is called directly and no confirmed choice has put the
    // picture up. That it is hidden afterwards shows that the page was reloaded.
    loading->show();

    // Returns when the script has ended, so its log can be read on the next line without waiting.
    fx->widget<SetupForm>("wg_Setting")->ChangeDHCP();

    QCOMPARE(ShellFixture::readFile(fx->root.path() + QStringLiteral("/restart.log")), QByteArray("restart\n"));
    QVERIFY(loading->isHidden()); // page reloaded
    // the keys reach the setup screen again: select opens the DHCP choice
    fx->step(kSelect);
    QCOMPARE(fx->window->mode(), 7);
    fx->step(kEsc);
    QCOMPARE(fx->window->mode(), 6);
}

void tst_MainWindow::networkRestartOverrunIsStopped()
{
    // exec lets sleep take over the shell's process, so stopping the script stops the sleep
    // itself. The line written before it proves that the script really started.
    writeScript("echo started > \"$UNIT_ROOT/restart.log\"\nexec sleep 20\n");
    fx->steps({kLongSelect, "menu=4", kSelect});
    // Short enough to keep the test quick, and far below the 20 seconds the script would take.
    fx->window->setNetworkRestartTimeout(400);
    QLabel *loading = fx->widget<QLabel>("lbLoading");
    loading->show();

    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("still running after 400 ms, stopped")));
    QElapsedTimer clock;
    clock.start();
    fx->widget<SetupForm>("wg_Setting")->ChangeDHCP();
    // The limit lies between the 400 ms timeout and the 20 s sleep, with room for a slow machine.
    // Passing it means that the script was stopped and not waited for.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(ShellFixture::readFile(fx->root.path() + QStringLiteral("/restart.log")), QByteArray("started\n"));
    QVERIFY(loading->isHidden());
    QCOMPARE(fx->visibleScreen(), QStringLiteral("wg_Setting"));
    // After a stopped restart the setup screen must still take keys.
    fx->step(kSelect);
    QCOMPARE(fx->window->mode(), 7);
}

// The fresh unit root holds no script, so the start itself fails. The page is reloaded and the
// keys work again, just as after a restart that went well.
void tst_MainWindow::networkRestartMissingScript()
{
    fx->steps({kLongSelect, "menu=4", kSelect});
    QLabel *loading = fx->widget<QLabel>("lbLoading");
    loading->show();
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("network restart \\[.*/etc/rc\\.d/init\\.d/network\\] not started")));
    fx->widget<SetupForm>("wg_Setting")->ChangeDHCP();
    QVERIFY(loading->isHidden());
    fx->step(kSelect);
    QCOMPARE(fx->window->mode(), 7);
}

// A user's walk through the panel as the supervisor reports it, each step
// followed by a mode request whose answer must name the screen.
void tst_MainWindow::walkThroughOverTcp()
{
    QTcpSocket sup;
    sup.connectToHost(QHostAddress::LocalHost, fx->window->linkServer()->serverPort());
    QVERIFY(sup.waitForConnected(3000));

    struct Step {
        const char *packets;
        int mode;
        const char *screen;
    };
    // The steps build on each other: each one starts from the screen the step before left. The
    // menu order is USB 0, AOE 1, radio 2, background music 3, setup 4, so two steps right from
    // USB pick radio and one step left from AOE picks USB. The first step sends no packet of its
    // own and checks the starting state.
    const Step walk[] = {
        {"", 0, "logo"},
        {kUsb, 1, "wg_USB"},
        {"0300010005", 1, "wg_USB"},                // repeat all
        {kLongSelect, 0, "wg_Menu"},                // menu centred on usb
        {"0B00010002", 0, "wg_Menu"},               // two steps right in one packet
        {kSelect, 4, "wg_IR"},                      // picks radio
        {kSelect, 3, "wg_IRList"},
        {"0B00010001", 3, "wg_IRList"},
        {kEsc, 4, "wg_IR"},
        {kAoe, 2, "wg_AOE"},
        {kLongSelect, 0, "wg_Menu"},                // centred on aoe
        {"0B000100FF" "0500010006", 1, "wg_USB"},   // one left, select
        {kLongSelect, 0, "wg_Menu"},
        {kEsc, 1, "wg_USB"},
        {kRadio, 4, "wg_IR"},
        {kLongSelect, 0, "wg_Menu"},                // centred on radio
        {"0B00010001" "0500010006", 5, "wg_NetBGM"},
        {kLongSelect, 0, "wg_Menu"},                // centred on background music
        {"0B00010002" "0500010006", 6, "wg_Setting"}, // past the last slide: setup
        {kSelect, 7, "wg_Setting"},                 // DHCP choice open
        {kEsc, 6, "wg_Setting"},
        {kLongSelect, 0, "wg_Menu"},
        {kEsc, 6, "wg_Setting"},
        {"0700010019", 2, "wg_AOE"},
    };
    for (const Step &s : walk) {
        // The packets of a step and the mode request go out in one write, so the window has to
        // split them and handle them in order. The answer then tells the mode after the step.
        sup.write(QByteArray::fromHex(QByteArray(s.packets) + "0D00010008"));
        QByteArray answer;
        // The answer may arrive in pieces, so it is collected until the header and the mode byte,
        // five bytes in all, are there. Waiting runs the event loop, which the window in this
        // thread needs to answer at all.
        QTRY_VERIFY_WITH_TIMEOUT((answer += sup.readAll()).size() >= 5, 3000);
        // The mode is written as two hex digits, so mode 4 gives 0d00010004. The whole answer is
        // compared, and a byte too many fails as well.
        QCOMPARE(answer.toHex(), QByteArray("0d000100") + QByteArray::number(s.mode, 16).rightJustified(2, '0'));
        QCOMPARE(fx->visibleScreen(), QLatin1String(s.screen));
    }
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
