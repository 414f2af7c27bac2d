#include "pictureflow.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace {

const int kFrameMs = 16;           // about 60 frames a second
const qreal kMinStep = 0.05;       // slides per frame, so a move always ends
const qreal kEase = 0.2;           // share of the remaining way per frame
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

void PictureFlow::drawSlide(QPainter &p, int index, qreal offset)
{
    const QImage &s = surfaces.at(index);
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
    p.setTransform(t);
    p.drawImage(0, 0, s);
    const int dim = int(std::min(dist, 2.5) * kDimPerSlide);
    if (dim > 0) {
        QColor shade = bgColor;
        shade.setAlpha(std::min(dim, 200));
        p.fillRect(QRectF(0, 0, s.width(), s.height()), shade);
    }
}

void PictureFlow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), bgColor);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    // Farthest first, so nearer slides cover them.
    QVector<int> order(slides.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [this](int a, int b) { return std::abs(a - position) > std::abs(b - position); });
    for (int i : order)
        drawSlide(p, i, i - position);
}
