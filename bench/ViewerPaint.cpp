/*
 * Draws FLTK's damaged windows, then blocks on an X server round trip.
 */
#include "bench/ViewerPaint.h"

#include <FL/Fl.H>
#include <FL/x.H>

void bench::PaintNow() {
  Fl::flush();
  XSync(fl_display, False);
}
