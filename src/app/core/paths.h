#pragma once

#include <QString>

namespace lumetra {

// The folder of the running executable, links resolved. The program's data
// (themes, photos, assets) lies beside the executable.
QString app_root();

// The `themes` folder in the application root (theme discovery creates it).
QString themes_dir();

}  // namespace lumetra
