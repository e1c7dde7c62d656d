/*
 * Builds a modal dialog from top to bottom in its constructor: title line, summary, two captioned
 * link rows and an OK button. _link_row makes each row and hands it back for the constructor to
 * place with addLayout. Texts are looked up once, during construction, so an open dialog keeps its
 * language.
 */
#include "app/ui/about_dialog.h"

#include "app/core/text/i18n.h"
#include "app/platform/meta.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace lumetra {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(i18n::tq("about_title"));
    setModal(true);
    resize(420, 280);

    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(this);
    title->setTextFormat(Qt::RichText);
    title->setText(QStringLiteral("<b>%1</b>  v%2").arg(APP_TITLE, APP_VERSION));
    layout->addWidget(title);

    auto* summary = new QLabel(i18n::tq("about_summary"), this);
    summary->setWordWrap(true);
    layout->addWidget(summary);
    layout->addSpacing(8);

    layout->addWidget(new QLabel(i18n::tq("about_home"), this));
    layout->addLayout(_link_row(this, QString::fromUtf8(PROJECT_URL)));
    layout->addWidget(new QLabel(i18n::tq("about_source"), this));
    layout->addLayout(_link_row(this, QString::fromUtf8(SOURCE_URL)));
    layout->addStretch(1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

// The widgets belong to `parent` at once, but the returned layout has no owner until the caller
// adds it to another layout.
QHBoxLayout* AboutDialog::_link_row(QWidget* parent, const QString& url) {
    auto* row = new QHBoxLayout;
    auto* link = new QLabel(parent);
    link->setTextFormat(Qt::RichText);
    // Escaping keeps an ampersand or quote in the address from breaking the markup; one argument
    // fills both the target and the visible text.
    link->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(url.toHtmlEscaped()));
    link->setOpenExternalLinks(true);
    link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    link->setWordWrap(true);
    row->addWidget(link, 1);
    auto* open = new QPushButton(i18n::tq("about_open"), parent);
    // The address is captured by value because the reference ends with this call, while clicks
    // come later.
    QObject::connect(open, &QPushButton::clicked, parent,
                     [url] { QDesktopServices::openUrl(QUrl(url)); });
    row->addWidget(open);
    return row;
}

}  // namespace lumetra
