// The photo folder: where it is by default, the note left in it, and which
// of its files count as photos.
#include "app/core/slideshow/slideshow.h"

#include "app/core/paths.h"
#include "app/platform/os.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace lumetra {

namespace {

std::mutex g_default_dir_mutex;
QString g_default_dir_override;

std::filesystem::path fs_path(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

// The name as text; none when it cannot be converted (on Linux, bytes that
// are not UTF-8), which the conversion reports by throwing.
std::optional<QString> q_name(const std::filesystem::path& path) {
    try {
        return QString::fromStdU16String(path.u16string());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The extension as Python's os.path.splitext finds it: from the last dot,
// unless only dots come before that dot (".jpg" and "..jpg" have none).
QString extension_of(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return {};
    for (qsizetype i = 0; i < dot; ++i) {
        if (name[i] != QLatin1Char('.')) return name.mid(dot);
    }
    return {};
}

bool is_image_name(const QString& name) {
    const QString ext = extension_of(name).toLower();
    if (ext.isEmpty()) return false;
    return std::any_of(IMAGE_EXTS.begin(), IMAGE_EXTS.end(), [&](std::string_view e) {
        return ext == QLatin1String(e.data(), static_cast<qsizetype>(e.size()));
    });
}

void write_readme(const QString& path) {
    const char* br = platform::line_break();
    const QByteArray text = QByteArray("将图片放进此目录即可用于「照片轮播」主题。") + br +
                            "支持 jpg / jpeg / png / bmp / webp。" + br +
                            "Put image files here for the Photo Slideshow theme." + br;
    QFile file(path);
    // NewOnly: when two processes start at once, only one writes the note.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (QFileInfo::exists(path)) return;
        throw std::runtime_error("Cannot write " + QDir::toNativeSeparators(path).toStdString() +
                                 ": " + file.errorString().toStdString());
    }
    if (file.write(text) != text.size() || !file.flush()) {
        throw std::runtime_error("Cannot write " + QDir::toNativeSeparators(path).toStdString() +
                                 ": " + file.errorString().toStdString());
    }
}

}  // namespace

QString default_photos_dir() {
    {
        std::lock_guard lock(g_default_dir_mutex);
        if (!g_default_dir_override.isEmpty()) return g_default_dir_override;
    }
    return default_photos_folder();
}

void set_default_photos_dir(const QString& dir) {
    std::lock_guard lock(g_default_dir_mutex);
    g_default_dir_override = dir;
}

QString ensure_default_photos_dir() {
    const QString dir = default_photos_dir();
    if (!QDir().mkpath(dir)) {
        throw std::runtime_error("Cannot create the photos folder " +
                                 QDir::toNativeSeparators(dir).toStdString());
    }
    const QString readme = QDir(dir).filePath(QStringLiteral("README.txt"));
    // Anything already named so is left alone, an edited note above all.
    if (!QFileInfo::exists(readme)) write_readme(readme);
    return dir;
}

QString resolve_folder(const std::optional<QString>& folder) {
    const QString text = folder ? folder->trimmed() : QString();
    if (text.isEmpty()) return ensure_default_photos_dir();
    return text;
}

QStringList scan_images(const QString& folder) {
    namespace fs = std::filesystem;
    struct Entry {
        QList<uint> key;  // lower-cased name in code points, as Python compares text
        QString path;
    };
    std::vector<Entry> found;
    try {
        std::error_code ec;
        const fs::path dir = fs_path(folder);
        if (folder.isEmpty() || !fs::is_directory(dir, ec)) return {};
        fs::directory_iterator it(dir, ec);
        if (ec) return {};
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return {};
            const fs::directory_entry& entry = *it;
            const std::optional<QString> name = q_name(entry.path().filename());
            // A name that is not text in the system's encoding could be
            // neither shown nor opened again by its converted name.
            if (!name || !is_image_name(*name)) continue;
            std::error_code type_ec;
            // is_regular_file follows links: a link to a photo counts, a broken
            // link or a link to a folder does not.
            if (!entry.is_regular_file(type_ec) || type_ec) continue;
            const std::optional<QString> path = q_name(entry.path());
            if (!path) continue;
            found.push_back({name->toLower().toUcs4(), *path});
        }
        if (ec) return {};
    } catch (const std::exception&) {
        // Whatever else listing the folder runs into, the folder shows no
        // photos rather than failing the caller.
        return {};
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    QStringList out;
    out.reserve(static_cast<qsizetype>(found.size()));
    for (Entry& e : found) out.push_back(std::move(e.path));
    return out;
}

}  // namespace lumetra
