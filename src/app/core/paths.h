#pragma once

#include <QString>
#include <QStringList>

namespace lumetra {

// The folder of the running executable, links resolved. The program's data
// (themes, photos, assets) lies beside the executable.
QString app_root();

// The `themes` folder in the application root: the shipped themes.
QString themes_dir();

// The user's own themes folder, beside the shipped one and read after it:
// `${XDG_DATA_HOME:-~/.local/share}/lumetra/themes` on Linux,
// `%APPDATA%\Lumetra\themes` on Windows. Empty when no home folder is known.
// Nothing here creates it.
QString user_themes_dir();

// The folders that theme discovery reads, in order: the shipped one, then
// the user's (when known and not the same folder).
QStringList theme_folders();

// The default photo folder: `photos` in the application root when it is
// there or can be made there, otherwise `Lumetra` in the user's pictures
// folder (an installed program's folder is not the user's to write).
QString default_photos_folder();

}  // namespace lumetra
