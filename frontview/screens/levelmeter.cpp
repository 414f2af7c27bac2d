#include "levelmeter.h"

#include <QLabel>

LevelMeter::LevelMeter(const std::array<QLabel *, kSegments> &off, const std::array<QLabel *, kSegments> &on)
    : m_off(off)
    , m_on(on)
{
}

void LevelMeter::init()
{
    for (int i = 0; i < kSegments; ++i) {
        m_off[i]->show();
        m_on[i]->hide();
    }
}

void LevelMeter::show(unsigned char count)
{
    if (count == 0) {
        init();
        return;
    }
    if (count > kSegments)
        return;
    // OFF labels stay as they are: a lit segment is its ON picture on top.
    for (int i = 0; i < kSegments; ++i)
        m_on[i]->setVisible(i < count);
}
