/*
 * Checks what AOEForm shows after reading the sample rate and connection files, and how its popup
 * and dimmed background follow the show calls. A test that needs files creates a UnitRoot, writes
 * them and then calls showPlay(), which fills the labels from them. Changing or removing a file
 * between two such calls reveals which old values the form keeps. Labels are looked up by object
 * name, so renaming one in the form stops these tests.
 */
#include "aoeform.h"
#include "debug.h"
#include "screenfixture.h"

#include <QtTest>

namespace {
const QString kRate = QStringLiteral("/tmp/sampleRate");
const QString kConn = QStringLiteral("/opt/kestra/conf/aoe_conn.xml");

// The address goes in unescaped and with its blanks, and an unrelated element comes before it that
// the form has to pass over.
QByteArray connFile(const QByteArray &address)
{
    return "<?xml version=\"1.0\"?>\n<config>\n  <server port=\"7000\"/>\n  <ip_addr>" + address +
           "</ip_addr>\n</config>\n";
}
} // namespace

class tst_AOEForm : public QObject
{
    Q_OBJECT

private slots:
    void init() { debugLevel = DBG_WARN; }
    void okShowsFileValues();
    void supervisorValuesAreOverwrittenByFiles();
    void missingSampleRateKeepsAddress();
    void missingSettingsFile();
    void blankAddressKeepsPrevious_data();
    void blankAddressKeepsPrevious();
    void failThenOk();
    void overWhileStopped();

private:
    static QString text(AOEForm &f, const char *name) { return child<QLabel>(&f, name)->text(); }
};

void tst_AOEForm::okShowsFileValues()
{
    UnitRoot root;
    root.write(kRate, "48000 Hz");
    // The blanks around the address must be gone from the label.
    root.write(kConn, connFile("  192.168.10.20 "));
    AOEForm form;
    form.showPlay();
    QCOMPARE(text(form, "lb_aoe_sample_rate"), QStringLiteral("48000 Hz"));
    QCOMPARE(text(form, "lb_aoe_ip"), QStringLiteral("192.168.10.20"));
    QCOMPARE(labelPicture(child<QLabel>(&form, "lbI_PlayState")),
             bundlePicture(QStringLiteral(":/Tessera/image/play_state/play.png")));

    // Only the first line counts, line end included.
    root.write(kRate, "44100 Hz\nrest");
    form.showPlay();
    QCOMPARE(text(form, "lb_aoe_sample_rate"), QStringLiteral("44100 Hz\n"));
}

void tst_AOEForm::supervisorValuesAreOverwrittenByFiles()
{
    UnitRoot root;
    root.write(kRate, "32000 Hz");
    root.write(kConn, connFile("10.1.1.1"));
    AOEForm form;
    // These values differ from those in the files, so the last two checks pass only if showPlay()
    // has read the files and replaced them.
    form.showAoeInfo(QStringLiteral("22050 Hz"), QStringLiteral("10.9.9.9"));
    QCOMPARE(text(form, "lb_aoe_sample_rate"), QStringLiteral("22050 Hz"));
    QCOMPARE(text(form, "lb_aoe_ip"), QStringLiteral("10.9.9.9"));
    form.showPlay();
    QCOMPARE(text(form, "lb_aoe_sample_rate"), QStringLiteral("32000 Hz"));
    QCOMPARE(text(form, "lb_aoe_ip"), QStringLiteral("10.1.1.1"));
}

void tst_AOEForm::missingSampleRateKeepsAddress()
{
    UnitRoot root;
    root.write(kRate, "48000 Hz");
    root.write(kConn, connFile("10.0.0.5"));
    AOEForm form;
    form.showPlay();

    root.remove(kRate);
    root.write(kConn, connFile("10.0.0.99"));
    form.showPlay();
    QCOMPARE(text(form, "lb_aoe_sample_rate"), QStringLiteral("Read SR to failed"));
    QCOMPARE(text(form, "lb_aoe_ip"), QStringLiteral("10.0.0.5"));
    QCOMPARE(form.serverAddress(), QStringLiteral("10.0.0.5"));
}

void tst_AOEForm::missingSettingsFile()
{
    UnitRoot root;
    root.write(kRate, "48000 Hz");
    AOEForm form;
    form.showPlay();
    QCOMPARE(text(form, "lb_aoe_ip"), QStringLiteral("Read XML to failed"));
    // The new rate is read but the label keeps its old (empty) text.
    QCOMPARE(form.sampleRate(), QStringLiteral("48000 Hz"));
    QCOMPARE(text(form, "lb_aoe_sample_rate"), QString());
}

void tst_AOEForm::blankAddressKeepsPrevious_data()
{
    QTest::addColumn<QByteArray>("second");
    QTest::newRow("blanks only") << connFile("   ");
    QTest::newRow("empty element") << connFile("");
    // The address is well formed but stands before config and not inside it, so its place alone is
    // the reason to ignore it.
    QTest::newRow("outside config") << QByteArray("<root><ip_addr>10.7.7.7</ip_addr><config/></root>");
    // The input ends while config is still open, so the scan has to stop at the end of the data
    // and not wait for a closing tag.
    QTest::newRow("config never closed") << QByteArray("<config><other>x</other>");
}

void tst_AOEForm::blankAddressKeepsPrevious()
{
    QFETCH(QByteArray, second);
    UnitRoot root;
    root.write(kRate, "48000 Hz");
    root.write(kConn, connFile("10.0.0.5"));
    AOEForm form;
    form.showPlay();
    root.write(kConn, second);
    form.showPlay();
    QCOMPARE(text(form, "lb_aoe_ip"), QStringLiteral("10.0.0.5"));
}

void tst_AOEForm::failThenOk()
{
    UnitRoot root;
    root.write(kRate, "48000 Hz");
    root.write(kConn, connFile("10.0.0.5"));
    AOEForm form;
    QLabel *popup = child<QLabel>(&form, "lb_POPUP");
    QLabel *dim = child<QLabel>(&form, "lbl_background_alpha");
    // The form itself is never shown, so isVisible() would be false for every label; isHidden()
    // tells the label's own state.
    QVERIFY(popup->isHidden());
    QVERIFY(dim->isHidden());

    form.showFailMSG();
    QVERIFY(!popup->isHidden());
    QVERIFY(!dim->isHidden());
    QCOMPARE(popup->text(), QStringLiteral("Try to connect AOE server."));

    form.showPlay();
    QVERIFY(popup->isHidden());
    QVERIFY(dim->isHidden());
    QCOMPARE(labelPicture(child<QLabel>(&form, "lbI_PlayState")),
             bundlePicture(QStringLiteral(":/Tessera/image/play_state/play.png")));
}

void tst_AOEForm::overWhileStopped()
{
    AOEForm form;
    form.showStop();
    form.showFailMSG();
    form.showOVERMSG();
    // A second stop must not take the message away, and the text expected below is that of the
    // later message, not of the failure before it.
    form.showStop();
    QLabel *popup = child<QLabel>(&form, "lb_POPUP");
    QVERIFY(!popup->isHidden());
    QCOMPARE(popup->text(), QStringLiteral("Output only less than 16000Hz"));

    // The supervisor's info hides the box but leaves the page dimmed.
    form.showAoeInfo(QStringLiteral("48000 Hz"), QStringLiteral("10.0.0.1"));
    QVERIFY(popup->isHidden());
    QVERIFY(!child<QLabel>(&form, "lbl_background_alpha")->isHidden());
}

QTEST_MAIN(tst_AOEForm)
#include "tst_aoeform.moc"
