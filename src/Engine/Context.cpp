/*
 * Routes formatted log messages to a file log, an optional coloured console stream and registered
 * listeners. Context::WriteLine serialises all output under a recursive mutex, and CFileLog takes
 * its own mutex inside that one. Each file line gets an optional strftime stamp, a level tag and
 * CRLF, and is flushed at once. Listeners may be added or removed during a dispatch: a removed one
 * is left as a null entry, which is erased when the dispatch ends. OpenLogFile expands a time
 * pattern into a path, opens or creates that file through the file system and starts the file log
 * on it.
 */
#include "Engine/Context.h"

#include "Engine/FileSystem.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>

namespace Corvane3D {

GlobalRecord GGlobal;

namespace {

constexpr const char* kRule = "------------------------------------------------------------";
constexpr const char* kConsoleReset = "\033[0;0m";

} // namespace

const char* GetLogTag(int level)
{
    static const char* const tags[] = {"", "[VERBOSE] ", "[DEBUG]   ", "[INFO]    ",
                                       "[WARN]    ", "[ERROR]   ", "[CRITICAL]"};
    // Levels from outside (the listing service) may be anything; never index past the table.
    if (level < 0 || level > LOG_CRITICAL)
        return "";
    return tags[level];
}

// ANSI escape codes for the console: bold yellow for warnings, bold red for errors, white on red
// for critical, and bold green for every other level.
const char* GetLogColour(int level)
{
    switch (level) {
    case LOG_WARN: return "\033[33;1m";
    case LOG_ERROR: return "\033[31;1m";
    case LOG_CRITICAL: return "\033[37;41m";
    default: return "\033[32;1m";
    }
}

CFileLog::~CFileLog()
{
    Close();
}

void CFileLog::SetTimeStampFormat(const char* format)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // A null format is stored as empty, which turns time stamps off in WriteLineLocked.
    m_timeStampFormat.assign(format ? format : "");
    if (m_timeStampFormat.size() > MaxTimeStampFormat)
        m_timeStampFormat.resize(MaxTimeStampFormat);
}

std::string CFileLog::GetTimeStampFormat() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_timeStampFormat;
}

bool CFileLog::IsOpen() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_stream != nullptr;
}

void CFileLog::Open(Stream* stream)
{
    if (!stream)
        return;
    std::lock_guard<std::mutex> guard(m_mutex);
    m_stream = stream;
    // Seeking to the end makes later lines add to what the stream already holds instead of
    // overwriting it from the start.
    m_stream->Seek(0, SEEK_ORIGIN_END);
    // The banner goes out under one hold of the lock, so no other thread's line lands inside it.
    WriteBannerLocked("--------------------- Logging Started ----------------------");
    WriteLineLocked(LOG_NONE, "Corvane 1.2.0");
    WriteLineLocked(LOG_NONE, "Platform: Linux");
    utsname name{};
    std::string system = "Linux unknown";
    if (uname(&name) == 0)
        system = std::string(name.sysname) + ' ' + name.machine;
    WriteLineLocked(LOG_NONE, system.c_str());
    WriteLineLocked(LOG_NONE, kRule);
}

void CFileLog::WriteBannerLocked(const char* title)
{
    WriteLineLocked(LOG_NONE, kRule);
    WriteLineLocked(LOG_NONE, title);
    WriteLineLocked(LOG_NONE, kRule);
}

void CFileLog::Close()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_stream)
        return;
    WriteBannerLocked("---------------------- Logging Ended -----------------------");
    m_stream->Flush();
    m_stream = nullptr;
}

// Text longer than the 4095 characters the buffer holds is cut off. The line goes only to the file
// log, with no level tag, and never to the console or listeners.
void CFileLog::Print(const char* format, ...)
{
    char buffer[4096];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    WriteToLog(LOG_NONE, buffer);
}

void CFileLog::WriteToLog(int level, const char* text)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    WriteLineLocked(level, text);
}

// Callers must hold m_mutex. With no open stream the line is dropped.
void CFileLog::WriteLineLocked(int level, const char* text)
{
    if (!m_stream)
        return;
    // One buffer per line, so the line reaches the file in one write.
    std::string line;
    if (!m_timeStampFormat.empty()) {
        char stamp[512];
        const time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        // strftime returns 0 when the stamp does not fit in 512 bytes, which leaves an empty stamp
        // written as "<> ".
        const size_t n = strftime(stamp, sizeof stamp, m_timeStampFormat.c_str(), &local);
        line += '<';
        line.append(stamp, n);
        line += "> ";
    }
    if (level > 0)
        line += GetLogTag(level);
    line += text ? text : "";
    line += "\r\n";
    m_stream->Write(line.data(), line.size());
    // A tailer sees each line at once, and a crash loses nothing already logged.
    m_stream->Flush();
}

void SayV(int level, const char* format, va_list arguments)
{
    if (Context* context = GetContext())
        context->LogMessageV(level, format, arguments);
}

// When GetContext returns no context, the message is dropped.
void Say(int level, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    SayV(level, format, arguments);
    va_end(arguments);
}

void Logger::Log(int level, const char* text)
{
    // The text is passed as the argument of "%s", so any percent signs in it are printed rather
    // than read as conversions.
    Say(level, "%s", text);
}

void Logger::LogFormatted(int level, const char* format, ...)
{
    char buffer[4096];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    Log(level, buffer);
}

Context::Context()
{
    m_fileLog.SetTimeStampFormat(DefaultTimeStampFormat);
}

Context::~Context() = default;

void Context::LogMessageV(int level, const char* format, va_list arguments)
{
    // Formatted before the lock is taken: only the writing is serialised.
    char buffer[4096];
    // vsnprintf returns the length the full text would have had, so the result is clamped: a
    // 5000-character message is cut to 4095, and a formatting error gives an empty line.
    const int n = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    size_t length = n < 0 ? 0 : std::min<size_t>(size_t(n), sizeof buffer - 1);
    buffer[length] = '\0';
    // One trailing newline is dropped because every sink adds its own line end, so "done\n" is
    // written as "done".
    if (length > 0 && buffer[length - 1] == '\n')
        buffer[--length] = '\0';
    WriteLine(level, buffer, length);
}

void Context::WriteLine(int level, const char* text, size_t length)
{
    // The mutex is recursive because a listener may log from inside OnLogLine on the same thread.
    // The file log's own lock is taken while this one is held.
    std::lock_guard<std::recursive_mutex> guard(m_logMutex);
    m_fileLog.WriteToLog(level, text);

    // The console gets exactly length bytes, with a colour code before them and a reset after.
    if (m_console) {
        std::string line = GetLogColour(level);
        line.append(text, length);
        line += kConsoleReset;
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), m_console);
        // Flushed per line, also when standard output is a pipe or a file.
        std::fflush(m_console);
    }

    // A line logged by a listener is not handed out again: a listener that logs what it does
    // would otherwise call itself without end.
    if (m_dispatchDepth > 0)
        return;
    // Undone also when a listener throws, so later lines still reach every listener.
    struct CDispatchScope {
        Context& m_context;
        explicit CDispatchScope(Context& context) : m_context(context) { ++m_context.m_dispatchDepth; }
        ~CDispatchScope()
        {
            --m_context.m_dispatchDepth;
            std::erase(m_context.m_listeners, nullptr);
        }
    } scope(*this);
    // Listeners added meanwhile start with the next line; removed ones are null from now on.
    const size_t count = m_listeners.size();
    for (size_t i = 0; i < count; ++i) {
        if (ILogListener* listener = m_listeners[i])
            listener->OnLogLine(level, text);
    }
}

void Context::LogMessage(int level, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    LogMessageV(level, format, arguments);
    va_end(arguments);
}

// Defines Log, LogWarn, LogError and LogCritical, each of which forwards its arguments to
// LogMessageV at a fixed level.
#define CORVANE_CONTEXT_LOG(name, level)          \
    void Context::name(const char* format, ...)   \
    {                                             \
        va_list arguments;                        \
        va_start(arguments, format);              \
        LogMessageV(level, format, arguments);    \
        va_end(arguments);                        \
    }
CORVANE_CONTEXT_LOG(Log, LOG_INFO)
CORVANE_CONTEXT_LOG(LogWarn, LOG_WARN)
CORVANE_CONTEXT_LOG(LogError, LOG_ERROR)
CORVANE_CONTEXT_LOG(LogCritical, LOG_CRITICAL)
#undef CORVANE_CONTEXT_LOG

void Context::SetConsole(FILE* console)
{
    std::lock_guard<std::recursive_mutex> guard(m_logMutex);
    m_console = console;
}

void Context::AddLogListener(ILogListener* listener)
{
    if (!listener)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_logMutex);
    // Adding a listener that is already registered does nothing.
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void Context::RemoveLogListener(ILogListener* listener)
{
    if (!listener)
        return;
    // Taking the lock waits for a line that another thread is handing out right now.
    std::lock_guard<std::recursive_mutex> guard(m_logMutex);
    for (ILogListener*& entry : m_listeners) {
        if (entry == listener)
            entry = nullptr;
    }
    // Erasing during a dispatch would shift the entries WriteLine is indexing. So in that case
    // only the null is left behind, and the dispatch scope erases it when it ends.
    if (m_dispatchDepth == 0)
        std::erase(m_listeners, nullptr);
}

CLogSubscription::CLogSubscription(Context& context, ILogListener* listener) : m_context(&context), m_listener(listener)
{
    m_context->AddLogListener(m_listener);
}

CLogSubscription::CLogSubscription(CLogSubscription&& other) noexcept
    : m_context(std::exchange(other.m_context, nullptr)), m_listener(std::exchange(other.m_listener, nullptr))
{
}

// Any listener this subscription already holds is removed before the other one's is taken over.
// The source is left empty, so its own Reset later does nothing.
CLogSubscription& CLogSubscription::operator=(CLogSubscription&& other) noexcept
{
    if (this != &other) {
        Reset();
        m_context = std::exchange(other.m_context, nullptr);
        m_listener = std::exchange(other.m_listener, nullptr);
    }
    return *this;
}

void CLogSubscription::Reset()
{
    // Both members are exchanged first, so a second Reset, or one on a moved-from subscription,
    // does nothing.
    if (Context* context = std::exchange(m_context, nullptr))
        context->RemoveLogListener(std::exchange(m_listener, nullptr));
}

void Context::SetFileSystem(std::unique_ptr<CFileSystem> fileSystem)
{
    m_fileSystem = std::move(fileSystem);
}

// The pattern is expanded with strftime on local time, and a result that does not fit in 4096
// bytes gives an empty path. The path is then cut to 63 characters. An existing file is opened
// first and one is created otherwise; CFileLog::Open then writes from its end.
bool Context::OpenLogFile(const char* pattern)
{
    if (!pattern || !*pattern || !m_fileSystem)
        return false;
    char expanded[4096];
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    std::string path(expanded, strftime(expanded, sizeof expanded, pattern, &local));
    if (path.size() > 63)
        path.resize(63);
    Strong<Stream> stream = m_fileSystem->Open(path.c_str(), true);
    if (!stream)
        stream = m_fileSystem->Create(path.c_str());
    if (!stream)
        return false;
    m_fileLog.Open(stream);
    return true;
}

void Context::AddUserAgent(const char* text)
{
    if (!text)
        return;
    // Parts are joined with single spaces, so adding "A" and then "B" gives "A B".
    if (!m_userAgent.empty())
        m_userAgent += ' ';
    m_userAgent += text;
}

} // namespace Corvane3D
