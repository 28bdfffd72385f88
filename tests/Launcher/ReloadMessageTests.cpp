// The reload message: the registered "QuorvantisReloadRegInfoMessage" with 0, 0 reaches a
// "Direct3D Window" directly, top-level or below another window (the wallpaper's place), and
// every top-level window by broadcast when there is none. The desktop's shell windows are found
// on the way.
#include "ReloadMessage.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <vector>

namespace
{
// Checks where the reload message goes by making real windows whose shared procedure records each
// arrival. The message is posted, not sent, so a test has to pump this thread's queue before it
// reads the record. The fixture registers the classes first, then owns the windows made from them.
// A second test builds the desktop's chain of windows and compares the handles found.
struct TReceived
{
    HWND hWnd;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<TReceived> g_received;

LRESULT CALLBACK RecordingProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    // The registered number is known only at run time, but the same string gives the same number
    // throughout the session, so sender and receiver agree.
    if (uMsg == RegisterWindowMessageA("QuorvantisReloadRegInfoMessage"))
        g_received.push_back({hWnd, wParam, lParam});
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

void Register(const char* szClass)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = RecordingProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = szClass;
    // The result is ignored because SetUp runs for each test: the second registration of a name
    // fails and the first stays in use.
    RegisterClassA(&wc);
}

HWND Make(const char* szClass, HWND hParent)
{
    // WS_CHILD needs a parent, so a window without one becomes a top-level popup, which a
    // broadcast can reach.
    return CreateWindowExA(0, szClass, "", hParent ? WS_CHILD : WS_POPUP, 0, 0, 10, 10, hParent, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
}

void Pump()
{
    MSG msg;
    // Ten rounds with a 10 ms pause give late messages about a tenth of a second to arrive.
    for (int i = 0; i < 10; ++i)
    {
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        Sleep(10);
    }
}

class ReloadMessage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Register("Direct3D Window");
        Register("ReloadListener");
        Register("WorkerW");
        Register("SHELLDLL_DefView");
        Register("Progman");
        INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_LISTVIEW_CLASSES};
        InitCommonControlsEx(&controls);
        g_received.clear();
    }
    void TearDown() override
    {
        // Children are made after their parents, so going backwards destroys them first. The other
        // way round, a parent would take its children along and leave dead handles in the list.
        for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it)
            DestroyWindow(*it);
    }
    HWND Window(const char* szClass, HWND hParent = nullptr)
    {
        HWND hWnd = Make(szClass, hParent);
        EXPECT_NE(hWnd, nullptr) << szClass;
        m_windows.push_back(hWnd);
        return hWnd;
    }
    std::vector<HWND> m_windows;
};

TEST_F(ReloadMessage, ReachesTheRendererOrEveryTopLevelWindow)
{
    enum Place
    {
        TopLevel,
        UnderWorker,
        NoRenderer
    };
    for (Place ePlace : {TopLevel, UnderWorker, NoRenderer})
    {
        SCOPED_TRACE(ePlace);
        g_received.clear();
        HWND hListener = Window("ReloadListener");
        HWND hRenderer = nullptr;
        if (ePlace == TopLevel)
            hRenderer = Window("Direct3D Window");
        else if (ePlace == UnderWorker)
            hRenderer = Window("Direct3D Window", Window("WorkerW"));
        EXPECT_EQ(FindRendererWindows().hRenderer, hRenderer);
        PostReloadSettingsMessage();
        Pump();
        ASSERT_FALSE(g_received.empty());
        // Directly to the renderer, or to the listener (and the other top-level windows) by broadcast.
        for (const TReceived& received : g_received)
        {
            EXPECT_EQ(received.wParam, 0u);
            EXPECT_EQ(received.lParam, 0);
        }
        if (hRenderer)
        {
            // A broadcast would also have reached the listener and made more than one entry, so a
            // count of one proves the direct post.
            ASSERT_EQ(g_received.size(), 1u);
            EXPECT_EQ(g_received[0].hWnd, hRenderer);
        }
        else
        {
            bool bListener = false;
            for (const TReceived& received : g_received)
                bListener = bListener || received.hWnd == hListener;
            EXPECT_TRUE(bListener);
        }
        // The next round must not find this round's renderer. Clearing the list matters too,
        // because the fixture's own TearDown runs again after the test.
        TearDown();
        m_windows.clear();
    }
}

TEST_F(ReloadMessage, FindsTheDesktopsShellWindows)
{
    HWND hProgman = Window("Progman");
    HWND hShellView = Window("SHELLDLL_DefView", hProgman);
    HWND hListView = Window(WC_LISTVIEWA, hShellView);
    // A list view under another parent is not the desktop's.
    Window(WC_LISTVIEWA, Window("ReloadListener"));
    HWND hRenderer = Window("Direct3D Window", Window("WorkerW"));
    HWND hFound[4] = {};
    FindRendererWindows(hFound[0], hFound[1], hFound[2], hFound[3]);
    EXPECT_EQ(hFound[0], hProgman);
    EXPECT_EQ(hFound[1], hShellView);
    EXPECT_EQ(hFound[2], hListView);
    EXPECT_EQ(hFound[3], hRenderer);
}
} // namespace
