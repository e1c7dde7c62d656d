#pragma once

#include <QIcon>
#include <QSystemTrayIcon>

#include <memory>

class QAction;
class QMenu;

namespace lumetra {

class MainWindow;

// The tray icon: how the program lives on while its window is hidden. Its
// menu acts on the window, and its Quit is the one way the program ends.
class AppTray : public QSystemTrayIcon {
    Q_OBJECT
public:
    AppTray(MainWindow* window, const QIcon& icon, QObject* parent = nullptr);
    ~AppTray() override;

    void retranslate_ui();
    void show_window();
    void quit_app();

private:
    void _on_activated(QSystemTrayIcon::ActivationReason reason);

    MainWindow* _window;
    // The menu has no parent widget; the tray owns it. Its actions carry
    // object names ("show_action", ...) by which tests find them.
    std::unique_ptr<QMenu> _menu;
    QAction* _act_show = nullptr;
    QAction* _act_start = nullptr;
    QAction* _act_stop = nullptr;
    QAction* _act_about = nullptr;
    QAction* _act_quit = nullptr;
};

}  // namespace lumetra
