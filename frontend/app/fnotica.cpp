#include "fnotica.h"

#include "message_shower.h"
#include "native_title.h"
#include "notation.h"
#include "note_entry_box.h"
#include "player_launcher.h"
#include "song_book.h"
#include "song_list.h"
#include "window_geometry.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStringList>
#include <QStyle>
#include <QVBoxLayout>

#include <climits>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace {

const QString defaultCaption = QStringLiteral("Zenvar_Notica");

using namespace notica::window;

constexpr int txtMaxLength = 100;
constexpr int sarkilarVisibleItems = 20;  // the shipped song book shows whole, without scrolling
constexpr std::size_t terminalTitleMaxCharacters = 200;
constexpr std::size_t fileNameMaxCharacters = 60;  // at most 4 bytes each: far within a name's 255
// About what a terminal of terminalRows lines takes below the window, its frame included.
constexpr int terminalRoomPixels = 100;

// The folder of the running executable, as bytes; Qt's applicationDirPath where /proc is missing.
std::string executableFolder()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    std::string exe;
    if (n > 0 && n < ssize_t(sizeof path))
        exe.assign(path, std::size_t(n));
    else
        return QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
    const std::string::size_type slash = exe.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

std::u16string_view utf16(const QString& text)
{
    return std::u16string_view(QStringView(text).utf16(), std::size_t(text.size()));
}

QString leadingBlanksRemoved(const QString& text)
{
    qsizetype first = 0;
    while (first < text.size() && text.at(first) == QLatin1Char(' '))
        ++first;
    return text.mid(first);
}

// The window is a frame to a screen reader, as a dialog or a main window is; Qt makes a plain
// widget a filler, which screen readers do not announce as a window.
QAccessibleInterface* windowAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("fnotica") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

bool isEnter(const QKeyEvent& key)
{
    return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter)
           && (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Names a control, puts it in its place, and gives it its tooltip and its name for screen readers.
void placeControl(QWidget* control, const QString& objectName, TwipsRect place, const QString& toolTip,
                  const QString& accessibleName)
{
    control->setObjectName(objectName);
    control->setGeometry(pixels(place));
    control->setToolTip(toolTip);
    control->setAccessibleName(accessibleName);
}

}  // namespace

fnotica::fnotica(std::unique_ptr<PlayerLauncher> launcher, std::unique_ptr<MessageShower> shower,
                 std::string programFolder, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      launcher(launcher ? std::move(launcher) : std::make_unique<TerminalPlayerLauncher>()),
      shower(shower ? std::move(shower) : std::make_unique<BoxMessageShower>()),
      programFolder(programFolder.empty() ? executableFolder() : std::move(programFolder))
{
    [[maybe_unused]] static const bool accessibleAsWindow = (QAccessible::installFactory(windowAccessible), true);
    setFixedSize(pixels(clientArea).size());
    setWindowTitle(defaultCaption);
    setAccessibleDescription(tr("Nota yazın ya da şarkı listesinden seçin, bip sesleriyle dinleyin"));
    setWindowIcon(QIcon(QStringLiteral(":/zenvar_notica.png")));

    // The window's black is painted in paintEvent, not set in its palette, so that the controls and
    // the list's popup keep the application's colours.
    sarkilar = new SongList(this);
    placeControl(sarkilar, QStringLiteral("sarkilar"), sarkilarPlace, tr("Buradan Şarkı Seçin"), tr("Şarkı listesi"));
    sarkilar->setMaxVisibleItems(sarkilarVisibleItems);
    sarkilar->view()->setAccessibleName(sarkilar->accessibleName());  // the list that drops down

    txt = new NoteEntryBox(this);
    placeControl(txt, QStringLiteral("txt"), txtPlace, tr("Notaları buraya yazın ve \"Dinle\" tuşuna basın"), tr("Notalar"));
    txt->setMaxLength(txtMaxLength);
    txt->setAccessibleDescription(
        tr("Harflerle nota yazımı: c d e f g a b notalardır, büyük harf uzun notadır, önüne # gelen nota "
           "uzar, önüne + gelen nota bir oktav tiz çalar, p sustur; Enter ya da \"Dinle\" notaları çalar"));

    Command2 = new QPushButton(tr("Temizle"), this);
    Command2->setObjectName(QStringLiteral("Command2"));
    Command2->setAccessibleDescription(tr("Kutuyu boşaltır ve şarkı seçimini kaldırır"));
    Command2->setGeometry(pixels(command2Place));

    Command1 = new QPushButton(tr("Dinle"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setAccessibleDescription(tr("Kutudaki notaları çalar"));
    Command1->setGeometry(pixels(command1Place));

    for (QPushButton* button : {Command1, Command2}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    for (QWidget* control : {static_cast<QWidget*>(txt), static_cast<QWidget*>(Command1),
                             static_cast<QWidget*>(Command2)})
        control->installEventFilter(this);

    // Ctrl+S and F1 work wherever the focus is in the window; the layout stays as it is.
    saveAction = new QAction(tr("Melodiyi kaydet…"), this);
    saveAction->setShortcut(QKeySequence::Save);
    saveAction->setShortcutContext(Qt::WindowShortcut);
    saveAction->setEnabled(false);
    connect(saveAction, &QAction::triggered, this, &fnotica::saveMelody);
    addAction(saveAction);
    txt->setExtraContextActions({saveAction});
    guideAction = new QAction(tr("Nota yazımı"), this);
    guideAction->setShortcut(QKeySequence::HelpContents);
    guideAction->setShortcutContext(Qt::WindowShortcut);
    connect(guideAction, &QAction::triggered, this, &fnotica::showGuide);
    addAction(guideAction);
    saver = new MelodySaver(this);

    setTabOrder(Command1, txt);
    setTabOrder(txt, Command2);
    setTabOrder(Command2, sarkilar);
    Command1->setFocus();

    connect(txt, &QLineEdit::textChanged, this, &fnotica::txt_Change);
    connect(txt, &QLineEdit::textChanged, saveAction,
            [this](const QString& text) { saveAction->setEnabled(!leadingBlanksRemoved(text).isEmpty()); });
    connect(sarkilar, &QComboBox::currentIndexChanged, this, &fnotica::sarkilar_Click);
    connect(Command1, &QPushButton::clicked, this, &fnotica::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &fnotica::Command2_Click);

    Form_Load();

    // The client area is centred: the frame that the window manager adds is not known before showing.
    if (const QScreen* screen = this->screen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
}

fnotica::~fnotica() = default;

QString fnotica::captionText(const QString& title)
{
    // Qt drops a lone "[*]" and shows each doubled "[*][*]" as one "[*]".
    QString caption = title;
    caption.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
    return caption;
}

void fnotica::setCaption(const QString& title)
{
    setWindowTitle(captionText(title));
    // A screen reader names the window after its caption; an empty one leaves it the program's name.
    setAccessibleName(title.isEmpty() ? defaultCaption : QString());
    if (title.isEmpty())
        clearNativeTitle(*this);
}

std::string fnotica::inProgramFolder(const std::string& name) const
{
    return programFolder.empty() || programFolder.back() != '/' ? programFolder + '/' + name : programFolder + name;
}

void fnotica::Form_Load()
{
    LoadSongBook();
}

void fnotica::LoadSongBook()
{
    sarkilar->setCurrentIndex(-1);  // a choice made before goes the usual way, through sarkilar_Click
    notica::SongBookLoad load = notica::loadSongBook("notica.txt");
    if (load.state == notica::SongBookState::Missing)
        load = notica::loadSongBook(inProgramFolder("../share/notica/notica.txt"));
    if (!load.message.empty())
        std::fprintf(stderr, "%s\n", load.message.c_str());

    // While no song is chosen, the list says why it is empty, or that a song can be chosen.
    QString hint = tr("Şarkı seçin");
    if (load.state == notica::SongBookState::Missing)
        hint = tr("notica.txt bulunamadı");
    else if (load.state == notica::SongBookState::Unreadable)
        hint = tr("notica.txt okunamadı");
    else if (load.book.titles.empty())
        hint = tr("notica.txt içinde şarkı yok");
    sarkilar->setPlaceholderText(hint);
    // A screen reader reads no placeholder: an empty list says why in its description (else the tooltip).
    sarkilar->setAccessibleDescription(load.book.titles.empty() ? hint : QString());

    songNotes = std::move(load.book.songNotes);
    sarkilar->setTitles(std::move(load.book.titles));
}

void fnotica::Command1_Click()
{
    const QString noteText = leadingBlanksRemoved(txt->text());
    if (noteText.isEmpty())
        return;
    const std::string player = inProgramFolder("notica");
    const std::string codes = EncodeNotes(noteText.toStdString());
    const TerminalWindow terminal{notica::elidedText(captionTitle().toStdString(), terminalTitleMaxCharacters),
                                  terminalPlace()};
    const std::optional<StartFailure> failure = launcher->start(player, {codes}, terminal);
    if (!failure)
        return;
    // One sentence: what could not be started, the system's reason as it is, and what to check.
    const QString program = QFile::decodeName(QByteArray::fromStdString(failure->program));
    const QString reason = QString::fromLocal8Bit(failure->reason);
    const QString text =
        failure->program == player
            ? playerNotStarted(program, reason)
            : tr("Çalıcının terminali %1 başlatılamadı (%2): x-terminal-emulator'ın çalıştığını denetleyin "
                 "(Debian'da: update-alternatives --config x-terminal-emulator).")
                  .arg(program, reason);
    shower->showError(this, defaultCaption, text);
}

QString fnotica::playerNotStarted(const QString& player, const QString& reason) const
{
    return tr("Çalıcı %1 başlatılamadı (%2): notica dosyasının zenvar_notica ile aynı klasörde "
              "bulunduğunu ve çalıştırılabilir olduğunu denetleyin.")
        .arg(player, reason);
}

QString fnotica::captionTitle() const
{
    const int song = sarkilar->currentIndex();
    return song < 0 ? defaultCaption : sarkilar->itemText(song);
}

std::optional<TerminalPlace> fnotica::terminalPlace() const
{
    const QScreen* screen = this->screen();
    if (!screen || QGuiApplication::platformName() != QLatin1String("xcb") || !isVisible())
        return std::nullopt;
    // X11 places in the screen's pixels; Qt's geometry is in device-independent ones.
    const qreal ratio = devicePixelRatioF();
    const auto device = [ratio](int logical) { return int(std::lround(logical * ratio)); };
    const QRect frame = frameGeometry();
    const QRect desktop = screen->virtualGeometry();
    TerminalPlace place;
    place.left = device(frame.left() - desktop.left());
    if (frame.bottom() + terminalRoomPixels <= screen->availableGeometry().bottom()) {
        place.top = device(frame.bottom() + 1 - desktop.top());
    } else {
        place.fromBottom = true;  // its bottom edge against the window's top
        place.top = device(desktop.bottom() + 1 - frame.top());
    }
    return place;
}

QString fnotica::proposedFileName(const QString& title)
{
    QString name = title.trimmed();
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    for (QChar& c : name)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    name = name.trimmed();
    if (name.isEmpty())
        name = defaultCaption;
    name = QString::fromStdString(notica::elidedText(name.toStdString(), fileNameMaxCharacters));
    return name + QStringLiteral(".wav");
}

void fnotica::saveMelody()
{
    const QString noteText = leadingBlanksRemoved(txt->text());
    if (noteText.isEmpty())
        return;
    QString folder = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    QFileDialog dialog(this, tr("Melodiyi kaydet"), folder);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({tr("Ses dosyaları (*.wav *.flac *.ogg)"), tr("Tüm dosyalar (*)")});
    dialog.setDefaultSuffix(QStringLiteral("wav"));
    dialog.selectFile(QDir(folder).filePath(proposedFileName(captionTitle())));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString file = dialog.selectedFiles().constFirst();
    const std::string codes = EncodeNotes(noteText.toStdString());
    const double seconds = double(notica::melodyTicks(codes)) * notica::secondsPerTick;
    // One connection a save, so that each report names its own melody's length.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(saver, &MelodySaver::finished, this,
                          [this, file, seconds, connection](const QString& saved, const SaveResult& result) {
                              if (saved != file)
                                  return;
                              disconnect(*connection);
                              reportSave(saved, result, seconds);
                          });
    saver->save(QFile::decodeName(QByteArray::fromStdString(inProgramFolder("notica"))), codes, file);
}

void fnotica::reportSave(const QString& file, const SaveResult& result, double seconds)
{
    const QString shownFile = QDir::toNativeSeparators(file);
    switch (result.kind) {
    case SaveResult::Kind::Saved: {
        // The length in the window's own way of writing numbers.
        const QLocale locale(tr("tr_TR", "the locale of the window's numbers"));
        shower->showInformation(this, defaultCaption,
                                tr("Melodi %1 dosyasına kaydedildi (%2 saniye).")
                                    .arg(shownFile, locale.toString(seconds, 'f', 1)));
        return;
    }
    case SaveResult::Kind::NotStarted:
        shower->showError(this, defaultCaption,
                          playerNotStarted(QFile::decodeName(QByteArray::fromStdString(inProgramFolder("notica"))),
                                           result.detail));
        return;
    case SaveResult::Kind::Failed:
        shower->showError(this, defaultCaption, tr("Melodi %1 dosyasına kaydedilemedi: %2").arg(shownFile, result.detail));
        return;
    }
}

void fnotica::showGuide()
{
    if (!guide) {
        guide = new QDialog(this);
        guide->setObjectName(QStringLiteral("guide"));
        guide->setWindowTitle(tr("Nota yazımı"));
        auto* text = new QLabel(
            tr("Notaları harflerle yazın:\n"
               "c d e f g a b: C'den B'ye notalar (do re mi fa sol la si; a ile b, g'nin üstündedir).\n"
               "Küçük harf kısa notadır (0,28 s), büyük harf uzun notadır (0,68 s): c C.\n"
               "# önündeki notayı uzatır (0,17 s daha; diyez değildir): #c.\n"
               "+ önündeki notayı bir oktav tiz çalar: +c.\n"
               "p sustur (0,45 s).\n"
               "Boşluklar hiçbir şeyi değiştirmez.\n"
               "Kutu en çok 100 karakter alır.\n"
               "Örnek: cdefgab+c (gam) ya da ccggaaG ffeeddC"),
            guide);
        text->setObjectName(QStringLiteral("guideText"));
        text->setTextFormat(Qt::PlainText);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, guide);
        connect(buttons, &QDialogButtonBox::rejected, guide, &QDialog::reject);
        auto* layout = new QVBoxLayout(guide);
        layout->addWidget(text);
        layout->addWidget(buttons);
        guide->setAccessibleName(guide->windowTitle());
    }
    guide->show();
    guide->raise();
    guide->activateWindow();
}

void fnotica::Command2_Click()
{
    // Emptied as the user would (Ctrl+Z brings the text back).
    txt->selectAll();
    txt->del();
    sarkilar->setCurrentIndex(-1);
}

void fnotica::sarkilar_Click()
{
    const int index = sarkilar->currentIndex();
    if (index < 0) {
        setCaption(defaultCaption);
        return;
    }
    // The box's limit first, then the filter's cut. The note text replaces what the box held as an
    // edit would, so Ctrl+Z brings back what was typed before.
    QString boxed = QString::fromUtf8(songNotes[std::size_t(index)]).left(txtMaxLength);
    const int kept = notica::keptLength(utf16(boxed));
    if (kept >= 0)
        boxed.truncate(kept);
    txt->selectAll();
    txt->insert(boxed);
    txt->setCursorPosition(kept >= 0 ? kept : 0);  // at the cut, or where the beginning of the song shows
    setCaption(sarkilar->itemText(index));
}

void fnotica::txt_Change()
{
    const QString text = txt->text();
    const int kept = notica::keptLength(utf16(text));
    if (kept < 0)
        return;
    txt->setText(text.left(kept));  // raises txt_Change once more, which finds nothing to cut
    txt->setCursorPosition(kept);
}

bool fnotica::event(QEvent* event)
{
    // The focus frame shows from the first paint, as after Tab, so that the keyboard's user sees
    // where typing goes. Showing the window has just cleared it.
    if (event->type() == QEvent::Show && !event->spontaneous())
        setAttribute(Qt::WA_KeyboardFocusChange);
    const bool handled = QWidget::event(event);
    // A native window made afresh gets Qt's stand-in for an empty caption.
    if ((event->type() == QEvent::WinIdChange || event->type() == QEvent::Show) && windowTitle().isEmpty())
        clearNativeTitle(*this);
    return handled;
}

bool fnotica::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !isEnter(*static_cast<QKeyEvent*>(event)))
        return QWidget::eventFilter(watched, event);
    if (static_cast<QKeyEvent*>(event)->isAutoRepeat())
        return true;
    if (watched == txt)
        Command1_Click();
    else if (auto* button = qobject_cast<QPushButton*>(watched))
        button->click();
    return true;
}

void fnotica::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}
