// Packet cutter of the main window, with the decoder, the state machine and
// every screen behind it. The input is a run of batches (one length byte,
// then that many bytes), each handed over as one read from the socket; the
// event loop runs between batches so that mode changes take effect.
#include "mainwindow.h"
#include "qtfuzzsupport.h"

#include <QCoreApplication>
#include <algorithm>

namespace {
MainWindow &window()
{
    static MainWindow *w = [] {
        fuzz::qtApp();
        fuzz::makeUnitRoot("cutter");
        setenv("FRONTVIEW_PORT", "0", 1);
        auto *mw = new MainWindow;
        // Nothing here ends a network restart early; keep any attempt short.
        mw->setNetworkRestartTimeout(50);
        mw->show();
        QCoreApplication::processEvents();
        return mw;
    }();
    return *w;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MainWindow &w = window();
    size_t pos = 0;
    while (pos < size) {
        const size_t n = std::min<size_t>(size_t(data[pos]) + 1, size - pos - 1);
        ++pos;
        w.stackBuff(QByteArray(reinterpret_cast<const char *>(data + pos), int(n)));
        pos += n;
        QCoreApplication::processEvents();
    }
    // The mode code that the supervisor is told is always one it knows.
    if (w.mode() < 0 || w.mode() > 7)
        abort();
    return 0;
}
