#pragma once

#include <QDialog>

class QHBoxLayout;

namespace lumetra {

// Product title and version, a short summary and the two project links.
// Made anew for each showing, so it always speaks the current language.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);

    static QHBoxLayout* _link_row(QWidget* parent, const QString& url);
};

}  // namespace lumetra
