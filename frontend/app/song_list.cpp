#include "song_list.h"

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QStylePainter>

namespace {

// The titles as the book holds them, in UTF-8, each made text only when it is shown: a book of
// 16 000 songs opens without 16 000 strings made for a list that shows one. Each title is also its
// own tooltip: the popup may show only its beginning.
class TitleModel final : public QAbstractListModel {
public:
    TitleModel(std::vector<std::string> titles, QObject* parent) : QAbstractListModel(parent), titles_(std::move(titles)) {}

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(titles_.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= int(titles_.size())
            || (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole))
            return {};
        return QString::fromStdString(titles_[std::size_t(index.row())]);
    }

private:
    std::vector<std::string> titles_;
};

}  // namespace

SongList::SongList(QWidget* parent) : QComboBox(parent)
{
    setEditable(false);
    // The list's size is fixed, so it never measures its titles.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // An item view's delegate elides at the end; the menu-like one of some styles cuts mid-word.
    setItemDelegate(new QStyledItemDelegate(this));
    view()->setTextElideMode(Qt::ElideRight);
}

void SongList::setTitles(std::vector<std::string> titles)
{
    // A list that cannot be edited selects its first item as soon as it has one; the book shows with
    // no song chosen, so the fill is not a selection.
    const QSignalBlocker blocker(this);
    setModel(new TitleModel(std::move(titles), this));
    setCurrentIndex(-1);
}

QString SongList::shownText() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QString text = currentIndex() < 0 ? placeholderText() : option.currentText;
    // Qt's label draws within the edit field, one pixel in from each side.
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    return fontMetrics().elidedText(text, Qt::ElideRight, field.width() - 2);
}

void SongList::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (currentIndex() < 0 && !placeholderText().isEmpty())
        option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
    option.currentText = shownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
