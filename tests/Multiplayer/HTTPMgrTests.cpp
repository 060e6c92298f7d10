// Script HTTP requests against a loopback server: what reaches the target, how bodies, failures,
// limits and cancellations are told, and that no slot is ever lost.

#include "HTTPTestServer.h"

#include "Engine/ArgumentTestSupport.h"
#include "Engine/NativeTestSupport.h"

#include "Engine/LambdaFunction.h"
#include "Engine/NativeCallHelper.h"
#include "Engine/Scripting.h"
#include "Multiplayer/HTTPMgr.h"
#include "Multiplayer/HTTPRequestScript.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Corvane3D;
using namespace NativeTest;
using HTTPTest::CHTTPTestServer;

// Stand-ins for resources; only their addresses matter.
char g_resources[2];
// Each index gives a distinct address inside g_resources, so Resource(0) and Resource(1) act as
// two different owners. The pointer is never dereferenced here, and only indexes 0 and 1 are in
// range.
CResource* Resource(int index)
{
    return reinterpret_cast<CResource*>(&g_resources[index]);
}

// Records every callback the manager makes. Write counts each piece and appends it to m_body, and
// OnCompleted counts completions and keeps the result and status. The two optional hooks let a
// test change what Write reports or act at completion time.
class CRecordingRequest : public CHTTPRequest {
public:
    explicit CRecordingRequest(CResource* resource = nullptr) : CHTTPRequest(resource) {}

    size_t Write(const void* data, size_t length) override
    {
        ++m_pieces;
        // The piece is appended before m_onWrite is asked, so m_body holds even a piece that the
        // hook then refuses.
        m_body.append(static_cast<const char*>(data), length);
        // The return value tells the manager how many bytes were taken. By default that is the
        // whole piece; otherwise it is whatever m_onWrite answers for this length, which lets a
        // test report a short, zero or oversized count.
        return m_onWrite ? m_onWrite(length) : length;
    }
    void OnCompleted(int result, long responseCode) override
    {
        ++m_completions;
        m_result = result;
        m_status = responseCode;
        // The hook runs after the result and status are stored, so it may start or cancel requests
        // knowing this one has ended.
        if (m_onCompleted)
            m_onCompleted();
    }

    std::function<size_t(size_t)> m_onWrite;
    std::function<void()> m_onCompleted;
    int m_pieces = 0;
    int m_completions = 0;
    // -1 marks "never completed"; a completion overwrites both fields. A status of 0 after a
    // completion means no HTTP response line ever arrived.
    int m_result = -1;
    long m_status = -1;
    std::string m_body;
};

// Members are built in declaration order, so the log context and the server exist before the
// manager that points at the context. They are destroyed in reverse, so the manager goes first.
struct HTTPManager : ::testing::Test {
    // The user agent goes on the shared context before any request starts; /echo sends it back,
    // which is how the GET and POST test checks it.
    HTTPManager() { log.context.AddUserAgent("HaldenTest/1.0"); }

    // A refusal by Download fails the test only non-fatally. The request is returned anyway, so
    // the caller can still inspect its counters.
    Strong<CRecordingRequest> Start(const std::string& url, const std::string& post = "",
                                    CResource* resource = nullptr)
    {
        auto request = MakeStrong<CRecordingRequest>(resource);
        EXPECT_TRUE(manager.Download(url, post, request)) << url;
        return request;
    }

    // Services the requests until `done` holds; false when 20 seconds pass first.
    bool RunUntil(const std::function<bool()>& done)
    {
        // `done` is checked before the deadline, so a condition that already holds returns true
        // without a single Process call.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // Process drives the transfers and delivers their callbacks on this thread. The 1 ms
            // sleep keeps the loop from spinning.
            manager.Process();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    bool RunUntilIdle()
    {
        // Idle means the manager's table is empty: every request started so far has either
        // completed or been removed.
        return RunUntil([this] { return manager.GetRequestCount() == 0; });
    }

    // Declared first so it outlives the manager, which keeps a pointer to log.context.
    ArgumentTest::LogCapture log;
    CHTTPTestServer server;
    CHTTPMgr manager{&log.context};
};

TEST_F(HTTPManager, GetAndPostReachTheTargetWithTheUserAgentAndTheCopiedBody)
{
    Strong<CRecordingRequest> get = Start(server.Url("/echo"));
    Strong<CRecordingRequest> post;
    {
        // An 8-byte body with an embedded NUL. Passing the explicit length keeps the NUL and the
        // trailing 'x', which a C string would drop.
        std::string body("a=1&b=\0x", 8);
        post = Start(server.Url("/echo"), body);
        // Overwriting the caller's string after Download has returned shows the manager keeps its
        // own copy: the echoed body must still be the original bytes.
        body.assign(8, '#');
    }
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(get->m_completions, 1);
    EXPECT_EQ(get->m_result, 0);
    EXPECT_EQ(get->m_status, 200);
    // /echo answers "method|agent|body", so a GET ends with an empty body after the last bar.
    EXPECT_EQ(get->m_body, "GET|HaldenTest/1.0|");
    EXPECT_EQ(post->m_status, 200);
    // 28 bytes are expected: "POST|" (5), the 14-character agent, "|" (1) and the 8-byte body
    // including its NUL.
    EXPECT_EQ(post->m_body, std::string("POST|HaldenTest/1.0|a=1&b=\0x", 28));
}

TEST_F(HTTPManager, RedirectsAreFollowedToHttpButNeverToOtherSchemes)
{
    // /redirect answers 302 to /body/5, so after following the redirect the body is five 'x'
    // bytes.
    Strong<CRecordingRequest> redirected = Start(server.Url("/redirect"));
    // /file redirects to a file: URL. Following it must fail with CURLE_UNSUPPORTED_PROTOCOL, and
    // nothing from that file may reach Write.
    Strong<CRecordingRequest> toFile = Start(server.Url("/file"));
    // A file: URL given directly is refused the same way, yet still completes exactly once.
    Strong<CRecordingRequest> file = Start("file:///etc/hostname");
    // For a string that is not a URL, the test asks only for some non-zero result and a status of
    // 0, since no response can exist.
    Strong<CRecordingRequest> garbage = Start("not a url at all");
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(redirected->m_result, 0);
    EXPECT_EQ(redirected->m_status, 200);
    EXPECT_EQ(redirected->m_body, "xxxxx");
    EXPECT_EQ(toFile->m_result, CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(toFile->m_body, "");
    EXPECT_EQ(file->m_result, CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(file->m_completions, 1);
    EXPECT_NE(garbage->m_result, 0);
    EXPECT_EQ(garbage->m_status, 0);
}

TEST_F(HTTPManager, ABodyArrivesInPiecesAndAClosedPortIsToldOnceWithoutAStatus)
{
    // The test expects 300000 bytes to arrive as more than one Write call, and the pieces must
    // join to the exact body.
    Strong<CRecordingRequest> large = Start(server.Url("/body/300000"));
    // ClosedPort gives a loopback port with no listener, so the connection is refused. That yields
    // one completion with CURLE_COULDNT_CONNECT, status 0 and no pieces.
    Strong<CRecordingRequest> refused = Start("http://127.0.0.1:" + std::to_string(CHTTPTestServer::ClosedPort()) + "/");
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_GT(large->m_pieces, 1);
    EXPECT_EQ(large->m_body, std::string(300000, 'x'));
    EXPECT_EQ(large->GetReceivedBytes(), 300000u);
    EXPECT_EQ(refused->m_completions, 1);
    EXPECT_EQ(refused->m_result, CURLE_COULDNT_CONNECT);
    EXPECT_EQ(refused->m_status, 0);
    EXPECT_EQ(refused->m_pieces, 0);
    // The multi handle goes with the first frame that has nothing to do.
    EXPECT_TRUE(manager.HasMultiHandle());
    manager.Process();
    EXPECT_FALSE(manager.HasMultiHandle());
}

TEST_F(HTTPManager, AWriteThatTakesAnyOtherCountEndsTheTransferWithAWriteError)
{
    struct Case {
        const char* name;
        std::function<size_t(size_t)> taken;
        int result;
    };
    const Case cases[] = {
        {"all", [](size_t length) { return length; }, CURLE_OK},
        {"none", [](size_t) { return size_t(0); }, CURLE_WRITE_ERROR},
        {"one less", [](size_t length) { return length - 1; }, CURLE_WRITE_ERROR},
        {"one more", [](size_t length) { return length + 1; }, CURLE_WRITE_ERROR},
        // The value libcurl would read as "pause": the transfer must never hang.
        {"pause", [](size_t) { return size_t(CURL_WRITEFUNC_PAUSE); }, CURLE_WRITE_ERROR},
        {"wrapped", [](size_t) { return size_t(-1); }, CURLE_WRITE_ERROR},
    };
    // Every case reuses the same manager. RunUntilIdle therefore has to see the table empty after
    // each case, whatever the failure, before the next case starts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = MakeStrong<CRecordingRequest>();
        request->m_onWrite = c.taken;
        // /body/100000 gives several pieces. Answering exactly n for an n-byte piece takes it; 0,
        // n-1, n+1, the pause value or size_t(-1) must each end the transfer with
        // CURLE_WRITE_ERROR.
        ASSERT_TRUE(manager.Download(server.Url("/body/100000"), "", request));
        ASSERT_TRUE(RunUntilIdle());
        EXPECT_EQ(request->m_completions, 1);
        EXPECT_EQ(request->m_result, c.result);
    }
}

TEST_F(HTTPManager, BodiesAboveTheCapEndWithFileSizeExceeded)
{
    tHTTPSettings settings;
    // A 1000-byte cap on the body; the three requests below test a body above it and one exactly
    // at it.
    settings.m_uiMaxBodySize = 1000;
    manager.SetSettings(settings);
    // /body/5000 declares 5000 bytes in Content-Length, so it fails before any body byte reaches
    // Write.
    Strong<CRecordingRequest> declared = Start(server.Url("/body/5000"));
    // /stream sends no length, so the cap is only found while receiving. The status 200 is already
    // known by then, and at most 1000 bytes may have been written.
    Strong<CRecordingRequest> streamed = Start(server.Url("/stream/200000"));
    // Exactly at the cap, 1000 streamed bytes still succeed.
    Strong<CRecordingRequest> exact = Start(server.Url("/stream/1000"));
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(declared->m_result, CURLE_FILESIZE_EXCEEDED);
    EXPECT_EQ(declared->m_body, "");
    EXPECT_EQ(streamed->m_result, CURLE_FILESIZE_EXCEEDED);
    EXPECT_EQ(streamed->m_status, 200);
    EXPECT_LE(streamed->m_body.size(), 1000u);
    EXPECT_EQ(exact->m_result, CURLE_OK);
    EXPECT_EQ(exact->m_body.size(), 1000u);
}

TEST_F(HTTPManager, ATransferWithoutProgressTimesOut)
{
    tHTTPSettings settings;
    // With a one-second stall limit, /silent (no bytes until Release, which comes only when the
    // server is destroyed) must end with CURLE_OPERATION_TIMEDOUT. The status stays 0 because no
    // response line arrived.
    settings.m_uiStallSeconds = 1;
    manager.SetSettings(settings);
    Strong<CRecordingRequest> silent = Start(server.Url("/silent"));
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(silent->m_result, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(silent->m_status, 0);
}

TEST_F(HTTPManager, The1025thRequestIsRefusedAndFinishedRequestsFreeTheirSlots)
{
    // A refused connection ends quickly without using the server, which keeps filling and draining
    // the whole table fast.
    const std::string refused = "http://127.0.0.1:" + std::to_string(CHTTPTestServer::ClosedPort()) + "/";
    std::vector<Strong<CRecordingRequest>> requests;
    for (size_t i = 0; i < CHTTPMgr::MaxRequests; ++i)
        requests.push_back(Start(refused));
    EXPECT_EQ(manager.GetRequestCount(), CHTTPMgr::MaxRequests);
    auto extra = MakeStrong<CRecordingRequest>();
    // The table is full, so Download refuses. The refused request gets no callback, even after the
    // others finish.
    EXPECT_FALSE(manager.Download(refused, "", extra));
    ASSERT_TRUE(RunUntilIdle());
    for (const Strong<CRecordingRequest>& request : requests)
        ASSERT_EQ(request->m_completions, 1);
    EXPECT_EQ(extra->m_completions, 0);
    // Once every slot is free, the same request object is accepted again and the test expects it
    // in slot 0.
    EXPECT_TRUE(manager.Download(refused, "", extra));
    EXPECT_EQ(extra->GetSlot(), 0);
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(extra->m_completions, 1);
}

TEST_F(HTTPManager, RequestsStartedFromCallbacksRunToTheirEnd)
{
    // Hazard: libcurl refuses new transfers inside its own callbacks, so a request started from a
    // write callback kept its slot without ever running or ending.
    Strong<CRecordingRequest> fromWrite;
    Strong<CRecordingRequest> fromCompletion;
    auto first = MakeStrong<CRecordingRequest>();
    // The write hook starts one nested download from inside the transfer's own callback. The null
    // check keeps later pieces of the 50000-byte body from starting more.
    first->m_onWrite = [&](size_t length) {
        if (!fromWrite) {
            fromWrite = MakeStrong<CRecordingRequest>();
            EXPECT_TRUE(manager.Download(server.Url("/body/10"), "", fromWrite));
        }
        return length;
    };
    // The completion hook starts another download from inside OnCompleted, while the manager is
    // still reporting the first one.
    first->m_onCompleted = [&] {
        fromCompletion = MakeStrong<CRecordingRequest>();
        EXPECT_TRUE(manager.Download(server.Url("/body/20"), "", fromCompletion));
    };
    ASSERT_TRUE(manager.Download(server.Url("/body/50000"), "", first));
    // RunUntilIdle returns only when the nested requests have also finished. A request that kept
    // its slot without running would make this time out.
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_NE(fromWrite, nullptr);
    ASSERT_NE(fromCompletion, nullptr);
    EXPECT_EQ(fromWrite->m_completions, 1);
    // /body/10 and /body/20 give 10 and 20 bytes, so the sizes also show each nested request got
    // its own body.
    EXPECT_EQ(fromWrite->m_body.size(), 10u);
    EXPECT_EQ(fromCompletion->m_completions, 1);
    EXPECT_EQ(fromCompletion->m_body.size(), 20u);
}

TEST_F(HTTPManager, AStoppedResourcesRequestsEndWithoutAnotherCallback)
{
    // /hold sends "first" and then waits for Release. Both transfers are therefore open, and each
    // has seen one piece, before the first resource is stopped.
    Strong<CRecordingRequest> stopped = Start(server.Url("/hold"), "", Resource(0));
    Strong<CRecordingRequest> running = Start(server.Url("/hold"), "", Resource(1));
    ASSERT_TRUE(RunUntil([&] { return stopped->m_pieces > 0 && running->m_pieces > 0; }));
    // RemoveEverythingOf answers how many requests it removed; only the one owned by Resource(0)
    // matches.
    EXPECT_EQ(manager.RemoveEverythingOf(Resource(0)), 1u);
    EXPECT_EQ(manager.GetRequestCount(), 1u);
    // A removed request gives up its slot, which shows as -1.
    EXPECT_EQ(stopped->GetSlot(), -1);
    // After Release the server sends " rest". The running request receives it, while the stopped
    // one's connection is already closed, which the server counts as an abandoned hold.
    server.Release();
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(running->m_completions, 1);
    // "first" followed by " rest" makes the first 10 bytes "first rest".
    EXPECT_EQ(running->m_body.substr(0, 10), "first rest");
    EXPECT_EQ(stopped->m_completions, 0);
    EXPECT_EQ(stopped->m_pieces, 1);
    EXPECT_EQ(server.GetAbandonedHolds(), 1) << "the stopped transfer's connection is closed";
}

TEST_F(HTTPManager, AResourceStoppedFromItsOwnWriteCallbackHearsNothingMore)
{
    auto request = MakeStrong<CRecordingRequest>(Resource(0));
    // The request removes its own resource from inside Write. The test expects this first piece of
    // the 300000 bytes to be its last callback, with no completion.
    request->m_onWrite = [&](size_t length) {
        manager.RemoveEverythingOf(Resource(0));
        return length;
    };
    ASSERT_TRUE(manager.Download(server.Url("/body/300000"), "", request));
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(request->m_pieces, 1);
    EXPECT_EQ(request->m_completions, 0);
    EXPECT_FALSE(manager.Cancel(request)) << "no longer in the table";
}

TEST_F(HTTPManager, DestroyingTheManagerCancelsWithoutCallbacks)
{
    auto request = MakeStrong<CRecordingRequest>();
    {
        // A second manager on the same context, destroyed at the end of this block while its /hold
        // transfer is still open.
        CHTTPMgr doomed(&log.context);
        ASSERT_TRUE(doomed.Download(server.Url("/hold"), "", request));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Unlike RunUntil, this loop just stops at the deadline; the ASSERT below reports a
        // missing piece.
        while (request->m_pieces == 0 && std::chrono::steady_clock::now() < deadline) {
            doomed.Process();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(request->m_pieces, 1);
    }
    EXPECT_EQ(request->m_completions, 0);
    // After the manager is gone, the request refers to no manager and received no completion.
    EXPECT_EQ(request->GetManager(), nullptr);
    server.Release();
}

struct HTTPGetNative : HTTPManager {
    // The manager's script functions are registered into this fixture's own scripting instance,
    // which HttpGet then calls.
    HTTPGetNative() { manager.RegisterFunctions(&scripting); }

    tNativeCallResult HttpGet(const Strong<CArgumentArray>& arguments, CResource* resource = nullptr)
    {
        // The helper can call on behalf of a resource, which the manager can then use as the
        // request's owner.
        CNativeCallHelper helper(&scripting, resource);
        return helper.Call(scripting.GetGlobal()->GetFunction("httpGet"), *arguments);
    }

    CScripting scripting;
};

TEST_F(HTTPGetNative, TheScriptFunctionsReceiveBytesThenTheResultAndStatusAsIntegers)
{
    std::vector<Strong<CArgument>> pieces;
    std::vector<Strong<CArgument>> ends;
    auto write = MakeStrong<CLambdaFunction>([&](const CArgumentArray& arguments, CReturnValue*) {
        // The argument is cloned before being stored, so the test reads its own copy after the
        // transfer.
        pieces.push_back(arguments.GetAt(0)->Clone());
        return true;
    });
    auto completion = MakeStrong<CLambdaFunction>([&](const CArgumentArray& arguments, CReturnValue*) {
        ends.push_back(Strong<CArgument>(arguments.Clone()));
        return true;
    });
    // A non-empty body "k=v" makes the request a POST, as the echo shows. The call's value is true
    // when the request was started.
    tNativeCallResult result = HttpGet(Args(server.Url("/echo"), "k=v", write.Get(), completion.Get()));
    ASSERT_TRUE(result.m_bResult) << result.m_error;
    EXPECT_TRUE(result.m_value->ToBoolean());
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_EQ(pieces.size(), 1u);
    ASSERT_TRUE(pieces[0]->IsBytes());
    size_t length = 0;
    const uint8_t* data = pieces[0]->ToBytes(&length);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "POST|HaldenTest/1.0|k=v");
    ASSERT_EQ(ends.size(), 1u);
    auto* arguments = static_cast<CArgumentArray*>(ends[0].Get());
    ASSERT_EQ(arguments->GetArrayCount(), 2u);
    // The completion function gets two arguments: the result code as an integer, then the HTTP
    // status.
    EXPECT_EQ(arguments->GetAt(0)->GetType(), ARGUMENT_INTEGER);
    EXPECT_EQ(IntegerOf(arguments->GetAt(0)), 0);
    EXPECT_EQ(IntegerOf(arguments->GetAt(1)), 200);
}

TEST_F(HTTPGetNative, WhatTheWriteFunctionReturnsDecidesWhetherThePieceWasTaken)
{
    struct Case {
        const char* name;
        std::function<void(CReturnValue&, size_t)> answer;
        int result;
        bool fails = false;
    };
    const Case cases[] = {
        {"nothing", [](CReturnValue&, size_t) {}, CURLE_OK},
        // A function that raises an error has taken the piece: the transfer goes on.
        {"a failed call", [](CReturnValue& r, size_t) { r.AddNumber(int32_t(0)); }, CURLE_OK, true},
        {"a string", [](CReturnValue& r, size_t) { r.AddString("taken"); }, CURLE_OK},
        {"the length", [](CReturnValue& r, size_t n) { r.AddNumber(int32_t(n)); }, CURLE_OK},
        {"the length as a double", [](CReturnValue& r, size_t n) { r.AddNumber(double(n)); }, CURLE_OK},
        {"zero", [](CReturnValue& r, size_t) { r.AddNumber(int32_t(0)); }, CURLE_WRITE_ERROR},
        {"minus one", [](CReturnValue& r, size_t) { r.AddNumber(int32_t(-1)); }, CURLE_WRITE_ERROR},
        {"a fraction more", [](CReturnValue& r, size_t n) { r.AddNumber(double(n) + 0.5); }, CURLE_WRITE_ERROR},
        {"the pause value", [](CReturnValue& r, size_t) { r.AddNumber(int64_t(CURL_WRITEFUNC_PAUSE)); },
         CURLE_WRITE_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For a failing case the function returns false and adds no return value. Otherwise the
        // case's answer fills `results`, using the piece length for the cases that echo it.
        auto write = MakeStrong<CLambdaFunction>([&c](const CArgumentArray& arguments, CReturnValue* results) {
            size_t length = 0;
            arguments.GetAt(0)->ToBytes(&length);
            if (results && !c.fails)
                c.answer(*results, length);
            return !c.fails;
        });
        // Stays -1 until the completion function stores the result code.
        int result = -1;
        auto completion = MakeStrong<CLambdaFunction>([&result](const CArgumentArray& arguments, CReturnValue*) {
            result = IntegerOf(arguments.GetAt(0));
            return true;
        });
        ASSERT_TRUE(HttpGet(Args(server.Url("/body/50000"), "", write.Get(), completion.Get())).m_bResult);
        ASSERT_TRUE(RunUntilIdle());
        // No value, a string, an error or the exact length (integer or double) all count as taking
        // the piece. Zero, -1, length + 0.5 and the pause value end with CURLE_WRITE_ERROR.
        EXPECT_EQ(result, c.result);
    }
}

TEST_F(HTTPGetNative, ArgumentsAreCheckedAndAFullTableAnswersFalse)
{
    auto function = MakeStrong<CLambdaFunction>([](const CArgumentArray&, CReturnValue*) { return true; });
    struct Case {
        Strong<CArgumentArray> arguments;
        const char* error;
    };
    // Each bad call must fail as a script error with exactly this message and start no request.
    const Case cases[] = {
        {Args(5, "", function.Get(), function.Get()), "Expected string for argument 1"},
        {Args("http://127.0.0.1/", nullptr, function.Get(), function.Get()), "Expected string for argument 2"},
        {Args("http://127.0.0.1/", "", "write", function.Get()), "Expected Function for argument 3"},
        {Args("http://127.0.0.1/", ""), "Expected Function for argument 3"},
        {Args(std::string("http://127.0.0.1/\0http://elsewhere/", 35), "", function.Get(), function.Get()),
         "URL contains a NUL character"},
    };
    for (const Case& c : cases) {
        tNativeCallResult result = HttpGet(c.arguments);
        EXPECT_TRUE(result.KeptContract());
        EXPECT_FALSE(result.m_bResult);
        EXPECT_EQ(result.m_error, c.error);
    }
    EXPECT_EQ(manager.GetRequestCount(), 0u);

    const std::string refused = "http://127.0.0.1:" + std::to_string(CHTTPTestServer::ClosedPort()) + "/";
    // Fills the table through the script function; each call must answer true.
    for (size_t i = 0; i < CHTTPMgr::MaxRequests; ++i)
        ASSERT_TRUE(HttpGet(Args(refused, "", function.Get(), function.Get())).m_value->ToBoolean());
    // A full table is not a script error: the call succeeds but its value is false.
    tNativeCallResult full = HttpGet(Args(refused, "", function.Get(), function.Get()));
    ASSERT_TRUE(full.m_bResult);
    EXPECT_FALSE(full.m_value->ToBoolean());
    // CancelAll with a null argument leaves the table empty without any Process call.
    manager.CancelAll(nullptr);
    EXPECT_EQ(manager.GetRequestCount(), 0u);
}

} // namespace
