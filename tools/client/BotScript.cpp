/*
 * Runs a bot script one line at a time, driven by repeated calls to Step. Begin parses a line's
 * first word: `wait`, `expect` and a line issued before the bot has joined all set a deadline and
 * return WAITING. While a deadline is set, every Step goes to Continue, which ignores the new line
 * and checks the clock, the printed-line log or the session state. CPattern wraps POSIX
 * regcomp/regexec for `expect`, and CLineLog holds the printed lines those patterns consume.
 */
#include "BotScript.h"

#include <charconv>

namespace Corvane3D::Bots {

namespace {

// The first word of a line and the rest, with the spaces between them removed.
std::pair<std::string, std::string> SplitCommand(const std::string& line)
{
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos)
        return {};
    size_t end = line.find_first_of(" \t", start);
    if (end == std::string::npos)
        return {line.substr(start), ""};
    size_t rest = line.find_first_not_of(" \t", end);
    return {line.substr(start, end - start), rest == std::string::npos ? "" : line.substr(rest)};
}

// The whole text must be one float: "1.5" passes, while "1.5x" and "" fail because from_chars
// stops early or reports an error.
bool ParseReal(const std::string& text, float& value)
{
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// The time the bot waits to be joined before a line that needs it fails.
constexpr std::chrono::seconds JOIN_TIMEOUT{15};

} // namespace

void CPattern::Release()
{
    // regfree runs only on a compiled expression, so Release can run twice or before any Compile.
    if (m_valid)
        regfree(&m_compiled);
    m_valid = false;
}

bool CPattern::Compile(const std::string& text, std::string& error)
{
    // The old expression is freed first, so after a failed compile m_valid stays false and Search
    // answers false for every line.
    Release();
    // REG_NOSUB asks only whether a match exists, which is why Search passes no match array.
    const int result = regcomp(&m_compiled, text.c_str(), REG_EXTENDED | REG_NOSUB);
    if (result != 0) {
        char message[256];
        regerror(result, &m_compiled, message, sizeof(message));
        error = message;
        return false;
    }
    m_valid = true;
    return true;
}

bool CPattern::Search(const std::string& line) const
{
    return m_valid && regexec(&m_compiled, line.c_str(), 0, nullptr, 0) == 0;
}

bool CLineLog::Consume(const CPattern& pattern)
{
    for (size_t index = 0; index < m_lines.size(); ++index) {
        if (pattern.Search(m_lines[index])) {
            // Erases index+1 lines: with lines [a, b, c] and a match on b, a and b go and c stays
            // for the next expect.
            m_lines.erase(m_lines.begin(), m_lines.begin() + std::ptrdiff_t(index + 1));
            return true;
        }
    }
    return false;
}

CBotScript::eStep CBotScript::Step(const std::string& line, std::string& error)
{
    // A waiting line takes priority; the line passed in is not looked at until the wait ends.
    if (m_deadline)
        return Continue(error);
    return Begin(line, error);
}

CBotScript::eStep CBotScript::Begin(const std::string& line, std::string& error)
{
    auto [command, rest] = SplitCommand(line);
    if (command.empty() || command[0] == '#')
        return eStep::NEXT;

    if (command == "wait") {
        int milliseconds = -1;
        // The whole rest must be a non-negative int, so "wait 10ms", "wait -1" and a bare "wait"
        // all fail.
        auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), milliseconds);
        if (ec != std::errc() || ptr != rest.data() + rest.size() || milliseconds < 0) {
            error = "wait takes a number of milliseconds";
            return eStep::FAILED;
        }
        m_wait = eWait::TIME;
        m_deadline = tClock::now() + std::chrono::milliseconds(milliseconds);
        // Continue runs at once, so "wait 0" finishes in this same call.
        return Continue(error);
    }
    if (command == "expect") {
        if (rest.empty()) {
            error = "expect takes a regular expression";
            return eStep::FAILED;
        }
        std::string message;
        if (!m_pattern.Compile(rest, message)) {
            error = "bad regular expression: " + rest + ": " + message;
            return eStep::FAILED;
        }
        m_patternText = rest;
        m_wait = eWait::EXPECT;
        // Checking the log straight away lets a line printed before the expect satisfy it.
        m_deadline = tClock::now() + m_expectTimeout;
        return Continue(error);
    }
    if (command == "quit")
        return eStep::QUIT;

    if (command != "say" && command != "cmd" && command != "event" && command != "move" && command != "dim") {
        error = "unknown command: " + command;
        return eStep::FAILED;
    }
    if (m_session.GetState() == eSessionState::DISCONNECTED) {
        error = "not connected";
        return eStep::FAILED;
    }
    // Lines that speak to the server wait until the bot has joined.
    if (m_session.GetState() != eSessionState::READY) {
        // The line is kept whole and replayed through Begin when the session becomes READY.
        m_pendingLine = line;
        m_wait = eWait::JOIN;
        m_deadline = tClock::now() + JOIN_TIMEOUT;
        return eStep::WAITING;
    }

    bool sent = false;
    if (command == "say") {
        sent = m_session.Say(rest);
    } else if (command == "cmd") {
        auto [name, arguments] = SplitCommand(rest);
        if (name.empty()) {
            error = "cmd takes a command name";
            return eStep::FAILED;
        }
        sent = m_session.Command(name, arguments);
    } else if (command == "event") {
        auto [name, values] = SplitCommand(rest);
        Strong<CArgumentArray> arguments = MakeStrong<CArgumentArray>();
        if (name.empty()) {
            error = "event takes an event name";
            return eStep::FAILED;
        }
        if (!ParseArguments(values, *arguments, error))
            return eStep::FAILED;
        sent = m_session.TriggerEvent(name, *arguments);
    } else if (command == "move") {
        std::vector<std::string> words;
        float xyz[3];
        // SplitWords honours quotes, so each coordinate may be quoted, but there must be exactly
        // three words.
        if (!SplitWords(rest, words, error) || words.size() != 3 || !ParseReal(words[0], xyz[0]) ||
            !ParseReal(words[1], xyz[1]) || !ParseReal(words[2], xyz[2])) {
            error = "move takes three numbers: x y z";
            return eStep::FAILED;
        }
        // The player id comes from the server's local-player message and returns to -1 when that
        // element is deleted.
        if (m_session.GetPlayerId() < 0) {
            error = "no player to move: the server has not spawned this bot";
            return eStep::FAILED;
        }
        sent = m_session.Move(CVector3D{xyz[0], xyz[1], xyz[2]});
    } else {
        // The client has no message for it: a dimension is the server's to set.
        error = "dim is not available: the server sets a player's dimension";
        return eStep::FAILED;
    }
    // Each send method answers false when the session is not READY, the body cannot be written, or
    // no peer is connected.
    if (!sent) {
        error = "cannot send: " + line;
        return eStep::FAILED;
    }
    return eStep::NEXT;
}

CBotScript::eStep CBotScript::Continue(std::string& error)
{
    // Computed once, so each branch below judges the same instant.
    const bool expired = tClock::now() >= *m_deadline;
    switch (m_wait) {
    case eWait::TIME:
        if (!expired)
            return eStep::WAITING;
        m_deadline.reset();
        return eStep::NEXT;
    case eWait::EXPECT:
        // A match wins even after the deadline, since the log is checked before expiry.
        if (m_log.Consume(m_pattern)) {
            m_deadline.reset();
            return eStep::NEXT;
        }
        if (!expired)
            return eStep::WAITING;
        m_deadline.reset();
        error = "expected a line matching: " + m_patternText;
        return eStep::FAILED;
    case eWait::JOIN:
        if (m_session.GetState() == eSessionState::READY) {
            m_deadline.reset();
            return Begin(m_pendingLine, error);
        }
        // A disconnect ends the wait at once instead of running out the 15 seconds.
        if (!expired && m_session.GetState() != eSessionState::DISCONNECTED)
            return eStep::WAITING;
        m_deadline.reset();
        error = "not joined: " + m_pendingLine;
        return eStep::FAILED;
    }
    // Reached only for an m_wait value outside the three cases.
    return eStep::FAILED;
}

} // namespace Corvane3D::Bots
