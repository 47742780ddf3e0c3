#include "fnotica.h"

#include "message_shower.h"
#include "native_title.h"
#include "notation.h"
#include "player_launcher.h"
#include "song_book.h"
#include "window_geometry.h"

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
    setFixedSize(pixels(clientArea).size());
    setWindowTitle(defaultCaption);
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
    sarkilar->setToolTip(QStringLiteral("Buradan Şarkı Seçin"));

    txt = new QLineEdit(this);
    txt->setObjectName(QStringLiteral("txt"));
    txt->setMaxLength(txtMaxLength);
    txt->setGeometry(pixels(txtPlace));
    txt->setToolTip(QStringLiteral("Notaları buraya yazın ve \"Dinle\" tuşuna basın"));

    Command2 = new QPushButton(QStringLiteral("Temizle"), this);
    Command2->setObjectName(QStringLiteral("Command2"));
    Command2->setGeometry(pixels(command2Place));

    Command1 = new QPushButton(QStringLiteral("Dinle"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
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
    QString hint = QStringLiteral("Şarkı seçin");
    if (load.state == notica::SongBookState::Missing)
        hint = QStringLiteral("notica.txt bulunamadı");
    else if (load.state == notica::SongBookState::Unreadable)
        hint = QStringLiteral("notica.txt okunamadı");
    else if (load.book.titles.empty())
        hint = QStringLiteral("notica.txt içinde şarkı yok");
    sarkilar->setPlaceholderText(hint);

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
    const std::string error = launcher->start(player, {codes}, title);
    if (!error.empty())
        shower->showError(this, defaultCaption,
                          QStringLiteral("Çalıcı başlatılamadı: %1\n%2")
                              .arg(QFile::decodeName(QByteArray::fromStdString(player)),
                                   QString::fromLocal8Bit(error)));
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
