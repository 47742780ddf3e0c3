#include "basic_program.h"

#include "mml_notation.h"
#include "text_reader.h"

#include <map>
#include <optional>

namespace notica {

namespace {

using notation::isDigit;

constexpr std::size_t maxEvaluatedBytes = 16 * maxNotationBytes;
constexpr int maxIfDepth = 16;  // IFs within IFs read, so that the reading's own depth stays small
using notation::upperAscii;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

bool isNameStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isNameCharacter(char c)
{
    return isNameStart(c) || isDigit(c) || c == '.';
}

// Where `keyword` (either case) first stands in `text` outside string literals, or npos.
std::size_t findOutsideLiterals(std::string_view text, std::string_view keyword)
{
    bool inLiteral = false;
    for (std::size_t k = 0; k + keyword.size() <= text.size(); ++k) {
        if (text[k] == '"')
            inLiteral = !inLiteral;
        else if (!inLiteral && notation::equalsIgnoringCase(text.substr(k, keyword.size()), keyword))
            return k;
    }
    return std::string_view::npos;
}

// One statement of a line, its blanks around it left off.
class Statement {
public:
    explicit Statement(std::string_view text) : text_(text) { skipBlanks(); }

    bool atEnd() const { return pos_ >= text_.size(); }

    // Takes `keyword` (either case) when it stands next; as BASIC reads keywords, it may run on into
    // what follows ("PLAYA$").
    bool takeKeyword(std::string_view keyword)
    {
        if (text_.size() - pos_ < keyword.size()
            || !notation::equalsIgnoringCase(text_.substr(pos_, keyword.size()), keyword))
            return false;
        pos_ += keyword.size();
        skipBlanks();
        return true;
    }

    // A string variable's name, upper case ("A$"), or nothing (and nothing taken).
    std::optional<std::string> takeStringName()
    {
        std::size_t p = pos_;
        if (p >= text_.size() || !isNameStart(text_[p]))
            return std::nullopt;
        std::string name;
        while (p < text_.size() && isNameCharacter(text_[p]))
            name += upperAscii(text_[p++]);
        if (p >= text_.size() || text_[p] != '$')
            return std::nullopt;
        pos_ = p + 1;
        skipBlanks();
        return name + '$';
    }

    // What is left of the statement.
    std::string_view rest() const { return text_.substr(pos_); }

    bool take(char c)
    {
        if (atEnd() || text_[pos_] != c)
            return false;
        ++pos_;
        skipBlanks();
        return true;
    }

    // A string literal's text; it ends at its closing quote or the end of the statement.
    std::optional<std::string_view> takeLiteral()
    {
        if (atEnd() || text_[pos_] != '"')
            return std::nullopt;
        const std::size_t begin = pos_ + 1;
        std::size_t end = text_.find('"', begin);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
        if (end == std::string_view::npos)
            end = text_.size();
        skipBlanks();
        return text_.substr(begin, end - begin);
    }

private:
    void skipBlanks()
    {
        while (pos_ < text_.size() && isBlank(text_[pos_]))
            ++pos_;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

class ProgramReader {
public:
    ProgramReader(std::string_view text, Melody& melody, std::string& error, std::vector<std::string>& warnings)
        : text_(text), builder_(melody), error_(error), warnings_(warnings)
    {
    }

    bool read()
    {
        if (text_.size() > maxNotationBytes)
            return fail("the program is longer than 1 MiB");
        if (!text_.empty() && (text_[0] == '\xFF' || text_[0] == '\xFE'))
            return fail("a tokenised GW-BASIC program (binary); save it as text in GW-BASIC: SAVE \"NAME\",A");
        std::size_t lineStart = 0;
        std::size_t fileLine = 0;
        while (lineStart < text_.size()) {
            std::size_t lineEnd = text_.find('\n', lineStart);
            if (lineEnd == std::string_view::npos)
                lineEnd = text_.size();
            ++fileLine;
            if (!readLine(text_.substr(lineStart, lineEnd - lineStart), fileLine))
                return false;
            lineStart = lineEnd + 1;
        }
        if (!played_)
            return fail("no PLAY statement with a string to play");
        return true;
    }

private:
    bool fail(std::string_view message)
    {
        error_ = std::string(message);
        return false;
    }

    bool readLine(std::string_view line, std::size_t fileLine)
    {
        std::size_t p = 0;
        while (p < line.size() && isBlank(line[p]))
            ++p;
        const std::size_t numberEnd = notation::digitsEnd(line, p);
        lineName_ = "line " + (numberEnd > p ? std::string(line.substr(p, numberEnd - p)) : std::to_string(fileLine));
        p = numberEnd;
        // Statements end at a colon outside a literal; a quote mark outside one ends the line.
        while (p <= line.size()) {
            std::size_t end = p;
            bool inLiteral = false;
            while (end < line.size() && (inLiteral || (line[end] != ':' && line[end] != '\''))) {
                if (line[end] == '"')
                    inLiteral = !inLiteral;
                ++end;
            }
            Statement statement(line.substr(p, end - p));
            if (statement.takeKeyword("REM"))
                return true;
            if (!readStatement(statement))
                return false;
            if (end >= line.size() || line[end] == '\'')
                return true;
            p = end + 1;
        }
        return true;
    }

    // `depth`: the IFs around the statement, at most maxIfDepth (deeper ones are passed over).
    bool readStatement(Statement& statement, int depth = 0)
    {
        // IF ... THEN a ELSE b: both a and b, in the order in which they stand, as if run through once.
        if (Statement condition = statement; condition.takeKeyword("IF")) {
            if (depth == maxIfDepth)
                return true;
            const std::string_view rest = condition.rest();
            const std::size_t then = findOutsideLiterals(rest, "THEN");
            if (then == std::string_view::npos)
                return true;
            const std::string_view branches = rest.substr(then + 4);
            const std::size_t otherwise = findOutsideLiterals(branches, "ELSE");
            Statement first(branches.substr(0, otherwise));
            if (!readStatement(first, depth + 1))
                return false;
            if (otherwise == std::string_view::npos)
                return true;
            Statement second(branches.substr(otherwise + 4));
            return readStatement(second, depth + 1);
        }
        if (Statement otherwise = statement; otherwise.takeKeyword("ELSE")) {
            if (depth == maxIfDepth)
                return true;
            Statement branch(otherwise.rest());
            return readStatement(branch, depth + 1);
        }
        Statement assignment = statement;
        assignment.takeKeyword("LET");
        if (const auto name = assignment.takeStringName(); name && assignment.take('=')) {
            std::string value;
            if (!readExpression(assignment, value))
                return false;
            if (known_)
                variables_[*name] = std::move(value);
            else
                variables_.erase(*name);
            return true;
        }
        if (!statement.takeKeyword("PLAY"))
            return true;
        Statement trap = statement;
        if ((trap.takeKeyword("ON") || trap.takeKeyword("OFF") || trap.takeKeyword("STOP")) && trap.atEnd())
            return true;  // PLAY ON, OFF and STOP trap the music queue's events: nothing to play
        std::string value;
        if (!readExpression(statement, value))
            return false;
        if (!known_) {
            warnings_.push_back(lineName_ + ": PLAY passed over: its argument is not a string of the program");
            return true;
        }
        playedBytes_ += value.size();
        if (playedBytes_ > maxNotationBytes)
            return fail(lineName_ + ": the PLAY strings hold more than 1 MiB in all");
        std::string error;
        if (!readPlayString(value, settings_, builder_, error))
            return fail(lineName_ + ", PLAY string " + error);
        played_ = true;
        return true;
    }

    // term (+ term)*, a term a literal or a string variable; known_ says whether it was all of that.
    bool readExpression(Statement& statement, std::string& value)
    {
        known_ = true;
        do {
            if (const auto literal = statement.takeLiteral()) {
                value += *literal;
            } else if (const auto name = statement.takeStringName()) {
                const auto found = variables_.find(*name);
                if (found == variables_.end()) {
                    known_ = false;
                    return true;
                }
                value += found->second;
            } else {
                known_ = false;
                return true;
            }
            if (value.size() > maxNotationBytes)
                return fail(lineName_ + ": a string longer than 1 MiB");
            evaluatedBytes_ += value.size();
            if (evaluatedBytes_ > maxEvaluatedBytes)
                return fail(lineName_ + ": the program's strings come to more than 16 MiB in all");
        } while (statement.take('+'));
        known_ = statement.atEnd();
        return true;
    }

    std::string_view text_;
    MelodyBuilder builder_;
    std::string& error_;
    std::vector<std::string>& warnings_;
    std::map<std::string, std::string> variables_;
    PlaySettings settings_;
    std::string lineName_;
    std::size_t playedBytes_ = 0;
    std::size_t evaluatedBytes_ = 0;  // the strings worked out, so that copies cannot take hours
    bool known_ = true;
    bool played_ = false;
};

}  // namespace

bool parseBasicProgram(std::string_view text, Melody& melody, std::string& error, std::vector<std::string>& warnings)
{
    warnings.clear();
    {
        ProgramReader reader(text, melody, error, warnings);
        if (reader.read())
            return true;
    }
    melody = Melody();
    return false;
}

}  // namespace notica
