/*
 * Writes a starter theme script into a themes folder and puts the helper kit beside it if it isn't
 * there. run_new settles all arguments first, then makes the folder, checks that the script name
 * is free, copies the kit and writes the script last. That order means a script it has written has
 * its kit next to it, and a name already taken changes nothing.
 */
#include "tools/new_command.h"

#include "app/core/paths.h"
#include "app/themes/loader.h"
#include "app/themes/starter.h"
#include "tools/options.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>

namespace lumetra::tools {

namespace {

constexpr const char* USAGE =
    "usage: lumetra-theme new NAME [--themes DIR] [--portrait|--landscape|--aware]\n";
// The name is the same in the shipped folder and in the target folder.
constexpr const char* KIT_FILE = "_theme_kit.py";

std::string native(const QString& path) {
    return QDir::toNativeSeparators(path).toStdString();
}

}  // namespace

// Returns 2 for wrong arguments, before the disk is touched, and 1 when a folder or file can't be
// made.
int run_new(const std::vector<std::string>& args) {
    std::string name;
    std::string theme_id;
    StarterLayout layout = StarterLayout::Aware;
    QString folder;
    try {
        const Options opts(args, {"themes"}, {"portrait", "landscape", "aware"});
        if (opts.positional.size() != 1) throw std::invalid_argument("give exactly one NAME");
        name = opts.positional[0];
        const auto id = starter_theme_id(name);
        if (!id) throw std::invalid_argument("a NAME needs a letter or digit to make an id from");
        theme_id = *id;
        // Each has() counts as 0 or 1, so a sum above 1 means that two layouts were asked for.
        if (opts.has("portrait") + opts.has("landscape") + opts.has("aware") > 1) {
            throw std::invalid_argument("give at most one of --portrait, --landscape, --aware");
        }
        // No line is needed for --aware, because Aware is the starting value.
        if (opts.has("portrait")) layout = StarterLayout::Portrait;
        if (opts.has("landscape")) layout = StarterLayout::Landscape;
        // The folder needn't exist yet, as mkpath below creates it with its parents.
        folder = opts.has("themes")
                     ? QFileInfo(QString::fromStdString(*opts.get("themes"))).absoluteFilePath()
                     : theme_cache().user_themes_path();
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "lumetra-theme new: %s\n%s", e.what(), USAGE);
        return 2;
    }

    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "lumetra-theme new: cannot create %s\n", native(folder).c_str());
        return 1;
    }
    const QString script = QDir(folder).filePath(QString::fromStdString(theme_id) + ".py");
    // Never overwrites a script. Different NAMEs may lead to the same id, so the message asks for
    // another NAME.
    if (QFileInfo::exists(script)) {
        std::fprintf(stderr, "lumetra-theme new: %s exists already; pick another NAME\n",
                     native(script).c_str());
        return 1;
    }

    // The starter reads the shipped helpers from its own folder.
    const QString kit = QDir(folder).filePath(KIT_FILE);
    // A kit already in the folder is kept as it is, since other themes there may rely on it or its
    // owner may have edited it.
    if (!QFileInfo::exists(kit)) {
        const QString shipped = QDir(themes_dir()).filePath(KIT_FILE);
        if (!QFile::copy(shipped, kit)) {
            std::fprintf(stderr, "lumetra-theme new: cannot copy %s to %s\n",
                         native(shipped).c_str(), native(folder).c_str());
            return 1;
        }
        // QFile::copy takes the permissions along, so a kit from a read-only installation would
        // arrive read-only; this lets the owner edit it.
        QFile::setPermissions(kit, QFile::permissions(kit) | QFileDevice::WriteOwner);
        std::printf("copied %s\n", native(kit).c_str());
    }

    // QSaveFile writes to a temporary file and puts it in place only on commit, so a failed write
    // leaves no half-written script that would later be loaded as a theme.
    QSaveFile out(script);
    const std::string source = starter_theme_source(theme_id, name, layout);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(source.data(), static_cast<qint64>(source.size())) !=
            static_cast<qint64>(source.size()) ||
        !out.commit()) {
        std::fprintf(stderr, "lumetra-theme new: cannot write %s\n", native(script).c_str());
        return 1;
    }
    std::printf("wrote %s (id %s)\n", native(script).c_str(), theme_id.c_str());
    return 0;
}

}  // namespace lumetra::tools
