#include "pictureflow.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace {

// 20 frames a second: the board's core, without an FPU, cannot afford more
// beside the decoder, the frame that ends a move (drawn in full) costing as
// much as several in motion. A one-slide turn takes 6 frames, 300 ms.
const int kFrameMs = 50;
const qreal kMinStep = 0.1;        // slides per frame, so a move always ends
const qreal kEase = 0.4;           // share of the remaining way per frame
const qreal kTiltDegrees = 55;     // side slides turn towards the centre
const qreal kSideScale = 0.85;
const qreal kFirstGap = 0.85;      // centre to first side slide, in slide widths
const qreal kStackGap = 0.32;      // between side slides, in slide widths
const int kDimPerSlide = 70;       // side slides darken with distance

// The usual blend: f/256 of the picture over the background.
QRgb blend(QRgb c, QRgb bg, int f)
{
    const int g = 256 - f;
    return qRgb((qRed(c) * f + qRed(bg) * g) >> 8, (qGreen(c) * f + qGreen(bg) * g) >> 8,
                (qBlue(c) * f + qBlue(bg) * g) >> 8);
}

int reflectionFactor(PictureFlow::ReflectionEffect e, int y, int height)
{
    if (e == PictureFlow::FaintReflection) {
        const int f = 40 * (height - y) / height;
        return f <= 11 ? 0 : (f & ~3);
    }
    return 128 * (height - y) / height;
}

// A small box blur of the mirrored rows, for the blurred effect.
QImage boxBlur(const QImage &src)
{
    QImage out = src;
    const int w = src.width();
    const int h = src.height();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int r = 0, g = 0, b = 0, n = 0;
            for (int dy = -2; dy <= 2; ++dy) {
                for (int dx = -2; dx <= 2; ++dx) {
                    const int sx = x + dx, sy = y + dy;
                    if (sx < 0 || sy < 0 || sx >= w || sy >= h)
                        continue;
                    const QRgb c = src.pixel(sx, sy);
                    r += qRed(c);
                    g += qGreen(c);
                    b += qBlue(c);
                    ++n;
                }
            }
            out.setPixel(x, y, qRgb(r / n, g / n, b / n));
        }
    }
    return out;
}

// (a * (256 - w) + b * w) / 256 for each channel, two channels at a time:
// the weights and truncation of Qt's bilinear sampling.
inline uint mix256(uint a, uint b, uint w)
{
    const uint iw = 256 - w;
    const uint rb = (((a & 0xff00ff) * iw + (b & 0xff00ff) * w) >> 8) & 0xff00ff;
    const uint ag = (((a >> 8) & 0xff00ff) * iw + ((b >> 8) & 0xff00ff) * w) & 0xff00ff00;
    return rb | ag;
}

// Qt's order of the two passes, so its rounding too: its vector code (x86's
// SSE2, ARM's NEON) goes down first, its plain code (the ARM9) across first.
inline uint bilinear(uint tl, uint tr, uint bl, uint br, uint uWeight, uint vWeight)
{
#if defined(__SSE2__) || defined(__ARM_NEON__)
    return mix256(mix256(tl, bl, vWeight), mix256(tr, br, vWeight), uWeight);
#else
    return mix256(mix256(tl, tr, uWeight), mix256(bl, br, uWeight), vWeight);
#endif
}

// The two neighbours sampled around texel i of n, held at the picture's
// edges as Qt holds them.
inline void neighbours(int i, int n, int *first, int *second)
{
    if (i < 0) {
        *first = *second = 0;
    } else if (i >= n - 1) {
        *first = *second = n - 1;
    } else {
        *first = i;
        *second = i + 1;
    }
}

} // namespace

PictureFlow::PictureFlow(QWidget *parent)
    : QWidget(parent)
    , timer(new QTimer(this))
{
    timer->setInterval(kFrameMs);
    connect(timer, &QTimer::timeout, this, &PictureFlow::animationStep);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureFlow::setBackgroundColor(const QColor &c)
{
    bgColor = c;
    rebuildSurfaces();
}

void PictureFlow::setSlideSize(QSize size)
{
    slideSz = size;
    rebuildSurfaces();
}

void PictureFlow::setReflectionEffect(ReflectionEffect e)
{
    effect = e;
    rebuildSurfaces();
}

void PictureFlow::setSlideMapping(SlideMapping m)
{
    mapping = m;
    update();
}

QImage PictureFlow::slide(int index) const
{
    return (index >= 0 && index < slides.size()) ? slides.at(index) : QImage();
}

int PictureFlow::animationDirection() const
{
    if (!timer->isActive() || qFuzzyCompare(1.0 + target, 1.0 + position))
        return 0;
    return target > position ? 1 : -1;
}

QImage PictureFlow::makeSurface(const QImage &image, QSize size, const QColor &bg, ReflectionEffect e)
{
    const int w = size.width();
    const int h = size.height();
    if (w <= 0 || h <= 0)
        return QImage();
    // Transparent parts of the picture take the background colour, so the
    // reflection blends exactly what is seen.
    QImage flat(w, h, QImage::Format_RGB32);
    flat.fill(bg);
    {
        QPainter p(&flat);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QImage scaled = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        p.drawImage((w - scaled.width()) / 2, (h - scaled.height()) / 2, scaled);
    }
    if (e == NoReflection)
        return flat;

    const int rh = h - h / 3;
    QImage mirrored(w, rh, QImage::Format_RGB32);
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < w; ++x)
            mirrored.setPixel(x, y, flat.pixel(x, h - 1 - y));
    if (e == BlurredReflection)
        mirrored = boxBlur(mirrored);

    QImage out(w, h + rh, QImage::Format_RGB32);
    const QRgb bgRgb = bg.rgb();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.setPixel(x, y, flat.pixel(x, y));
    for (int y = 0; y < rh; ++y) {
        const int f = reflectionFactor(e, y, rh);
        for (int x = 0; x < w; ++x)
            out.setPixel(x, h + y, blend(mirrored.pixel(x, y), bgRgb, f));
    }
    return out;
}

void PictureFlow::addSlide(const QImage &image)
{
    slides.append(image);
    surfaces.append(makeSurface(image, slideSz, bgColor, effect));
    update();
}

void PictureFlow::clear()
{
    stopAnimation();
    slides.clear();
    surfaces.clear();
    centre = target = 0;
    position = 0;
    update();
}

void PictureFlow::setCenterIndex(int index)
{
    stopAnimation();
    const int last = std::max(0, slides.size() - 1);
    index = std::clamp(index, 0, last);
    const bool changed = index != centre;
    centre = target = index;
    position = index;
    update();
    if (changed)
        emit centerIndexChanged(centre);
}

void PictureFlow::showNext()
{
    const int dir = animationDirection();
    if (dir < 0) {
        startMoveTo(centre);
        focusIndex = centre;
    } else if (dir == 0) {
        if (centre < slides.size() - 1) {
            startMoveTo(centre + 1);
            focusIndex = centre + 1;
        }
    } else {
        startMoveTo(std::min(centre + 2, slides.size() - 1));
        focusIndex = centre + 2;
    }
}

void PictureFlow::showPrevious()
{
    const int dir = animationDirection();
    if (dir > 0) {
        startMoveTo(centre);
        focusIndex = centre;
    } else if (dir == 0) {
        if (centre > 0) {
            startMoveTo(centre - 1);
            focusIndex = centre - 1;
        }
    } else {
        startMoveTo(std::max(centre - 2, 0));
        focusIndex = centre - 2;
    }
}

void PictureFlow::startMoveTo(int index)
{
    target = index;
    if (!timer->isActive())
        timer->start();
}

void PictureFlow::stopAnimation()
{
    timer->stop();
    position = target = centre;
}

void PictureFlow::animationStep()
{
    const qreal remaining = target - position;
    const qreal step = std::max(kMinStep, std::abs(remaining) * kEase);
    if (std::abs(remaining) <= step) {
        position = target;
        timer->stop();
    } else {
        position += remaining > 0 ? step : -step;
    }
    // The centre moves only when a slide is actually reached, so a move
    // turned back halfway keeps its centre.
    const int below = int(std::floor(position + 1e-9));
    const int above = int(std::ceil(position - 1e-9));
    const int reached = below > centre ? below : (above < centre ? above : centre);
    if (reached != centre) {
        centre = reached;
        emit centerIndexChanged(centre);
    }
    update();
}

void PictureFlow::rebuildSurfaces()
{
    for (int i = 0; i < slides.size(); ++i)
        surfaces[i] = makeSurface(slides.at(i), slideSz, bgColor, effect);
    update();
}

QTransform PictureFlow::slideTransform(qreal offset) const
{
    const qreal sw = slideSz.width();
    const qreal sh = slideSz.height();
    const qreal dist = std::abs(offset);
    const qreal side = offset < 0 ? -1 : 1;
    const qreal near = std::min(dist, 1.0);
    const qreal dx = dist < 1 ? dist * kFirstGap * sw : (kFirstGap + (dist - 1) * kStackGap) * sw;
    const qreal cx = width() / 2.0 + side * dx;
    // Slide plus reflection sit a little above the middle, so the reflection fits.
    const qreal cy = (height() - sh) / 2.0 - sh * 0.12 + sh / 2.0;
    const qreal scale = 1.0 - (1.0 - kSideScale) * near;

    QTransform t;
    t.translate(cx, cy);
    t.rotate(-side * near * kTiltDegrees, Qt::YAxis);
    t.scale(scale, scale);
    t.translate(-sw / 2.0, -sh / 2.0);
    return t;
}

int PictureFlow::slideDim(qreal offset)
{
    return std::min(int(std::min(std::abs(offset), 2.5) * kDimPerSlide), 200);
}

void PictureFlow::drawSlide(QPainter &p, int index, qreal offset)
{
    const QImage &s = surfaces.at(index);
    const QTransform t = slideTransform(offset);
    QVector<QRect> edges;
    if (mapping == ColumnMapping && mapSlideColumns(s, t, &edges)) {
        // Each rectangle clips the whole slide, so Qt's outline and samples
        // there are those of one draw; none overlaps another, so no pixel
        // of the outline is blended twice.
        for (const QRect &r : edges) {
            p.resetTransform();
            p.setClipRect(r);
            p.setTransform(t);
            p.drawImage(0, 0, s);
        }
        p.setClipping(false);
    } else {
        p.setTransform(t);
        p.drawImage(0, 0, s);
    }
    const int dim = slideDim(offset);
    if (dim > 0) {
        QColor shade = bgColor;
        shade.setAlpha(dim);
        p.fillRect(QRectF(0, 0, s.width(), s.height()), shade);
    }
}

// Writes into the frame the slide's pixels that lie wholly inside its
// tilted outline, where Qt's coverage is whole and it would write the
// bare sample, and gives the rectangles, together covering the rest of the
// outline, where Qt is to draw it: the antialiased edges. Qt's perspective
// sampling is dear on the board even where a clip region throws its pixels
// away, but a clip rectangle keeps it from them. False, and nothing done,
// when the transform is not a perspective turn about the vertical axis.
bool PictureFlow::mapSlideColumns(const QImage &s, const QTransform &t, QVector<QRect> *edges)
{
    const int sw = s.width();
    const int sh = s.height();
    // Without perspective Qt takes its cheap affine path, which samples
    // with other rounding; it is left to that.
    if (s.format() != QImage::Format_RGB32 || sw < 2 || sh < 2 || t.type() != QTransform::TxProject ||
        !t.isInvertible())
        return false;
    // The inverse Qt samples through: shifted by 1/65536 of a texel, as its
    // raster engine shifts it to round right.
    const QTransform inv = (QTransform::fromTranslate(1.0 / 65536, 1.0 / 65536) * t).inverted();
    if (std::abs(inv.m21()) > 1e-12 || std::abs(inv.m23()) > 1e-12)
        return false;
    const QPointF tl = t.map(QPointF(0, 0));
    const QPointF tr = t.map(QPointF(sw, 0));
    const QPointF bl = t.map(QPointF(0, sh));
    const QPointF br = t.map(QPointF(sw, sh));
    if (std::abs(tl.x() - bl.x()) > 1e-6 || std::abs(tr.x() - br.x()) > 1e-6 || tr.x() - tl.x() < 2)
        return false;
    const QRect box = QRectF(QPointF(tl.x(), std::min(tl.y(), tr.y())), QPointF(tr.x(), std::max(bl.y(), br.y())))
                          .toAlignedRect()
                          .adjusted(-1, -1, 1, 1) &
                      frame.rect();
    if (box.isEmpty())
        return false;

    const qreal topSlope = (tr.y() - tl.y()) / (tr.x() - tl.x());
    const qreal bottomSlope = (br.y() - bl.y()) / (br.x() - bl.x());
    auto topAt = [&](qreal x) { return tl.y() + (x - tl.x()) * topSlope; };
    auto bottomAt = [&](qreal x) { return bl.y() + (x - bl.x()) * bottomSlope; };

    uint *const bits = reinterpret_cast<uint *>(frame.bits());
    const int stride = frame.bytesPerLine() / 4;
    const uint *const texels = reinterpret_cast<const uint *>(s.constBits());
    const int texStride = s.bytesPerLine() / 4;
    QVector<int> firstRow(box.width(), 0);
    QVector<int> endRow(box.width(), 0);
    // Pixels wholly inside the outline, which Qt covers wholly; the margin
    // outweighs its rounding of the outline to 1/64 of a pixel.
    const qreal kMargin = 1.0 / 32;
    const int xBegin = std::max(box.left(), int(std::ceil(tl.x() + kMargin)));
    const int xEnd = std::min(box.right() + 1, int(std::floor(tr.x() - kMargin)));
    for (int x = xBegin; x < xEnd; ++x) {
        const int yBegin = std::max(box.top(), int(std::ceil(std::max(topAt(x), topAt(x + 1)) + kMargin)));
        const int yEnd = std::min(box.bottom() + 1, int(std::floor(std::min(bottomAt(x), bottomAt(x + 1)) - kMargin)));
        if (yBegin >= yEnd)
            continue;
        firstRow[x - box.left()] = yBegin;
        endRow[x - box.left()] = yEnd;
        // A column keeps one depth: its texel column and weight, and its
        // step down the picture, are worked out once.
        const qreal cx = x + 0.5;
        const qreal w = inv.m13() * cx + inv.m33();
        const qreal iw = w == 0 ? 1 : 1 / w;
        const qreal u = (inv.m11() * cx + inv.dx()) * iw - 0.5;
        const int uFloor = int(std::floor(u));
        const uint uWeight = uint((u - uFloor) * 256);
        int u0, u1;
        neighbours(uFloor, sw, &u0, &u1);
        // v in 32.32 fixed point
        const qreal v = (inv.m12() * cx + inv.m22() * (yBegin + 0.5) + inv.dy()) * iw - 0.5;
        qint64 vFixed = qint64(std::floor(v * 4294967296.0));
        const qint64 vStep = qint64(inv.m22() * iw * 4294967296.0);
        uint *d = bits + yBegin * stride + x;
        for (int y = yBegin; y < yEnd; ++y, d += stride, vFixed += vStep) {
            int v0, v1;
            neighbours(int(vFixed >> 32), sh, &v0, &v1);
            const uint vWeight = uint(vFixed >> 24) & 0xff;
            const uint *a = texels + v0 * texStride;
            const uint *b = texels + v1 * texStride;
            *d = bilinear(a[u0], a[u1], b[u0], b[u1], uWeight, vWeight);
        }
    }

    // Beside the written columns, the box's full height; over them, from
    // the box's top down to their lowest first written row, and from their
    // highest end row down. Few rectangles: each costs Qt a whole set-up of
    // the perspective, dearer than the few written pixels it draws again.
    edges->clear();
    if (xBegin > box.left())
        edges->append(QRect(QPoint(box.left(), box.top()), QPoint(xBegin - 1, box.bottom())));
    if (xEnd <= box.right())
        edges->append(QRect(QPoint(std::max(xEnd, xBegin), box.top()), box.bottomRight()));
    if (xBegin >= xEnd)
        return true;
    int top = box.top();
    int bottom = box.bottom() + 1;
    for (int i = xBegin - box.left(); i < xEnd - box.left(); ++i) {
        top = std::max(top, firstRow.at(i));
        bottom = std::min(bottom, firstRow.at(i) < endRow.at(i) ? endRow.at(i) : box.top());
    }
    if (top >= bottom) {
        edges->append(QRect(xBegin, box.top(), xEnd - xBegin, box.height()));
        return true;
    }
    if (top > box.top())
        edges->append(QRect(xBegin, box.top(), xEnd - xBegin, top - box.top()));
    if (bottom <= box.bottom())
        edges->append(QRect(xBegin, bottom, xEnd - xBegin, box.bottom() + 1 - bottom));
    return true;
}

// The slide in motion, drawn the cheap way: every screen column whose centre
// lies inside the outline takes the nearest texel column, stepped down in
// fixed point, darkened here rather than by a tilted fill, with no
// antialiasing. A turn's frames pass too fast for the eye to miss them.
// False, and nothing drawn, when the transform is not a turn about the
// vertical axis.
bool PictureFlow::drawSlideFast(int index, qreal offset)
{
    const QImage &s = surfaces.at(index);
    const int sw = s.width();
    const int sh = s.height();
    const QTransform t = slideTransform(offset);
    if (s.format() != QImage::Format_RGB32 || sw < 1 || sh < 1 || !t.isInvertible())
        return false;
    const QTransform inv = t.inverted();
    if (std::abs(inv.m21()) > 1e-12 || std::abs(inv.m23()) > 1e-12)
        return false;
    const QPointF tl = t.map(QPointF(0, 0));
    const QPointF tr = t.map(QPointF(sw, 0));
    const QPointF bl = t.map(QPointF(0, sh));
    const QPointF br = t.map(QPointF(sw, sh));
    if (std::abs(tl.x() - bl.x()) > 1e-6 || std::abs(tr.x() - br.x()) > 1e-6 || tr.x() <= tl.x())
        return false;

    // Single precision: soft-float doubles cost twice as much, and a
    // column's place need not be exact.
    const float m11 = float(inv.m11()), m12 = float(inv.m12()), m13 = float(inv.m13());
    const float m22 = float(inv.m22()), m31 = float(inv.dx()), m32 = float(inv.dy()), m33 = float(inv.m33());
    const float topY = float(tl.y()), bottomY = float(bl.y()), left = float(tl.x());
    const float topSlope = float((tr.y() - tl.y()) / (tr.x() - tl.x()));
    const float bottomSlope = float((br.y() - bl.y()) / (br.x() - bl.x()));

    const int fw = frame.width();
    const int fh = frame.height();
    const int xBegin = std::max(0, int(std::ceil(tl.x() - 0.5)));
    const int xEnd = std::min(fw, int(std::ceil(tr.x() - 0.5)));
    uint *const bits = reinterpret_cast<uint *>(frame.bits());
    const int stride = frame.bytesPerLine() / 4;
    const uint *const texels = reinterpret_cast<const uint *>(s.constBits());
    const int texStride = s.bytesPerLine() / 4;
    // Qt's fill of the shade over the slide: 255 - dim of the slide, dim of
    // the background.
    const uint keep = 256 - (slideDim(offset) * 256 + 127) / 255;
    const uint bg = bgColor.rgb();
    const uint bgRb = ((bg & 0xff00ff) * (256 - keep)) & 0xff00ff00;
    const uint bgAg = (((bg >> 8) & 0xff00ff) * (256 - keep)) & 0xff00ff00;

    for (int x = xBegin; x < xEnd; ++x) {
        const float cx = x + 0.5f;
        const float top = topY + (cx - left) * topSlope;
        const float bottom = bottomY + (cx - left) * bottomSlope;
        const int yBegin = std::max(0, int(std::ceil(top - 0.5f)));
        const int yEnd = std::min(fh, int(std::ceil(bottom - 0.5f)));
        if (yBegin >= yEnd)
            continue;
        const float iw = 1.0f / (m13 * cx + m33);
        const int u = std::clamp(int((m11 * cx + m31) * iw), 0, sw - 1);
        // v in 16.16 fixed point
        const float v = (m12 * cx + m22 * (yBegin + 0.5f) + m32) * iw;
        int vFixed = int(v * 65536.0f);
        const int vStep = int(m22 * iw * 65536.0f);
        const uint *col = texels + u;
        uint *d = bits + yBegin * stride + x;
        const int vMax = sh - 1;
        if (keep >= 256) {
            for (int y = yBegin; y < yEnd; ++y, d += stride, vFixed += vStep)
                *d = col[std::clamp(vFixed >> 16, 0, vMax) * texStride];
        } else {
            for (int y = yBegin; y < yEnd; ++y, d += stride, vFixed += vStep) {
                const uint c = col[std::clamp(vFixed >> 16, 0, vMax) * texStride];
                *d = ((((c & 0xff00ff) * keep + bgRb) >> 8) & 0xff00ff) |
                     ((((c >> 8) & 0xff00ff) * keep + bgAg) & 0xff00ff00);
            }
        }
    }
    return true;
}

void PictureFlow::paintEvent(QPaintEvent *)
{
    if (frame.size() != size())
        frame = QImage(size(), QImage::Format_RGB32);
    // Farthest first, so nearer slides cover them.
    QVector<int> order(slides.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [this](int a, int b) { return std::abs(a - position) > std::abs(b - position); });
    // In motion the cheap way; at rest (and so the last frame of a move) Qt's
    // full quality, which is what the eye dwells on.
    if (timer->isActive()) {
        frame.fill(bgColor);
        bool drawn = true;
        for (int i : order)
            drawn = drawn && drawSlideFast(i, i - position);
        if (drawn) {
            QPainter(this).drawImage(0, 0, frame);
            lastFrameFast = true;
            return;
        }
    }
    lastFrameFast = false;
    QPainter p(&frame);
    p.fillRect(rect(), bgColor);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i : order)
        drawSlide(p, i, i - position);
    p.end();
    QPainter(this).drawImage(0, 0, frame);
}
