// Scenes of the display shell: start screen, mode menu, background music,
// upgrade overlay.
#include "shotscene.h"

#include "mainwindow.h"

FRONTVIEW_SHOT(shell_start)
{
    (void)shot;
}

FRONTVIEW_SHOT(shell_menu)
{
    shot.packets("0700010008");  // radio, so the menu opens on its icon
    shot.packets("0500010086");  // long select
}

// Halfway through a turn: the tilt and the faint reflection in motion
// (two 50 ms frames, 100 ms into the move).
FRONTVIEW_SHOT(shell_menu_turning)
{
    shot.packets("0700010001");
    shot.packets("0500010086");
    shot.packets("0B00010001");
    shot.carouselFrames(2);
}

FRONTVIEW_SHOT(shell_netbgm)
{
    shot.packets("0500010086");
    for (int turn = 0; turn < 3; ++turn) {
        shot.packets("0B00010001");
        shot.waitForCarousel();
    }
    shot.packets("0500010006");
}

FRONTVIEW_SHOT(shell_upgrade)
{
    shot.packets("0700010001");
    shot.packets("0F00010001");
    shot.packet(16, "Upgrading 37 %");
}
