// The same job as tagbench_kestra done with TagLib: title, artist, album and
// the first picture of every MP3 and FLAC file, the picture decoded and
// scaled to 100 x 100 with the same Qt calls the panel uses. Ogg pictures are
// left alone, as the panel never shows one.
//   tagbench_taglib LISTFILE PASSES
#include "tagbench_common.h"

#include <QGuiApplication>
#include <QImage>

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/vorbisfile.h>

namespace {

QString text(const TagLib::String &s) { return QString::fromStdWString(s.toWString()); }

QPixmap thumbnail(const TagLib::ByteVector &data)
{
    if (data.isEmpty())
        return QPixmap();
    const QImage image = QImage::fromData(reinterpret_cast<const uchar *>(data.data()), int(data.size()));
    if (image.isNull())
        return QPixmap();
    return QPixmap::fromImage(image.scaled(100, 100, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

TagLib::ByteVector id3Picture(TagLib::ID3v2::Tag *tag)
{
    if (!tag)
        return {};
    const TagLib::ID3v2::FrameList frames = tag->frameListMap()["APIC"];
    if (frames.isEmpty())
        return {};
    return static_cast<TagLib::ID3v2::AttachedPictureFrame *>(frames.front())->picture();
}

TagLib::ByteVector firstPicture(const TagLib::List<TagLib::FLAC::Picture *> &pictures)
{
    return pictures.isEmpty() ? TagLib::ByteVector() : pictures.front()->data();
}

// One file: false when TagLib cannot make sense of it.
bool readOne(const QString &path, tagbench::Summary *pass)
{
    const QByteArray local = QFile::encodeName(path);
    TagLib::Tag *tag = nullptr;
    TagLib::ByteVector picture;
    auto add = [&](TagLib::File &file) {
        if (!file.isValid() || !(tag = file.tag()))
            return false;
        pass->add(text(tag->title()), text(tag->artist()), text(tag->album()), thumbnail(picture));
        return true;
    };
    if (path.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive)) {
        TagLib::MPEG::File file(local.constData(), false);
        picture = id3Picture(file.ID3v2Tag());
        return add(file);
    }
    if (path.endsWith(QLatin1String(".flac"), Qt::CaseInsensitive)) {
        TagLib::FLAC::File file(local.constData(), false);
        picture = firstPicture(file.pictureList());
        return add(file);
    }
    TagLib::Ogg::Vorbis::File file(local.constData(), false);
    return add(file);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    tagbench::Args args;
    if (!tagbench::parseArgs(argc, argv, "tagbench_taglib", &args))
        return 2;
    tagbench::Summary pass;
    return tagbench::runPasses(args, &pass, [&pass](const QString &path) { return readOne(path, &pass); });
}
