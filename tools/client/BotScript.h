#pragma once
// The commands halden-bot takes from its standard input or a script file, one per line:
//   say <text>, cmd <name> [args], event <name> [values...], move <x> <y> <z>, dim <n>, quit,
//   wait <ms>, expect <regex>
// Blank lines and lines starting with # are skipped.

#include "BotSession.h"

#include <chrono>
#include <deque>
#include <optional>
#include <memory>
#include <regex.h>
#include <string>

namespace Corvane3D::Bots {

// A POSIX extended regular expression, searched for anywhere in a line.
class CPattern {
public:
    CPattern() = default;
    ~CPattern() { Release(); }
    CPattern(const CPattern&) = delete;
    CPattern& operator=(const CPattern&) = delete;

    // False with the compiler's message for a bad expression (the previous one is gone).
    bool Compile(const std::string& text, std::string& error);
    bool Search(const std::string& line) const;

private:
    void Release();

    regex_t m_compiled{};
    bool m_valid = false;
};

// Lines the bot printed that no `expect` has consumed yet.
class CLineLog {
public:
    void Add(const std::string& line) { m_lines.push_back(line); }
    // Drops every line up to and including the first match; true when one matched.
    bool Consume(const CPattern& pattern);

private:
    std::deque<std::string> m_lines;
};

class CBotScript {
public:
    using tClock = std::chrono::steady_clock;

    enum class eStep {
        // The line is done; take the next one.
        NEXT,
        // The line waits (for a time, a line or the join); call Step again later.
        WAITING,
        // The bot should leave.
        QUIT,
        // The line failed; the script stops with an error.
        FAILED,
    };

    CBotScript(CBotSession& session, CLineLog& log, std::chrono::milliseconds expectTimeout)
        : m_session(session), m_log(log), m_expectTimeout(expectTimeout)
    {
    }

    // Runs one line (or continues the line that waits). `error` is set on FAILED.
    eStep Step(const std::string& line, std::string& error);
    // The line in progress is waiting.
    bool IsWaiting() const { return m_deadline.has_value(); }

private:
    eStep Begin(const std::string& line, std::string& error);
    eStep Continue(std::string& error);

    CBotSession& m_session;
    CLineLog& m_log;
    std::chrono::milliseconds m_expectTimeout;
    // The waiting line's state.
    std::optional<tClock::time_point> m_deadline;
    enum class eWait { TIME, EXPECT, JOIN } m_wait = eWait::TIME;
    CPattern m_pattern;
    std::string m_patternText;
    std::string m_pendingLine;
};

} // namespace Corvane3D::Bots
