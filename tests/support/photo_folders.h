#pragma once

// A temporary root for photo tests: the default photos folder points into it
// while the object lives, and tests make folders and solid-colour photos in
// it.

#include "app/core/slideshow/slideshow.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <filesystem>
#include <system_error>

namespace lumetra::test {

class PhotoFolders {
public:
    PhotoFolders() { set_default_photos_dir(root.path() + "/default"); }
    ~PhotoFolders() {
        set_default_photos_dir({});
        // Qt removes only the names it can decode, and photo tests also make
        // names that are not UTF-8: the root goes byte for byte first.
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(root.path()).toStdString(), ignored);
    }
    PhotoFolders(const PhotoFolders&) = delete;
    PhotoFolders& operator=(const PhotoFolders&) = delete;

    // The folder `name` under the root, made if missing.
    QString folder(const QString& name) const {
        const QString path = root.path() + "/" + name;
        QDir().mkpath(path);
        return path;
    }

    // A PNG of one colour, written as dir/name; its path.
    static QString add(const QString& dir, const QString& name, QRgb colour, QSize size = {8, 8}) {
        QImage image(size, QImage::Format_RGB888);
        image.fill(colour);
        const QString path = dir + "/" + name;
        EXPECT_TRUE(image.save(path, "PNG")) << path.toStdString();
        return path;
    }

    QTemporaryDir root;
};

}  // namespace lumetra::test
