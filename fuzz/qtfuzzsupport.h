// Qt side of the fuzz set-up: one offscreen application for the whole run,
// diagnostics silenced so that the fuzzer's own output stays readable.
#ifndef QTFUZZSUPPORT_H
#define QTFUZZSUPPORT_H

#include "debug.h"
#include "fuzzsupport.h"

#include <QApplication>
#include <QLoggingCategory>

namespace fuzz {

inline QApplication &qtApp()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // "route -n" and the network script are looked up here and not found,
        // so no outside program runs for a fuzz input.
        setenv("PATH", makeTempDir("nopath").c_str(), 1);
        QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
        debugLevel = 5;
        return new QApplication(argc, argv);
    }();
    return *app;
}

} // namespace fuzz

#endif
