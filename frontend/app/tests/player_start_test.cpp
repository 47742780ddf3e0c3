// "Dinle": the argument vector handed to the launcher, the report of a failed start, and the real
// detached start of a stand-in player (through a stand-in terminal emulator, or directly).

#include "interface_language.h"
#include "window_fixture.h"

#include <QElapsedTimer>

#include <functional>

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using PlayerStartTest = WindowTest;

TEST_F(PlayerStartTest, DinleHandsThePlayerTheCodesAsOneArgument)
{
    open(nullptr, nullptr, "/opt/no tica");
    struct Case {
        QString text;
        std::vector<std::vector<std::string>> starts;  // the arguments of each start, none for no start
    };
    const Case cases[] = {
        {"  cde", {{"314151"}}},
        {"cde  ", {{"314151"}}},
        {"#", {{""}}},  // no note: the player still starts, with one empty argument
        {"   ", {}},
        {"", {}},
        {"  #+ ", {{""}}},
    };
    for (const Case& c : cases) {
        record->launches.clear();
        controls->txt->setText(c.text);
        QTest::mouseClick(controls->Command1, Qt::LeftButton);
        ASSERT_EQ(record->launches.size(), c.starts.size()) << c.text.toStdString();
        for (std::size_t i = 0; i < c.starts.size(); ++i) {
            EXPECT_EQ(record->launches[i].program, "/opt/no tica/notica");
            EXPECT_EQ(record->launches[i].arguments, c.starts[i]) << c.text.toStdString();
            EXPECT_EQ(record->launches[i].title, "Zenvar_Notica");  // the caption while no song is chosen
        }
        EXPECT_EQ(controls->txt->text(), c.text);  // the window stays as it was
    }
    EXPECT_TRUE(record->messages.empty());
}

TEST_F(PlayerStartTest, EveryPressStartsOneMoreAndTheWindowStaysAsItWas)
{
    open(threeSongs, nullptr, "/");
    controls->sarkilar->setCurrentIndex(1);
    controls->Command1->setFocus();
    QTest::mouseClick(controls->Command1, Qt::LeftButton);
    QTest::keyClick(controls->Command1, Qt::Key_Space);  // pressed by the keyboard
    ASSERT_EQ(record->launches.size(), 2u);
    for (const LaunchCall& call : record->launches) {
        EXPECT_EQ(call.program, "/notica");
        EXPECT_EQ(call.arguments, std::vector<std::string>{"3131717111117561615151414135"});
        EXPECT_EQ(call.title, "Short tune");
    }
    EXPECT_EQ(controls->txt->text(), "ccggaaG ffeeddC");
    EXPECT_EQ(controls->sarkilar->currentIndex(), 1);
    EXPECT_EQ(shownCaption(), "Short tune");
}

// The Turkish sentences of a failed start, as the window shows them.
QString playerNotStarted(const QString& player, const QString& reason)
{
    return QString::fromUtf8("Çalıcı ") + player + QString::fromUtf8(" başlatılamadı (") + reason
           + QString::fromUtf8("): notica dosyasının zenvar_notica ile aynı klasörde bulunduğunu ve "
                               "çalıştırılabilir olduğunu denetleyin.");
}

QString terminalNotStarted(const QString& terminal, const QString& reason)
{
    return QString::fromUtf8("Çalıcının terminali ") + terminal + QString::fromUtf8(" başlatılamadı (") + reason
           + QString::fromUtf8("): x-terminal-emulator'ın çalıştığını denetleyin (Debian'da: "
                               "update-alternatives --config x-terminal-emulator).");
}

// One sentence naming what failed, the system's reason as it is and what to check; in English under
// an English locale. The window stays as it was.
TEST_F(PlayerStartTest, AFailedStartIsOneSentenceInTheWindowsLanguage)
{
    struct Case {
        InterfaceLanguage language;
        StartFailure failure;
        QString text;
    };
    const Case cases[] = {
        {InterfaceLanguage::Turkish, {"/opt/notica/notica", "Permission denied"},
         playerNotStarted("/opt/notica/notica", "Permission denied")},
        {InterfaceLanguage::Turkish, {"/usr/bin/x-terminal-emulator", "exec: Exec format error"},
         terminalNotStarted("/usr/bin/x-terminal-emulator", "exec: Exec format error")},
        {InterfaceLanguage::English, {"/opt/notica/notica", "Permission denied"},
         "The player /opt/notica/notica could not be started (Permission denied): check that the file notica lies "
         "in the same folder as zenvar_notica and can be run."},
        {InterfaceLanguage::English, {"/usr/bin/x-terminal-emulator", "exec: Exec format error"},
         "The player's terminal /usr/bin/x-terminal-emulator could not be started (exec: Exec format error): check "
         "that x-terminal-emulator works (on Debian: update-alternatives --config x-terminal-emulator)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const InterfaceTranslation translation(c.language);
        record->messages.clear();
        record->launchFailure = c.failure;
        open(threeSongs, nullptr, "/opt/notica");
        controls->sarkilar->setCurrentIndex(0);
        QTest::mouseClick(controls->Command1, Qt::LeftButton);
        ASSERT_EQ(record->messages.size(), 1u);
        EXPECT_EQ(record->messages[0].first, "Zenvar_Notica");
        EXPECT_EQ(record->messages[0].second, c.text);
        EXPECT_EQ(controls->txt->text(), "cdefgab+c");
        EXPECT_EQ(shownCaption(), "Scale");
        EXPECT_TRUE(controls->Command1->isEnabled());
        window.reset();
    }
}

// --- The real start ---

void writeScript(const QString& path, const QByteArray& body, const QByteArray& interpreter = "/bin/sh")
{
    writeFile(path, "#!" + interpreter + "\n" + body);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
}

// A stand-in player: writes its argument count, its arguments in brackets, what its stdin is, its
// /proc stat line and whether it was asked to hold its window on an error to "record" beside itself
// (renamed into place, so a reader never sees half of it).
const QByteArray standInPlayer =
    "dir=${0%/*}\n"
    "{\n"
    "  printf '%s\\n' \"$#\"\n"
    "  for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
    "  /usr/bin/readlink /proc/$$/fd/0\n"
    "  read -r stat < /proc/$$/stat; printf '%s\\n' \"$stat\"\n"
    "  printf 'hold=%s\\n' \"${NOTICA_HOLD_ON_ERROR-unset}\"\n"
    "} > \"$dir/record.part\"\n"
    "/usr/bin/mv \"$dir/record.part\" \"$dir/record\"\n";

// A stand-in terminal emulator: notes its arguments, then runs what follows its "-T title -e".
const QByteArray standInTerminal =
    "dir=${0%/*}\n"
    "printf '[%s]\\n' \"$@\" > \"$dir/terminal.part\"\n"
    "/usr/bin/mv \"$dir/terminal.part\" \"$dir/terminal\"\n"
    "[ \"$1\" = -T ] && [ \"$3\" = -e ] || exit 1\n"
    "shift 3\n"
    "exec \"$@\"\n";

QStringList waitForLines(const QString& path)
{
    QElapsedTimer clock;
    clock.start();
    while (!QFile::exists(path) && clock.elapsed() < 10000)
        QTest::qWait(10);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// The session id in a /proc/<pid>/stat line, and the pid.
std::pair<long, long> pidAndSession(const QString& statLine)
{
    const QStringList after = statLine.mid(statLine.lastIndexOf(')') + 2).split(' ');
    return {statLine.section(' ', 0, 0).toLong(), after.value(3).toLong()};
}

enum class Terminal { StandIn, None };

const char* terminalName(Terminal terminal)
{
    return terminal == Terminal::StandIn ? "ThroughTerminal" : "NoTerminal";
}

void PrintTo(Terminal terminal, std::ostream* out)
{
    *out << terminalName(terminal);
}

class RealStartTest : public WindowTest, public testing::WithParamInterface<Terminal> {};

TEST_P(RealStartTest, PlayerInAStrangeFolderGetsExactlyItsArgumentsDetached)
{
    // Blanks, quotes, "$", ";" and a newline: a shell would run "touch" here.
    const QString strange = folder.filePath(QStringLiteral("pro gram 'q\" $(touch pwned);\nx"));
    const QString terminals = folder.filePath(QStringLiteral("terminals"));
    ASSERT_TRUE(QDir().mkpath(strange));
    ASSERT_TRUE(QDir().mkpath(terminals));
    writeScript(strange + "/notica", standInPlayer);
    if (GetParam() == Terminal::StandIn)
        writeScript(terminals + "/x-terminal-emulator", standInTerminal);

    // The terminal window is named after the caption: the chosen song's title, elided past 200
    // characters, one argument however it is written.
    const QString longTitle = "$(touch pwned) " + QString(300, QChar(0x15E));
    const std::string book = "-" + longTitle.toStdString() + "\n  cde\n";
    const std::string folderBytes = QFile::encodeName(strange).toStdString();
    testing::internal::CaptureStderr();
    open(book.c_str(), std::make_unique<TerminalPlayerLauncher>(QFile::encodeName(terminals).toStdString()),
         folderBytes);
    controls->sarkilar->setCurrentIndex(0);
    QTest::mouseClick(controls->Command1, Qt::LeftButton);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(record->messages.empty());
    EXPECT_TRUE(errors.empty()) << errors;

    const QStringList lines = waitForLines(strange + "/record");
    ASSERT_EQ(lines.size(), 5) << lines.join('|').toStdString();
    EXPECT_EQ(lines[0], "1");
    EXPECT_EQ(lines[1], "[314151]");
    EXPECT_EQ(lines[2], "/dev/null");
    // Qt's detached start makes the session in the starting child, so the player is in a session
    // apart from ours (no terminal of ours can hang it up) without leading it.
    const auto [pid, session] = pidAndSession(lines[3]);
    EXPECT_NE(session, long(::getsid(0)));
    EXPECT_NE(session, 0);
    EXPECT_NE(pid, long(::getpid()));
    // Only a terminal window would close before its error line could be read.
    EXPECT_EQ(lines[4], GetParam() == Terminal::StandIn ? "hold=1" : "hold=unset");

    if (GetParam() == Terminal::StandIn) {
        const QStringList terminalLines = waitForLines(terminals + "/terminal");
        const QString shownTitle = longTitle.left(199) + QChar(0x2026);
        EXPECT_EQ(terminalLines, (QStringList{"[-T]", "[" + shownTitle + "]", "[-e]",
                                              "[" + strange.section('\n', 0, 0), "x/notica]", "[314151]"}));
    }
    EXPECT_FALSE(QFile::exists(folder.filePath("pwned")));
    EXPECT_FALSE(QFile::exists(QDir::current().filePath("pwned")));

    // Nothing is left for us to reap: the starter has been reaped, the player was never our child.
    int status = 0;
    const pid_t reaped = ::waitpid(-1, &status, WNOHANG);
    const int error = errno;
    EXPECT_EQ(reaped, -1);
    EXPECT_EQ(error, ECHILD);
}

INSTANTIATE_TEST_SUITE_P(Terminals, RealStartTest, testing::Values(Terminal::StandIn, Terminal::None),
                         [](const testing::TestParamInfo<Terminal>& info) { return std::string(terminalName(info.param)); });

// A terminal emulator that is there but cannot start is a failure to report: the player started
// without it would have no keys and no window for its messages.
TEST_F(PlayerStartTest, ATerminalThatCannotStartIsReportedAndNotBypassed)
{
    const QString programs = folder.filePath(QStringLiteral("programs"));
    const QString terminals = folder.filePath(QStringLiteral("terminals"));
    ASSERT_TRUE(QDir().mkpath(programs));
    ASSERT_TRUE(QDir().mkpath(terminals));
    writeScript(programs + "/notica", standInPlayer);
    const std::string player = QFile::encodeName(programs + "/notica").toStdString();
    const std::string terminal = QFile::encodeName(terminals + "/x-terminal-emulator").toStdString();
    TerminalPlayerLauncher launcher(QFile::encodeName(terminals).toStdString());

    writeScript(terminals + "/x-terminal-emulator", standInTerminal);
    EXPECT_EQ(launcher.start(player, {"11"}, {std::string(200000, 't'), std::nullopt}),
              (StartFailure{terminal, "execv: Argument list too long"}));

    // Executable, but its interpreter is missing; seen through the window this time.
    writeScript(terminals + "/x-terminal-emulator", "", "/nonexistent/sh");
    open(nullptr, std::make_unique<TerminalPlayerLauncher>(QFile::encodeName(terminals).toStdString()),
         QFile::encodeName(programs).toStdString());
    controls->txt->setText("cde");
    QTest::mouseClick(controls->Command1, Qt::LeftButton);
    ASSERT_EQ(record->messages.size(), 1u);
    EXPECT_EQ(record->messages[0].second,
              terminalNotStarted(terminals + "/x-terminal-emulator", "execv: No such file or directory"));
    QTest::qWait(300);
    EXPECT_FALSE(QFile::exists(programs + "/record"));
}

TEST_F(PlayerStartTest, HashAloneReachesTheRealPlayerAsOneEmptyArgument)
{
    const QString programs = folder.filePath(QStringLiteral("programs"));
    ASSERT_TRUE(QDir().mkpath(programs));
    writeScript(programs + "/notica", standInPlayer);
    const std::string programsBytes = QFile::encodeName(programs).toStdString();
    open(nullptr, std::make_unique<TerminalPlayerLauncher>(programsBytes), programsBytes);
    controls->txt->setText("#");
    QTest::mouseClick(controls->Command1, Qt::LeftButton);
    const QStringList lines = waitForLines(programs + "/record");
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], "1");
    EXPECT_EQ(lines[1], "[]");
}

TEST_F(PlayerStartTest, AMissingOrUnusablePlayerIsReportedAndNothingStarts)
{
    const QString programs = folder.filePath(QStringLiteral("programs"));
    ASSERT_TRUE(QDir().mkpath(programs));
    const std::string programsBytes = QFile::encodeName(programs).toStdString();
    open(nullptr, std::make_unique<TerminalPlayerLauncher>(programsBytes), programsBytes);
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* reason;
    };
    const QString player = programs + "/notica";
    const Case cases[] = {
        {"missing", [] {}, "No such file or directory"},
        {"not executable", [&] { writeFile(player, "#!/bin/sh\n"); }, "Permission denied"},
        {"a folder", [&] { QFile::remove(player); QDir().mkpath(player); }, "Is a directory"},
    };
    for (const Case& c : cases) {
        c.prepare();
        record->messages.clear();
        controls->txt->setText("cde");
        QTest::mouseClick(controls->Command1, Qt::LeftButton);
        ASSERT_EQ(record->messages.size(), 1u) << c.what;
        EXPECT_EQ(record->messages[0].first, "Zenvar_Notica");
        EXPECT_EQ(record->messages[0].second, playerNotStarted(player, c.reason)) << c.what;
        EXPECT_EQ(controls->txt->text(), "cde");
    }
}

TEST(StartDetachedProgram, ReportsAProgramThatCannotBeExecuted)
{
    EXPECT_EQ(startDetachedProgram({"/nonexistent/notica", "11"}), "execv: No such file or directory");
    EXPECT_EQ(startDetachedProgram({"/etc/passwd"}), "execv: Permission denied");
    EXPECT_EQ(startDetachedProgram({}), "no program given");
    EXPECT_EQ(startDetachedProgram({"/bin/true", "a\xFF" "b"}),
              "the path or argument a\xFF" "b is not valid in the system's character encoding");
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);  // the starter has been reaped
}

TEST(SearchPath, FindsTheFirstExecutableAndSkipsTheRest)
{
    QTemporaryDir root;
    const QString first = root.filePath("first"), second = root.filePath("second");
    QDir().mkpath(first);
    QDir().mkpath(second);
    writeFile(first + "/x-terminal-emulator", "not executable");
    writeScript(second + "/x-terminal-emulator", "");
    const std::string path = QFile::encodeName(first + ":" + second).toStdString();
    EXPECT_EQ(findOnSearchPath("x-terminal-emulator", path), QFile::encodeName(second).toStdString() + "/x-terminal-emulator");
    EXPECT_EQ(findOnSearchPath("x-terminal-emulator", QFile::encodeName(first).toStdString()), "");
    EXPECT_EQ(findOnSearchPath("x-terminal-emulator", ""), findOnSearchPath("x-terminal-emulator", "."));
}

}  // namespace
