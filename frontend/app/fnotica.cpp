#include "fnotica.h"

#include "message_shower.h"
#include "native_title.h"
#include "notation.h"
#include "player_launcher.h"
#include "song_book.h"
#include "window_geometry.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QSignalBlocker>
#include <QStringList>
#include <QStringListModel>

#include <climits>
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
    sarkilar = new QComboBox(this);
    sarkilar->setObjectName(QStringLiteral("sarkilar"));
    sarkilar->setEditable(false);
    // The list's size is fixed, so it never measures its titles.
    sarkilar->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    sarkilar->setMaxVisibleItems(sarkilarVisibleItems);
    sarkilar->setGeometry(pixels(sarkilarPlace));
    sarkilar->setToolTip(tr("Buradan Şarkı Seçin"));
    sarkilar->setAccessibleName(tr("Şarkı listesi"));
    sarkilar->view()->setAccessibleName(sarkilar->accessibleName());  // the list that drops down

    txt = new QLineEdit(this);
    txt->setObjectName(QStringLiteral("txt"));
    txt->setMaxLength(txtMaxLength);
    txt->setGeometry(pixels(txtPlace));
    txt->setToolTip(tr("Notaları buraya yazın ve \"Dinle\" tuşuna basın"));
    txt->setAccessibleName(tr("Notalar"));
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

    setTabOrder(Command1, txt);
    setTabOrder(txt, Command2);
    setTabOrder(Command2, sarkilar);
    Command1->setFocus();

    connect(txt, &QLineEdit::textChanged, this, &fnotica::txt_Change);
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

    QStringList titles;
    titles.reserve(qsizetype(load.book.titles.size()));
    for (std::size_t k = 0; k < load.book.titles.size(); ++k)
        titles.append(QString::fromUtf8(load.book.titles[k]));
    load.book.titles = {};  // the list holds its own copy
    songNotes = std::move(load.book.songNotes);
    // A list that cannot be edited selects its first item as soon as it has one; the book shows with
    // no song chosen, so the fill is not a selection.
    const QSignalBlocker blocker(sarkilar);
    sarkilar->setModel(new QStringListModel(titles, sarkilar));
    sarkilar->setCurrentIndex(-1);
}

void fnotica::Command1_Click()
{
    const QString noteText = leadingBlanksRemoved(txt->text());
    if (noteText.isEmpty())
        return;
    const std::string player = inProgramFolder("notica");
    const std::string codes = EncodeNotes(noteText.toStdString());
    const int song = sarkilar->currentIndex();
    const std::string title = notica::elidedText(
        (song < 0 ? defaultCaption : sarkilar->itemText(song)).toStdString(), terminalTitleMaxCharacters);
    const std::optional<StartFailure> failure = launcher->start(player, {codes}, title);
    if (!failure)
        return;
    // One sentence: what could not be started, the system's reason as it is, and what to check.
    const QString text =
        failure->program == player
            ? tr("Çalıcı %1 başlatılamadı (%2): notica dosyasının zenvar_notica ile aynı klasörde "
                 "bulunduğunu ve çalıştırılabilir olduğunu denetleyin.")
            : tr("Çalıcının terminali %1 başlatılamadı (%2): x-terminal-emulator'ın çalıştığını denetleyin "
                 "(Debian'da: update-alternatives --config x-terminal-emulator).");
    shower->showError(this, defaultCaption,
                      text.arg(QFile::decodeName(QByteArray::fromStdString(failure->program)),
                               QString::fromLocal8Bit(failure->reason)));
}

void fnotica::Command2_Click()
{
    txt->setText(QString());
    sarkilar->setCurrentIndex(-1);
}

void fnotica::sarkilar_Click()
{
    const int index = sarkilar->currentIndex();
    if (index < 0) {
        setCaption(defaultCaption);
        return;
    }
    const QString notes = QString::fromUtf8(songNotes[std::size_t(index)]);
    const QString boxed = notes.left(txtMaxLength);
    const bool filterCuts = notica::keptLength(std::u16string_view(QStringView(boxed).utf16(), std::size_t(boxed.size()))) >= 0;
    txt->setText(notes);
    if (!filterCuts)
        txt->setCursorPosition(0);  // the beginning of the song shows
    setCaption(sarkilar->itemText(index));
}

void fnotica::txt_Change()
{
    const QString text = txt->text();
    const int kept = notica::keptLength(std::u16string_view(QStringView(text).utf16(), std::size_t(text.size())));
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
