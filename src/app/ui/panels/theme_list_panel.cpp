/*
 * Stacks the theme list, the rescan button and the lines about the folder and the theme. The
 * constructor settles layout and colours, and retranslate() writes the texts that depend on the
 * language or the folders, so it is needed after a change of either. The list's items, the
 * resolution and the description are left to the holder of the accessors.
 */
#include "app/ui/panels/theme_list_panel.h"

#include "app/core/text/i18n.h"
#include "app/ui/folder_label.h"
#include "app/ui/panels/named.h"
#include "app/ui/text_colour.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

namespace lumetra {

using i18n::tq;

ThemeListPanel::ThemeListPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("theme_panel"));
    auto* panel = new QVBoxLayout(this);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(6);

    _list = named(new QListWidget(this), "list");
    _list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Fixed vertically: the layout gives the list the height of its size hint and does not stretch
    // it with the window.
    _list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    panel->addWidget(_list, 0);

    _reload_btn = named(new QPushButton(this), "reload_btn");
    panel->addWidget(_reload_btn);

    _path_label = named(new FolderLabel(this), "path_label");
    _path_label->setWordWrap(true);
    // The folder's green and the description's grey-blue, dark enough to be
    // read on the window's background.
    const QColor window_bg = palette().color(QPalette::Window);
    // The second argument starts with a space because it follows the colour directly: #66aa88
    // would give "color:#66aa88; font-size:11px;". The colour is worked out once, from the palette
    // at construction.
    _path_label->setStyleSheet(
        colour_sheet(readable_on(QColor(0x66, 0xaa, 0x88), window_bg), " font-size:11px;"));
    panel->addWidget(_path_label);

    _res_label = named(new QLabel(this), "res_label");
    _res_label->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    panel->addWidget(_res_label);

    _desc_label = named(new QLabel(this), "desc_label");
    _desc_label->setWordWrap(true);
    _desc_label->setStyleSheet(colour_sheet(readable_on(QColor(0x88, 0xaa, 0xaa), window_bg)));
    panel->addWidget(_desc_label);
}

void ThemeListPanel::retranslate(const QString& user_folder, const QStringList& folders) {
    QStringList shown;
    // Native separators are for reading only. The tooltip shows one folder to a line.
    for (const QString& f : folders) shown << QDir::toNativeSeparators(f);
    _reload_btn->setText(tq("rescan_themes"));
    _reload_btn->setToolTip(tq("rescan_tip", {{"path", shown.join('\n').toStdString()}}));
    _list->setToolTip(tq("themes_list_tip"));
    _path_label->setText(
        tq("themes_dir", {{"path", QDir::toNativeSeparators(user_folder).toStdString()}}));
    // The label gets the path as it was passed in, not the form made for display above.
    _path_label->set_folder(user_folder);
}

}  // namespace lumetra
