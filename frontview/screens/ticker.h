#ifndef TICKER_H
#define TICKER_H

#include <QFontMetrics>
#include <QList>
#include <QString>
#include <QWidget>

// One-line label for texts wider than the panel: the text is cut into pages
// that each fit the width, and the pages take turns every 3 s while visible.
class Ticker : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)

public:
    explicit Ticker(QWidget *parent = nullptr);

    static constexpr int kPageMs = 3000;

    QString text() const { return m_text; }
    void setText(const QString &text, bool run = true);
    void setRun(bool run) { m_run = run; }
    bool run() const { return m_run; }

    QSize sizeHint() const override;

    // What is drawn now, and all pages of the current text.
    QString currentPage() const { return m_currentPage; }
    QList<QString> pages() const { return m_pages; }
    int pageIndex() const { return m_pageIndex; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void cutPages();
    int fittingLength(const QFontMetrics &fm, int limit, int pos) const;
    void stopTimer();

    QString m_text;
    QString m_currentPage;
    QList<QString> m_pages;
    int m_pageIndex = 0;
    int m_timerId = 0;
    bool m_run = false;
    bool m_paging = false;
};

#endif // TICKER_H
