#pragma once
// The song list sarkilar: a drop-down list of titles from which the user can only choose, its long
// titles elided with "…" where they show, and whole in each item's tooltip.

#include <QComboBox>

#include <string>
#include <vector>

class SongList final : public QComboBox {
    Q_OBJECT

public:
    explicit SongList(QWidget* parent = nullptr);
    // Replaces the titles (UTF-8, kept as they are); the list then shows no choice, and no selection
    // signal is raised.
    void setTitles(std::vector<std::string> titles);
    // The text the closed list shows: the chosen title (or the placeholder), elided to its width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
