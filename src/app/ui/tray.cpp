#include "app/ui/tray.h"

#include "app/core/i18n.h"
#include "app/ui/main_window.h"

#include <QApplication>
#include <QMenu>

namespace lumetra {

AppTray::AppTray(MainWindow* win, const QIcon& icon, QObject* parent)
    : QSystemTrayIcon(icon, parent), window(win) {
    window->set_tray(this);
    _menu = std::make_unique<QMenu>();
    act_show = new QAction(_menu.get());
    act_start = new QAction(_menu.get());
    act_stop = new QAction(_menu.get());
    act_about = new QAction(_menu.get());
    act_quit = new QAction(_menu.get());
    connect(act_show, &QAction::triggered, this, &AppTray::show_window);
    connect(act_start, &QAction::triggered, window, &MainWindow::start_stream);
    connect(act_stop, &QAction::triggered, window, &MainWindow::stop_stream);
    connect(act_about, &QAction::triggered, window, &MainWindow::show_about);
    connect(act_quit, &QAction::triggered, this, &AppTray::quit_app);
    _menu->addAction(act_show);
    _menu->addSeparator();
    _menu->addAction(act_start);
    _menu->addAction(act_stop);
    _menu->addSeparator();
    _menu->addAction(act_about);
    _menu->addSeparator();
    _menu->addAction(act_quit);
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
    act_show->setText(i18n::tq("tray_show"));
    act_start->setText(i18n::tq("tray_start"));
    act_stop->setText(i18n::tq("tray_stop"));
    act_about->setText(i18n::tq("tray_about"));
    act_quit->setText(i18n::tq("tray_quit"));
}

void AppTray::_on_activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) show_window();
}

void AppTray::show_window() {
    window->showNormal();
    window->raise();
    window->activateWindow();
}

void AppTray::quit_app() {
    window->shutdown();
    hide();
    // exit(), not quit(): since Qt 6 quit() first asks every window to close,
    // and this window only hides on close, which would cancel the quit.
    QCoreApplication::exit(0);
}

}  // namespace lumetra
