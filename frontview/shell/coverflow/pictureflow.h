#ifndef PICTUREFLOW_H
#define PICTUREFLOW_H

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QVector>
#include <QWidget>

class QTimer;

// Cover-flow carousel: the centre slide faces the viewer, the others stand
// tilted to either side; moves between slides are animated by a timer.
// Besides the usual operations it keeps a focus index (the slide the user
// has asked for, which may run ahead of the animation) and a faint
// reflection effect.
class PictureFlow : public QWidget
{
    Q_OBJECT

public:
    enum ReflectionEffect { NoReflection = 0, PlainReflection = 1, BlurredReflection = 2, FaintReflection = 3 };

    // How the tilted slides are drawn. Qt's raster engine maps every pixel
    // through the perspective in double precision, which a core without a
    // floating-point unit cannot afford for every frame of a turn. ColumnMapping
    // maps each screen column once (a turn about the vertical axis keeps a
    // column's depth) and steps down it in fixed point, sampling as Qt does;
    // only the antialiased edges are left to Qt. With QtMapping Qt draws it
    // all, for comparison.
    enum SlideMapping { ColumnMapping, QtMapping };

    explicit PictureFlow(QWidget *parent = nullptr);

    QColor backgroundColor() const { return bgColor; }
    void setBackgroundColor(const QColor &c);

    QSize slideSize() const { return slideSz; }
    void setSlideSize(QSize size);

    ReflectionEffect reflectionEffect() const { return effect; }
    void setReflectionEffect(ReflectionEffect e);

    SlideMapping slideMapping() const { return mapping; }
    void setSlideMapping(SlideMapping m);

    int slideCount() const { return slides.size(); }
    QImage slide(int index) const;

    // The slide now standing at the centre (during a move: the last one reached).
    int centerIndex() const { return centre; }
    int GetFocusIndex() const { return focusIndex; }

    // +1 while moving towards higher indexes, -1 towards lower, 0 at rest.
    int animationDirection() const;
    int animationTarget() const { return target; }
    bool isAnimating() const { return animationDirection() != 0; }
    // Whether the last frame painted was a frame in motion, drawn the cheap way.
    bool lastFrameWasFast() const { return lastFrameFast; }

    // The slide as drawn: scaled to the slide size, laid on the background
    // colour, with the reflection of the given effect below it.
    static QImage makeSurface(const QImage &image, QSize size, const QColor &bg, ReflectionEffect e);

    // The slide whose index the user has asked for; written directly by the
    // menu when it re-centres the view. Not limited to the slide range.
    int focusIndex = 0;

public slots:
    void addSlide(const QImage &image);
    void clear();
    // Jumps without animation; stops a running move.
    void setCenterIndex(int index);
    void showNext();
    void showPrevious();

signals:
    void centerIndexChanged(int index);

protected:
    void paintEvent(QPaintEvent *event) override;

private slots:
    void animationStep();

private:
    void startMoveTo(int index);
    void stopAnimation();
    void rebuildSurfaces();
    class QTransform slideTransform(qreal offset) const;
    static int slideDim(qreal offset);
    void drawSlide(class QPainter &p, int index, qreal offset);
    bool drawSlideFast(int index, qreal offset);
    bool mapSlideColumns(const QImage &slide, const class QTransform &t, QVector<QRect> *edges);

    QVector<QImage> slides;
    QVector<QImage> surfaces;
    QSize slideSz{150, 200};
    QColor bgColor{Qt::black};
    ReflectionEffect effect = PlainReflection;
    SlideMapping mapping = ColumnMapping;
    QImage frame; // painted here, so the slides' inner pixels can be written directly

    int centre = 0;
    int target = 0;
    qreal position = 0; // fractional slide index shown at the centre
    QTimer *timer = nullptr;
    bool lastFrameFast = false;
};

#endif // PICTUREFLOW_H
