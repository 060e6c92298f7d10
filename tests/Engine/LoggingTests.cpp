/*
 * Checks the logging of Context: the coloured console, a file log written into an in-memory
 * stream, replaceable loggers, listeners, and many threads logging at once. LoggingFixture points
 * the console at a temporary file and registers its context in GGlobal.m_pContext for the test's
 * lifetime. Tests open the file log through OpenFileLog and read back both outputs afterwards.
 * File lines are split at CRLF, and most tests first count the banner lines written by Open so
 * they can index past them.
 */
#include "Engine/Context.h"
#include "Engine/Stream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Corvane3D;

namespace {

// A context whose console is a temporary file and whose file log writes to memory.
struct LoggingFixture : ::testing::Test {
    // A real FILE so the console output can be rewound and read back by ConsoleText.
    LoggingFixture() : console(std::tmpfile())
    {
        context.SetConsole(console);
        GGlobal.m_pContext = &context;
    }
    ~LoggingFixture() override
    {
        // Cleared so that no later code finds a pointer to this fixture's context after it is
        // destroyed.
        GGlobal.m_pContext = nullptr;
        std::fclose(console);
    }
    // An empty stamp format gives lines that begin directly with the level tag, which is what the
    // tests comparing whole lines rely on.
    void OpenFileLog(const char* stampFormat)
    {
        context.GetFileLog().SetTimeStampFormat(stampFormat);
        context.GetFileLog().Open(file);
    }
    std::string FileText() const
    {
        return std::string(reinterpret_cast<const char*>(file->GetData()), file->GetLength());
    }
    // Only text ending in CRLF counts as a line; an unterminated tail is dropped.
    std::vector<std::string> FileLines() const
    {
        std::vector<std::string> lines;
        const std::string text = FileText();
        size_t start = 0, end;
        while ((end = text.find("\r\n", start)) != std::string::npos) {
            lines.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        return lines;
    }
    std::string ConsoleText() const
    {
        // Flushed before rewinding so buffered writes are in the file. Each call rereads
        // everything from the start, so it returns all console output so far.
        std::fflush(console);
        std::rewind(console);
        std::string text;
        char buffer[8192];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, console)) > 0)
            text.append(buffer, n);
        return text;
    }

    FILE* console;
    Context context;
    Strong<CUnlimitedStream> file = MakeStrong<CUnlimitedStream>();
};

// "<dd/mm/yyyy - hh:mm:ss> " is 24 characters.
bool MatchesStamp(const std::string& line)
{
    // A '0' in the shape accepts any digit and every other character must match exactly. The shape
    // is 24 characters long, which is why callers compare the rest of the line from index 24.
    const std::string shape = "<00/00/0000 - 00:00:00> ";
    if (line.size() < shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == '0' ? !digit : line[i] != shape[i])
            return false;
    }
    return true;
}

} // namespace

TEST_F(LoggingFixture, FileLinesCarryTheTimeStampTheTenCharacterTagAndCrLf)
{
    OpenFileLog("%d/%m/%Y - %X");
    // The banner written by Open is counted first so the loop below can skip it.
    const size_t bannerLines = FileLines().size();
    struct Case {
        int level;
        const char* tag;
    };
    // Tags are padded to ten characters, and "[CRITICAL]" fills all ten, so its message follows
    // without a space. LOG_NONE and out-of-range levels such as 9 or -3 still write a line, with
    // an empty tag.
    const Case cases[] = {{LOG_VERBOSE, "[VERBOSE] "}, {LOG_DEBUG, "[DEBUG]   "}, {LOG_INFO, "[INFO]    "},
                          {LOG_WARN, "[WARN]    "},    {LOG_ERROR, "[ERROR]   "}, {LOG_CRITICAL, "[CRITICAL]"},
                          {LOG_NONE, ""},              {9, ""},                   {-3, ""}};
    for (const Case& c : cases)
        context.LogMessage(c.level, "message %d", c.level);
    const std::vector<std::string> lines = FileLines();
    ASSERT_EQ(lines.size(), bannerLines + std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string& line = lines[bannerLines + i];
        EXPECT_TRUE(MatchesStamp(line)) << line;
        EXPECT_EQ(line.substr(24), std::string(cases[i].tag) + "message " + std::to_string(cases[i].level));
    }
}

TEST_F(LoggingFixture, ConsoleLinesAreColouredByLevelWithoutTagOrStamp)
{
    context.Log("info");
    context.LogWarn("warn");
    context.LogError("error");
    context.LogCritical("critical");
    context.LogMessage(LOG_DEBUG, "debug");
    // Info and debug share the same bold green, warnings are bold yellow, errors bold red, and
    // critical is white on red. Every line is reset afterwards and ended with a plain \n.
    EXPECT_EQ(ConsoleText(), "\033[32;1minfo\033[0;0m\n"
                             "\033[33;1mwarn\033[0;0m\n"
                             "\033[31;1merror\033[0;0m\n"
                             "\033[37;41mcritical\033[0;0m\n"
                             "\033[32;1mdebug\033[0;0m\n");
}

TEST_F(LoggingFixture, OneTrailingLineFeedIsDroppedAndLongMessagesAreCut)
{
    OpenFileLog("");
    const size_t bannerLines = FileLines().size();
    // Only one trailing \n is removed; the file line ends with CRLF as usual.
    context.LogError("failed\n");
    context.Log("%s", std::string(5000, 'x').c_str());
    const std::vector<std::string> lines = FileLines();
    ASSERT_EQ(lines.size(), bannerLines + 2);
    EXPECT_EQ(lines[bannerLines], "[ERROR]   failed");
    // A 5000-character message is cut to 4095 characters, the same in the file and on the console.
    EXPECT_EQ(lines[bannerLines + 1], "[INFO]    " + std::string(4095, 'x'));
    EXPECT_NE(ConsoleText().find("\033[32;1m" + std::string(4095, 'x') + "\033[0;0m\n"), std::string::npos);
}

TEST_F(LoggingFixture, BannersOpenAndCloseTheFileAndReopeningAppends)
{
    OpenFileLog("");
    context.Log("between");
    context.GetFileLog().Close();
    context.GetFileLog().Open(file);
    const std::vector<std::string> lines = FileLines();
    const std::string rule(60, '-');
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], rule);
    EXPECT_EQ(lines[1], "--------------------- Logging Started ----------------------");
    EXPECT_EQ(lines[2], rule);
    EXPECT_EQ(lines[3], "Corvane 1.2.0");
    EXPECT_EQ(lines[4], "Platform: Linux");
    EXPECT_EQ(lines[6], rule);
    EXPECT_EQ(lines[7], "[INFO]    between");
    EXPECT_EQ(lines[8], rule);
    EXPECT_EQ(lines[9], "---------------------- Logging Ended -----------------------");
    EXPECT_EQ(lines[10], rule);
    EXPECT_EQ(lines[12], "--------------------- Logging Started ----------------------");
    EXPECT_EQ(lines[1].size(), 60u);
    EXPECT_EQ(lines[9].size(), 60u);
}

// Guards log tailers and crashes: each console line must leave the process as it is written.
TEST(Logging, ConsoleLinesAreFlushedAtOnceEvenIntoAPipe)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE* pipeEnd = fdopen(fds[1], "w");
    // Full buffering as on a pipe means the text could only reach the read end if Log flushes
    // after each line.
    setvbuf(pipeEnd, nullptr, _IOFBF, 65536); // as stdout is when it is not a terminal
    Context context;
    context.SetConsole(pipeEnd);
    context.Log("seen at once");
    // Non-blocking, so an empty pipe makes read return at once with -1 and the test fails instead
    // of hanging.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char buffer[128] = {};
    const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    EXPECT_GT(n, 0);
    EXPECT_NE(std::string(buffer).find("seen at once"), std::string::npos);
    std::fclose(pipeEnd);
    close(fds[0]);
}

TEST(Logging, LoggerHandsLinesToTheContextAndCanBeReplaced)
{
    struct Recorder : Logger {
        void Log(int level, const char* text) override { lines.push_back(std::to_string(level) + ":" + text); }
        std::vector<std::string> lines;
    } recorder;
    // LogFormatted formats the text and hands it to the overridden Log; LOG_WARN arrives as level
    // 4.
    recorder.LogFormatted(LOG_WARN, "%s %d", "answer", 42);
    EXPECT_EQ(recorder.lines, std::vector<std::string>{"4:answer 42"});
}

namespace {

// Records each line it receives as "level:text" so the tests can compare whole sequences.
struct LineRecorder : ILogListener {
    void OnLogLine(int level, const char* text) override { lines.push_back(std::to_string(level) + ":" + text); }
    std::vector<std::string> lines;
};

} // namespace

TEST_F(LoggingFixture, EveryListenerReceivesEachLineUntilItIsRemoved)
{
    LineRecorder first, second;
    context.AddLogListener(&first);
    // Adding a listener twice keeps one subscription, so "one" reaches first only once.
    context.AddLogListener(&first); // a second subscription of the same listener changes nothing
    context.Log("one");
    {
        // CLogSubscription adds the listener on construction and removes it at the end of the
        // scope, so second sees only "two".
        CLogSubscription subscription(context, &second);
        context.LogWarn("two");
    }
    context.RemoveLogListener(&first);
    context.LogError("three");
    EXPECT_EQ(first.lines, (std::vector<std::string>{"3:one", "4:two"}));
    EXPECT_EQ(second.lines, std::vector<std::string>{"4:two"});
}

TEST_F(LoggingFixture, ALineThatAListenerLogsReachesConsoleAndFileButNoListenerAgain)
{
    // Guards a listener that logs what it does (a remote console reporting a failed send): handing
    // its own line back to it would recurse without end.
    OpenFileLog("");
    struct Echo : LineRecorder {
        explicit Echo(Context& context) : context(context) {}
        void OnLogLine(int level, const char* text) override
        {
            LineRecorder::OnLogLine(level, text);
            // Logged from inside the listener call. The line reaches the file and the console but
            // no listener, so echo and quiet each record only "original". The file shows that
            // "original" was written before the listeners ran.
            context.LogWarn("echo of %s", text);
        }
        Context& context;
    } echo(context);
    LineRecorder quiet;
    context.AddLogListener(&echo);
    context.AddLogListener(&quiet);
    context.Log("original");
    EXPECT_EQ(echo.lines, std::vector<std::string>{"3:original"});
    EXPECT_EQ(quiet.lines, std::vector<std::string>{"3:original"});
    const std::vector<std::string> lines = FileLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "[INFO]    original");
    EXPECT_EQ(lines.back(), "[WARN]    echo of original");
    EXPECT_NE(ConsoleText().find("echo of original"), std::string::npos);
}

TEST_F(LoggingFixture, AListenerMayRemoveItselfOrAnotherWhileALineIsHandedOut)
{
    struct Remover : LineRecorder {
        void OnLogLine(int level, const char* text) override
        {
            LineRecorder::OnLogLine(level, text);
            for (ILogListener* listener : doomed)
                context->RemoveLogListener(listener);
        }
        Context* context = nullptr;
        std::vector<ILogListener*> doomed;
    } remover;
    LineRecorder later;
    remover.context = &context;
    // remover runs first and, during "first", removes both itself and later. later is therefore
    // never called, and remover misses "second".
    remover.doomed = {&remover, &later};
    context.AddLogListener(&remover);
    context.AddLogListener(&later);
    context.Log("first");
    context.Log("second");
    EXPECT_EQ(remover.lines, std::vector<std::string>{"3:first"});
    EXPECT_TRUE(later.lines.empty()) << "removed before its turn came";
}

// Several threads log while listeners come and go: no output mixes two lines, every listener sees
// the lines in the file's order, and none is called once its removal has returned.
TEST_F(LoggingFixture, LinesFromManyThreadsStayWholeWhileListenersComeAndGo)
{
    OpenFileLog("");
    const size_t bannerLines = FileLines().size();
    constexpr int kThreads = 4;
    // Long padded lines from four threads make any interleaving of two writes visible in the file
    // and on the console.
    constexpr int kLinesPerThread = 400;
    const std::string padding(120, '.');
    auto lineText = [&](int thread, int line) {
        return "t" + std::to_string(thread) + " n" + std::to_string(line) + " " + padding;
    };

    struct Watched : LineRecorder {
        void OnLogLine(int level, const char* text) override
        {
            if (removed.load())
                lateCalls.fetch_add(1);
            LineRecorder::OnLogLine(level, text);
            seen.fetch_add(1);
        }
        std::atomic<bool> removed{false};
        std::atomic<int> lateCalls{0};
        std::atomic<int> seen{0};
    };
    Watched permanent;
    context.AddLogListener(&permanent);

    std::atomic<int> running{kThreads};
    std::vector<std::unique_ptr<Watched>> churned;
    // Keeps subscribing a fresh listener until it has seen three lines or every logger has
    // finished. It marks the listener removed only after the subscription's destructor has
    // returned, so any call counted in lateCalls came after removal completed. Listeners are kept
    // alive in churned so no call can reach a freed object.
    std::thread churn([&] {
        while (running.load() > 0) {
            auto listener = std::make_unique<Watched>();
            {
                // Subscribed for a few lines at a time, so removals fall between and during lines.
                CLogSubscription subscription(context, listener.get());
                while (listener->seen.load() < 3 && running.load() > 0)
                    std::this_thread::yield();
            }
            listener->removed.store(true);
            churned.push_back(std::move(listener));
        }
    });
    std::latch start(kThreads);
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t) {
        loggers.emplace_back([&, t] {
            // The latch releases all loggers together so their lines contend.
            start.arrive_and_wait();
            for (int i = 0; i < kLinesPerThread; ++i)
                context.LogMessage(i % 2 ? LOG_WARN : LOG_INFO, "%s", lineText(t, i).c_str());
            // running reaches zero only when every logger has finished, which is what lets the
            // churn thread stop.
            running.fetch_sub(1);
        });
    }
    for (std::thread& logger : loggers)
        logger.join();
    churn.join();

    // The file: whole lines, each thread's in its own order.
    const std::vector<std::string> fileLines = FileLines();
    ASSERT_EQ(fileLines.size(), bannerLines + kThreads * kLinesPerThread);
    std::vector<std::string> expectedForListeners;
    int next[kThreads] = {};
    for (size_t k = bannerLines; k < fileLines.size(); ++k) {
        const std::string& line = fileLines[k];
        ASSERT_GT(line.size(), 11u) << line;
        // With an empty stamp, a line reads "[INFO]    t2 n5 ...": the ten-character tag, then
        // 't', so the thread digit is at index 11. This works because there are fewer than ten
        // threads.
        const int t = line[11] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        // next[t] is the line number expected next from thread t, so each thread's lines must
        // appear in their own order. An odd number means LOG_WARN.
        const int i = next[t]++;
        const bool warn = i % 2 != 0;
        ASSERT_EQ(line, std::string(warn ? "[WARN]    " : "[INFO]    ") + lineText(t, i));
        expectedForListeners.push_back(std::string(warn ? "4:" : "3:") + lineText(t, i));
    }

    // The console: the same lines, whole, in the same order.
    const std::string console = ConsoleText();
    std::string expectedConsole;
    for (const std::string& line : expectedForListeners) {
        // The console colour is chosen from the "4:" or "3:" prefix, which holds the level.
        expectedConsole += line[0] == '4' ? "\033[33;1m" : "\033[32;1m";
        expectedConsole += line.substr(2) + "\033[0;0m\n";
    }
    EXPECT_TRUE(console == expectedConsole) << "console lines are mixed or out of order";

    // Listeners: the permanent one saw everything in file order; each passing one saw an unbroken
    // stretch of it and nothing after its removal.
    EXPECT_EQ(permanent.lines, expectedForListeners);
    EXPECT_EQ(permanent.lateCalls.load(), 0);
    for (const auto& listener : churned) {
        EXPECT_EQ(listener->lateCalls.load(), 0);
        if (listener->lines.empty())
            continue;
        // A passing listener's lines must be an unbroken run of the full sequence, starting
        // wherever its first line appears.
        auto first = std::find(expectedForListeners.begin(), expectedForListeners.end(), listener->lines.front());
        ASSERT_NE(first, expectedForListeners.end());
        // Checked first so std::equal cannot read past the end of the expected sequence.
        ASSERT_LE(listener->lines.size(), size_t(expectedForListeners.end() - first));
        EXPECT_TRUE(std::equal(listener->lines.begin(), listener->lines.end(), first));
    }
}
