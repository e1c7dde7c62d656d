/*
 * Builds a system tray icon with its context menu and links both to the main window. Start, stop
 * and about go straight to the window, while show and quit run through the tray, which takes
 * several steps for each. The constructor creates the actions without text and retranslate_ui()
 * fills in the labels, so it can be called again when the language changes.
 */
#include "app/ui/tray.h"

#include "app/core/text/i18n.h"
#include "app/ui/main_window.h"

#include <QApplication>
#include <QMenu>

namespace lumetra {

AppTray::AppTray(MainWindow* win, const QIcon& icon, QObject* parent)
    : QSystemTrayIcon(icon, parent), _window(win) {
    // The window gets this pointer before the actions exist, so set_tray() must not lead to
    // retranslate_ui(), which dereferences them.
    _window->set_tray(this);
    _menu = std::make_unique<QMenu>();
    // The actions are children of the menu and are deleted with it, so these raw pointers last
    // only as long as _menu.
    _act_show = new QAction(_menu.get());
    _act_show->setObjectName(QStringLiteral("show_action"));
    _act_start = new QAction(_menu.get());
    _act_start->setObjectName(QStringLiteral("start_action"));
    _act_stop = new QAction(_menu.get());
    _act_stop->setObjectName(QStringLiteral("stop_action"));
    _act_about = new QAction(_menu.get());
    _act_about->setObjectName(QStringLiteral("about_action"));
    _act_quit = new QAction(_menu.get());
    _act_quit->setObjectName(QStringLiteral("quit_action"));
    connect(_act_show, &QAction::triggered, this, &AppTray::show_window);
    connect(_act_start, &QAction::triggered, _window, &MainWindow::start_stream);
    connect(_act_stop, &QAction::triggered, _window, &MainWindow::stop_stream);
    connect(_act_about, &QAction::triggered, _window, &MainWindow::show_about);
    connect(_act_quit, &QAction::triggered, this, &AppTray::quit_app);
    _menu->addAction(_act_show);
    _menu->addSeparator();
    _menu->addAction(_act_start);
    _menu->addAction(_act_stop);
    _menu->addSeparator();
    _menu->addAction(_act_about);
    _menu->addSeparator();
    _menu->addAction(_act_quit);
    setContextMenu(_menu.get());
    connect(this, &QSystemTrayIcon::activated, this, &AppTray::_on_activated);
    retranslate_ui();
}

AppTray::~AppTray() {
    // Qt keeps a pointer to the context menu; detach it before the menu goes.
    setContextMenu(nullptr);
}

void AppTray::retranslate_ui() {
    setToolTip(i18n::tq("app_title"));
    _act_show->setText(i18n::tq("tray_show"));
    _act_start->setText(i18n::tq("tray_start"));
    _act_stop->setText(i18n::tq("tray_stop"));
    _act_about->setText(i18n::tq("tray_about"));
    _act_quit->setText(i18n::tq("tray_quit"));
}

void AppTray::_on_activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) show_window();
}

void AppTray::show_window() {
    // Brings the window back from hidden or minimized, and undoes maximizing too; the next two
    // calls put it in front and ask for focus.
    _window->showNormal();
    _window->raise();
    _window->activateWindow();
}

void AppTray::quit_app() {
    // Shutdown comes first, while the event loop still runs; exit() only tells that loop to
    // return.
    _window->shutdown();
    hide();
    // exit(), not quit(): since Qt 6 quit() first asks every window to close,
    // and this window only hides on close, which would cancel the quit.
    QCoreApplication::exit(0);
}

}  // namespace lumetra
