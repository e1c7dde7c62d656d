#pragma once

#include <pybind11/pybind11.h>

namespace lumetra::script {

// Builds `app.themes.draw_utils`, the drawing helpers that theme scripts
// call, registers it in sys.modules and binds it as `draw_utils` on the
// `app.themes` package. The helpers themselves are Python that only calls
// Pillow; the host supplies the font files to try (`_font_candidates`).
// Needs the GIL; called once while the module tree is built.
void register_draw_utils(pybind11::module_& themes_package);

}  // namespace lumetra::script
