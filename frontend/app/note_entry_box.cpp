/*
 * Catches each way a user can insert text into the box (keys, paste, drop, input method, context
 * menu) before QLineEdit handles it. Each handler asks the notation functions how much of the new
 * text may stay, given how many characters stand behind the insertion point, then passes on all of
 * it, a cut copy or nothing. The validator stands behind them and undoes a change that still
 * leaves a refused character. A refusal or a cut raises inputRejected, which the constructor ties
 * to the beep.
 */
#include "note_entry_box.h"

#include "notation.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QValidator>

#include <memory>
#include <optional>
#include <string_view>

namespace {

// The view borrows text's buffer, so it must not outlive text. It counts UTF-16 units: a character
// outside the BMP counts as two.
std::u16string_view utf16(const QString& text)
{
    return std::u16string_view(QStringView(text).utf16(), std::size_t(text.size()));
}

// Every change of the user's that leaves a refused character in the box is undone by the box itself,
// back to the text, caret and undo steps before it (the program's writes are only checked).
class NotationValidator final : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override
    {
        // A negative keptLength() means that nothing is refused; on Invalid, QLineEdit rolls the
        // user's change back.
        return notica::keptLength(utf16(input)) < 0 ? Acceptable : Invalid;
    }
};

}  // namespace

bool NoteEntryBox::isPasteEntry(const QAction& action)
{
    // An entry such as "Paste\tCtrl+V" yields "Ctrl+V" here. The empty test matters because an
    // entry without a tab yields an empty text, which would equal an empty shortcut.
    const QString shortcut = QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
    return !shortcut.isEmpty() && action.text().section(QLatin1Char('\t'), 1) == shortcut;
}

NoteEntryBox::NoteEntryBox(QWidget* parent) : QLineEdit(parent)
{
    setValidator(new NotationValidator(this));
    connect(this, &QLineEdit::inputRejected, this, [] { QApplication::beep(); });
}

void NoteEntryBox::setExtraContextActions(QList<QAction*> actions)
{
    extraContextActions = std::move(actions);
}

std::size_t NoteEntryBox::charactersBehindCaret() const
{
    // Selected text is about to be replaced, so it does not count: in "cdefg", a caret at 2 has 3
    // characters behind it, a selection from 2 to 4 only 1.
    const int end = hasSelectedText() ? selectionEnd() : cursorPosition();
    return std::size_t(text().size() - end);
}

void NoteEntryBox::pasteNotes(QClipboard::Mode mode)
{
    if (isReadOnly())
        return;
    const QString inserted = QGuiApplication::clipboard()->text(mode);
    const std::optional<std::size_t> kept = notica::keptInsertion(utf16(inserted), charactersBehindCaret());
    if (!kept) {
        emit inputRejected();
        return;
    }
    // Nothing to cut, so one ordinary paste makes one undo step.
    if (*kept == std::size_t(inserted.size())) {
        if (mode == QClipboard::Clipboard)
            paste();
        else
            insert(inserted);
        return;
    }
    // The whole text first, which the validator refuses (beeping) and undoes; Qt's paste then keeps
    // the kept part an undo step of its own.
    const QString before = text();
    if (mode == QClipboard::Clipboard)
        paste();
    else
        insert(inserted);
    // An unchanged text means the first attempt was undone: "fgx" at the end of "cde" is refused,
    // then "fg" goes in. The text can differ when a maximum length dropped the refused end; a
    // second insertion would then repeat the notes.
    if (text() == before)
        insert(inserted.left(qsizetype(*kept)));
}

void NoteEntryBox::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Paste)) {
        pasteNotes();
        event->accept();
        return;
    }
    // A refused character typed is refused here, before the box takes it: the redo steps stay too.
    const QString typed = event->text();
    // Control characters, such as Backspace's, and Ctrl or Meta shortcuts are not typing and must
    // reach QLineEdit.
    const bool typing = !typed.isEmpty() && typed.at(0).isPrint()
                        && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    if (typing && !isReadOnly() && notica::keptLength(utf16(typed)) >= 0) {
        emit inputRejected();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void NoteEntryBox::mouseReleaseEvent(QMouseEvent* event)
{
    // The middle button pastes the X11 selection.
    if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection() && !isReadOnly()) {
        // With no selection the paste replaces nothing, and charactersBehindCaret() counts from
        // the caret.
        deselect();
        pasteNotes(QClipboard::Selection);
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void NoteEntryBox::dragEnterEvent(QDragEnterEvent* event)
{
    // Read before the base class handles the drag, which moves the caret. Without a selection
    // selectionStart() is -1, which dropEvent() tests for.
    caretBeforeDrag = cursorPosition();
    selectionStartBeforeDrag = selectionStart();
    selectionLengthBeforeDrag = selectionLength();
    QLineEdit::dragEnterEvent(event);
}

void NoteEntryBox::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (event->source() == this || !data || !data->hasText() || isReadOnly()) {
        QLineEdit::dropEvent(event);  // text moved within the box holds only the notation
        return;
    }
    const QString dropped = data->text();
    // The drop point counts here, not the caret: "fgx" dropped at 1 in "cde" has 2 characters
    // behind it and is refused whole, while at 3 it is cut to "fg".
    const int at = cursorPositionAt(event->position().toPoint());
    const std::optional<std::size_t> kept = notica::keptInsertion(utf16(dropped), std::size_t(text().size() - at));
    if (!kept) {
        emit inputRejected();
        if (selectionStartBeforeDrag >= 0)
            setSelection(selectionStartBeforeDrag, selectionLengthBeforeDrag);
        else
            setCursorPosition(caretBeforeDrag);
        event->ignore();
        return;
    }
    if (*kept == std::size_t(dropped.size())) {
        QLineEdit::dropEvent(event);
        return;
    }
    // The base class reads the text from the event's mime data, so a cut drop needs an event of
    // its own. keptData lives on the stack, which is enough because the handler is called
    // directly.
    emit inputRejected();
    QMimeData keptData;
    keptData.setText(dropped.left(qsizetype(*kept)));
    QDropEvent keptDrop(event->position(), event->possibleActions(), &keptData, event->buttons(), event->modifiers());
    keptDrop.setDropAction(event->dropAction());
    QLineEdit::dropEvent(&keptDrop);
    // The drag's source gets its answer through the first event, so the outcome is copied back to
    // it.
    event->setDropAction(keptDrop.dropAction());
    event->setAccepted(keptDrop.isAccepted());
}

void NoteEntryBox::inputMethodEvent(QInputMethodEvent* event)
{
    const QString commit = event->commitString();
    // An empty commit only updates the text still being composed, so it passes.
    if (commit.isEmpty() || notica::keptLength(utf16(commit)) < 0) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    const std::optional<std::size_t> kept = notica::keptInsertion(utf16(commit), charactersBehindCaret());
    emit inputRejected();
    // The composition state is passed on even when the commit is refused whole; the commit string
    // then stays empty.
    QInputMethodEvent keptEvent(event->preeditString(), event->attributes());
    if (kept)
        keptEvent.setCommitString(commit.left(qsizetype(*kept)), event->replacementStart(), event->replacementLength());
    QLineEdit::inputMethodEvent(&keptEvent);
    event->accept();
}

void NoteEntryBox::contextMenuEvent(QContextMenuEvent* event)
{
    const std::unique_ptr<QMenu> menu(createStandardContextMenu());
    // Qt's "Paste" goes through the same rule as Ctrl+V; Qt names its shortcut behind a tab.
    for (QAction* action : menu->actions()) {
        if (!isPasteEntry(*action))
            continue;
        // Drops the entry's connections first; otherwise Qt's own paste would run as well.
        disconnect(action, &QAction::triggered, nullptr, nullptr);
        connect(action, &QAction::triggered, this, [this] { pasteNotes(); });
    }
    if (!extraContextActions.isEmpty()) {
        menu->addSeparator();
        menu->addActions(extraContextActions);
    }
    // Blocks until the menu closes, so the menu lives as long as it is shown.
    menu->exec(event->globalPos());
}
