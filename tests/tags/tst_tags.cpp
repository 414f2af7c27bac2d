// Tag readers against fixtures made by real encoders and taggers, plus
// hand-built files for the malformed cases that no tool writes.
#include "debug.h"
#include "qflacparser.h"
#include "qmp3parser.h"
#include "qoggparser.h"
#include "qtagparser.h"
#include "tagfixtures.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace fixtures;

namespace {

// ID3v1 fields are the 30 stored bytes, padding included.
QString v1Field(const char *text)
{
    return QString::fromUtf8(QByteArray(text).leftJustified(30, '\0'));
}

// What a read gave; `emitted` (setFile's result) and `emissions` are the
// front's alone, the format readers are read through their getters.
struct ReadResult {
    bool emitted = false;
    int emissions = 0;
    TagInfomation info;
};

// The file goes to the constructor and the getters are called straight after, with no separate
// read call. Their order in the braces has to match the order in which TagInfomation takes its
// values. emitted and emissions keep their defaults, as no signal is watched here.
template <class Reader> ReadResult readDirect(const QString &file)
{
    Reader reader(file, nullptr);
    ReadResult r;
    r.info = {reader.GetTitle(), reader.GetArtist(), reader.GetAlbum(), reader.GetPicture()};
    return r;
}

// Picks the reader by the name in a row's column. A name other than id3, flac or ogg goes through
// the front, so a misspelt column would test the front instead of the reader that was meant.
ReadResult readWith(const QString &reader, const QString &file)
{
    if (reader == QLatin1String("id3"))
        return readDirect<QMP3Parser>(file);
    if (reader == QLatin1String("flac"))
        return readDirect<QFLACparser>(file);
    if (reader == QLatin1String("ogg"))
        return readDirect<QOggParser>(file);
    QTagParser front;
    // The spy is attached before setFile because the signal is sent during that call. Without a
    // signal, info stays as constructed.
    QSignalSpy spy(&front, &QTagParser::sgTagInfoUpdated);
    ReadResult r;
    r.emitted = front.setFile(file);
    // Counted before takeFirst below, which removes an entry from the spy and would make the count
    // one too low.
    r.emissions = spy.count();
    if (!spy.isEmpty())
        r.info = spy.takeFirst().at(0).value<TagInfomation>();
    return r;
}

// The star counts towards expected.size(), so the text must go on for at least one character after
// the prefix. For the title of 200 L's and a star, expected is 201 long, and a title of exactly
// 200 L's fails.
bool textMatches(const QString &actual, const QString &expected)
{
    if (expected.endsWith(QLatin1Char('*')))
        return actual.startsWith(expected.chopped(1)) && actual.size() >= expected.size();
    return actual == expected;
}

// Compares the three channels one by one and leaves alpha out. Against a channel of 255, a value
// of 215 still passes and 214 does not.
bool near(QRgb a, const QColor &b)
{
    const int tolerance = 40; // JPEG does not keep a solid colour exact
    return qAbs(qRed(a) - b.red()) <= tolerance && qAbs(qGreen(a) - b.green()) <= tolerance &&
           qAbs(qBlue(a) - b.blue()) <= tolerance;
}

} // namespace

// Each slot with a _data partner runs once for every row of that partner's table. The fixtures and
// malformed tables share their result columns and end in check, one with files from the fixtures
// folder, the other with bytes written out for the row. The remaining slots test a single
// behaviour each and make their own comparisons.
class tst_Tags : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void fixtures_data();
    void fixtures();
    void malformed_data();
    void malformed();
    void fileFormat_data();
    void fileFormat();
    void fileNameFallback_data();
    void fileNameFallback();
    void unopenableFile_data();
    void unopenableFile();
    void noApicSignal_data();
    void noApicSignal();
    void recordCrossesQueuedConnection();
    void readsOnlyTheHeadOfAnAudioFile_data();
    void readsOnlyTheHeadOfAnAudioFile();

  private:
    void addColumns();
    void check(const QString &reader, const QString &file);
    // One folder serves all rows until the test object goes away, so the names written into it
    // must differ. Nothing may create missing.mp3 here, because unopenableFile relies on its
    // absence.
    QTemporaryDir m_tmp;
};

// QtTest calls this before every data row, so the captured lines belong to one row alone. The
// tables expect lines of levels 1 to 4 with debugLevel at 0.
void tst_Tags::init()
{
    debugLevel = 0;
    startCapture();
}

// QtTest calls this after a failed row as well, so the earlier message handler comes back before
// the next init saves it again.
void tst_Tags::cleanup()
{
    stopCapture();
}

// The caller adds its own column first, so a row streams the file name or the bytes and then these
// six values in this order. check fetches them by name, so a renamed column has to be renamed
// there too.
void tst_Tags::addColumns()
{
    QTest::addColumn<QString>("reader"); // front, id3, flac or ogg
    QTest::addColumn<QString>("title");  // a trailing * matches a prefix
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("album");
    QTest::addColumn<QColor>("picture"); // invalid: no picture expected
    QTest::addColumn<QStringList>("logs");
}

// Reads the expected values from the row that is running, so it works only inside a test whose
// table used addColumns. A failed QVERIFY or QCOMPARE returns from this function but not from the
// caller, which is why both callers make it their last step.
void tst_Tags::check(const QString &reader, const QString &file)
{
    QFETCH(QString, title);
    QFETCH(QString, artist);
    QFETCH(QString, album);
    QFETCH(QColor, picture);
    QFETCH(QStringList, logs);

    const ReadResult r = readWith(reader, file);
    // A copy from right after the read, so messages caused by the checks below stay out of the log
    // comparison.
    const QStringList lines = captured();
    // Only the front sends the signal that readWith watches. It must send it exactly once, even
    // for a file without tags.
    if (reader == QLatin1String("front")) {
        QVERIFY(r.emitted);
        QCOMPARE(r.emissions, 1);
    }
    QVERIFY2(textMatches(r.info.title, title), qPrintable(r.info.title));
    QCOMPARE(r.info.artist, artist);
    QCOMPARE(r.info.album, album);
    if (!picture.isValid()) {
        QVERIFY(r.info.picture.isNull());
    } else {
        QVERIFY(!r.info.picture.isNull());
        // Rows that expect a picture all use one of 100 x 100. A wrong size ends the check here,
        // so the pixel read at 50, 50 below stays inside the image.
        QCOMPARE(r.info.picture.size(), QSize(100, 100));
        const QImage image = r.info.picture.toImage();
        QVERIFY2(near(image.pixel(50, 50), picture), qPrintable(QColor(image.pixel(50, 50)).name()));
    }
    const QString unmet = unmetLogExpectation(logs, lines);
    QVERIFY2(unmet.isEmpty(), qPrintable(QStringLiteral("log: ") + unmet + QStringLiteral("\nseen:\n") +
                                         lines.join(QLatin1Char('\n'))));
}

// Tables are laid out by hand, one case per row.
// clang-format off
void tst_Tags::fixtures_data()
{
    QTest::addColumn<QString>("file");
    addColumns();
    const QColor none;
    const QColor red(255, 0, 0);
    const QColor blue(0, 0, 255);
    // Rows through the front expect this line. It is compared whole, so a reader's own "[FLAC]
    // FILE-Tag is failed to initialize" does not satisfy it, while "!|FILE-Tag is failed" rules
    // out both forms.
    const QString fail = QStringLiteral("3|FILE-Tag is failed to initialize");
    const QString longTitle = QString(200, QLatin1Char('L')) + QLatin1Char('*');

    // An expected log line without a star must match to the last character, including the space
    // after the closing bracket. Captured lines that no expectation mentions are ignored.
    QTest::newRow("ID3v2.3 UTF-16 text") << "id3v23-utf16.mp3" << "front"
        << QString::fromUtf8("Ünïcödé Title") << "UTF-16 Artist" << "UTF-16 Album" << none
        << QStringList{QString::fromUtf8("2|[ID3] MP3 Tag (utf-16)[ Ünïcödé Title ] "),
                       "3|[ID3] The MP3-FILE is not include a APIC-DATA", "!|FILE-Tag is failed"};
    // The log calls this encoding latin01 although the text comes out as Korean. The row fixes
    // both the label and the decoded text.
    QTest::newRow("encoding 0 read as EUC-KR") << "id3v23-euckr.mp3" << "front"
        << QString::fromUtf8("한국어 제목") << QString::fromUtf8("가수") << QString::fromUtf8("앨범") << none
        << QStringList{QString::fromUtf8("2|[ID3] MP3 Tag ( latin01 ) [ 한국어 제목 ] ")};
    QTest::newRow("encoding 3 UTF-8") << "id3v24-utf8.mp3" << "front"
        << QString::fromUtf8("UTF-8 Títle") << QString::fromUtf8("UTF-8 Ártist")
        << QString::fromUtf8("UTF-8 Álbum") << none
        << QStringList{QString::fromUtf8("2|[ID3] MP3 Tag (utf-8)[ UTF-8 Ártist ] ")};
    // 201 bytes are stored synchsafe as 01 49; read plain that is 329, so the
    // title runs on into the frames after it.
    QTest::newRow("ID3v2.4 frame over 127 bytes") << "id3v24-long-frame.mp3" << "front"
        << longTitle << "Long Artist" << "Long Album" << none
        << QStringList{"1|[ID3] MP3 Tag, Frame Size [ 329 ]"};
    QTest::newRow("APIC png, empty description") << "apic-png.mp3" << "front"
        << "PNG Title" << "PNG Artist" << "PNG Album" << red << QStringList{};
    // A missing artist or album leaves that field empty with a warning, and the title and picture
    // are still delivered.
    QTest::newRow("APIC jpeg, empty description") << "apic-jpeg.mp3" << "front"
        << "JPEG Title" << "" << "" << blue
        << QStringList{"3|[ID3] not found TPE1(artist)", "3|[ID3] not found TALB(album)"};
    QTest::newRow("APIC with a description") << "apic-described.mp3" << "front"
        << "Described Title" << "" << "" << none << QStringList{};
    // The title falls back to the file name without its extension, but the album found in the tag
    // is kept.
    QTest::newRow("ID3v2 without a title") << "id3v2-no-title.mp3" << "front"
        << "id3v2-no-title" << "" << "Only Album" << none
        << QStringList{"3|[ID3] not found TIT2(title)", fail};
    // This row and the next use the same file. The ID3 reader called directly finds the ID3v1
    // fields and logs about them, while the front gives the file name and no [ID3] line at all, so
    // the front does not hand this file to that reader.
    QTest::newRow("ID3v1 only, front") << "id3v1-only.mp3" << "front"
        << "id3v1-only" << "" << "" << none << QStringList{fail, "!|[ID3]"};
    QTest::newRow("ID3v1 only, ID3 reader") << "id3v1-only.mp3" << "id3"
        << v1Field("V1 Title") << v1Field("V1 Artist") << v1Field("V1 Album") << none
        << QStringList{"3|[ID3] not found ID3v2", "2|[ID3] ID3v1", "!|FILE-Tag is failed"};
    QTest::newRow("no tag, front") << "no-tag.mp3" << "front"
        << "no-tag" << "" << "" << none << QStringList{fail};
    QTest::newRow("no tag, ID3 reader") << "no-tag.mp3" << "id3" << "" << "" << "" << none
        << QStringList{"3|[ID3] not found ID3v2", "3|[ID3] ID3 find error",
                       "3|[ID3] FILE-Tag is failed to initialize"};
    QTest::newRow("WAV") << "tone.wav" << "front" << "tone" << "" << "" << none << QStringList{fail};

    QTest::newRow("FLAC lower-case keys, = in a value, described picture") << "flac-tags.flac" << "front"
        << "a" << "Lower Artist" << "Mixed Album" << red
        << QStringList{"2|[FLAC] TITLE - a", "2|[FLAC] ALBUM - Mixed Album", "!|FILE-Tag is failed"};
    QTest::newRow("FLAC two PICTURE blocks") << "flac-two-pictures.flac" << "front"
        << "Two Pictures" << "" << "" << blue << QStringList{};
    QTest::newRow("FLAC zero-length PADDING") << "flac-zero-padding.flac" << "front"
        << "flac-zero-padding" << "" << "" << none
        << QStringList{"4|Not found tag information [1]", "3|[FLAC] FILE-Tag is failed to initialize",
                       "!|[FLAC] TITLE"};
    // The front's failure line is expected, but the FLAC reader's is not. The exclusion has to
    // spell out "[FLAC]", because a plain "!|FILE-Tag is failed" would also match the line in fail
    // and no log could meet both.
    QTest::newRow("FLAC STREAMINFO marked last") << "flac-streaminfo-last.flac" << "front"
        << "flac-streaminfo-last" << "" << "" << none
        << QStringList{fail, "!|[FLAC] FILE-Tag is failed", "!|Not found tag information"};
    // The ID3 signature wins over fLaC, as in the fileFormat rows, so the tags come from the ID3
    // reader and no [FLAC] line may appear.
    QTest::newRow("FLAC behind an ID3v2 tag") << "flac-id3v2.flac" << "front"
        << "ID3 Title" << "ID3 Artist" << "" << none << QStringList{"!|[FLAC]"};
    QTest::newRow("FLAC reader on an MP3") << "no-tag.mp3" << "flac" << "" << "" << "" << none
        << QStringList{"3|[FLAC] Not found fLaC", "3|[FLAC] FILE-Tag is failed to initialize"};

    QTest::newRow("Ogg Vorbis") << "vorbis.ogg" << "front"
        << "Vorbis Title" << "Vorbis Artist" << "Vorbis Album" << none
        << QStringList{"2|[OGG] TITLE - Vorbis Title", "!|FILE-Tag is failed"};
    QTest::newRow("Ogg comment header over one page") << "vorbis-big-comment.ogg" << "front"
        << "vorbis-big-comment" << "" << "" << none
        << QStringList{fail, "!|[OGG] FILE-Tag is failed", "!|Vorbis size error"};
    QTest::newRow("Ogg Opus") << "opus.opus" << "front" << "opus" << "" << "" << none
        << QStringList{fail, "!|[OGG] FILE-Tag is failed", "!|[OGG] TITLE"};
    QTest::newRow("Ogg under 100 bytes") << "ogg-tiny.ogg" << "ogg" << "" << "" << "" << none
        << QStringList{"3|[OGG] parser error", "3|[OGG] FILE-Tag is failed to initialize"};
    QTest::newRow("Ogg reader on an MP3") << "no-tag.mp3" << "ogg" << "" << "" << "" << none
        << QStringList{"3|[OGG] Not found OggS", "3|[OGG] FILE-Tag is failed to initialize"};
}

void tst_Tags::fixtures()
{
    QFETCH(QString, file);
    QFETCH(QString, reader);
    // Checked first so that an absent fixture is reported by its path and not as a wrong title.
    QVERIFY2(QFile::exists(path(file)), qPrintable(path(file)));
    check(reader, path(file));
}

void tst_Tags::malformed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    addColumns();
    const QColor none;
    const QColor red(255, 0, 0);
    const QStringList tags{"TITLE=Tagged", "ARTIST=Someone"};
    QFile png(path(QStringLiteral("flac-tags.flac")));
    QVERIFY(png.open(QIODevice::ReadOnly));
    const QByteArray all = png.readAll();
    // Cuts the PNG out of the FLAC fixture, from its signature to the end of its last chunk. The 8
    // covers the four letters of IEND and the four checksum bytes after them.
    const QByteArray pngData = all.mid(all.indexOf("\x89PNG"), all.indexOf("IEND") + 8 - all.indexOf("\x89PNG"));

    // These blocks are not marked last, so each row that uses one has to add a further block after
    // it.
    auto comment = [](const QStringList &c) { return flacBlock(4, vorbisComment(c), false); };
    auto picture = [](const QByteArray &data, bool last) { return flacBlock(6, data, last); };

    // Comment count 1000 in a block far too short for it.
    QByteArray counted = vorbisComment({"TITLE=Never"});
    // Offset 15 is the comment count: 4 bytes of vendor length and 11 of vendor text come before
    // it. The star in the expected line leaves the reader's computed bound open.
    counted.replace(15, 4, le32(1000));
    QTest::newRow("FLAC comment count above the bound") << flacFile({flacBlock(4, counted, true)}) << "flac"
        << "" << "" << "" << none
        << QStringList{"3|[FLAC] Vorbis size error 1000 > *", "3|[FLAC] FILE-Tag is failed to initialize"};

    QByteArray overrun = vorbisComment({"TITLE=Kept", "ARTIST=Lost"});
    // The four bytes before the text are its length. The comment before the damaged one must still
    // be delivered, and the tag must not count as failed.
    overrun.replace(overrun.indexOf("ARTIST") - 4, 4, le32(100000));
    QTest::newRow("FLAC comment running past the block") << flacFile({flacBlock(4, overrun, true)}) << "flac"
        << "Kept" << "" << "" << none << QStringList{"!|FILE-Tag is failed"};

    // An empty comment list is a tag that was read, so the fields are empty but no failure or size
    // error may be logged.
    QTest::newRow("FLAC comment count 0") << flacFile({flacBlock(4, vorbisComment({}), true)}) << "flac"
        << "" << "" << "" << none << QStringList{"!|FILE-Tag is failed", "!|Vorbis size error"};

    // The second block replaces the first as a whole. The first block's album must not show
    // through, and none of its values may reach the log.
    QTest::newRow("FLAC two comment blocks, second used")
        << flacFile({comment({"TITLE=First", "ALBUM=First Album"}), flacBlock(4, vorbisComment({"TITLE=Second"}), true)})
        << "flac" << "Second" << "" << "" << none << QStringList{"2|[FLAC] TITLE - Second", "!|First"};

    // 0xfffffff8 + 8 wraps to 0 in 32 bits; the check must still refuse it.
    QByteArray mimeWrap = flacPicture("image/png", "", pngData);
    // Offset 4 is the MIME length, right after the 4-byte picture type. The title and artist from
    // the earlier comment block must survive the refused picture.
    mimeWrap.replace(4, 4, be32(0xfffffff8));
    QTest::newRow("FLAC MIME length that wraps") << flacFile({comment(tags), picture(mimeWrap, true)}) << "flac"
        << "Tagged" << "Someone" << "" << none
        << QStringList{"3|[FLAC] Inappropriate MIME-data information", "3|[FLAC] FILE-Tag is failed to initialize"};

    QByteArray descWrap = flacPicture("image/png", "", pngData);
    // Offset 17 is the description length: 4 bytes of type, 4 of MIME length and the 9 letters of
    // "image/png" come before it.
    descWrap.replace(17, 4, be32(0xfffffff0));
    QTest::newRow("FLAC description length that wraps") << flacFile({comment(tags), picture(descWrap, true)})
        << "flac" << "Tagged" << "Someone" << "" << none
        << QStringList{"3|[FLAC] Inappropriate description-data information"};

    QByteArray dataLong = flacPicture("image/png", "", pngData);
    // The picture data ends the block, so a length one byte too large is the smallest overrun and
    // catches a check that is off by one.
    dataLong.replace(dataLong.indexOf("\x89PNG") - 4, 4, be32(quint32(pngData.size() + 1)));
    QTest::newRow("FLAC picture length past the block") << flacFile({comment(tags), picture(dataLong, true)})
        << "flac" << "Tagged" << "Someone" << "" << none
        << QStringList{"3|[FLAC] Inappropriate picture-data information"};

    QTest::newRow("FLAC picture with a description")
        << flacFile({comment(tags), picture(flacPicture("image/png", "A long description", pngData), true)})
        << "flac" << "Tagged" << "Someone" << "" << red << QStringList{"!|Inappropriate"};

    // At 4 bytes a pixel this picture would need 1.6 GB once decoded, although the file is tiny.
    // It has to be refused by its declared size, and the text tags stay valid.
    QTest::newRow("FLAC picture declaring 20000 x 20000 pixels")
        << flacFile({comment(tags), picture(flacPicture("image/png", "", pngDeclaring(20000, 20000)), true)})
        << "flac" << "Tagged" << "Someone" << "" << none
        << QStringList{"3|album art of 20000 x 20000 pixels is too large to show", "!|FILE-Tag is failed"};

    // 0x81 is the last-block flag with type 1, and the three bytes after it declare 16777215
    // bytes. The file holds only 256 more, and the tags read before that point must remain.
    QTest::newRow("FLAC block longer than the file")
        << flacFile({comment(tags), QByteArray("\x81\xff\xff\xff", 4)}) << "flac"
        << "Tagged" << "Someone" << "" << none
        << QStringList{"4|[FLAC] Not found tag information [2]", "!|FILE-Tag is failed"};

    QTest::newRow("FLAC STREAMINFO length beyond the file")
        << QByteArray("fLaC\x00\xff\xff\xff", 8) + QByteArray(64, '\0') << "flac" << "" << "" << "" << none
        << QStringList{"4|Not found tag information [1]"};

    // The size is logged as a signed number, so 0xfffffff0 shows as -16. The title must stop at
    // the end of the tag and not take in the x bytes behind it. The literal is split after \x03
    // because C is a hex digit and would otherwise join the escape.
    const QByteArray hugeFrame = QByteArray("TIT2") + be32(0xfffffff0) + QByteArray("\0\0\x03" "Cut", 6);
    QTest::newRow("ID3 frame size beyond the tag")
        << id3Tag(hugeFrame) + QByteArray(64, 'x')
        << "front" << "Cut" << "" << "" << none << QStringList{"1|[ID3] MP3 Tag, Frame Size [ -16 ]"};

    // 0x0fffffff is the largest size that four 7-bit bytes can hold, about 268 million bytes. The
    // one frame that is really there must still be read.
    QTest::newRow("ID3 tag size beyond the file")
        << id3Tag(id3Frame("TIT2", QByteArray("\x03Short file")), 0x0fffffff) << "front"
        << "Short file" << "" << "" << none << QStringList{};

    // The tag ends right after the four letters, so no size or text is left inside it. The x bytes
    // that follow lie outside the tag and must not be taken for either.
    QTest::newRow("ID3 identifier at the end of the tag")
        << id3Tag(QByteArray("\0\0TIT2", 6)) + QByteArray(32, 'x') << "id3"
        << "" << "" << "" << none << QStringList{"1|[ID3] MP3 Tag, Frame Size [ 0 ]"};

    QTest::newRow("ID3 encoding 2 read as UTF-8")
        << id3Tag(id3Frame("TIT2", QByteArray("\x02") + "Two")) << "front"
        << "Two" << "" << "" << none << QStringList{"2|[ID3] MP3 Tag (utf-8)[ Two ] "};

    // The explicit length of 6 keeps the final NUL in the frame: one encoding byte, four letters
    // and the NUL. The expected title is therefore five characters long.
    QTest::newRow("ID3 terminator stays in the text")
        << id3Tag(id3Frame("TIT2", QByteArray("\x03Term\0", 6))) << "front"
        << QStringLiteral("Term") + QChar(0) << "" << "" << none << QStringList{};

    // The frame declares 0x20, or 32, bytes of body but holds 9: the encoding byte and "image/pn".
    // The title from the frame before it must still arrive.
    const QByteArray cutApic = id3Frame("TIT2", "\x03T") + QByteArray("APIC\0\0\0\x20\0\0\0image/pn", 19);
    QTest::newRow("ID3 APIC cut inside its MIME type")
        << id3Tag(cutApic) << "front"
        << "T" << "" << "" << none << QStringList{};

    // A full ID3v1 tag takes 128 bytes, and this file has 8. The title is just the five letters
    // that are there, without padding.
    QTest::newRow("ID3v1 file shorter than its tag") << QByteArray("TAGshort") << "id3"
        << "short" << "" << "" << none << QStringList{"2|[ID3] ID3v1"};

    const QByteArray ident = QByteArray("\x01vorbis", 7) + QByteArray(23, '\0');
    // The page takes 149 bytes: 27 of header, 2 lacing values and 120 of packets. It also keeps
    // the hand-built files above the size at which the ogg-tiny row expects a parser error.
    const QByteArray audio = oggPage({QByteArray(80, 'a'), QByteArray(40, 'b')}, 4096, 3);
    QByteArray badCount = vorbisCommentPacket({"TITLE=Never"});
    // The count follows the 7-byte packet prefix, the 4-byte vendor length and the 11-byte vendor
    // text, which puts it at offset 22.
    badCount.replace(7 + 4 + 11, 4, le32(5000));

    // The comment packet shares its page with the start of another packet, so the reader cannot
    // take the whole page for comments. The lower-case key must be recognised too.
    QTest::newRow("Ogg hand-built Vorbis headers")
        << oggPage({ident}, 0, 0) + oggPage({vorbisCommentPacket({"title=Built", "ALBUM=Built Album"}), "\x05vorbis"}, 0, 1) + audio
        << "ogg" << "Built" << "" << "Built Album" << none << QStringList{"2|[OGG] test vendor"};

    // Here the bad count gives the size error alone. The next row puts the same packet on page 0,
    // where the reader's failure line must follow as well.
    QTest::newRow("Ogg comment count above the bound on page 1")
        << oggPage({ident}, 0, 0) + oggPage({badCount}, 0, 1) + audio << "ogg"
        << "" << "" << "" << none
        << QStringList{"3|[OGG] Vorbis size error 5000 > *", "!|FILE-Tag is failed"};

    QTest::newRow("Ogg comment count above the bound on page 0")
        << oggPage({badCount}, 0, 0) + audio << "ogg" << "" << "" << "" << none
        << QStringList{"3|[OGG] Vorbis size error 5000 > *", "3|[OGG] FILE-Tag is failed to initialize"};

    QByteArray overrunPacket = vorbisCommentPacket({"TITLE=Kept", "ARTIST=Lost"});
    // The length is close to the 32-bit limit, so adding it to an offset in 32 bits could wrap
    // round. The comment before it must still be delivered.
    overrunPacket.replace(overrunPacket.indexOf("ARTIST") - 4, 4, le32(0xffffff00));
    QTest::newRow("Ogg comment running past the packet")
        << oggPage({ident}, 0, 0) + oggPage({overrunPacket}, 0, 1) + audio << "ogg"
        << "Kept" << "" << "" << none << QStringList{"!|FILE-Tag is failed"};

    // The segment table promises more than the file holds.
    QByteArray cut = oggPage({ident}, 0, 0) + oggPage({QByteArray(200, 'z')}, 0, 1) + QByteArray(50, 'q');
    // The full data is 336 bytes: pages of 58 and 228, then 50 of filler. Cutting 150 leaves 186,
    // so the second page, whose body starts at 86, keeps 100 of its 200 bytes.
    QTest::newRow("Ogg page running past the file") << cut.left(cut.size() - 150) << "ogg"
        << "" << "" << "" << none << QStringList{"!|FILE-Tag is failed"};
}

void tst_Tags::malformed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reader);
    QVERIFY(m_tmp.isValid());
    // The row name becomes the file name, so row names have to be unique and must not contain a
    // slash.
    const QString file = m_tmp.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write(bytes), qint64(bytes.size()));
    // Closing writes out what is still buffered, so the reader sees the whole file when it opens
    // it.
    out.close();
    check(reader, file);
}

void tst_Tags::fileFormat_data()
{
    QTest::addColumn<QByteArray>("head");
    // The values returned by GetFileFormat: 0 for ID3, 1 for fLaC, 2 for Ogg, 3 for RIFF and 4
    // when no signature is found.
    QTest::addColumn<int>("format");
    QTest::newRow("ID3 at the start") << QByteArray::fromHex("49443303000000000000") << 0;
    QTest::newRow("ID3 later in the head") << QByteArray("xxxxxxxID3") << 0;
    QTest::newRow("ID3 before fLaC") << QByteArray("ID3fLaC") << 0;
    QTest::newRow("Ogg") << QByteArray("OggS\0\x02\0\0\0\0", 10) << 2;
    // Precedence decides here, not position: Ogg wins although fLaC comes first in the bytes.
    QTest::newRow("Ogg before fLaC") << QByteArray("fLaCOgg") << 2;
    QTest::newRow("fLaC") << QByteArray("fLaC\0\0\0\x22\x10\0", 10) << 1;
    QTest::newRow("RIFF") << QByteArray("RIFF\xa4\x0c\0\0WA", 10) << 3;
    QTest::newRow("MPEG frame") << QByteArray::fromHex("ffe318c4000c8092d919") << 4;
    QTest::newRow("empty") << QByteArray() << 4;
    QTest::newRow("split signature") << QByteArray("fLa") << 4;
}

void tst_Tags::fileFormat()
{
    QFETCH(QByteArray, head);
    QFETCH(int, format);
    QTagParser front;
    QCOMPARE(front.GetFileFormat(head), format);
}

void tst_Tags::fileNameFallback_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("notMp3Logged");
    QTest::newRow("name and extension") << "Music/Song.mp3" << "Song" << false;
    // The expected title follows from cutting the whole path at its last dot and then taking the
    // last part: ".../usb.1/track" becomes ".../usb", which gives "usb".
    QTest::newRow("dot only in a folder name") << "usb.1/track" << "usb" << false;
    QTest::newRow("no dot") << "track" << "track" << true;
    QTest::newRow("two dots") << "Music/a.b.mp3" << "a.b" << false;
}

// clang-format on

void tst_Tags::fileNameFallback()
{
    QFETCH(QString, relative);
    QFETCH(QString, title);
    QFETCH(bool, notMp3Logged);
    // The fallback looks at the whole path, so the folder must hold no dot:
    // /tmp, not a temporary folder of the environment's choosing (mktemp -d
    // names hold one).
    QTemporaryDir root(QStringLiteral("/tmp/tagsXXXXXX"));
    QVERIFY(root.isValid());
    QVERIFY2(!root.path().contains(QLatin1Char('.')), qPrintable(root.path()));
    const QString file = root.filePath(relative);
    // QFile::copy does not create folders, so "Music" or "usb.1" must exist before the copy.
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    // The copied file has no tag, so whatever title comes back must have been made from the path.
    QVERIFY(QFile::copy(path(QStringLiteral("no-tag.mp3")), file));

    const ReadResult r = readWith(QStringLiteral("front"), file);
    QCOMPARE(r.emissions, 1);
    QCOMPARE(r.info.title, title);
    const bool logged = captured().contains(QStringLiteral("3|This File is not mp3 "));
    QCOMPARE(logged, notMp3Logged);
}

void tst_Tags::unopenableFile_data()
{
    QTest::addColumn<QString>("reader");
    // What a format reader puts before the system's error text. The front logs that text bare.
    QTest::addColumn<QString>("prefix");
    QTest::newRow("front") << "front"
                           << "";
    QTest::newRow("ID3 reader") << "id3"
                                << "[ID3] ";
    QTest::newRow("FLAC reader") << "flac"
                                 << "[FLAC] ";
    QTest::newRow("Ogg reader") << "ogg"
                                << "[OGG] ";
}

void tst_Tags::unopenableFile()
{
    QFETCH(QString, reader);
    QFETCH(QString, prefix);
    const QString missing = m_tmp.filePath(QStringLiteral("missing.mp3"));
    // Opening the same path here supplies the system's own error text, so the expected log line
    // does not depend on its wording or language.
    QFile probe(missing);
    QVERIFY(!probe.open(QIODevice::ReadOnly));

    const ReadResult r = readWith(reader, missing);
    const QStringList lines = captured();
    // For a file that cannot be opened, the front returns false and sends no signal, so a receiver
    // keeps what it had. The format readers send nothing here and are checked for empty fields
    // instead.
    if (reader == QLatin1String("front")) {
        QVERIFY(!r.emitted);
        QCOMPARE(r.emissions, 0);
    } else {
        QVERIFY(r.info.title.isEmpty() && r.info.artist.isEmpty() && r.info.album.isEmpty());
        QVERIFY(r.info.picture.isNull());
    }
    QVERIFY2(lines.contains(QStringLiteral("4|") + prefix + probe.errorString()),
             qPrintable(lines.join('\n')));
    // A file that cannot be opened must be logged as an error and not also as a file without tags.
    // The filter looks for the text anywhere in a line, so it covers the front and the readers.
    QVERIFY(lines.filter(QStringLiteral("FILE-Tag is failed")).isEmpty());
}

void tst_Tags::noApicSignal_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("emitted");
    QTest::newRow("ID3v1 only") << "id3v1-only.mp3" << 1;
    QTest::newRow("no tag") << "no-tag.mp3" << 1;
    // An ID3v2 tag without a picture does not send sgNoAPIC. In these rows the signal comes only
    // for files that have no ID3v2 tag.
    QTest::newRow("ID3v2 without APIC") << "id3v24-utf8.mp3" << 0;
}

void tst_Tags::noApicSignal()
{
    QFETCH(QString, file);
    QFETCH(int, emitted);
    // Built without a path so that the spy is connected before ReadFilePath does its work. With
    // the constructor that takes a file, a signal sent during construction would be missed.
    QMP3Parser reader;
    QSignalSpy spy(&reader, &QMP3Parser::sgNoAPIC);
    reader.ReadFilePath(path(file));
    QCOMPARE(spy.count(), emitted);
}

void tst_Tags::recordCrossesQueuedConnection()
{
    QTagParser front;
    TagInfomation received;
    int calls = 0;
    QObject receiver;
    // A queued connection stores a copy of the record in an event, which needs TagInfomation to be
    // known to Qt's type system. The lambda refers to received and calls, and receiver is declared
    // after both, so it is destroyed first and takes undelivered events with it.
    connect(
        &front, &QTagParser::sgTagInfoUpdated, &receiver,
        [&](TagInfomation info) {
            received = info;
            ++calls;
        },
        Qt::QueuedConnection);
    QVERIFY(front.setFile(path(QStringLiteral("apic-png.mp3"))));
    // Still zero because the event loop has not run since setFile. This proves that the record
    // waited in the queue, and QTRY_COMPARE then runs the loop until it arrives.
    QCOMPARE(calls, 0);
    QTRY_COMPARE(calls, 1);
    QCOMPARE(received.title, QStringLiteral("PNG Title"));
    QCOMPARE(received.picture.size(), QSize(100, 100));
}

// The tag sits in front of audio that no reader may touch: a file is built
// from a fixture's head plus megabytes of stand-in audio, and the bytes the
// reader pulls must stay near the size of the tags.
void tst_Tags::readsOnlyTheHeadOfAnAudioFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reader");
    QTest::newRow("ID3") << "apic-png.mp3"
                         << "id3";
    QTest::newRow("FLAC") << "flac-tags.flac"
                          << "flac";
    QTest::newRow("Ogg Vorbis") << "vorbis.ogg"
                                << "ogg";
    // The fixtures table expects no tags from this file, so the row checks that a search which
    // finds nothing also stops near the head.
    QTest::newRow("Ogg Opus") << "opus.opus"
                              << "ogg";
}

void tst_Tags::readsOnlyTheHeadOfAnAudioFile()
{
    QFETCH(QString, file);
    QFETCH(QString, reader);
    QFile in(path(file));
    QVERIFY(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    const int original = bytes.size();
    // Filler after the fixture's own audio: a reader that walked on into the
    // audio would pull megabytes.
    bytes += QByteArray(8 * 1024 * 1024, char(0xff));
    const QString big = m_tmp.filePath(QStringLiteral("big-") + file);
    QFile out(big);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();

    QFile io(QStringLiteral("/proc/self/io"));
    // Returns the process's running total of bytes taken through read calls, or -1 if it cannot be
    // had. The file is closed and opened again each time to get fresh figures. The 7 skips the
    // label "rchar: ", and the number runs to the end of its line.
    auto readBytes = [&io]() -> qint64 {
        if (!io.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray text = io.readAll();
        io.close();
        const int at = text.indexOf("rchar: ");
        return at < 0 ? -1 : text.mid(at + 7, text.indexOf('\n', at) - at - 7).toLongLong();
    };
    readWith(reader, path(file)); // image plugins load on first use
    const qint64 before = readBytes();
    if (before < 0)
        QSKIP("/proc/self/io is not readable here");
    readWith(reader, big);
    const qint64 pulled = readBytes() - before;
    // The difference also includes reading the counter file itself, which the 64 KiB allowance
    // covers. A reader that went through the 8 MiB of filler would exceed the limit many times
    // over.
    QVERIFY2(pulled < original + 64 * 1024, qPrintable(QString::number(pulled)));
}

// The application object made here also provides the event loop that the queued-connection test
// waits on.
QTEST_MAIN(tst_Tags)
#include "tst_tags.moc"
