#pragma once
// The main window of zenvar_notica: the song list, the note entry box, "Dinle" and "Temizle".

#include "melody_saver.h"
#include "message_shower.h"
#include "player_launcher.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class NoteEntryBox;
class QAction;
class QDialog;
class QPushButton;
class SongList;

// Every handler runs on the GUI thread, one at a time; a text set in the note entry box by any
// handler runs txt_Change nested inside that write, before the write returns.
class fnotica : public QWidget {
    Q_OBJECT

public:
    // Builds the window and runs Form_Load, which reads notica.txt from the current directory, or,
    // where there is none, programFolder/../share/notica/notica.txt. The window owns launcher and
    // shower; null gives the real ones. programFolder is the folder in which the player notica lies;
    // empty means the folder of the running executable.
    explicit fnotica(std::unique_ptr<PlayerLauncher> launcher = nullptr,
                     std::unique_ptr<MessageShower> shower = nullptr, std::string programFolder = {},
                     QWidget* parent = nullptr);
    ~fnotica() override;

    // The caption shown in the title bar for a song title: Qt's "[*]" placeholder doubled, so that
    // the title shows exactly as written.
    static QString captionText(const QString& title);
    // The file name proposed for saving the melody of a window whose caption is title: the title
    // (elided past 60 characters, "/" as "-", "Zenvar_Notica" where it is blank) and ".wav".
    static QString proposedFileName(const QString& title);

public slots:
    void Form_Load();
    // "Dinle": plays the note text of the box (leading blanks removed) in a terminal window named
    // after the caption; a blank box does nothing. A player (or terminal) that cannot be started is
    // reported in a message box, in one sentence that says what to check; the window stays as it was.
    void Command1_Click();
    // "Temizle": empties the box (an edit Ctrl+Z takes back), then clears the choice of song.
    void Command2_Click();
    // The list's selection changed (also to -1): the song's notes, cut by the filter, replace the
    // box's text as an edit (Ctrl+Z brings back what it held), caret at their start unless the filter
    // cut them, then its title into the caption; -1 puts the caption
    // "Zenvar_Notica" back and leaves the box alone.
    void sarkilar_Click();
    // The box's text changed: cuts it at its first character outside the notation, caret at the cut.
    void txt_Change();
    // Ctrl+S, or "Melodiyi kaydet…" in the box's context menu: asks for a file (.wav, .flac or .ogg)
    // and has the player write the box's melody into it; says in a message box how that went. A
    // blank box does nothing.
    void saveMelody();
    // F1: a small window that explains the notation, beside the main window.
    void showGuide();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    // Enter in the box plays, as "Dinle" does; Enter on a focused button clicks it. A held Enter's
    // repeats start nothing.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LoadSongBook();
    void setCaption(const QString& title);
    // programFolder/name.
    std::string inProgramFolder(const std::string& name) const;
    // Where the player's terminal opens: just below the window, or above it where the screen ends
    // too soon; nothing where the platform places windows itself.
    std::optional<TerminalPlace> terminalPlace() const;
    // The caption as a song title: the chosen song's, or "Zenvar_Notica".
    QString captionTitle() const;
    // The message of a failed start of the player, in one sentence.
    QString playerNotStarted(const QString& player, const QString& reason) const;
    // Tells the user how the save of a melody of seconds into file went, in one sentence.
    void reportSave(const QString& file, const SaveResult& result, double seconds);

    SongList* sarkilar;
    std::vector<std::string> songNotes;  // entry k: the note text (UTF-8) of the song at position k of sarkilar
    NoteEntryBox* txt;
    QPushButton* Command1;
    QPushButton* Command2;
    QAction* saveAction;
    QAction* guideAction;
    QDialog* guide = nullptr;
    MelodySaver* saver;
    std::unique_ptr<PlayerLauncher> launcher;
    std::unique_ptr<MessageShower> shower;
    std::string programFolder;  // file-system bytes, without a closing slash unless it is "/"
};
