#pragma once
// The titles of the song list as a read-only list model, filled in one step. The titles stay in
// UTF-8 and each becomes a QString only when the list asks for it, so a song book of 100 000 titles
// costs no more at start-up than moving a vector.

#include <QAbstractListModel>

#include <string>
#include <vector>

class SongTitleModel final : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    // Replaces every title at once (a model reset); titles are UTF-8, in list order.
    void setTitles(std::vector<std::string> titles);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::vector<std::string> titles;
};
