// Main-thread time of one analytics event: the asynchronous client against the same kind of hit
// sent synchronously, to a server inside this program that answers each request after 50 ms.
//   AnalyticsBenchmark [rounds]   (default 200)
#include "Engine/GoogleAnalytics4.h"
#include "Engine/HttpClient.h"
#include "Engine/WinUtils.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
const char* const MakerKey = "Software\\Quorvantis";
// Raised by the connection threads and read by the main thread, hence atomic.
std::atomic<int> g_nServed(0);

// Answers one request and owns its socket. Every connection has its own thread, so the 50 ms
// pauses of requests under way overlap and do not add up.
DWORD WINAPI ServeConnection(LPVOID pParameter)
{
    SOCKET s = static_cast<SOCKET>(reinterpret_cast<UINT_PTR>(pParameter));
    std::string strRequest;
    char buffer[4096];
    // Reads up to the blank line that ends the headers. The whole text is searched each time
    // because the four characters may be split over two recv calls.
    while (strRequest.find("\r\n\r\n") == std::string::npos)
    {
        int n = recv(s, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        strRequest.append(buffer, n);
    }
    Sleep(50);
    const char szAnswer[] = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // The -1 leaves out the string's terminating zero, which is not part of the response.
    send(s, szAnswer, sizeof(szAnswer) - 1, 0);
    shutdown(s, SD_SEND);
    closesocket(s);
    ++g_nServed;
    return 0;
}

// Runs until accept fails and hands each connection on at once, so a pausing request does not hold
// up the next one.
DWORD WINAPI AcceptLoop(LPVOID pParameter)
{
    SOCKET listener = static_cast<SOCKET>(reinterpret_cast<UINT_PTR>(pParameter));
    for (;;)
    {
        SOCKET s = accept(listener, nullptr, nullptr);
        if (s == INVALID_SOCKET)
            return 0;
        // The socket's value itself travels in the pointer parameter, so nothing has to be
        // allocated or kept alive for the thread. Closing the thread handle does not stop the
        // thread.
        HANDLE hThread = CreateThread(nullptr, 0, ServeConnection, reinterpret_cast<LPVOID>(static_cast<UINT_PTR>(s)), 0, nullptr);
        if (hThread)
            CloseHandle(hThread);
    }
}

// Counter ticks to milliseconds: at 10000000 ticks a second, 25000 ticks give 2.5 ms. The
// frequency is fixed while the system runs, so it is queried once.
double Milliseconds(LARGE_INTEGER start, LARGE_INTEGER end)
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    return 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct TFigures
{
    double fMean = 0, fWorst = 0;
};

// Calls send one round after the other and times only the call. Work that goes on after send has
// returned is not in the figures, and that is the difference being measured.
template <typename TSend>
TFigures Time(int nRounds, TSend send)
{
    TFigures figures;
    for (int i = 0; i < nRounds; ++i)
    {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        send(i);
        QueryPerformanceCounter(&end);
        double f = Milliseconds(start, end);
        // Adds each round's share, so the sum is the mean at the end with no division afterwards.
        figures.fMean += f / nRounds;
        figures.fWorst = std::max(figures.fWorst, f);
    }
    return figures;
}
}

int main(int argc, char** argv)
{
    // Text that is not a number gives 0 from atoi and is raised to 1, which keeps the division by
    // the number of rounds valid.
    int nRounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    // Loopback only, and the port stays 0 from the initialiser: bind then picks a free port, which
    // getsockname reads back into address.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int nLength = sizeof(address);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &nLength) != 0)
    {
        std::printf("no server socket\n");
        return 1;
    }
    unsigned nPort = ntohs(address.sin_port);
    CloseHandle(CreateThread(nullptr, 0, AcceptLoop, reinterpret_cast<LPVOID>(static_cast<UINT_PTR>(listener)), 0, nullptr));

    // The client reads its server when it is made; the old setting is put back afterwards.
    std::string strOld;
    // Remembers whether the value existed at all, since a missing value has to be deleted again
    // and not written back as text.
    bool bHad = SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, MakerKey, "AnalyticsServer", strOld, true));
    // Has to happen before the client is constructed; a later change would not reach it.
    WriteRegistryString(HKEY_LOCAL_MACHINE, MakerKey, "AnalyticsServer", FormatString("http://localhost:%u", nPort), true);
    GoogleAnalytics4* pClient = new GoogleAnalytics4("benchmark-client", 1, false);
    if (bHad)
        WriteRegistryString(HKEY_LOCAL_MACHINE, MakerKey, "AnalyticsServer", strOld, true);
    else
    {
        // There was no value before, so the temporary one is removed; otherwise it would name a
        // port that closes with this program.
        HKEY hKey;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, MakerKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &hKey) == ERROR_SUCCESS)
        {
            RegDeleteValueA(hKey, "AnalyticsServer");
            RegCloseKey(hKey);
        }
    }
    pClient->SetAppName("Marivelo_3D_Screensaver");
    pClient->SetAppVersion("1.4.0");
    pClient->SetUserProperty("screen_size", "1024x768");

    // Only handing over the event is timed. Requests may still be running when Time returns, and
    // the loop further down waits for them.
    TFigures async = Time(nRounds, [&](int i) { pClient->SendEvent("timing", {{"value", std::to_string(i)}}); });

    HttpClient sync("benchmark");
    sync.SetServer("localhost", static_cast<INTERNET_PORT>(nPort), false);
    // From here SendRequest returns only after the answer, so each round includes the server's 50
    // ms and 200 rounds take at least 10 s.
    sync.SetSynchronous(true);
    const std::string strHit = "/g/collect?v=2&tid=G-0000000000&cid=benchmark-client&seg=1&_et=5&_p=123&_s=2"
                               "&en=timing&epn.value=1&sct=1&sid=1&up.app_name=Marivelo_3D_Screensaver&upn.screen_size=1";
    TFigures blocking = Time(nRounds, [&](int) { sync.SendRequest("POST", strHit.c_str(), nullptr, "Application"); });

    // Waits up to 200 * 50 ms = 10 s for the requests of both kinds. If some never arrive the
    // program still reports, and the served line shows the gap.
    for (int i = 0; i < 200 && g_nServed < 2 * nRounds; ++i)
        Sleep(50);
    std::printf("AnalyticsBenchmark: %d events a kind, server answers after 50 ms\n", nRounds);
    std::printf("asynchronous: mean %.3f ms, worst %.3f ms a send\n", async.fMean, async.fWorst);
    std::printf("synchronous:  mean %.3f ms, worst %.3f ms a send\n", blocking.fMean, blocking.fWorst);
    // A mean of 0 would make the quotient meaningless, so 0.0 is printed for it.
    std::printf("ratio synchronous/asynchronous mean: %.1f\n", async.fMean > 0 ? blocking.fMean / async.fMean : 0.0);
    std::printf("served %d of %d\n", g_nServed.load(), 2 * nRounds);
    // ExitProcess does not return through main, so the buffered report is written out first.
    std::fflush(stdout);
    // The client is left alive like the product's transport; the process ends here.
    ExitProcess(0);
}
