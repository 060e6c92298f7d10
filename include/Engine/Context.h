#pragma once
// The process context: the console and file log, the user-agent text and the file system.

#include "Engine/CorvaneReference.h"
#include "Engine/Stream.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Corvane3D {

enum eLogType : int {
    LOG_NONE = 0,
    LOG_VERBOSE = 1,
    LOG_DEBUG = 2,
    LOG_INFO = 3,
    LOG_WARN = 4,
    LOG_ERROR = 5,
    LOG_CRITICAL = 6,
};

// The 10-character file tag of a level; empty for 0 and for levels outside the table.
const char* GetLogTag(int level);
// The console colour sequence of a level.
const char* GetLogColour(int level);

// The time-stamped file log. Every line is flushed as it is written. Any thread may write: each
// line reaches the stream whole, never mixed with another.
class CFileLog {
public:
    static constexpr size_t MaxTimeStampFormat = 63;

    ~CFileLog();

    // Cut to 63 characters.
    void SetTimeStampFormat(const char* format);
    std::string GetTimeStampFormat() const;

    // Takes the stream, moves to its end and writes the opening banner.
    void Open(Stream* stream);
    // Writes the closing banner and releases the stream.
    void Close();
    bool IsOpen() const;

    // One line at level 0 (no tag).
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // One line: "<time stamp> ", the level's tag, the text, CR LF.
    void WriteToLog(int level, const char* text);

private:
    void WriteLineLocked(int level, const char* text);
    void WriteBannerLocked(const char* title);

    mutable std::mutex m_mutex;
    std::string m_timeStampFormat;
    Strong<Stream> m_stream;
};

// Where console commands write their answers; replaceable per caller (the remote console).
class Logger {
public:
    virtual ~Logger() = default;
    virtual void Log(int level, const char* text);
    void LogFormatted(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

// Receives every line the context logs (the remote console forwards them). Lines arrive whole and
// in the order they were logged, on the thread that logged them, one at a time: a listener never
// runs twice at once. A line that a listener logs itself reaches the console and the file only.
// Listeners must not wait for another thread that logs.
class ILogListener {
public:
    virtual ~ILogListener() = default;
    virtual void OnLogLine(int level, const char* text) = 0;
};

class CFileSystem;

class Context {
public:
    static constexpr const char* DefaultTimeStampFormat = "%d/%m/%Y - %X";

    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The log calls may come from any thread.
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogWarn(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogCritical(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogMessage(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void LogMessageV(int level, const char* format, va_list arguments);

    CFileLog& GetFileLog() { return m_fileLog; }

    // Appends a text, preceded by one blank when the user-agent text is not empty.
    void AddUserAgent(const char* text);
    const std::string& GetUserAgent() const { return m_userAgent; }

    // The virtual file system; the context owns it.
    void SetFileSystem(std::unique_ptr<CFileSystem> fileSystem);
    CFileSystem* GetFileSystem() const { return m_fileSystem.get(); }

    // Expands the strftime pattern at the local time (cut to 63 characters), opens that file through
    // the file system for writing or creates it, and starts the file log at its end.
    // False, silently, when the file cannot be opened or created.
    bool OpenLogFile(const char* pattern);

    // Standard output unless a test points it elsewhere; null writes no console lines.
    void SetConsole(FILE* console);

    // The listener receives every line logged after this returns, until it is removed. Adding one
    // that is already subscribed changes nothing.
    void AddLogListener(ILogListener* listener);
    // Once this returns the listener is never called again, also when another thread is logging at
    // that moment (removal waits for the line in hand). A listener may remove itself or another
    // from inside OnLogLine.
    void RemoveLogListener(ILogListener* listener);

private:
    // Console, file and listeners under one lock, so every output sees the lines in one order.
    void WriteLine(int level, const char* text, size_t length);

    CFileLog m_fileLog;
    std::unique_ptr<CFileSystem> m_fileSystem;
    std::string m_userAgent;

    // Recursive: a listener (or the code it calls) may log, add or remove on the logging thread.
    std::recursive_mutex m_logMutex;
    FILE* m_console = stdout;
    // Removed entries become null while lines are handed out and are dropped afterwards.
    std::vector<ILogListener*> m_listeners;
    unsigned m_dispatchDepth = 0;
};

// Keeps a listener subscribed to a context for the subscription's lifetime; it must not outlive
// the context.
class CLogSubscription {
public:
    CLogSubscription() = default;
    CLogSubscription(Context& context, ILogListener* listener);
    ~CLogSubscription() { Reset(); }
    CLogSubscription(CLogSubscription&& other) noexcept;
    CLogSubscription& operator=(CLogSubscription&& other) noexcept;
    CLogSubscription(const CLogSubscription&) = delete;
    CLogSubscription& operator=(const CLogSubscription&) = delete;

    // Unsubscribes now; afterwards the listener is never called again.
    void Reset();
    bool IsActive() const { return m_context != nullptr; }

private:
    Context* m_context = nullptr;
    ILogListener* m_listener = nullptr;
};

// The process-wide record through which every subsystem reaches the context.
struct GlobalRecord {
    Context* m_pContext = nullptr;
};
extern GlobalRecord GGlobal;

// The context, or null before start-up built it (log calls then go nowhere).
inline Context* GetContext() { return GGlobal.m_pContext; }

// Logs one line through the context when there is one, for code that also runs without one.
void Say(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SayV(int level, const char* format, va_list arguments);

} // namespace Corvane3D
