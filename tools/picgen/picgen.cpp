// Draws the front panel's pictures into a resources folder:
//   picgen DIR    (DIR is frontview/resources)
// Every picture is drawn from code so the set stays in one visual language:
// dark slate backgrounds, cyan glyphs and captions, grey secondary text.
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>

#include <cmath>
#include <functional>

namespace {

const QColor kCyan(153, 247, 255);    // accent, glyphs
const QColor kCaption(146, 226, 255); // captions
const QColor kGrey(174, 174, 174);
const QColor kAmber(252, 210, 39);
const QColor kInk(10, 18, 24); // text on cyan
const QColor kTileTop(36, 54, 66);
const QColor kTileBottom(9, 15, 20);

// State shared by the drawing functions through save(): main() sets gOutDir before the first
// picture, save() updates the other two, and main() turns them into the closing message and the
// exit status.
QString gOutDir;
int gWritten = 0;
bool gFailed = false;

QImage canvas(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so anything the drawing leaves uncovered needs this
    // fill to come out transparent.
    img.fill(Qt::transparent);
    return img;
}

void save(const QString &rel, const QImage &img)
{
    const QString path = gOutDir + QLatin1Char('/') + rel;
    // rel may name folders that do not exist yet. The result of mkpath() is not looked at, because
    // a missing folder makes the save below fail anyway.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Painting is done with premultiplied alpha, while PNG stores straight alpha, hence the
    // conversion.
    if (!img.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
        QTextStream(stderr) << "picgen: cannot write " << path << "\n";
        // A failure is only remembered, so the remaining pictures are still drawn and each bad
        // path gets its own message.
        gFailed = true;
        return;
    }
    ++gWritten;
}

QFont font(int px, int weight = QFont::Bold, int stretch = QFont::Unstretched, qreal spacing = 0)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    // Sized in pixels, not points, so the text does not change with the resolution the platform
    // reports.
    f.setPixelSize(px);
    f.setWeight(weight);
    f.setStretch(stretch);
    f.setHintingPreference(QFont::PreferFullHinting);
    f.setStyleStrategy(QFont::PreferAntialias);
    if (spacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return f;
}

// Sets the render hints for a painter that is already active on an image. They belong to that
// session, so this has to be called again after each QPainter::begin().
void begin(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// Glyphs are drawn in a 100 x 100 box mapped onto r, so one drawing serves
// a 14-pixel status mark and a 100-pixel menu icon alike.
void inBox(QPainter &p, const QRectF &r, const std::function<void()> &draw)
{
    // Everything draw() changes, from pen and brush to a further transform, is undone by the
    // restore below. Pen widths are scaled too: a 7-unit line in a 16-pixel box comes out 1.12
    // pixels wide. A box that is not square stretches the glyph.
    p.save();
    p.translate(r.topLeft());
    p.scale(r.width() / 100.0, r.height() / 100.0);
    draw();
    p.restore();
}

QPen round(const QColor &c, qreal w)
{
    // Round caps reach half the width beyond the ends of a line: one of width 9 that starts at x =
    // 8 begins to show at 3.5. The round join softens the corners of filled shapes drawn with this
    // pen.
    return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void glyphPlay(QPainter &p, const QRectF &r, const QColor &c)
{
    inBox(p, r, [&] {
        QPainterPath t;
        t.moveTo(22, 10);
        t.lineTo(88, 50);
        t.lineTo(22, 90);
        t.closeSubpath();
        // Outlining in the fill colour rounds the corners and grows the triangle by 3 units on
        // each side, so its left edge lies at 19, not 22.
        p.setPen(round(c, 6));
        p.setBrush(c);
        p.drawPath(t);
    });
}

void glyphPause(QPainter &p, const QRectF &r, const QColor &c)
{
    inBox(p, r, [&] {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(18, 10, 24, 80), 4, 4);
        p.drawRoundedRect(QRectF(58, 10, 24, 80), 4, 4);
    });
}

void glyphStop(QPainter &p, const QRectF &r, const QColor &c)
{
    inBox(p, r, [&] {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(14, 14, 72, 72), 6, 6);
    });
}

void glyphSkip(QPainter &p, const QRectF &r, const QColor &c, bool forward)
{
    inBox(p, r, [&] {
        // Backward is the forward drawing mirrored, x becoming 100 - x: the bar at 70 to 90 moves
        // to 10 to 30 and the triangle points left. inBox() undoes the mirroring afterwards.
        if (!forward) {
            p.translate(100, 0);
            p.scale(-1, 1);
        }
        QPainterPath t;
        t.moveTo(8, 12);
        t.lineTo(62, 50);
        t.lineTo(8, 88);
        t.closeSubpath();
        p.setPen(round(c, 6));
        p.setBrush(c);
        p.drawPath(t);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(70, 12, 20, 76), 3, 3);
    });
}

// Draws a filled triangle whose point is at tip. Since y grows downwards, 0 degrees points right,
// 90 down and 180 left. It leaves the painter without a pen and with c as its brush, so a caller
// that goes on drawing lines must set its pen again.
void arrowHead(QPainter &p, QPointF tip, qreal angleDeg, qreal size, const QColor &c)
{
    const qreal a = angleDeg * M_PI / 180.0;
    // back runs from the tip to the middle of the base, side from there to a corner. For tip (96,
    // 16), angle 0 and size 22, back is (-22, 0) and side (0, 13.2), which puts the corners at
    // (74, 29.2) and (74, 2.8).
    const QPointF back(-std::cos(a) * size, -std::sin(a) * size);
    const QPointF side(-std::sin(a) * size * 0.6, std::cos(a) * size * 0.6);
    QPainterPath h;
    h.moveTo(tip);
    h.lineTo(tip + back + side);
    h.lineTo(tip + back - side);
    h.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(h);
}

// A closed loop with two arrowheads; leaves its middle free for a badge.
void glyphRepeat(QPainter &p, const QRectF &r, const QColor &c)
{
    inBox(p, r, [&] {
        p.setPen(round(c, 9));
        p.setBrush(Qt::NoBrush);
        QPainterPath top;
        top.moveTo(10, 62);
        top.lineTo(10, 40);
        // Arc angles count anticlockwise from three o'clock, so this runs from the left side of
        // the circle, (10, 36), up to its top, (30, 16). The path joins the arc to the line before
        // it by itself.
        top.arcTo(QRectF(10, 16, 40, 40), 180, -90);
        top.lineTo(74, 16);
        p.drawPath(top);
        QPainterPath bottom;
        // The lower half is the upper one turned by 180 degrees about (50, 50): (10, 62) becomes
        // (90, 38). Change both together to keep the loop symmetrical.
        bottom.moveTo(90, 38);
        bottom.lineTo(90, 60);
        bottom.arcTo(QRectF(50, 44, 40, 40), 0, -90);
        bottom.lineTo(26, 84);
        p.drawPath(bottom);
        // With size 22 the base of each head falls on the end of its line, x = 74 above and x = 26
        // below.
        arrowHead(p, QPointF(96, 16), 0, 22, c);
        arrowHead(p, QPointF(4, 84), 180, 22, c);
    });
}

void glyphForward(QPainter &p, const QRectF &r, const QColor &c)
{
    inBox(p, r, [&] {
        p.setPen(round(c, 9));
        p.drawLine(QPointF(8, 50), QPointF(74, 50));
        // The base of the head is at x = 70, so the line ending at 74 runs 4 units into it and
        // leaves no gap.
        arrowHead(p, QPointF(96, 50), 0, 26, c);
    });
}

void glyphShuffle(QPainter &p, const QRectF &r, const QColor &c)
{
    inBox(p, r, [&] {
        p.setPen(round(c, 9));
        p.setBrush(Qt::NoBrush);
        QPainterPath a;
        a.moveTo(6, 22);
        a.lineTo(24, 22);
        // Both control points are close to the middle, so each strand leaves and arrives level and
        // they cross at the centre. The second strand is the first one mirrored top to bottom.
        a.cubicTo(52, 22, 48, 78, 76, 78);
        p.drawPath(a);
        QPainterPath b;
        b.moveTo(6, 78);
        b.lineTo(24, 78);
        b.cubicTo(52, 78, 48, 22, 76, 22);
        p.drawPath(b);
        arrowHead(p, QPointF(98, 22), 0, 24, c);
        arrowHead(p, QPointF(98, 78), 0, 24, c);
    });
}

void glyphUsb(QPainter &p, const QRectF &r, const QColor &c)
{
    inBox(p, r, [&] {
        p.setPen(round(c, 7));
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(50, 18), QPointF(50, 80));
        // left branch ends in a dot, right branch in a square
        QPainterPath l;
        l.moveTo(50, 66);
        l.lineTo(28, 52);
        l.lineTo(28, 40);
        p.drawPath(l);
        QPainterPath rr;
        rr.moveTo(50, 56);
        rr.lineTo(72, 42);
        rr.lineTo(72, 32);
        p.drawPath(rr);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // The dot and the square are centred over the branch ends and cover their round caps: the
        // left line stops at y = 40, inside the dot's 28 to 44.
        p.drawEllipse(QPointF(28, 36), 8, 8);
        p.drawRect(QRectF(64, 18, 16, 16));
        p.drawEllipse(QPointF(50, 84), 11, 11);
        QPainterPath tip;
        tip.moveTo(50, 2);
        tip.lineTo(62, 20);
        tip.lineTo(38, 20);
        tip.closeSubpath();
        p.drawPath(tip);
    });
}

void glyphSpeaker(QPainter &p, const QRectF &r, const QColor &c, int waves)
{
    inBox(p, r, [&] {
        QPainterPath s;
        s.moveTo(8, 38);
        s.lineTo(26, 38);
        s.lineTo(50, 16);
        s.lineTo(50, 84);
        s.lineTo(26, 62);
        s.lineTo(8, 62);
        s.closeSubpath();
        p.setPen(round(c, 4));
        p.setBrush(c);
        p.drawPath(s);
        p.setBrush(Qt::NoBrush);
        p.setPen(round(c, 7));
        // Each wave is a quarter circle open to the left, centred on the speaker's mouth at (50,
        // 50). Angles are in sixteenths of a degree, from -45 to +45. Two waves have radii 16 and
        // 32; a third, of 48, would still end at x = 98 before its line width.
        for (int i = 0; i < waves; ++i) {
            const qreal rad = 16 + i * 16;
            p.drawArc(QRectF(50 - rad, 50 - rad, 2 * rad, 2 * rad), -45 * 16, 90 * 16);
        }
    });
}

// Audio over the network: a speaker fed by a small network of nodes.
void glyphNetAudio(QPainter &p, const QRectF &r, const QColor &c)
{
    inBox(p, r, [&] {
        // The boxes nest: in the 50-pixel glyph area of a menu icon one unit here is half a pixel,
        // and one unit of the speaker is 0.35. The inner inBox() restores the painter, so the
        // lines below use this glyph's own box again.
        glyphSpeaker(p, QRectF(4, 0, 70, 70), c, 2);
        p.setPen(round(c, 5));
        p.drawLine(QPointF(14, 86), QPointF(86, 86));
        p.drawLine(QPointF(50, 72), QPointF(50, 86));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        for (qreal x : {14.0, 50.0, 86.0})
            p.drawEllipse(QPointF(x, 86), 8, 8);
    });
}

void glyphRadio(QPainter &p, const QRectF &r, const QColor &c)
{
    inBox(p, r, [&] {
        p.setPen(round(c, 7));
        p.setBrush(Qt::NoBrush);
        // mast
        p.drawLine(QPointF(50, 36), QPointF(30, 94));
        p.drawLine(QPointF(50, 36), QPointF(70, 94));
        p.drawLine(QPointF(38, 72), QPointF(62, 72));
        // broadcast arcs
        for (int i = 0; i < 2; ++i) {
            const qreal rad = 20 + i * 16;
            const QRectF box(50 - rad, 30 - rad, 2 * rad, 2 * rad);
            // The left arc covers 135 to 215 degrees and the right one -35 to 45, which is its
            // mirror image. The outer radius of 36 would leave the box above the centre, but both
            // arcs stop at 45 degrees from level, where y is about 4.5.
            p.drawArc(box, 135 * 16, 80 * 16);
            p.drawArc(box, -35 * 16, 80 * 16);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QPointF(50, 30), 10, 10);
    });
}

void glyphNotes(QPainter &p, const QRectF &r, const QColor &c)
{
    inBox(p, r, [&] {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        QPainterPath beam;
        beam.moveTo(36, 20);
        beam.lineTo(86, 8);
        beam.lineTo(86, 24);
        beam.lineTo(36, 36);
        beam.closeSubpath();
        p.drawPath(beam);
        p.drawRect(QRectF(34, 22, 8, 56));
        p.drawRect(QRectF(80, 10, 8, 58));
        // The tilt is meant for the note head alone. Moving the origin to the head first makes it
        // turn about its own centre, and the restore keeps the second head from being turned
        // twice.
        p.save();
        p.translate(26, 80);
        p.rotate(-20);
        p.drawEllipse(QPointF(0, 0), 15, 11);
        p.restore();
        p.save();
        p.translate(72, 70);
        p.rotate(-20);
        p.drawEllipse(QPointF(0, 0), 15, 11);
        p.restore();
    });
}

void glyphGear(QPainter &p, const QRectF &r, const QColor &c)
{
    inBox(p, r, [&] {
        QPainterPath g;
        const int teeth = 8;
        // Four points make one tooth: two on the outer radius, two on the inner. They are 11.25
        // degrees apart, so the first tooth has its top from -5 to 6.25 degrees and its gap from
        // 17.5 to 28.75; the next starts at 40, 45 degrees further on.
        for (int i = 0; i < teeth * 4; ++i) {
            const qreal a = (i * 360.0 / (teeth * 4) - 5) * M_PI / 180.0;
            const qreal rad = (i % 4 < 2) ? 46 : 36;
            const QPointF pt(50 + rad * std::cos(a), 50 + rad * std::sin(a));
            if (i == 0)
                g.moveTo(pt);
            else
                g.lineTo(pt);
        }
        g.closeSubpath();
        // The circle is part of the same path, and odd-even filling leaves the area inside both
        // outlines empty. The hole therefore shows whatever is behind the gear.
        g.addEllipse(QPointF(50, 50), 16, 16);
        g.setFillRule(Qt::OddEvenFill);
        p.setPen(round(c, 3));
        p.setBrush(c);
        p.drawPath(g);
    });
}

void glyphFolder(QPainter &p, const QRectF &r, const QColor &c)
{
    inBox(p, r, [&] {
        QPainterPath f;
        f.moveTo(4, 18);
        f.lineTo(38, 18);
        f.lineTo(48, 30);
        f.lineTo(96, 30);
        f.lineTo(96, 92);
        f.lineTo(4, 92);
        f.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPath(f);
        // The crease uses a darker shade of the given colour, brightness divided by 1.6, so it
        // suits whatever colour the caller picks.
        p.setBrush(c.darker(160));
        p.drawRect(QRectF(4, 40, 92, 6));
    });
}

// Unlike the other glyphs it takes no colour, as its shading is fixed. The layers go from the back
// to the front: body, sheen, hub, hole.
void glyphDisc(QPainter &p, const QRectF &r)
{
    inBox(p, r, [&] {
        QRadialGradient g(QPointF(50, 50), 48);
        g.setColorAt(0.0, QColor(90, 110, 120));
        g.setColorAt(0.35, QColor(40, 55, 64));
        g.setColorAt(1.0, QColor(70, 92, 104));
        p.setPen(QPen(QColor(120, 150, 160), 1.5));
        p.setBrush(g);
        p.drawEllipse(QPointF(50, 50), 48, 48);
        // rainbow-free sheen: two faint cyan sectors
        QConicalGradient sheen(QPointF(50, 50), 30);
        sheen.setColorAt(0.0, QColor(153, 247, 255, 0));
        sheen.setColorAt(0.08, QColor(153, 247, 255, 70));
        sheen.setColorAt(0.16, QColor(153, 247, 255, 0));
        sheen.setColorAt(0.5, QColor(153, 247, 255, 0));
        sheen.setColorAt(0.58, QColor(153, 247, 255, 50));
        sheen.setColorAt(0.66, QColor(153, 247, 255, 0));
        sheen.setColorAt(1.0, QColor(153, 247, 255, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(sheen);
        p.drawEllipse(QPointF(50, 50), 47, 47);
        p.setBrush(QColor(20, 28, 34));
        p.setPen(QPen(QColor(120, 150, 160), 1.5));
        p.drawEllipse(QPointF(50, 50), 14, 14);
        p.setBrush(QColor(0, 0, 0));
        p.drawEllipse(QPointF(50, 50), 5, 5);
    });
}

void text(QPainter &p, const QRectF &r, const QString &s, const QFont &f, const QColor &c,
          int align = Qt::AlignCenter)
{
    // The font and the pen stay set on the painter afterwards, so shapes drawn after a caption
    // need their own pen.
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, align, s);
}

// ---------------------------------------------------------------- pages

void drawBackground()
{
    // Made without canvas(), since the first fill is opaque and covers every pixel; the same goes
    // for the logo.
    QImage img(320, 240, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    begin(p);
    QLinearGradient g(0, 0, 0, 240);
    g.setColorAt(0.0, QColor(24, 36, 45));
    g.setColorAt(0.55, QColor(12, 19, 25));
    g.setColorAt(1.0, QColor(5, 8, 11));
    p.fillRect(img.rect(), g);
    QRadialGradient glow(QPointF(60, 10), 220);
    glow.setColorAt(0.0, QColor(60, 140, 160, 60));
    glow.setColorAt(1.0, QColor(60, 140, 160, 0));
    p.fillRect(img.rect(), glow);
    // the status row's rule, fading out to the right
    QLinearGradient rule(0, 0, 320, 0);
    rule.setColorAt(0.0, QColor(153, 247, 255, 120));
    rule.setColorAt(0.7, QColor(153, 247, 255, 30));
    rule.setColorAt(1.0, QColor(153, 247, 255, 0));
    p.fillRect(QRectF(14, 45, 292, 1), rule);
    // The painter is ended before the image is handed on, so that all drawing is finished when
    // save() reads it. The other pictures follow the same order.
    p.end();
    save(QStringLiteral("Tessera/image/init/background.png"), img);
}

void drawLogo()
{
    QImage img(320, 240, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    begin(p);
    QRadialGradient g(QPointF(160, 100), 230);
    g.setColorAt(0.0, QColor(28, 46, 58));
    g.setColorAt(1.0, QColor(4, 7, 10));
    p.fillRect(img.rect(), g);

    // emblem: a sound source broadcasting inside a ring
    const QPointF c(160, 84);
    p.setPen(QPen(QColor(153, 247, 255, 90), 2));
    p.setBrush(QColor(10, 20, 26));
    p.drawEllipse(c, 48, 48);
    p.setPen(QPen(kCyan, 3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 42, 42);
    p.setPen(Qt::NoPen);
    p.setBrush(kCyan);
    p.drawEllipse(c, 7, 7);
    // Arcs of radius 14, 22 and 30 fade outwards with alpha 255, 195 and 135. All fit inside the
    // ring of radius 42, and each is drawn on both sides, 40 degrees above and below the level
    // line.
    for (int i = 0; i < 3; ++i) {
        const qreal rad = 14 + i * 8;
        QColor arc = kCyan;
        arc.setAlpha(255 - i * 60);
        p.setPen(round(arc, 3.5));
        p.setBrush(Qt::NoBrush);
        const QRectF box(c.x() - rad, c.y() - rad, 2 * rad, 2 * rad);
        p.drawArc(box, -40 * 16, 80 * 16);
        p.drawArc(box, 140 * 16, 80 * 16);
    }

    text(p, QRectF(0, 142, 320, 40), QStringLiteral("KESTRA"), font(34, QFont::Bold, QFont::Unstretched, 8),
         QColor(235, 250, 252));
    // The gradient spans exactly the bar's own width, 70 to 250, so its brightest point is at 160,
    // the middle of the picture.
    QLinearGradient bar(70, 0, 250, 0);
    bar.setColorAt(0.0, QColor(153, 247, 255, 0));
    bar.setColorAt(0.5, QColor(153, 247, 255, 230));
    bar.setColorAt(1.0, QColor(153, 247, 255, 0));
    p.fillRect(QRectF(70, 186, 180, 2), bar);
    text(p, QRectF(0, 194, 320, 18), QStringLiteral("PUBLIC ADDRESS AUDIO"),
         font(11, QFont::DemiBold, QFont::Unstretched, 2.5), kGrey);
    p.end();
    save(QStringLiteral("Tessera/image/init/kestra_logo.png"), img);
}

// Caption pictures: a cyan marker and the word, sized for their 200 x 20 labels.
void drawCaption(const QString &file, const QString &word)
{
    QImage img = canvas(200, 20);
    QPainter p(&img);
    begin(p);
    p.setPen(Qt::NoPen);
    p.setBrush(kCaption);
    p.drawRoundedRect(QRectF(1, 5, 4, 11), 1.5, 1.5);
    text(p, QRectF(11, 0, 189, 20), word, font(12, QFont::Bold, QFont::Unstretched, 1.2), kCaption,
         Qt::AlignLeft | Qt::AlignVCenter);
    p.end();
    save(QStringLiteral("Tessera/font/") + file, img);
}

void drawSysInfo()
{
    QImage img = canvas(271, 25);
    QPainter p(&img);
    begin(p);
    glyphGear(p, QRectF(0, 3, 18, 18), kCyan);
    text(p, QRectF(26, 0, 245, 22), QStringLiteral("SYSTEM INFORMATION"),
         font(15, QFont::Bold, QFont::Unstretched, 1.5), kCaption, Qt::AlignLeft | Qt::AlignVCenter);
    QLinearGradient bar(0, 0, 271, 0);
    bar.setColorAt(0.0, QColor(146, 226, 255, 200));
    bar.setColorAt(1.0, QColor(146, 226, 255, 0));
    p.fillRect(QRectF(0, 23, 271, 1), bar);
    p.end();
    save(QStringLiteral("Tessera/font/SYSINFO.png"), img);
}

// Source marks of the status row: outlined pill, glyph and name.
void drawSourceMark(const QString &file, const QString &name,
                    const std::function<void(QPainter &, const QRectF &)> &glyph)
{
    QImage img = canvas(55, 20);
    QPainter p(&img);
    begin(p);
    p.setPen(QPen(QColor(153, 247, 255, 200), 1.2));
    p.setBrush(QColor(8, 16, 22, 170));
    // Inset by half the pen width, the outline just touches the picture's edge without being cut:
    // 0.6 + 53.8 + 0.6 = 55, and 0.6 + 18.8 + 0.6 = 20.
    p.drawRoundedRect(QRectF(0.6, 0.6, 53.8, 18.8), 9, 9);
    glyph(p, QRectF(4, 2, 16, 16));
    text(p, QRectF(20, 0, 33, 20), name, font(10, QFont::Bold, QFont::SemiCondensed), kCyan);
    p.end();
    save(QStringLiteral("Tessera/image/input/") + file, img);
}

// Small filled tags for the two USB sockets (scaled into 40 x 19 labels).
void drawSocketTag(const QString &file, const QString &name)
{
    QImage img = canvas(40, 19);
    QPainter p(&img);
    begin(p);
    p.setPen(Qt::NoPen);
    p.setBrush(kCyan);
    p.drawRoundedRect(QRectF(0.5, 1.5, 39, 16), 4, 4);
    text(p, QRectF(0, 1, 40, 17), name, font(9, QFont::Bold, QFont::SemiCondensed), kInk);
    p.end();
    save(QStringLiteral("Tessera/image/input/") + file, img);
}

void drawPlayStates()
{
    struct Item {
        const char *file;
        std::function<void(QPainter &, const QRectF &)> glyph;
    };
    const Item items[] = {
        {"play.png", [](QPainter &p, const QRectF &r) { glyphPlay(p, r, kCyan); }},
        {"pause.png", [](QPainter &p, const QRectF &r) { glyphPause(p, r, kCyan); }},
        {"stop.png", [](QPainter &p, const QRectF &r) { glyphStop(p, r, kCyan); }},
        {"next.png", [](QPainter &p, const QRectF &r) { glyphSkip(p, r, kCyan, true); }},
        {"prev.png", [](QPainter &p, const QRectF &r) { glyphSkip(p, r, kCyan, false); }},
    };
    for (const Item &it : items) {
        QImage img = canvas(17, 16);
        QPainter p(&img);
        begin(p);
        // One pixel stays free all round for the edge smoothing. The box is 15 by 14, so the
        // glyphs come out slightly wider than high.
        it.glyph(p, QRectF(1, 1, 15, 14));
        p.end();
        save(QStringLiteral("Tessera/image/play_state/") + QLatin1String(it.file), img);
    }
}

// Play-order marks, 30 x 22, centred in their 33 x 31 label: a loop for the
// repeating orders, an arrow for single passes, each with its range badge.
void drawSpecialStates()
{
    enum Range { One, All, Folder };
    struct Item {
        const char *file;
        bool repeat;
        Range range;
    };
    const Item items[] = {
        {"all_repeat.png", true, All},  {"one_repeat.png", true, One}, {"folder_repeat.png", true, Folder},
        {"all.png", false, All},        {"one.png", false, One},       {"folder.png", false, Folder},
    };
    for (const Item &it : items) {
        QImage img = canvas(30, 22);
        QPainter p(&img);
        begin(p);
        QRectF badge;
        if (it.repeat) {
            glyphRepeat(p, QRectF(0, 0, 30, 22), kCyan);
            // This badge fits the free middle of the loop. Its lines run at y = 3.5 and 18.5 and
            // are about 2 pixels thick, leaving roughly 4.5 to 17.5; the badge, 6 to 16, still
            // fits when its text box is widened below.
            badge = QRectF(7, 6, 16, 10);
        } else {
            glyphForward(p, QRectF(4, 13, 22, 9), kCyan);
            // The arrow takes the lower 9 pixels, which leaves the 12 above it for a larger badge.
            badge = QRectF(3, 0, 24, 12);
        }
        if (it.range == Folder) {
            const qreal w = it.repeat ? 11 : 13;
            // Centred on the badge: for the loop the centre is 15 and the width 11, so the folder
            // starts at x = 9.5.
            glyphFolder(p, QRectF(badge.center().x() - w / 2, badge.top(), w, badge.height()), kCyan);
        } else {
            const QString label = it.range == One ? QStringLiteral("1") : QStringLiteral("ALL");
            // The box is widened by 2 pixels at the sides and 1 above and below to give the
            // letters more room; ALL also needs the smaller font to fit its three letters.
            text(p, badge.adjusted(-2, -1, 2, 1), label, font(it.range == One ? 11 : 8, QFont::Black), kCyan);
        }
        p.end();
        save(QStringLiteral("Tessera/image/repeat_mode/") + QLatin1String(it.file), img);
    }
    // Shuffle has no range badge and its own size, 30 x 20, so it stands outside the table.
    QImage img = canvas(30, 20);
    QPainter p(&img);
    begin(p);
    glyphShuffle(p, QRectF(2, 2, 26, 16), kCyan);
    p.end();
    save(QStringLiteral("Tessera/image/repeat_mode/shuffle.png"), img);
}

// Level-meter bars: 31 x 9 solid colour; ON opaque with a softened leftmost
// column, OFF the same bar at alpha 54 so it never hides an ON bar below it.
void drawLevelBars()
{
    struct Bar {
        const char *name;
        QColor colour;
    };
    const Bar bars[] = {
        {"LV1_6", QColor(197, 231, 228)},
        {"LV7", QColor(252, 210, 39)},
        {"LV8", QColor(255, 0, 0)},
    };
    for (const Bar &b : bars) {
        QImage on(31, 9, QImage::Format_ARGB32);
        // Neither image needs a fill, because the loops below set every pixel of both.
        QImage off(31, 9, QImage::Format_ARGB32);
        for (int y = 0; y < 9; ++y) {
            for (int x = 0; x < 31; ++x) {
                QColor c = b.colour;
                c.setAlpha(x == 0 ? 128 : 255);
                on.setPixelColor(x, y, c);
                c.setAlpha(54);
                off.setPixelColor(x, y, c);
            }
        }
        const QString base = QStringLiteral("Tessera/image/level_meter/") + QLatin1String(b.name);
        // The space before ON and OFF is part of the file name, as in "LV7 ON.png".
        save(base + QStringLiteral(" ON.png"), on);
        save(base + QStringLiteral(" OFF.png"), off);
    }
}

void drawUpgrade()
{
    QImage top = canvas(246, 24);
    QPainter p(&top);
    begin(p);
    // arrow into a tray: "installing"
    inBox(p, QRectF(2, 2, 20, 20), [&] {
        p.setPen(round(kCyan, 10));
        p.drawLine(QPointF(50, 6), QPointF(50, 58));
        // The tip is at y = 76 and the base at 46, so the shaft ending at 58 runs into the head.
        arrowHead(p, QPointF(50, 76), 90, 30, kCyan);
        // Set again because arrowHead() switched the pen off and left a filled brush; the tray
        // would otherwise be drawn as a solid block.
        p.setPen(round(kCyan, 10));
        p.setBrush(Qt::NoBrush);
        QPainterPath tray;
        tray.moveTo(8, 64);
        tray.lineTo(8, 94);
        tray.lineTo(92, 94);
        tray.lineTo(92, 64);
        p.drawPath(tray);
    });
    text(p, QRectF(28, 0, 218, 24), QStringLiteral("FIRMWARE UPGRADE"), font(16, QFont::Bold, QFont::Unstretched, 1.5),
         kCyan, Qt::AlignLeft | Qt::AlignVCenter);
    p.end();
    save(QStringLiteral("Tessera/image/sys_up.png"), top);

    QImage bot = canvas(269, 26);
    // The same painter moves on to the second image, which is possible only because it was ended
    // above. Starting it resets its state, so the hints are set again on the next line.
    p.begin(&bot);
    begin(p);
    p.setPen(QPen(QColor(252, 210, 39, 160), 1));
    p.setBrush(QColor(40, 30, 0, 150));
    p.drawRoundedRect(QRectF(0.5, 0.5, 268, 25), 6, 6);
    inBox(p, QRectF(8, 4, 18, 18), [&] {
        QPainterPath t;
        t.moveTo(50, 6);
        t.lineTo(96, 92);
        t.lineTo(4, 92);
        t.closeSubpath();
        p.setPen(round(kAmber, 6));
        p.setBrush(kAmber);
        p.drawPath(t);
        // Without this the exclamation mark would get the amber outline of the triangle and come
        // out thinner.
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        p.drawRoundedRect(QRectF(44, 34, 12, 34), 4, 4);
        p.drawEllipse(QPointF(50, 80), 6, 6);
    });
    text(p, QRectF(32, 0, 233, 26), QStringLiteral("Do not turn the power off"), font(12, QFont::Bold), kAmber,
         Qt::AlignLeft | Qt::AlignVCenter);
    p.end();
    save(QStringLiteral("Tessera/image/sys_up_bot.png"), bot);
}

void drawDhcpChoice(bool yes)
{
    QImage img = canvas(153, 106);
    QPainter p(&img);
    begin(p);
    p.setPen(QPen(kCyan, 1.5));
    QLinearGradient g(0, 0, 0, 106);
    g.setColorAt(0, QColor(30, 48, 60, 250));
    g.setColorAt(1, QColor(8, 14, 19, 250));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(1, 1, 151, 104), 8, 8);
    text(p, QRectF(0, 8, 153, 20), QStringLiteral("DHCP"), font(15, QFont::Bold, QFont::Unstretched, 2), kCyan);
    text(p, QRectF(0, 28, 153, 16), QStringLiteral("obtain address automatically"), font(9, QFont::Normal),
         kGrey);
    // The boxes lie symmetrically: 12 pixels at each side and 9 between them, 12 + 60 + 9 + 60 +
    // 12 = 153.
    const QRectF yesBox(12, 60, 60, 30);
    const QRectF noBox(81, 60, 60, 30);
    for (int i = 0; i < 2; ++i) {
        // For yes = true, box 0 gives true == true and is chosen, and box 1 gives false == true
        // and is not. For yes = false both results flip, so exactly one box is ever highlighted.
        const bool chosen = (i == 0) == yes;
        const QRectF box = i == 0 ? yesBox : noBox;
        // Pen and brush are set on each pass, since text() leaves its own pen behind.
        p.setPen(QPen(chosen ? kCyan : QColor(110, 130, 140), 1.5));
        p.setBrush(chosen ? kCyan : QColor(0, 0, 0, 0));
        p.drawRoundedRect(box, 6, 6);
        text(p, box, i == 0 ? QStringLiteral("YES") : QStringLiteral("NO"), font(13, QFont::Bold),
             chosen ? kInk : QColor(150, 165, 172));
    }
    p.end();
    save(yes ? QStringLiteral("Tessera/image/setup/dhcp_yes.png") : QStringLiteral("Tessera/image/setup/dhcp_no.png"),
         img);
}

void drawWait()
{
    QImage img = canvas(90, 23);
    QPainter p(&img);
    begin(p);
    p.setPen(QPen(kCyan, 1.2));
    p.setBrush(QColor(8, 16, 22, 235));
    p.drawRoundedRect(QRectF(0.6, 0.6, 88.8, 21.8), 11, 11);
    text(p, QRectF(8, 0, 62, 23), QStringLiteral("WAIT"), font(11, QFont::Bold, QFont::Unstretched, 2), kCyan,
         Qt::AlignLeft | Qt::AlignVCenter);
    for (int i = 0; i < 3; ++i) {
        p.setPen(Qt::NoPen);
        // The dots at x = 62, 70 and 78 fade to the right with alpha 255, 185 and 115.
        p.setBrush(QColor(153, 247, 255, 255 - i * 70));
        p.drawEllipse(QPointF(62 + i * 8, 11.5), 2.4, 2.4);
    }
    p.end();
    save(QStringLiteral("Tessera/image/setup/wait_msg.png"), img);
}

void drawAlbumArt()
{
    QImage back = canvas(100, 100);
    QPainter p(&back);
    begin(p);
    QLinearGradient g(0, 0, 100, 100);
    g.setColorAt(0, QColor(46, 66, 78));
    g.setColorAt(1, QColor(14, 22, 28));
    p.setPen(QPen(QColor(153, 247, 255, 140), 1));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, 99, 99), 4, 4);
    p.end();
    save(QStringLiteral("Tessera/image/album_art/album_back.png"), back);

    // no art: an empty sleeve with the disc half out of it
    QImage none = canvas(113, 100);
    p.begin(&none);
    begin(p);
    // The disc has to come first: the sleeve drawn over it hides its left part up to x = 88.5, and
    // only the rest sticks out on the right.
    glyphDisc(p, QRectF(25, 6, 88, 88));
    QLinearGradient s(0, 0, 0, 100);
    s.setColorAt(0, QColor(44, 62, 74));
    s.setColorAt(1, QColor(16, 24, 30));
    p.setPen(QPen(QColor(153, 247, 255, 150), 1));
    p.setBrush(s);
    p.drawRoundedRect(QRectF(0.5, 4.5, 88, 91), 3, 3);
    glyphNotes(p, QRectF(24, 26, 42, 42), QColor(153, 247, 255, 150));
    text(p, QRectF(0, 74, 89, 16), QStringLiteral("NO ARTWORK"), font(8, QFont::Bold, QFont::Unstretched, 0.5),
         QColor(174, 174, 174, 200));
    p.end();
    save(QStringLiteral("Tessera/image/album_art/no_cd_image.png"), none);
}

void drawMemoryFolder()
{
    QImage img = canvas(19, 14);
    QPainter p(&img);
    begin(p);
    // The glyph fills the whole picture, with just its own margin of 4 units, about three quarters
    // of a pixel, at the sides.
    glyphFolder(p, QRectF(0, 0, 19, 14), kCyan);
    p.end();
    save(QStringLiteral("Tessera/image/memory/folder.png"), img);
}

// Menu icons: 100 x 100 tiles, glyph above a caption.
void drawMenuIcon(const QString &file, const QString &caption,
                  const std::function<void(QPainter &, const QRectF &)> &glyph)
{
    QImage img = canvas(100, 100);
    QPainter p(&img);
    begin(p);
    QLinearGradient g(0, 0, 0, 100);
    g.setColorAt(0, kTileTop);
    g.setColorAt(1, kTileBottom);
    p.setPen(QPen(QColor(153, 247, 255, 170), 2));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(1, 1, 98, 98), 14, 14);
    // The halo fades to nothing at radius 40, the edge of the ellipse it fills, so no outline
    // shows on the tile. It lies behind the glyph and must be drawn before it.
    QRadialGradient halo(QPointF(50, 40), 40);
    halo.setColorAt(0, QColor(153, 247, 255, 55));
    halo.setColorAt(1, QColor(153, 247, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(halo);
    p.drawEllipse(QPointF(50, 40), 40, 40);
    // The glyph ends at y = 62 and the caption's box starts at 70, so the two never touch.
    glyph(p, QRectF(25, 12, 50, 50));
    text(p, QRectF(0, 70, 100, 18), caption, font(11, QFont::Bold, QFont::SemiCondensed, 0.8), kCyan);
    p.end();
    save(QStringLiteral("menuicon/image/") + file, img);
}

// Contact sheet of every picture under dir, small ones magnified, on the
// panel's black so they can be judged together.
int drawSheet(const QString &dir, const QString &out)
{
    QStringList files;
    QDirIterator it(dir, {QStringLiteral("*.png")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // The iterator gives no fixed order, and sorting by path keeps the pictures of one folder
    // together.
    files.sort();
    const int width = 1000;
    // Painted on a sheet taller than needed, since the height is known only once the rows are
    // filled; the unused part is cut off at the end.
    QImage sheet(width, 2400, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(0, 0, 0));
    QPainter p(&sheet);
    begin(p);
    int x = 8, y = 8, rowH = 0;
    for (const QString &f : files) {
        const QImage img(f);
        // Pictures up to 60 pixels wide are shown four times as large and those up to 120 twice: a
        // 55 x 20 source mark becomes 220 x 80, a 100-pixel menu icon 200, and the 320-pixel
        // background stays as it is.
        const int zoom = img.width() <= 60 ? 4 : (img.width() <= 120 ? 2 : 1);
        const QSize sz = img.size() * zoom;
        // Wraps to a new row when the picture would pass the right margin at 992. The 22 pixels
        // added to the row's height hold the 14-pixel file name and a gap of 8.
        if (x + sz.width() > width - 8) {
            x = 8;
            y += rowH + 22;
            rowH = 0;
        }
        // The backdrop shows how large a picture is even where it is transparent.
        p.fillRect(QRect(QPoint(x, y), sz), QColor(20, 30, 38));
        p.drawImage(QRect(QPoint(x, y), sz), img);
        text(p, QRectF(x, y + sz.height(), std::max(sz.width(), 90), 14), QFileInfo(f).fileName(),
             font(9, QFont::Normal), kGrey, Qt::AlignLeft | Qt::AlignTop);
        // A slot is at least 90 pixels wide so that the name has room: a play mark of 17 x 4 = 68
        // pixels still moves x on by 90 + 12 = 102.
        x += std::max(sz.width(), 90) + 12;
        rowH = std::max(rowH, sz.height());
    }
    p.end();
    // Keeps the rows in use plus 24 pixels for the last line of names. The result is the exit
    // status main() passes on.
    return sheet.copy(0, 0, width, std::min(2400, y + rowH + 24)).save(out) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Drawing needs no screen; run the same on a desktop and a build host.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must come after the platform is chosen above, because the constructor loads it, and before
    // any text is drawn, as fonts need the application object. It also removes the options it
    // knows from argv, so the arguments are counted only afterwards.
    QGuiApplication app(argc, argv);
    if (argc == 4 && QLatin1String(argv[1]) == QLatin1String("--sheet"))
        return drawSheet(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc != 2) {
        QTextStream(stderr) << "usage: picgen RESOURCE_DIR | picgen --sheet RESOURCE_DIR OUT.png\n";
        return 2;
    }
    // Has to be set before the first draw call, since save() builds every path from it.
    gOutDir = QString::fromLocal8Bit(argv[1]);

    drawBackground();
    drawLogo();
    drawCaption(QStringLiteral("SAMPLE RATE.png"), QStringLiteral("SAMPLE RATE"));
    drawCaption(QStringLiteral("URL.png"), QStringLiteral("URL"));
    drawCaption(QStringLiteral("title.png"), QStringLiteral("TITLE"));
    drawCaption(QStringLiteral("IP ADDRESS.png"), QStringLiteral("IP ADDRESS"));
    drawSysInfo();
    drawSourceMark(QStringLiteral("usb.png"), QStringLiteral("USB"),
                   [](QPainter &p, const QRectF &r) { glyphUsb(p, r, kCyan); });
    // at 16 pixels the network nodes blur; the speaker alone reads better
    drawSourceMark(QStringLiteral("AOE.png"), QStringLiteral("AoE"),
                   [](QPainter &p, const QRectF &r) { glyphSpeaker(p, r, kCyan, 2); });
    drawSourceMark(QStringLiteral("IRADIO.png"), QStringLiteral("RADIO"),
                   [](QPainter &p, const QRectF &r) { glyphRadio(p, r, kCyan); });
    drawSocketTag(QStringLiteral("front_usb.png"), QStringLiteral("FRONT"));
    drawSocketTag(QStringLiteral("back_usb.png"), QStringLiteral("REAR"));
    drawPlayStates();
    drawSpecialStates();
    drawLevelBars();
    drawUpgrade();
    // Both answers are drawn as complete pictures, so switching between them means exchanging one
    // file for the other.
    drawDhcpChoice(true);
    drawDhcpChoice(false);
    drawWait();
    drawAlbumArt();
    drawMemoryFolder();
    drawMenuIcon(QStringLiteral("usb_icon.png"), QStringLiteral("USB PLAYER"),
                 [](QPainter &p, const QRectF &r) { glyphUsb(p, r, kCyan); });
    drawMenuIcon(QStringLiteral("aoe_icon.png"), QStringLiteral("NET AUDIO"),
                 [](QPainter &p, const QRectF &r) { glyphNetAudio(p, r, kCyan); });
    drawMenuIcon(QStringLiteral("IR_icon.png"), QStringLiteral("NET RADIO"),
                 [](QPainter &p, const QRectF &r) { glyphRadio(p, r, kCyan); });
    drawMenuIcon(QStringLiteral("Net_BGM.png"), QStringLiteral("NET BGM"),
                 [](QPainter &p, const QRectF &r) { glyphNotes(p, r, kCyan); });
    drawMenuIcon(QStringLiteral("setup_icon.png"), QStringLiteral("SETUP"),
                 [](QPainter &p, const QRectF &r) { glyphGear(p, r, kCyan); });

    // Counts the pictures actually saved: 43 when nothing fails. After a failure the count is
    // lower and the exit status is 1, though the other pictures are in place.
    QTextStream(stdout) << "picgen: " << gWritten << " pictures written to " << gOutDir << "\n";
    return gFailed ? 1 : 0;
}
