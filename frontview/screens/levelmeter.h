#ifndef LEVELMETER_H
#define LEVELMETER_H

#include <array>

class QLabel;

// Eight segments, each an ON picture over a faint OFF picture. The player,
// network-audio and radio screens share this rule with their own labels.
class LevelMeter
{
public:
    static constexpr int kSegments = 8;

    LevelMeter() = default;
    LevelMeter(const std::array<QLabel *, kSegments> &off, const std::array<QLabel *, kSegments> &on);

    // All OFF shown, all ON hidden.
    void init();
    // 0 rests the meter, 1..8 lights segments 1..n, larger counts are ignored.
    void show(unsigned char count);

private:
    std::array<QLabel *, kSegments> m_off{};
    std::array<QLabel *, kSegments> m_on{};
};

// The sixteen labels lbLevel1..8 and lbLevel1_2..8_2 of a generated form.
#define KESTRA_LEVEL_METER(ui)                                                                               \
    LevelMeter({(ui)->lbLevel1, (ui)->lbLevel2, (ui)->lbLevel3, (ui)->lbLevel4, (ui)->lbLevel5,              \
                (ui)->lbLevel6, (ui)->lbLevel7, (ui)->lbLevel8},                                             \
               {(ui)->lbLevel1_2, (ui)->lbLevel2_2, (ui)->lbLevel3_2, (ui)->lbLevel4_2, (ui)->lbLevel5_2,    \
                (ui)->lbLevel6_2, (ui)->lbLevel7_2, (ui)->lbLevel8_2})

#endif // LEVELMETER_H
