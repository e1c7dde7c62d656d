// The theme list with its favourites, the rescan, and the labels that
// describe the current theme.
#include "app/ui/main_window.h"

#include "app/control/stream_control.h"
#include "app/core/orientation.h"
#include "app/core/text/i18n.h"
#include "app/themes/loader.h"
#include "app/ui/preview_pane.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <map>

namespace lumetra {

using i18n::tq;

namespace {

constexpr int MIN_ROW_HEIGHT = 24;
constexpr int ROW_PADDING = 10;
constexpr int MIN_VISIBLE_ROWS = 4;
// The status line names this many failed scripts at most.
constexpr std::size_t MAX_WARNED_ERRORS = 3;

// The first few error lines of the last discovery, or nothing.
std::string load_warning_detail() {
    const auto errors = theme_cache().last_errors();
    std::string detail;
    for (std::size_t i = 0; i < errors.size() && i < MAX_WARNED_ERRORS; ++i) {
        if (i) detail += "; ";
        detail += errors[i];
    }
    return detail;
}

std::string item_id(const QListWidgetItem* item) {
    return item->data(Qt::UserRole).toString().toStdString();
}

}  // namespace

void MainWindow::_fit_theme_list_height() {
    int row_h = _list->count() > 0 ? _list->sizeHintForRow(0) : 0;
    if (row_h <= 0) row_h = std::max(MIN_ROW_HEIGHT, _list->fontMetrics().height() + ROW_PADDING);
    const int frame = 2 * _list->frameWidth();
    const auto height_for = [&](int rows) {
        return frame + rows * row_h + std::max(0, _list->spacing()) * (rows - 1);
    };
    // On a short screen the list gives up rows, down to a few, before the
    // left column makes the window taller than the screen.
    int rows = THEME_LIST_VISIBLE;
    const QMargins m = _root_layout->contentsMargins();
    const int room = _available_client_size().height() - m.top() - m.bottom();
    const int others = _left_panel->minimumSizeHint().height() - _list->minimumHeight();
    while (rows > MIN_VISIBLE_ROWS && others + height_for(rows) > room) --rows;
    _list->setFixedHeight(height_for(rows));
}

std::vector<ThemeHandle> MainWindow::_style_themes(bool force) {
    std::vector<ThemeHandle> out;
    // Discovery runs on its own thread (_start_discovery); here the window
    // reads only what the last one left, and nothing before the first.
    if (!_library->ready()) return out;
    if (force) {
        _library->refresh();
        return out;
    }
    for (auto& theme : theme_cache().all_themes(false)) {
        if (theme.id() != SLIDESHOW_THEME_ID) out.push_back(std::move(theme));
    }
    return out;
}

std::vector<ThemeHandle> MainWindow::_ordered_themes(const std::vector<ThemeHandle>& themes,
                                                     bool prune) {
    std::map<std::string, ThemeHandle> by_id;
    std::vector<std::string> ids;
    ids.reserve(themes.size());
    for (const auto& theme : themes) {
        ids.push_back(theme.id());
        by_id[ids.back()] = theme;
    }

    std::vector<std::string> favorites;
    for (const auto& id : _settings.favorite_theme_ids) {
        if (by_id.count(id)) favorites.push_back(id);
    }
    if (prune && favorites != _settings.favorite_theme_ids) {
        // A favourite whose theme is gone right now is forgotten for good.
        _settings.favorite_theme_ids = favorites;
        _save_settings();
    }

    std::vector<ThemeHandle> out;
    for (const auto& id : favorites) out.push_back(by_id.at(id));
    for (std::size_t i = 0; i < themes.size(); ++i) {
        if (std::find(favorites.begin(), favorites.end(), ids[i]) == favorites.end()) {
            out.push_back(themes[i]);
        }
    }
    return out;
}

QString MainWindow::_theme_item_text(const ThemeHandle& theme, bool favored) const {
    if (favored) return tq("theme_name_fav", {{"name", theme.name()}});
    return QString::fromStdString(theme.name());
}

QString MainWindow::_theme_item_tooltip(const ThemeHandle& theme, bool favored) const {
    return tq("theme_tooltip", {{"desc", theme.description()},
                                {"res", theme.resolution_label()},
                                {"id", theme.id()},
                                {"fav_hint", i18n::t(favored ? "theme_fav_on" : "theme_fav_off")}});
}

void MainWindow::_populate_theme_list(bool prune_favorites) {
    // Before the first discovery has ended there is nothing to list, and
    // nothing may be concluded (such as favourites that seem gone).
    if (!_library->ready()) {
        const QSignalBlocker block(_list);
        _list->clear();
        _fit_theme_list_height();
        return;
    }
    {
        const QSignalBlocker block(_list);
        _list->clear();
        const auto themes = _ordered_themes(_style_themes(false), prune_favorites);

        std::string select = _settings.style_theme_id;
        if (select.empty()) select = _settings.theme_id;
        if (select == SLIDESHOW_THEME_ID) {
            select = _settings.style_theme_id.empty() ? DEFAULT_THEME_ID : _settings.style_theme_id;
        }

        const auto& favorites = _settings.favorite_theme_ids;
        int position = 0;
        std::vector<ThemeHandle> rows;
        for (const auto& theme : themes) {
            const std::string id = theme.id();
            const bool favored =
                std::find(favorites.begin(), favorites.end(), id) != favorites.end();
            auto* item = new QListWidgetItem(_theme_item_text(theme, favored));
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled |
                           Qt::ItemIsSelectable);
            item->setData(Qt::UserRole, QString::fromStdString(id));
            item->setCheckState(favored ? Qt::Checked : Qt::Unchecked);
            item->setToolTip(_theme_item_tooltip(theme, favored));
            _list->addItem(item);
            if (id == select) position = _list->count() - 1;
            rows.push_back(theme);
        }

        if (!rows.empty()) {
            _list->setCurrentRow(position);
            if (!_is_slideshow_mode()) {
                _current = rows[position];
                const std::string id = rows[position].id();
                _settings.theme_id = id;
                _settings.style_theme_id = id;
                _save_settings();
            }
        }
    }
    _fit_theme_list_height();

    const std::string detail = load_warning_detail();
    if (!detail.empty()) _status_label->setText(tq("theme_load_warn", {{"detail", detail}}));
}

void MainWindow::_report_rescan() {
    // A theme author presses Rescan to see whether a script loads: the
    // warning stays in the line beside the count.
    const std::string detail = load_warning_detail();
    if (detail.empty()) {
        _status_label->setText(tq("rescanned", {{"count", _list->count()}}));
    } else {
        _status_label->setText(
            tq("rescanned_warn", {{"count", _list->count()}, {"detail", detail}}));
    }
}

void MainWindow::_refresh_theme_item_texts() {
    if (!_library->ready()) return;
    const QSignalBlocker block(_list);
    // Two themes may share an id: a favourite row shows the later one (as
    // the ordering keeps it), other rows with that id follow discovery order.
    std::map<std::string, std::vector<ThemeHandle>> cached;
    for (const auto& theme : theme_cache().all_themes(false)) cached[theme.id()].push_back(theme);
    std::map<std::string, std::size_t> seen;
    const auto& favorites = _settings.favorite_theme_ids;
    for (int row = 0; row < _list->count(); ++row) {
        QListWidgetItem* item = _list->item(row);
        const std::string id = item_id(item);
        const auto found = cached.find(id);
        if (found == cached.end()) continue;
        const bool favored = std::find(favorites.begin(), favorites.end(), id) != favorites.end();
        const auto& alike = found->second;
        const ThemeHandle& theme =
            favored ? alike.back() : alike[std::min(seen[id]++, alike.size() - 1)];
        item->setText(_theme_item_text(theme, favored));
        item->setToolTip(_theme_item_tooltip(theme, favored));
        item->setCheckState(favored ? Qt::Checked : Qt::Unchecked);
    }
}

void MainWindow::_on_theme_favorite_toggled(QListWidgetItem* item) {
    _guarded([&] {
        if (!item) return;
        const std::string id = item_id(item);
        if (id.empty()) return;
        const bool favored = item->checkState() == Qt::Checked;
        auto favorites = _settings.favorite_theme_ids;
        const auto at = std::find(favorites.begin(), favorites.end(), id);
        if (favored && at == favorites.end()) {
            favorites.push_back(id);
        } else if (!favored && at != favorites.end()) {
            favorites.erase(at);
        } else {
            return;
        }
        std::erase(favorites, std::string(SLIDESHOW_THEME_ID));
        _settings.favorite_theme_ids = favorites;
        _save_settings();
        // itemChanged arrives while Qt is still inside the item's setData and
        // the view's mouse handling; refilling there would delete the item
        // under them, so the refill waits for the event loop.
        QTimer::singleShot(0, this, [this] { _guarded([this] { _populate_theme_list(); }); });
    });
}

void MainWindow::_on_theme_changed(QListWidgetItem* current, QListWidgetItem* /*previous*/) {
    _guarded([&] {
        if (!current || _is_slideshow_mode()) return;
        ThemeHandle theme;
        try {
            theme = theme_cache().get_theme(item_id(current));
        } catch (const NoThemesError& e) {
            _status_label->setText(QString::fromUtf8(e.what()));
            return;
        }
        _make_style_theme_current(theme, true);
        _apply_theme_labels();
        refresh_preview();
    });
}

void MainWindow::_make_style_theme_current(const ThemeHandle& theme, bool save_orientation) {
    _current = theme;
    const std::string id = theme.id();
    _settings.theme_id = id;
    _settings.style_theme_id = id;
    if (const auto preferred = theme.preferred_orientation()) {
        _set_orientation_ui(normalize_orientation(*preferred), save_orientation);
    }
    _save_settings();
}

void MainWindow::reload_themes() {
    _guarded([this] {
        if (is_streaming()) {
            QMessageBox::information(this, tq("tip"), tq("stop_before_rescan"));
            return;
        }
        // The scripts run on the discovery thread; the list is refilled
        // when it ends, and keeps the old themes until then.
        _library->rescan();
        _status_label->setText(tq("themes_loading"));
    });
}

void MainWindow::_apply_theme_labels() {
    _update_mode_panels();
    if (!_current) {
        const QString na = tq("resolution", {{"value", i18n::t("resolution_na")}});
        _res_label->setText(na);
        _slideshow_res_label->setText(na);
        _desc_label->setText(tq(_library->ready() ? "no_themes" : "themes_loading"));
        return;
    }
    const int orient = normalize_orientation(_settings.orientation);
    const auto [cw, ch] = _current->canvas_size(orient);
    _preview->set_aspect(cw, ch);
    QString value = QStringLiteral("%1×%2 · %3°").arg(cw).arg(ch).arg(orient);
    if (const std::string& why = _current->canvas_error(orient); !why.empty()) {
        // No size to show for a mounting the theme refuses; the status
        // line says why.
        value = QStringLiteral("%1 · %2°").arg(tq("resolution_na")).arg(orient);
        _status_label->setText(tq("mount_unsupported", {{"orient", orient}, {"msg", why}}));
    }
    const QString text = tq("resolution", {{"value", value.toStdString()}});
    _res_label->setText(text);
    _slideshow_res_label->setText(text);
    _desc_label->setText(QString::fromStdString(_current->description()));
    _source_label->setText(_source_text());
    _sync_preview_to_left(true);
}

QString MainWindow::_kept_notice() const {
    QStringList notes;
    if (_slideshow_script_gone) notes << tq("reload_slideshow_gone");
    // Worded when shown, so that a language change reaches them.
    for (const auto& [file, error] : _library->kept_errors()) {
        if (notes.size() == static_cast<int>(MAX_WARNED_ERRORS)) break;
        notes << tq("reload_kept", {{"where", error.first}, {"msg", error.second}});
    }
    return notes.join(QStringLiteral("; "));
}

void MainWindow::_follow_style_theme_id() {
    const std::string id =
        _settings.style_theme_id.empty() ? _settings.theme_id : _settings.style_theme_id;
    const auto styles = _style_themes(false);
    if (styles.empty()) return;
    for (const auto& theme : styles) {
        if (theme.id() == id) return;
    }
    // Gone: the theme that start-up picks for an id it does not find, the
    // first in discovery order, but never the slideshow in this mode.
    ThemeHandle fallback = theme_cache().get_theme(id);
    if (fallback.id() == SLIDESHOW_THEME_ID) fallback = styles.front();
    _settings.theme_id = fallback.id();
    _settings.style_theme_id = fallback.id();
}

void MainWindow::_after_live_reload() {
    _slideshow_script_gone = false;
    if (_is_slideshow_mode()) {
        // The list only moves its selection; the slideshow draws from the
        // shared album, so its new object carries on where the old one was.
        _populate_theme_list(false);
        bool found = false;
        for (const auto& theme : theme_cache().all_themes(false)) {
            if (theme.id() != SLIDESHOW_THEME_ID) continue;
            if (!_current || !(*_current == theme)) {
                _current = theme;
                _stream->push_hook(theme, _settings);
            }
            found = true;
            break;
        }
        _slideshow_script_gone = !found;
    } else {
        _follow_style_theme_id();
        const bool had_theme = _current.has_value();
        _populate_theme_list(false);
        // Nothing left to list: the removed theme is no longer current.
        if (_list->count() == 0 && had_theme) _current.reset();
    }
    _apply_theme_labels();
    _follow_in_stream();
    if (_current) {
        _refresh_preview_now();
    } else {
        refresh_preview();  // says that there is nothing to show
    }

    const QString kept = _kept_notice();
    if (!kept.isEmpty()) {
        _status_label->setText(kept);
    } else if (theme_cache().last_errors().empty()) {
        _status_label->setText(tq("reloaded", {{"count", _list->count()}}));
    }
    // Otherwise the refill's load warning stays, or the stream's next
    // progress line follows.
}

void MainWindow::_follow_in_stream() {
    const auto& streamed = _stream->stream_theme();
    if (!is_streaming() || !streamed) return;
    if (!_current) {
        _stream->stop(tq("reload_no_theme"));
        _status_label->setText(tq("stopping"));
        return;
    }
    if (*_current == *streamed) return;
    // Swapped at the worker's next frame: no stop, no new wait for the
    // display, and the frame count carries on.
    _stream->replace_theme(*_current);
    _stream->push_hook(*_current, _settings);
}

}  // namespace lumetra
