#pragma once
// The note entry box txt: a one-line box whose user never loses what it holds to the entry filter.

#include <QLineEdit>

#include <QClipboard>

class QAction;

// What the user types, pastes or drops is cut at its first character outside the notation, and a
// change whose cut would take away text the box held before (a refused character typed in the
// middle) is refused whole: the text, the caret and the undo history stay as they were, and the
// box beeps (inputRejected). Text set by the program is left to the window's filter.
class NoteEntryBox final : public QLineEdit {
    Q_OBJECT

public:
    explicit NoteEntryBox(QWidget* parent = nullptr);
    // Actions shown below Qt's own in the box's context menu (not owned; they must outlive the box).
    void setExtraContextActions(QList<QAction*> actions);
    // True for the "Paste" entry of Qt's context menu of a line edit.
    static bool isPasteEntry(const QAction& action);
    // Pastes the clipboard's text (mode) as the user would, through the rule above.
    void pasteNotes(QClipboard::Mode mode = QClipboard::Clipboard);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // The characters that stand behind a change at the caret (or the selection).
    std::size_t charactersBehindCaret() const;

    QList<QAction*> extraContextActions;
    // The caret and selection when a drag came in, which Qt moves to show where it would drop.
    int caretBeforeDrag = 0;
    int selectionStartBeforeDrag = -1;
    int selectionLengthBeforeDrag = 0;
};
