#include "song_title_model.h"

void SongTitleModel::setTitles(std::vector<std::string> newTitles)
{
    beginResetModel();
    titles = std::move(newTitles);
    endResetModel();
}

int SongTitleModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(titles.size());
}

QVariant SongTitleModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(titles.size()) || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return QString::fromStdString(titles[std::size_t(index.row())]);
}
