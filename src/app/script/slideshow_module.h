#pragma once

#include <pybind11/pybind11.h>

namespace lumetra::script {

// Fills `app.core.slideshow`: the shared album itself (not a copy of its
// logic), SlideFrame with a Pillow image, cover_fit on Pillow images, the
// folder helpers and the constants. Needs the GIL; the bindings release it
// while the album decodes, resizes or waits for its lock.
void bind_slideshow(pybind11::module_& m);

}  // namespace lumetra::script
