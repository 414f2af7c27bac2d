// Reads title, artist, album and the 100 x 100 picture of every file of a
// list through the panel's own tag readers, several passes over the list:
//   tagbench_kestra LISTFILE PASSES
#include "debug.h"
#include "qtagparser.h"
#include "tagbench_common.h"

#include <QGuiApplication>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    tagbench::Args args;
    if (!tagbench::parseArgs(argc, argv, "tagbench_kestra", &args))
        return 2;
    debugLevel = 5; // the readers' own trace would dominate the timing

    QTagParser front;
    tagbench::Summary pass;
    QObject::connect(&front, &QTagParser::sgTagInfoUpdated,
                     [&pass](TagInfomation info) { pass.add(info.title, info.artist, info.album, info.picture); });

    return tagbench::runPasses(args, &pass, [&front](const QString &path) { return front.setFile(path); });
}
