// The station's window driven from outside, for its tests under wine (scripts/test-windows.sh):
// OSTRA_STATION_PROBE=FOLDER keeps FOLDER\state.json as the window's snapshot (written again on
// each change) and carries out the lines a test writes into FOLDER\command.txt, each as a user
// would: "start", "stop", "close" (the close box), "keys VK..." (virtual-key codes in decimal,
// pressed and released on the control with the focus), "alt LETTER" (Alt with that letter),
// "shot NAME" (FOLDER\NAME.png, the window as
// the screen shows it). Without the variable nothing is installed.
#pragma once

namespace ostra::ui {
class CStationWindowW32;
}

namespace ostra::ui::w32 {

void InstallStationProbe(CStationWindowW32& window);

}  // namespace ostra::ui::w32
