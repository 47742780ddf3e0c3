#pragma once
// The titles of the song list as a read-only list model over the song book, filled in one step. Each
// title becomes a QString only when the list asks for it, so a song book of 100 000 titles costs no
// more at start-up than moving the book.

#include "song_book.h"

#include <QAbstractListModel>

#include <cstddef>

class SongTitleModel final : public QAbstractListModel {
    Q_OBJECT

public:
    // A title shows with at most this many characters (more are elided at the end): X11 closes the
    // connection of a client that sends a title property of more than about 16 MB.
    static constexpr std::size_t shownTitleMaxCharacters = 4000;

    using QAbstractListModel::QAbstractListModel;

    // Replaces the whole book at once (a model reset); the titles are listed in book order.
    void setBook(notica::SongBook book);
    const notica::SongBook& book() const { return songBook; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    notica::SongBook songBook;
};
