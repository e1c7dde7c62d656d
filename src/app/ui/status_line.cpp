#include "app/ui/status_line.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include <algorithm>

namespace lumetra {

namespace {

// Where a status text may break: after these, never inside a phrase.
const QString SEPARATORS[] = {QStringLiteral(" · "), QStringLiteral("; "), QStringLiteral("；")};
// The width assumed before the layout has given the line one.
constexpr int UNLAID_WIDTH = 340;

// The text cut into phrases, each still carrying its trailing separator so
// that joining them gives the text back.
QStringList phrases_of(const QString& text) {
    QStringList out;
    int start = 0;
    while (start < text.size()) {
        int cut = -1;
        int sep_len = 0;
        for (const QString& sep : SEPARATORS) {
            const int at = text.indexOf(sep, start);
            if (at >= 0 && (cut < 0 || at < cut)) {
                cut = at;
                sep_len = static_cast<int>(sep.size());
            }
        }
        if (cut < 0) {
            out << text.mid(start);
            break;
        }
        out << text.mid(start, cut + sep_len - start);
        start = cut + sep_len;
    }
    return out;
}

}  // namespace

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
    // Error texts may hold "<" and ">" (Python's "<module>"); they are shown
    // as they are, never read as markup.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

int StatusLine::_content_width(int width) const {
    const QMargins m = contentsMargins();
    return std::max(1, width - m.left() - m.right() - 2 * margin());
}

// Phrases packed greedily into lines no wider than `width`; a phrase wider
// than that stands alone.
static QStringList pack(const QStringList& phrases, const QFontMetrics& fm, int width) {
    QStringList lines;
    QString current;
    for (const QString& phrase : phrases) {
        const QString joined = current + phrase;
        // A separator's blanks at a line's end take no room there.
        if (current.isEmpty() || fm.horizontalAdvance(joined.trimmed()) <= width) {
            current = joined;
        } else {
            lines << current.trimmed();
            current = phrase;
        }
    }
    lines << current.trimmed();
    return lines;
}

QStringList StatusLine::_packed(int width) const {
    const QFontMetrics fm(font());
    QStringList lines;
    for (const QString& paragraph : text().split(QLatin1Char('\n'))) {
        const QStringList phrases = phrases_of(paragraph);
        const QStringList greedy = pack(phrases, fm, width);
        // The same number of lines at the narrowest width that allows it:
        // the lines come out even, rather than a full line and a lone
        // last phrase ("270°").
        int lo = 1;
        int hi = width;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (pack(phrases, fm, mid).size() <= greedy.size()) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        lines << pack(phrases, fm, hi);
    }
    return lines;
}

QStringList StatusLine::lines_for(int width) const {
    const QFontMetrics fm(font());
    QStringList lines = _packed(width);
    for (QString& line : lines) {
        if (fm.horizontalAdvance(line) > width) line = fm.elidedText(line, Qt::ElideRight, width);
    }
    return lines;
}

bool StatusLine::elides_at(int width) const {
    const QFontMetrics fm(font());
    const QStringList lines = _packed(width);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString& line) { return fm.horizontalAdvance(line) > width; });
}

int StatusLine::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const int lines = static_cast<int>(lines_for(_content_width(width)).size());
    return lines * QFontMetrics(font()).lineSpacing() + m.top() + m.bottom() + 2 * margin();
}

QSize StatusLine::sizeHint() const {
    // Narrow on purpose: the column decides the width and the text follows
    // it, in as many lines as that width needs.
    const int w = width() > 1 ? width() : UNLAID_WIDTH;
    return {QFontMetrics(font()).averageCharWidth() * 8, heightForWidth(w)};
}

QSize StatusLine::minimumSizeHint() const {
    return sizeHint();
}

void StatusLine::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const int step = QFontMetrics(font()).lineSpacing();
    QRect row(area.left(), area.top(), area.width(), step);
    for (const QString& line : lines_for(area.width())) {
        style()->drawItemText(&painter, row, Qt::AlignLeft | Qt::AlignVCenter, palette(),
                              isEnabled(), line, foregroundRole());
        row.translate(0, step);
    }
}

bool StatusLine::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
        if (elides_at(area.width())) {
            QToolTip::showText(help->globalPos(), text(), this);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QLabel::event(event);
}

}  // namespace lumetra
