// Painting for the viewer benchmark. The X headers stay in the .cpp: their
// macros (Button1, Status, None...) would clash with the window unit's names.
#pragma once

namespace bench {

// Draws what is pending and waits until the X server has done it.
void PaintNow();

}  // namespace bench
