#ifndef TAGBENCH_COMMON_H
#define TAGBENCH_COMMON_H

// What both tag benchmarks share: the file list, the passes and the summary
// line, so that the two programs differ only in the reader.

#include <QFile>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <functional>

namespace tagbench {

struct Args {
    QStringList files;
    int passes = 1;
};

// Counts what one pass found, so the two readers can be compared.
struct Summary {
    int files = 0, titles = 0, artists = 0, albums = 0, pictures = 0;
    quint64 textHash = 0;
    QString current;   // path being read, for the listing
    bool list = false; // print one line per file (TAGBENCH_LIST=1, warm-up pass only)
    void add(const QString &title, const QString &artist, const QString &album, const QPixmap &picture);
};

bool parseArgs(int argc, char **argv, const char *name, Args *out);

// Reads every file `passes` times and prints one line:
//   files=N titles=N artists=N albums=N pictures=N texthash=H seconds_per_pass=S
// Returns the process exit status.
int runPasses(const Args &args, Summary *pass, const std::function<bool(const QString &)> &readOne);

} // namespace tagbench

#endif
