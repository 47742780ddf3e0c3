/*
 * Starts the player detached, inside a terminal emulator when one is found. The launcher's start()
 * first checks the program itself, then looks for the emulator on the search path, builds the
 * argument vector and hands it to startDetachedProgram(). Failures travel as text: an empty reason
 * means success, and start() turns any other into a StartFailure. Paths and arguments stay byte
 * strings until QProcess needs them as QString.
 */
#include "player_launcher.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Follows links, so a link to a program passes. reason is written only when the result is false.
bool isExecutableFile(const std::string& path, std::string& reason)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    // Tested before access(), because directories usually carry the execute bit and would pass it.
    if (!S_ISREG(info.st_mode)) {
        reason = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        return false;
    }
    if (::access(path.c_str(), X_OK) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

// True when the file behind path's links is xterm or one of Debian's wrappers that pass xterm's
// options on.
bool isXterm(const std::string& path)
{
    // With an error code canonical() does not throw; a path that cannot be resolved counts as
    // another emulator, which gets only the title.
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    if (error)
        return false;
    const std::string name = target.filename().string();
    return name == "xterm" || name == "lxterm" || name == "uxterm" || name == "koi8rxterm";
}

QString fromBytes(const std::string& bytes)
{
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

}  // namespace

std::string findOnSearchPath(const std::string& name, const std::string& searchPath)
{
    std::string::size_type begin = 0;
    // Runs once more after the last colon, so "/a::/b" tries "/a", "." and "/b", and an empty
    // search path tries just ".". The reason for skipping a candidate is dropped.
    while (true) {
        const std::string::size_type end = searchPath.find(':', begin);
        std::string folder = searchPath.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (folder.empty())
            folder = ".";
        const std::string candidate = folder + '/' + name;
        std::string reason;
        if (isExecutableFile(candidate, reason))
            return candidate;
        if (end == std::string::npos)
            return {};
        begin = end + 1;
    }
}

std::vector<std::string> terminalCommand(const std::string& terminal, const std::string& program,
                                         const std::vector<std::string>& arguments, const TerminalWindow& window)
{
    std::vector<std::string> argv{terminal, "-T", window.title};
    if (isXterm(terminal)) {
        // A place with left 100, top 40 and fromBottom gives "64x3+100-40"; without a place the
        // geometry is only "64x3".
        std::string geometry = std::to_string(terminalColumns) + "x" + std::to_string(terminalRows);
        if (window.place) {
            geometry += (window.place->left < 0 ? "-" : "+") + std::to_string(std::abs(window.place->left));
            geometry += (window.place->fromBottom ? "-" : "+") + std::to_string(std::abs(window.place->top));
        }
        argv.insert(argv.end(), {"-geometry", geometry, "-bg", "black", "-fg", "white"});
    }
    // Must come after the emulator's own options: what follows -e is the command to run. Each
    // argument stays an element of its own, so spaces need no quoting.
    argv.push_back("-e");
    argv.push_back(program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

std::string startDetachedProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment)
{
    // Keeps argv.front() below valid.
    if (argv.empty())
        return "no program given";
    // QProcess takes text: bytes that are no text in the system's encoding would reach the program
    // changed, so they are refused rather than started as another path.
    for (const std::string& argument : argv)
        if (QFile::encodeName(fromBytes(argument)).toStdString() != argument)
            return "the path or argument " + argument + " is not valid in the system's character encoding";
    QProcess process;
    process.setProgram(fromBytes(argv.front()));
    QStringList arguments;
    for (std::size_t k = 1; k < argv.size(); ++k)
        arguments.append(fromBytes(argv[k]));
    process.setArguments(arguments);
    process.setWorkingDirectory(QDir::currentPath());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only the first '=' splits: "A=b=c" sets A to "b=c", and an entry without one sets that name
    // to an empty value. insert() replaces a value inherited under the same name.
    for (const std::string& entry : extraEnvironment) {
        const std::string::size_type equals = entry.find('=');
        environment.insert(fromBytes(entry.substr(0, equals)),
                           equals == std::string::npos ? QString() : fromBytes(entry.substr(equals + 1)));
    }
    process.setProcessEnvironment(environment);
    // Qt's static form would hand the player the window's own stdin.
    process.setStandardInputFile(QProcess::nullDevice());
    // The detached program runs on after process is destroyed at the end of this function.
    if (process.startDetached())
        return {};
    return process.errorString().toLocal8Bit().toStdString();
}

TerminalPlayerLauncher::TerminalPlayerLauncher(std::optional<std::string> searchPath)
    : searchPath(std::move(searchPath))
{
}

std::optional<StartFailure> TerminalPlayerLauncher::start(const std::string& program,
                                                          const std::vector<std::string>& arguments,
                                                          const TerminalWindow& window)
{
    // Checked up front because, with a terminal in between, startDetachedProgram() reports only
    // whether the terminal started; a missing player would go unnoticed here.
    std::string reason;
    if (!isExecutableFile(program, reason))
        return StartFailure{program, reason};

    // The constructor's search path wins over PATH, and PATH over this default. A PATH that is set
    // but empty is used as it is, so only the current directory is searched.
    std::string path = "/usr/local/bin:/usr/bin:/bin";  // where PATH is unset
    if (searchPath) {
        path = *searchPath;
    } else if (const char* environmentPath = std::getenv("PATH")) {
        path = environmentPath;
    }
    const std::string terminal = findOnSearchPath("x-terminal-emulator", path);
    // The direct start, kept when no terminal is found; otherwise the terminal's command replaces
    // it.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment;
    if (!terminal.empty()) {
        argv = terminalCommand(terminal, program, arguments, window);
        environment = {"NOTICA_HOLD_ON_ERROR=1"};
    }
    reason = startDetachedProgram(argv, environment);
    if (reason.empty())
        return std::nullopt;
    // Names what was to be executed: the terminal when one was found, else the player.
    return StartFailure{argv.front(), reason};
}
