/*
 * Serves the rows of a flat list straight from the song book it owns. Replacing the book happens
 * inside a model reset, so attached views drop their old rows and ask for the new ones.
 */
#include "song_title_model.h"

#include <climits>

void SongTitleModel::setBook(notica::SongBook book)
{
    beginResetModel();
    songBook = std::move(book);
    endResetModel();
}

int SongTitleModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a title, which has no children. Qt counts rows in int, hence the cap.
    return parent.isValid() ? 0 : int(std::min<std::size_t>(songBook.titleCount(), INT_MAX));
}

QVariant SongTitleModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return QString::fromStdString(songBook.title(std::size_t(index.row()), shownTitleMaxCharacters));
}
