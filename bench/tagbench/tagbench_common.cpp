/*
 * Runs a tag reader, given as a callback, over a list of files and prints what it found and the
 * mean time of a pass. parseArgs must succeed first, as runPasses relies on a pass count of at
 * least 1. Reader and loop meet in one Summary object: the loop empties it for each timed pass,
 * and the reader reports each file's tags through Summary::add.
 */
#include "tagbench_common.h"

#include <QElapsedTimer>
#include <QHash>

#include <cstdio>

namespace tagbench {

void Summary::add(const QString &title, const QString &artist, const QString &album, const QPixmap &picture)
{
    ++files;
    titles += !title.isEmpty();
    artists += !artist.isEmpty();
    albums += !album.isEmpty();
    pictures += !picture.isNull() && picture.width() == 100 && picture.height() == 100;
    // The newlines mark the field borders, so "ab", "c" and "a", "bc" hash different texts. Being
    // a sum, the result does not depend on the order of the files.
    textHash += qHash(title + QLatin1Char('\n') + artist + QLatin1Char('\n') + album);
    if (list)
        std::printf("%s\t%s\t%s\t%s\t%dx%d\n", qPrintable(current), qPrintable(title), qPrintable(artist),
                    qPrintable(album), picture.width(), picture.height());
}

bool parseArgs(int argc, char **argv, const char *name, Args *out)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LISTFILE PASSES\n", name);
        return false;
    }
    QFile list(QString::fromLocal8Bit(argv[1]));
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "%s: cannot open the file list %s: %s\n", name, argv[1], qPrintable(list.errorString()));
        return false;
    }
    for (const QByteArray &line : list.readAll().split('\n'))
        if (!line.isEmpty())
            out->files << QString::fromUtf8(line);
    // toInt gives 0 for text that is no number, so the check below catches that too.
    out->passes = QByteArray(argv[2]).toInt();
    if (out->files.isEmpty() || out->passes < 1) {
        std::fprintf(stderr, "%s: the list is empty or PASSES is not a positive number\n", name);
        return false;
    }
    return true;
}

int runPasses(const Args &args, Summary *pass, const std::function<bool(const QString &)> &readOne)
{
    // One pass before timing: warms the page cache and loads the image plugins.
    pass->list = qEnvironmentVariableIntValue("TAGBENCH_LIST") == 1;
    for (const QString &path : args.files) {
        pass->current = path;
        readOne(path);
    }
    pass->list = false;
    Summary first;
    QElapsedTimer timer;
    timer.start();
    for (int p = 0; p < args.passes; ++p) {
        *pass = Summary();
        for (const QString &path : args.files)
            if (!readOne(path))
                std::fprintf(stderr, "cannot read the tags of %s\n", qPrintable(path));
        // The counts are those of one pass: 3 files read 10 times print files=3, not 30.
        if (p == 0)
            first = *pass;
    }
    const double seconds = timer.nsecsElapsed() / 1e9 / args.passes;
    std::printf("files=%d titles=%d artists=%d albums=%d pictures=%d texthash=%016llx seconds_per_pass=%.6f\n",
                first.files, first.titles, first.artists, first.albums, first.pictures,
                static_cast<unsigned long long>(first.textHash), seconds);
    return 0;
}

} // namespace tagbench
