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
    const int size = m_text.size();
    int pos = 0;
    while (pos < size) {
        int length = fittingLength(fm, limit, pos);
        if (length == 0) {
            // Not even the first character fits: give it a page of its own,
            // drawn clipped, rather than dropping it and everything after it.
            length = (size - pos > 1 && m_text.at(pos).isHighSurrogate()) ? 2 : 1;
        }
        m_pages.append(m_text.mid(pos, length));
        pos += length;
    }
}

// Longest length of the text from pos that measures at most limit pixels, 0
// when not even one character does. A prefix is taken to be no narrower than
// a shorter one, so the length is found by doubling a short guess and then
// halving the gap: some ten measurements of about a page each, where trying
// every length from the whole rest down made a title of thousands of
// characters hold the panel for seconds.
int Ticker::fittingLength(const QFontMetrics &fm, int limit, int pos) const
{
    const int rest = m_text.size() - pos;
    auto fits = [&](int length) { return fm.horizontalAdvance(m_text.mid(pos, length)) <= limit; };
    int good = 0;  // fits (0: nothing known to fit)
    int bad = 0;   // known not to fit (0: none yet)
    for (int probe = qMin(rest, 16); bad == 0; probe = qMin(rest, probe * 2)) {
        if (!fits(probe)) {
            bad = probe;
            continue;
        }
        good = probe;
        if (good == rest)
            return rest;
    }
    while (bad - good > 1) {
        const int middle = good + (bad - good) / 2;
        if (fits(middle))
            good = middle;
        else
            bad = middle;
    }
    return good;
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
