/*
 * Sends HTTP requests through WinINet without holding up the caller. SendRequest copies its
 * arguments into a queue; one worker thread takes them out in order and passes them to Issue,
 * which opens the session and connection on first use and starts the request. In synchronous mode,
 * or when the worker could not be created, Issue runs on the caller's thread instead. A context
 * travels with each request, and StatusCallback frees it when the request handle closes.
 * m_QueueLock guards the queue and the stop flag.
 */
#include "Engine/HttpClient.h"

#include "Diagnostics/DiagnosticsSettings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// What the cookie-history status carries (absent from the mingw headers).
struct TCookieHistory
{
    BOOL fAccepted;
    BOOL fLeashed;
    BOOL fDowngraded;
    BOOL fRejected;
};

char* CopyText(const char* szText)
{
    return szText ? _strdup(szText) : nullptr;
}

// The data comes from _strdup, hence free, while the context itself comes from new. std::free
// accepts null, so a request without data needs no check.
void FreeContext(HttpClient::TRequestContext* pContext)
{
    std::free(pContext->szData);
    delete pContext;
}
}

HttpClient::HttpClient(const std::string& strAgent)
    : m_szExtraHeaders(CopyText("Accept-Encoding:gzip, deflate\nContent-Type: text/plain; charset=UTF-8")),
      m_strAgent(strAgent)
{
    std::string strServer = DiagnosticsSettings::AnalyticsServer();
    bool bSecure = true;
    if (strServer.compare(0, 8, "https://") == 0)
        strServer.erase(0, 8);
    else if (strServer.compare(0, 7, "http://") == 0)
    {
        strServer.erase(0, 7);
        bSecure = false;
    }
    std::string strHost;
    unsigned nPort = 0;
    DiagnosticsSettings::SplitHostPort(strServer, strHost, nPort);
    SetServer(strHost.empty() ? nullptr : strHost.c_str(), static_cast<INTERNET_PORT>(nPort), bSecure);
    // The worker uses both objects as soon as it runs, so they must be ready before the thread is
    // created.
    InitializeCriticalSection(&m_QueueLock);
    InitializeConditionVariable(&m_QueueReady);
    m_hWorker = CreateThread(nullptr, 0, &HttpClient::WorkerMain, this, 0, nullptr);
    if (!m_hWorker)
        std::printf("HttpClient: no worker thread (error %lu), sends run on the caller's thread\n", ::GetLastError());
}

HttpClient::~HttpClient()
{
    // Queued requests are still handed to WinINet before the session goes.
    if (m_hWorker)
    {
        EnterCriticalSection(&m_QueueLock);
        // Set under the lock, so the worker cannot miss it between testing the flag and going to
        // sleep.
        m_bStopping = true;
        LeaveCriticalSection(&m_QueueLock);
        WakeConditionVariable(&m_QueueReady);
        // The worker uses this object until it returns, so nothing below may be released before
        // this wait ends.
        WaitForSingleObject(m_hWorker, INFINITE);
        CloseHandle(m_hWorker);
    }
    DeleteCriticalSection(&m_QueueLock);
    // Requests still in flight belong to the callback; the session and connection go with them.
    if (m_hConnection)
        InternetCloseHandle(m_hConnection);
    if (m_hSession)
        InternetCloseHandle(m_hSession);
    std::free(m_szHost);
    std::free(m_szExtraHeaders);
}

void HttpClient::SetExtraHeaders(const char* szText)
{
    std::free(m_szExtraHeaders);
    m_szExtraHeaders = CopyText(szText);
}

void HttpClient::SetServer(const char* szHost, INTERNET_PORT nPort, bool bSecure)
{
    std::free(m_szHost);
    m_szHost = CopyText(szHost);
    m_nPort = nPort;
    m_bSecure = bSecure;
}

// False does not by itself mean failure: a queued request returns false with ERROR_IO_PENDING as
// the last error, and so does a direct send that WinINet finishes later. True comes only from a
// direct send that was done at once. The context passes to Issue or to the queue, and this method
// must not touch it afterwards.
bool HttpClient::SendRequest(const char* szVerb, const char* szObjectName, const char* szData, const char* szReferrer)
{
    TRequestContext* pContext = new TRequestContext;
    pContext->szData = CopyText(szData);
    if (m_bSynchronous || !m_hWorker)
        return Issue(szVerb, szObjectName, m_szExtraHeaders, szReferrer, pContext);

    // The headers are taken now: a later SetExtraHeaders must not change a queued request.
    TQueuedRequest request;
    request.strVerb = szVerb ? szVerb : "";
    request.strObjectName = szObjectName ? szObjectName : "";
    // The two flags keep null apart from empty text, so the worker can hand Issue the same null it
    // would have had from a direct call.
    request.bHasReferrer = szReferrer != nullptr;
    request.strReferrer = szReferrer ? szReferrer : "";
    request.bHasHeaders = m_szExtraHeaders != nullptr;
    request.strHeaders = m_szExtraHeaders ? m_szExtraHeaders : "";
    request.pContext = pContext;
    EnterCriticalSection(&m_QueueLock);
    m_Queue.push_back(std::move(request));
    LeaveCriticalSection(&m_QueueLock);
    WakeConditionVariable(&m_QueueReady);
    m_dwLastError = ERROR_IO_PENDING;
    return false;
}

DWORD WINAPI HttpClient::WorkerMain(LPVOID pParameter)
{
    static_cast<HttpClient*>(pParameter)->RunWorker();
    return 0;
}

void HttpClient::RunWorker()
{
    EnterCriticalSection(&m_QueueLock);
    for (;;)
    {
        // The wait sits in a loop because a condition variable can wake without a signal. Once the
        // stop flag is set there is no more sleeping, but the break below is reached only when the
        // queue is empty.
        while (m_Queue.empty() && !m_bStopping)
            SleepConditionVariableCS(&m_QueueReady, &m_QueueLock, INFINITE);
        if (m_Queue.empty())
            break;
        TQueuedRequest request = std::move(m_Queue.front());
        m_Queue.pop_front();
        // Unlocked during Issue, so SendRequest can queue more work while WinINet is busy.
        LeaveCriticalSection(&m_QueueLock);
        Issue(request.strVerb.c_str(), request.strObjectName.c_str(),
              request.bHasHeaders ? request.strHeaders.c_str() : nullptr,
              request.bHasReferrer ? request.strReferrer.c_str() : nullptr, request.pContext);
        EnterCriticalSection(&m_QueueLock);
    }
    LeaveCriticalSection(&m_QueueLock);
}

bool HttpClient::OpenConnection()
{
    if (!m_hSession)
        m_hSession = InternetOpenA(m_strAgent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr,
                                   m_bSynchronous ? 0 : INTERNET_FLAG_ASYNC);
    if (!m_hSession)
    {
        m_dwLastError = ::GetLastError();
        return false;
    }
    // Set on the session before the connection and requests are made from it, since those handles
    // inherit the callback.
    InternetSetStatusCallbackA(m_hSession, &HttpClient::StatusCallback);
    if (!m_hConnection)
    {
        INTERNET_PORT nPort = m_nPort ? m_nPort : (m_bSecure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
        // Context 0: the callback must never take the connection's context for a request's.
        m_hConnection = InternetConnectA(m_hSession, m_szHost ? m_szHost : "localhost", nPort, nullptr, nullptr,
                                         INTERNET_SERVICE_HTTP, 0, 0);
        if (!m_hConnection)
        {
            m_dwLastError = ::GetLastError();
            return false;
        }
    }
    return true;
}

bool HttpClient::Issue(const char* szVerb, const char* szObjectName, const char* szHeaders, const char* szReferrer,
                       TRequestContext* pContext)
{
    if (!OpenConnection())
    {
        // No request handle exists yet, so no closing status will come to free the context. The
        // same holds when HttpOpenRequestA fails below.
        FreeContext(pContext);
        return false;
    }
    const char* accept[] = {nullptr};
    // The certificate and its host name are always checked.
    DWORD dwFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_COOKIES;
    if (m_bSecure)
        dwFlags |= INTERNET_FLAG_SECURE;
    m_hRequest = HttpOpenRequestA(m_hConnection, szVerb, szObjectName, nullptr, szReferrer, accept, dwFlags,
                                  reinterpret_cast<DWORD_PTR>(pContext));
    pContext->hRequest = m_hRequest;
    if (!m_hRequest)
    {
        m_dwLastError = ::GetLastError();
        FreeContext(pContext);
        return false;
    }
    HINTERNET hRequest = m_hRequest;
    DWORD dwDataLength = pContext->szData ? static_cast<DWORD>(std::strlen(pContext->szData)) : 0;
    // The header length of -1 tells WinINet that the text is zero-terminated.
    if (!HttpSendRequestA(hRequest, szHeaders, static_cast<DWORD>(-1), pContext->szData, dwDataLength))
    {
        m_dwLastError = ::GetLastError();
        // Pending is the normal asynchronous result. StatusCallback closes the handle on
        // completion, so neither the handle nor the context may be touched here any more.
        if (m_dwLastError == ERROR_IO_PENDING)
            return false;
        // The closing status that follows frees the context.
        if (InterlockedExchange(&pContext->lClosed, 1) == 0)
            InternetCloseHandle(hRequest);
        m_hRequest = nullptr;
        return false;
    }
    // Done at once: no completion status may follow, so the request is closed here.
    if (InterlockedExchange(&pContext->lClosed, 1) == 0)
        InternetCloseHandle(hRequest);
    return true;
}

void CALLBACK HttpClient::StatusCallback(HINTERNET, DWORD_PTR dwContext, DWORD dwStatus, LPVOID pInformation, DWORD)
{
    TRequestContext* pContext = reinterpret_cast<TRequestContext*>(dwContext);
    switch (dwStatus)
    {
    case INTERNET_STATUS_REQUEST_COMPLETE:
        if (!pContext)
            return;
        std::printf("Status: Request complete: %s\n", pContext->szData ? pContext->szData : "");
        std::fflush(stdout);
        // Issue and this callback can both come to close the request; the exchange returns 0 to
        // the first alone, so the handle is closed once.
        if (InterlockedExchange(&pContext->lClosed, 1) == 0)
            InternetCloseHandle(pContext->hRequest);
        break;
    case INTERNET_STATUS_HANDLE_CLOSING:
        // Follows every close of a request, whichever path closed it: the one place it is freed.
        if (pContext)
            FreeContext(pContext);
        break;
    case INTERNET_STATUS_COOKIE_HISTORY:
    {
        const TCookieHistory* pHistory = static_cast<const TCookieHistory*>(pInformation);
        if (!pHistory)
            return;
        if (pHistory->fAccepted)
            std::printf("Cookie Accepted\n");
        if (pHistory->fLeashed)
            std::printf("Cookie Leashed\n");
        if (pHistory->fDowngraded)
            std::printf("Cookie Downgraded\n");
        if (pHistory->fRejected)
            std::printf("Cookie Rejected\n");
        break;
    }
    default:
        break;
    }
}
