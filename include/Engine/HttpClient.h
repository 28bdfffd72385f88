// A fire-and-forget HTTP(S) client over asynchronous WinINet: one session and one connection to
// one host, one request per send, each request closed and freed by WinINet's status callback.
// The analytics client is its only user; nobody reads a response. SendRequest only queues the
// request: the client's own worker thread opens the session and connection and hands each request
// to WinINet, whose calls may stall for tens of milliseconds even when asynchronous (thread start,
// name lookup, connection pool); the callback runs on WinINet's threads and touches only its own
// request's record. Synchronous sends run on the caller's thread.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <deque>
#include <string>

class HttpClient
{
public:
    struct TRequestContext
    {
        HINTERNET hRequest = nullptr;
        char* szData = nullptr;   // copy of the request data, may be null
        LONG lClosed = 0;         // the request handle was closed (by the send or the callback)
    };

    // HTTPS to the analytics collection endpoint (the "AnalyticsServer" setting), with the
    // default extra headers.
    explicit HttpClient(const std::string& strAgent);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Replaces the header block sent with every request (lines ended by "\n"; null allowed).
    void SetExtraHeaders(const char* szText);
    // The host (null: "localhost") and port (0: 443 when secure, else 80) of later connections;
    // secure is HTTPS with the certificate and its host name checked.
    void SetServer(const char* szHost, INTERNET_PORT nPort, bool bSecure);
    // When set, sends wait for the answer instead of going on in the background (set it before
    // the first send: the worker and the caller never share the handles).
    void SetSynchronous(bool bSynchronous) { m_bSynchronous = bSynchronous; }

    // True only when the request was sent at once; false when it is pending in the background
    // (last error ERROR_IO_PENDING; every asynchronous send) and when it failed. Failures of a
    // queued request are left in the last error.
    bool SendRequest(const char* szVerb, const char* szObjectName, const char* szData, const char* szReferrer);

    DWORD GetLastError() const { return m_dwLastError; }

    static void CALLBACK StatusCallback(HINTERNET hInternet, DWORD_PTR dwContext, DWORD dwStatus, LPVOID pInformation,
                                        DWORD dwInformationLength);

private:
    struct TQueuedRequest
    {
        std::string strVerb, strObjectName, strReferrer, strHeaders;
        bool bHasReferrer = false, bHasHeaders = false;
        TRequestContext* pContext = nullptr;
    };

    // Opens the session and connection when missing; false (last error set) when either fails.
    bool OpenConnection();
    bool Issue(const char* szVerb, const char* szObjectName, const char* szHeaders, const char* szReferrer,
               TRequestContext* pContext);
    static DWORD WINAPI WorkerMain(LPVOID pParameter);
    void RunWorker();

    HINTERNET m_hSession = nullptr;
    HINTERNET m_hConnection = nullptr;
    HINTERNET m_hRequest = nullptr;
    volatile DWORD m_dwLastError = 0;
    bool m_bSecure = true;
    char* m_szHost = nullptr;
    char* m_szExtraHeaders = nullptr;
    std::string m_strAgent;
    INTERNET_PORT m_nPort = 0;
    bool m_bSynchronous = false;
    // The queue of asynchronous sends, taken by the worker in order.
    CRITICAL_SECTION m_QueueLock;
    CONDITION_VARIABLE m_QueueReady;
    std::deque<TQueuedRequest> m_Queue;
    bool m_bStopping = false;
    HANDLE m_hWorker = nullptr;
};
