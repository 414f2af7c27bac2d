#include "ticker.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTimerEvent>

Ticker::Ticker(QWidget *parent)
    : QWidget(parent)
{
}

void Ticker::setText(const QString &text, bool run)
{
    m_run = run;
    m_text = text;
    m_pageIndex = 0;
    update();
    updateGeometry();

    m_pages.clear();
    m_currentPage.clear();
    m_paging = false;
    if (m_text.isEmpty())
        return;
    cutPages();
    m_currentPage = m_pages.first();
    m_paging = m_pages.size() > 1;
}

// Greedy from the front: each page is the longest prefix of what remains that
// is strictly narrower than the widget. No word breaking.
void Ticker::cutPages()
{
    const QFontMetrics fm(font());
    const int limit = width() - 1;
    QString rest = m_text;
    int candidate = rest.size();
    while (!rest.isEmpty()) {
        if (candidate >= 1 && fm.horizontalAdvance(rest.left(candidate)) <= limit) {
            m_pages.append(rest.left(candidate));
            rest.remove(0, candidate);
            candidate = rest.size();
            continue;
        }
        if (candidate > 1) {
            --candidate;
            continue;
        }
        // Not even the first character fits: give it a page of its own, drawn
        // clipped, rather than dropping it and everything after it.
        const int one = (rest.size() > 1 && rest.at(0).isHighSurrogate()) ? 2 : 1;
        m_pages.append(rest.left(one));
        rest.remove(0, one);
        candidate = rest.size();
    }
}

QSize Ticker::sizeHint() const
{
    return fontMetrics().size(Qt::TextSingleLine, m_text);
}

void Ticker::paintEvent(QPaintEvent *)
{
    const int textWidth = fontMetrics().horizontalAdvance(m_text);
    if (textWidth <= 0)
        return;
    QPainter painter(this);
    painter.drawText(QRect(0, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, m_currentPage);
}

void Ticker::timerEvent(QTimerEvent *event)
{
    if (m_timerId == 0 || event->timerId() != m_timerId) {
        QWidget::timerEvent(event);
        return;
    }
    if (!m_paging)
        return;
    if (++m_pageIndex >= m_pages.size())
        m_pageIndex = 0;
    m_currentPage = m_pages.at(m_pageIndex);
    update();
}

void Ticker::showEvent(QShowEvent *event)
{
    stopTimer();
    m_timerId = startTimer(kPageMs);
    QWidget::showEvent(event);
}

void Ticker::hideEvent(QHideEvent *event)
{
    stopTimer();
    QWidget::hideEvent(event);
}

void Ticker::stopTimer()
{
    if (m_timerId != 0)
        killTimer(m_timerId);
    m_timerId = 0;
}
