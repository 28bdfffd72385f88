// An HTTP server on a loopback port of its own inside the test program: it answers every request
// with 204 and keeps each request's first line. Threads of its own; the listener closes with it.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <string>
#include <vector>

// Gives a test a real HTTP peer on its own machine. Start opens the listener and one thread, which
// takes connections one after another, answers each and files its first line; WaitForRequests
// polls that list from the test's side, under the mutex both share. Port is meaningful only after
// Start has succeeded. The thread holds a plain pointer to the object, so the destructor has to
// end it before the members go.
class CLoopbackServer
{
public:
    CLoopbackServer() = default;
    ~CLoopbackServer()
    {
        // Closing the listener makes the waiting accept fail, which ends the thread's loop; with
        // the wait first, an idle thread would use up the whole five seconds.
        if (m_listener != INVALID_SOCKET)
            closesocket(m_listener);
        if (m_hThread)
        {
            WaitForSingleObject(m_hThread, 5000);
            CloseHandle(m_hThread);
        }
    }
    CLoopbackServer(const CLoopbackServer&) = delete;
    CLoopbackServer& operator=(const CLoopbackServer&) = delete;

    bool Start()
    {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int nLength = sizeof(address);
        // The zeroed address asks for port 0, so the system picks a free one, and getsockname
        // reads it back into the same struct.
        if (m_listener == INVALID_SOCKET || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) ||
            listen(m_listener, 16) || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &nLength))
            return false;
        m_nPort = ntohs(address.sin_port);
        m_hThread = CreateThread(nullptr, 0, AcceptLoop, this, 0, nullptr);
        return m_hThread != nullptr;
    }
    unsigned Port() const { return m_nPort; }

    // The first lines of the requests served so far, once there are nCount of them or the time is up.
    std::vector<std::string> WaitForRequests(size_t nCount, DWORD dwMilliseconds)
    {
        const DWORD dwStart = GetTickCount();
        for (;;)
        {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // When time runs out the list may hold fewer than nCount entries, so the caller
                // has to check its size. The unsigned difference stays right when the tick count
                // wraps.
                if (m_requests.size() >= nCount || GetTickCount() - dwStart > dwMilliseconds)
                    return m_requests;
            }
            // Sleeps with the lock released, so that the serving thread can add to the list.
            Sleep(20);
        }
    }

private:
    static DWORD WINAPI AcceptLoop(LPVOID pParameter)
    {
        CLoopbackServer* pServer = static_cast<CLoopbackServer*>(pParameter);
        for (;;)
        {
            SOCKET s = accept(pServer->m_listener, nullptr, nullptr);
            if (s == INVALID_SOCKET)
                return 0;
            pServer->Serve(s);
        }
    }
    void Serve(SOCKET s)
    {
        std::string strRequest;
        char buffer[4096];
        // The headers may arrive in several pieces, so reading goes on until the blank line that
        // ends them, or until the connection closes or fails.
        while (strRequest.find("\r\n\r\n") == std::string::npos)
        {
            int n = recv(s, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            strRequest.append(buffer, n);
        }
        const char szAnswer[] = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        // The size less one keeps the string's terminating zero out of the answer.
        send(s, szAnswer, sizeof(szAnswer) - 1, 0);
        shutdown(s, SD_SEND);
        closesocket(s);
        // The lock is taken only now, so a slow client does not hold up WaitForRequests.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(strRequest.substr(0, strRequest.find("\r\n")));
    }

    SOCKET m_listener = INVALID_SOCKET;
    HANDLE m_hThread = nullptr;
    unsigned m_nPort = 0;
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
};
