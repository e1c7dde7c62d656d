#include "app/ui/panels/header_row.h"

#include "app/core/text/i18n.h"
#include "app/ui/panels/named.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace lumetra {

using i18n::tq;

namespace {

// The language box's width, in letters: room for "English".
constexpr int LANGUAGE_LETTERS = 7;

}  // namespace

HeaderRow::HeaderRow(const std::string& language, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("header_row"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    _mode_label = named(new QLabel(this), "mode_label");
    _lang_combo = named(new QComboBox(this), "lang_combo");
    // As wide as a few letters rather than its widest name: measuring
    // "中文" would load a Chinese font (about 3 MB) into a window that may
    // stay in the tray all along.
    _lang_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _lang_combo->setMinimumContentsLength(LANGUAGE_LETTERS);
    _quit_btn = named(new QPushButton(this), "quit_btn");
    _about_btn = named(new QPushButton(this), "about_btn");
    row->addWidget(_mode_label);
    row->addStretch(1);
    row->addWidget(_lang_combo);
    row->addWidget(_quit_btn);
    row->addWidget(_about_btn);

    int current = 0;
    for (const auto& choice : i18n::LANG_CHOICES) {
        const QString code = QString::fromUtf8(choice.code.data(), choice.code.size());
        if (code.toStdString() == language) current = _lang_combo->count();
        _lang_combo->addItem(QString::fromUtf8(choice.label.data(), choice.label.size()), code);
    }
    _lang_combo->setCurrentIndex(current);
}

void HeaderRow::retranslate() {
    _mode_label->setText(tq("display_mode"));
    _quit_btn->setText(tq("quit"));
    _about_btn->setText(tq("about"));
    _lang_combo->setToolTip(tq("language"));
}

}  // namespace lumetra
