/*
 * Starts the panel: creates the Qt application, sets the diagnostic threshold, logs sample lines
 * and the Korean font families, then shows the main window and runs the event loop.
 */
#include "debug.h"
#include "mainwindow.h"

#include <QApplication>
#include <QFontDatabase>
#include <QTextCodec>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);

    // Qt 5 already reads const char * text and tr() sources as UTF-8; the
    // locale codec is the one codec left to set.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));

    const QStringList args = QApplication::arguments();
    // The temporary QByteArray lives until the end of the full expression, so the pointer stays
    // valid during the call.
    debugLevel = debugLevelFromArgument(args.size() > 1 ? args.at(1).toLocal8Bit().constData() : nullptr);

    qDebug("%s %s %s ", "**********************************\n", "frontview 1.0.1.6.1 Ticker updated\n",
           "**********************************");

    DPRINTF(DBG_ERROR, "Will be print 'ERROR MSG'");
    DPRINTF(DBG_WARN, "Will be print 'WARNING MSG'");
    DPRINTF(DBG_INFO, "Will be print 'INFO MSG'");
    DPRINTF(DBG_VERBOSE, "Will be print 'VERBOSE MSG'");
    DPRINTF(DBG_DUMP, "Will be print 'DUMP MSG'");

    const QStringList korean = QFontDatabase().families(QFontDatabase::Korean);
    for (const QString &family : korean)
        DPRINTF(DBG_INFO, "%s", family.toUtf8().constData());

    // Built after the threshold is set, so diagnostics from its constructor already obey it.
    MainWindow w;
    w.show();
    return app.exec();
}
